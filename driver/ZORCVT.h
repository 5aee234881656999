// The whole run of ZORCVT [options] input_file output_file, for main (driver/main.cpp) and the
// fuzzing harness alike: takes the options (-y, --fits-defaults, --keep-header, --checksum; -h
// and -V show their text and stop), then the two names from the command tail of the arguments
// after them and the date of the conversion, runs the four stages in order, closes the input,
// names and closes the output (MWRITE.h: name_output), prints "Done" and stops.
// Every failure ends the run inside the stage that meets it; the run always ends by exiting.
#pragma once

[[noreturn]] void ZORCVT(int argc, char** argv);
