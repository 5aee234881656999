// The command tail: the characters after the program name, as a DOS shell passes them: " "
// followed by the arguments joined with single blanks.
#pragma once

#include <string>

namespace fmtio {

void set_command_arguments(int argc, char** argv);
std::string command_tail();

}  // namespace fmtio
