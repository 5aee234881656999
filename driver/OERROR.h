// The single exit for every fatal condition a stage detects: the message, whole and with its
// trailing blanks, as one list-directed line on unit 0; then, when the stage knows the cause or
// the remedy, the hint (show_hint); then the run ends as every failed run does (fmtio/ending.h:
// the files it created, a partly written output among them, are removed and the console units
// closed) with status 3.
#pragma once

#include <string_view>

[[noreturn]] void OERROR(std::string_view message, std::string_view hint = {});

// One more line on unit 0 after a fatal message or the usage message: "ZORCVT: " and the hint,
// nothing when the hint is empty. A hint that cannot be written changes nothing: its status is
// not kept.
void show_hint(std::string_view hint);
