// The single exit for every fatal condition a stage detects: the message, whole and with its
// trailing blanks, as one list-directed line on unit 0; then the run ends as every failed run does
// (fmtio/ending.h: the files it created, a partly written output among them, are removed and the
// console units closed) with status 3.
#pragma once

#include <string_view>

[[noreturn]] void OERROR(std::string_view message);
