// The command tail: the program's arguments as one line, a blank followed by the arguments joined
// with single blanks ("ZORCVT a.fits b.fits" gives " a.fits b.fits"). The driver takes its words
// from this line, so an argument that holds a blank reads as two words.
#pragma once

#include <string>

namespace fmtio {

void set_command_arguments(int argc, char** argv);
std::string command_tail();

}  // namespace fmtio
