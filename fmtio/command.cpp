/*
 * Keeps the caller's argv uncopied for joining later, so it must stay valid.
 */
#include "fmtio/command.h"

namespace fmtio {

namespace {

int saved_argc = 0;
char** saved_argv = nullptr;

}  // namespace

void set_command_arguments(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
}

std::string command_tail() {
  std::string tail = " ";
  // With saved_argc 0 or 1 the tail stays one blank.
  for (int i = 1; i < saved_argc; ++i) {
    if (i > 1) tail += ' ';
    tail += saved_argv[i];
  }
  return tail;
}

}  // namespace fmtio
