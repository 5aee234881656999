// The single exit for every fatal condition a stage detects: the message, whole and with its
// trailing blanks, as one list-directed line on unit 0; then all units are closed (a partly
// written output keeps what was written) and the run ends with status 3.
#pragma once

#include <string_view>

[[noreturn]] void OERROR(std::string_view message);
