// Fuzzing harness: runs the whole program once on one input file, as a user would from a shell,
// so that every run can be repeated by the fuzzer's fork server.
//
//   zorcvt_fuzz INPUT [OUTPUT]
//
// The program refuses an output name that exists and reads the answer to the 16-bit question from
// standard input, so before the run the harness removes OUTPUT (default: INPUT followed by
// ".out.fits", which keeps parallel fuzzers apart since each has its own input file) and puts
// "y\n" on standard input. Then it runs the program (driver/ZORCVT.h) with the two names. The
// program always ends by exiting; the harness never gets control back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/ZORCVT.h"

namespace {

// Standard input becomes a pipe that holds the answer "y" and then ends.
bool answer_yes_on_stdin() {
  int ends[2];
  if (pipe(ends) != 0) return false;
  const char answer[] = "y\n";
  const bool written = write(ends[1], answer, sizeof answer - 1) == sizeof answer - 1;
  close(ends[1]);
  if (!written || dup2(ends[0], STDIN_FILENO) < 0) return false;
  if (ends[0] != STDIN_FILENO) close(ends[0]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s INPUT [OUTPUT]\n", argv[0]);
    return 2;
  }
  std::string input = argv[1];
  std::string output = argc == 3 ? argv[2] : input + ".out.fits";
  unlink(output.c_str());  // absent is fine
  if (!answer_yes_on_stdin()) {
    std::perror("zorcvt_fuzz: standard input");
    return 2;
  }
  char program[] = "ZORCVT";
  char* args[] = {program, input.data(), output.data(), nullptr};
  ZORCVT(3, args);
}
