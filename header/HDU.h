// One HDU of a FITS file, named by a selection, and the walk over the file's headers that finds it.
//
// A selection is the bracketed end of an input name: "[N]" (N ASCII digits, leading zeros
// allowed: HDU N, 0 the primary HDU, 1 the first extension), "[NAME]" or "[NAME,VER]" (blanks
// around each part ignored; NAME matches the EXTNAME text with ASCII case ignored, VER (digits)
// matches EXTVER, 1 when absent; without VER any version matches; the first match in file order is
// the one). "[ 1]" is the NAME form, with the name "1".
//
// The walk takes the header records of the HDUs in file order, one at a time, and never looks at
// data: it gives the number of data records to skip to the next header. Of each header it reads
// BITPIX, NAXIS, NAXISn, PCOUNT (0 when absent), GCOUNT (1 when absent), GROUPS, EXTNAME, EXTVER
// and INHERIT from the first card of each keyword (columns 9-10 "= "), up to the END card that
// ends the header record loop of the input stage. The data take |BITPIX|/8 x GCOUNT x (PCOUNT +
// NAXIS1 x ... x NAXISn) bytes in whole records; the product is 0 when NAXIS is 0 and leaves out
// NAXIS1 when it is 0 and GROUPS = T (random groups). A header without END (at the end of the
// file), without BITPIX, NAXIS or an NAXISn, with one of these, PCOUNT or GCOUNT that is not an
// integer or is negative, or whose size overflows, ends the walk: the selection names no HDU.
// Whether an HDU passes the end of the file is for the caller, who knows the file's size, to tell
// (find_in_file below does).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fmtio/records.h"

namespace hdu {

struct Selection {
  bool by_number = false;
  int64_t number = 0;  // by number; beyond every file when the digits overflow
  std::string name;    // by name, blanks around it dropped
  bool any_version = true;
  int64_t version = 0;  // by name, when not any_version
};

// The selection text, from "[" to "]" included, read into selection; false when it has none of
// the three forms (an empty name, a version that is not digits), which names no HDU.
bool parse_selection(std::string_view text, Selection& selection);

enum class Next {
  HEADER,  // the next record belongs to the same header
  SKIP,    // the header ended and is not the selected one; the next header follows its data
  FOUND,   // the header ended and is the selected HDU
  NONE,    // the selection names no HDU
};

// Record numbers count from 1, record 1 the first of the file.
class Walk {
 public:
  explicit Walk(const Selection& selection) : selection_(selection) { begin_header(1); }

  // Takes the next record of the file's headers: record 1, then each record the last result
  // points at (after SKIP, record last_record() + 1, which follows the skipped data). Until the
  // next record is taken the figures below describe the HDU whose header just ended.
  Next take(const fmtio::Record& record);

  // Whether the header being taken can still be the selected one, from its records so far: by
  // number, it is that HDU; by name, its first EXTNAME card and (with a version) its first EXTVER
  // card do not rule it out. A header that ends in FOUND could all the way.
  bool may_match() const;

  int64_t index() const { return index_; }  // the HDU, 0 the primary
  int64_t first_record() const { return first_; }
  int64_t header_records() const { return header_records_; }
  int64_t data_records() const { return data_records_; }
  int64_t last_record() const { return first_ + header_records_ + data_records_ - 1; }
  // Whether the header's first INHERIT card holds the logical T (columns 11-29 blank, "T" in
  // column 30), which lets an extension take the cards it lacks from the primary header.
  bool inherits() const { return inherit_; }
  // The header records of the primary HDU, once its header has ended; 0 before.
  int64_t primary_header_records() const { return primary_header_records_; }
  // After FOUND: the records of the image of the first two axes alone (the first when NAXIS is 1,
  // none when 0), |BITPIX|/8 x NAXIS1 x NAXIS2 bytes whatever the other axes, PCOUNT and GCOUNT
  // say, as the input stage sizes an image; -1 when the size overflows.
  int64_t image_records() const;

  // Of the header that just ended, as its first cards of these keywords say: the XTENSION text
  // ("" for the primary), BITPIX, ZIMAGE = T (a tile-compressed image), NAXIS and NAXISn (0 when
  // absent or not an integer), the EXTNAME text ("" when absent).
  const std::string& xtension() const { return xtension_; }
  int64_t bitpix() const { return bitpix_.valid ? bitpix_.value : 0; }
  bool zimage() const { return zimage_; }
  int64_t naxis() const { return naxis_.valid ? naxis_.value : 0; }
  int64_t axis(int64_t n) const;
  const std::string& extname() const { return extname_; }

 private:
  static constexpr int MAX_AXES = 999;  // NAXIS1000 is no keyword of 8 characters
  struct Integer {
    bool seen = false;
    bool valid = false;
    int64_t value = 0;
  };

  void begin_header(int64_t first);
  void take_card(std::string_view card);
  Next header_end();
  int64_t width() const;  // the bytes of a value: |BITPIX| / 8
  bool size_in_records(int64_t& records) const;
  bool matches() const;

  Selection selection_;
  bool skipped_ = false;  // the last header ended in SKIP: the next record starts the next HDU
  int64_t index_ = 0;
  int64_t first_ = 0;
  int64_t header_records_ = 0;
  int64_t data_records_ = 0;
  Integer bitpix_, naxis_, pcount_, gcount_, extver_;
  std::array<Integer, MAX_AXES + 1> axes_;  // NAXIS1 .. NAXIS999 at their own numbers
  bool groups_seen_ = false, groups_ = false;
  bool extname_seen_ = false, extname_text_ = false;
  std::string extname_;
  bool inherit_seen_ = false, inherit_ = false;
  int64_t primary_header_records_ = 0;
  bool xtension_seen_ = false, zimage_seen_ = false, zimage_ = false;
  std::string xtension_;
};

// The walk over a file read in place, the input unit before any record transfer: header record
// by header record, the data skipped by their record count, the interrupt looked at between
// records. True when it finds the HDU and the HDU ends within the file. passed, when given, sees
// the walk at the end of each header that is not the one.
bool find_in_file(int32_t unit, Walk& walk,
                  const std::function<void(const Walk&)>& passed = {});

}  // namespace hdu
