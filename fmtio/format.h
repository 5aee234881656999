// Formats: a list of edit descriptors applied to the items of one read or write, written as the
// program's formats are written, for example
//
//   write_fmt(6, "(1X, A, I5, A)", {chars("Reading the "), i32(nrec), chars(" header record")});
//   read_fmt(columns(card, 11, 30), "(G20.0)", {r64(value)}, &ios);
//
// A write takes Items, a read Targets (items.h): a read into a constant does not compile.
//
// Descriptors: nX, 'literal', /, kP, r( ... ) (nested 9 deep), A, Aw, Iw, Ew.d, Gw.d, each data
// descriptor with an optional repeat count; a literal, kP and Ew.d are for output only, and in a
// read they are a format error. The walk stops at the first data descriptor that has no item;
// when the format ends with items left, the record ends and the walk resumes at the last top-level
// group (or at the start). Output fields too narrow are filled with asterisks.
//
// Reals are written with the exact decimal digits of their binary value, rounded half away from
// zero, to at most 7 significant digits for a 32-bit item and 16 for a 64-bit one (further digits
// are "0"). Numeric input is the correctly rounded value of the field's decimal number in the
// item's type; it fails when that is infinite, or, for a non-zero field, subnormal or zero.
//
// Status: 0 on success, positive on error (the first error is kept, the rest of the operation does
// nothing, an item whose input fails keeps its value). With iostat given, the status is stored
// there and never reported; without it, a non-zero status is the run-time error report. A record
// that standard output gathers (console.h) reaches its file only later: a failure there ends the
// run at the write's place when no iostat was given, and is passed over when one was.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fmtio/items.h"
#include "fmtio/status.h"

namespace fmtio {

// Formatted write on a console unit (0 or 6): each record goes to console_record().
void write_fmt(int32_t unit, std::string_view format, Items items, int* iostat = nullptr,
              Where where = Where::current());

// Formatted write into a text used as one internal record: blank-filled first, then written from
// column 1; writing beyond its end is an error.
void write_fmt(std::span<char> record, std::string_view format, Items items, int* iostat = nullptr,
              Where where = Where::current());

// Formatted read of one console line from unit 5 (the answer read); the rest of the line is
// skipped. At the end of the input the status is -1.
void read_fmt(int32_t unit, std::string_view format, Targets targets, int* iostat = nullptr,
             Where where = Where::current());

// Formatted read from a text used as one internal record (a card's value columns).
void read_fmt(std::string_view record, std::string_view format, Targets targets,
              int* iostat = nullptr, Where where = Where::current());

// List-directed write on unit 0 or 6: a blank carriage control, then the items with no separator
// (texts whole, trailing blanks included; 32-bit reals in their 15-column form). An item that is
// not the first of its line and would take the line beyond 80 visible columns starts a new record.
// The program keeps no status for these writes: a failure is the run-time error report.
void write_list(int32_t unit, Items items, Where where = Where::current());

// The console's blank line: the list-directed write of one blank on unit 0 or 6.
void blank_line(int32_t unit, Where where = Where::current());

// The 15-column list-directed form of a 32-bit real: G15.6 without scale factor, and in the
// exponent form always "E" and two exponent digits: "    32767.0    ", "   0.100000E+11".
void list_real(float value, std::span<char, 15> field);

}  // namespace fmtio
