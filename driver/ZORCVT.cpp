#include "driver/ZORCVT.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "data/MDATA.h"
#include "fmtio/command.h"
#include "fmtio/console.h"
#include "fmtio/format.h"
#include "fmtio/records.h"
#include "fmtio/startup.h"
#include "fmtio/stop.h"
#include "fmtio/text.h"
#include "header/MHEADER.h"
#include "header/MREAD.h"
#include "output/MWRITE.h"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr std::size_t MIN_LINE = 256;

[[noreturn]] void usage() {
  fmtio::write_list(fmtio::UNIT_CONSOLE, {fmtio::chars("Must specify: input_file output_file")});
  fmtio::blank_line(fmtio::UNIT_CONSOLE);
  fmtio::stop(EXIT_USAGE);
}

// Removes the first n characters of the line: the rest moves left, blanks fill the end.
void shift_left(std::string& line, std::size_t n) {
  fmtio::assign(line, std::string_view(line).substr(n));
}

// Takes the word before the first blank off the line, with the one blank after it. A blank in
// position 1 (or none at all) is the usage error.
std::string take_word(std::string& line) {
  const int blank = fmtio::first_position(line, " ");
  if (blank <= 1) usage();
  std::string word = line.substr(0, static_cast<std::size_t>(blank) - 1);
  shift_left(line, static_cast<std::size_t>(blank));
  return word;
}

}  // namespace

void ZORCVT(int argc, char** argv) {
  fmtio::open_closed_standard_streams();
  fmtio::install_signal_handlers();
  fmtio::gather_console_lines();
  fmtio::set_command_arguments(argc, argv);

  // The line keeps at least 256 columns and always ends in a blank, so the blank tests find the
  // end of the second name however long the names are.
  std::string line = fmtio::command_tail();
  line.resize(std::max(MIN_LINE, line.size() + 1), ' ');
  shift_left(line, 1);  // the separator at the head of the tail, whatever it is
  const std::string input = take_word(line);
  const std::string output = take_word(line);
  if (fmtio::first_position(line, " ") > 1) usage();  // a third word

  MREAD(fmtio::trimmed(input), fmtio::UNIT_INPUT, [&output] {
    begin_copy_ahead(fmtio::trimmed(output), fmtio::UNIT_OUTPUT, fmtio::UNIT_INPUT);
  });
  fmtio::blank_line(fmtio::UNIT_STDOUT);
  MHEADER();
  fmtio::blank_line(fmtio::UNIT_STDOUT);
  MWRITE(fmtio::trimmed(output), fmtio::UNIT_OUTPUT);
  fmtio::blank_line(fmtio::UNIT_STDOUT);
  MDATA(fmtio::UNIT_OUTPUT, fmtio::UNIT_INPUT);
  fmtio::blank_line(fmtio::UNIT_STDOUT);
  fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::chars("Done")});
  fmtio::close_unit(fmtio::UNIT_INPUT);  // MDATA has closed the output before "Done"
  fmtio::stop(0);
}
