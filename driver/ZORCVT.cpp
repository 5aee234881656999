#include "driver/ZORCVT.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "data/MDATA.h"
#include "fmtio/command.h"
#include "fmtio/console.h"
#include "fmtio/exit.h"
#include "fmtio/format.h"
#include "fmtio/records.h"
#include "fmtio/report.h"
#include "fmtio/startup.h"
#include "fmtio/stop.h"
#include "fmtio/text.h"
#include "header/HDRVAL.h"
#include "header/MHEADER.h"
#include "header/MREAD.h"
#include "header/RUNDATE.h"
#include "output/MWRITE.h"

namespace {

constexpr std::size_t MIN_LINE = 256;

[[noreturn]] void usage() {
  fmtio::write_list(fmtio::UNIT_CONSOLE, {fmtio::chars("Must specify: input_file output_file")});
  fmtio::blank_line(fmtio::UNIT_CONSOLE);
  fmtio::stop(fmtio::EXIT_USAGE);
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

constexpr std::string_view HELP =
    "Usage: ZORCVT [options] input_file output_file\n"
    "\n"
    "Converts one FITS image (BITPIX 8, 16, 32, -32 or -64) into a FITS image of\n"
    "signed 16-bit codes. A gzip-compressed input (.fits.gz) is read decompressed.\n"
    "input_file[N], input_file[EXTNAME] or input_file[EXTNAME,EXTVER] reads one\n"
    "image HDU of a multi-extension file: N = 0 is the primary HDU, 1 the first\n"
    "extension. The output header holds the image's size, scaling, world\n"
    "coordinates, OBJECT, ORIGIN, DATE and BUNIT; --keep-header adds the rest.\n"
    "\n"
    "Options:\n"
    "  -y, --yes         answer \"y\" to the 16-bit question, reading no answer\n"
    "  --fits-defaults   read BSCALE as 1 when the header holds no BSCALE card\n"
    "  --keep-header     keep every other card of the input header after the\n"
    "                    output's own: COMMENT, HISTORY, the instrument's keywords,\n"
    "                    distortions (CTYPE1 and CTYPE2 are then written whole)\n"
    "  --checksum        end the header with DATASUM and CHECKSUM cards\n"
    "  -h, --help        show this text and stop\n"
    "  -V, --version     show the version and stop\n"
    "  --                end of the options: a name that begins with \"-\" may follow\n"
    "\n"
    "The manual: man ZORCVT (in the source tree: man -l doc/ZORCVT.1).\n";
constexpr std::string_view VERSION = "ZORCVT " ZORCVT_VERSION "\n";

// The leading arguments that begin with "-", up to "--", are options; the names follow them.
// The first help or version option wins over everything else on the line; any other unknown
// option is the usage error.
struct CommandLine {
  ReadOptions read;
  bool keep_header = false;
  bool checksum = false;
  std::string_view text;  // the help or version text to show instead of running
  bool unknown = false;
  int first_name = 1;     // the index of the first argument after the options
};

CommandLine take_options(int argc, char** argv) {
  CommandLine line;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (option == "-y" || option == "--yes") {
      line.read.yes = true;
    } else if (option == "--fits-defaults") {
      line.read.fits_defaults = true;
    } else if (option == "--keep-header") {
      line.keep_header = true;
    } else if (option == "--checksum") {
      line.checksum = true;
    } else if (option == "-h" || option == "--help") {
      if (line.text.empty()) line.text = HELP;
    } else if (option == "-V" || option == "--version") {
      if (line.text.empty()) line.text = VERSION;
    } else {
      line.unknown = true;
    }
  }
  line.first_name = i;
  return line;
}

}  // namespace

void ZORCVT(int argc, char** argv) {
  fmtio::open_closed_standard_streams();
  fmtio::install_signal_handlers();
  fmtio::gather_console_lines();
  const CommandLine options = take_options(argc, argv);
  if (!options.text.empty()) {
    fmtio::require(fmtio::write_standard_output(options.text), fmtio::UNIT_STDOUT,
                   fmtio::Where::current());
    fmtio::stop(fmtio::EXIT_DONE);
  }
  if (options.unknown) usage();
  // The command tail is made of the names alone: the argument before them stands in the place of
  // the program's name.
  fmtio::set_command_arguments(argc - options.first_name + 1, argv + options.first_name - 1);

  // The line keeps at least 256 columns and always ends in a blank, so the blank tests find the
  // end of the second name however long the names are.
  std::string line = fmtio::command_tail();
  line.resize(std::max(MIN_LINE, line.size() + 1), ' ');
  shift_left(line, 1);  // the separator at the head of the tail, whatever it is
  const std::string input = take_word(line);
  const std::string output = take_word(line);
  if (fmtio::first_position(line, " ") > 1) usage();  // a third word
  take_run_date();  // a malformed SOURCE_DATE_EPOCH stops the run before the input is opened
  HDRVAL.KEEP_HEADER = options.keep_header;
  HDRVAL.CHECKSUM = options.checksum;

  // Once the header is read, the output header's length tells where the data go, before the copy
  // ahead puts them there.
  const auto copy_ahead = [&output] {
    plan_output_header();
    begin_copy_ahead(fmtio::trimmed(output), fmtio::UNIT_OUTPUT, fmtio::UNIT_INPUT);
  };
  MREAD(fmtio::trimmed(input), fmtio::UNIT_INPUT, copy_ahead, options.read);
  fmtio::blank_line(fmtio::UNIT_STDOUT);
  MHEADER();
  fmtio::blank_line(fmtio::UNIT_STDOUT);
  MWRITE(fmtio::trimmed(output), fmtio::UNIT_OUTPUT);
  fmtio::blank_line(fmtio::UNIT_STDOUT);
  MDATA(fmtio::UNIT_OUTPUT, fmtio::UNIT_INPUT);
  // Every file is closed, and the output named, before "Done": a log that shows "Done" has the
  // whole output under its name.
  fmtio::close_unit(fmtio::UNIT_INPUT);
  name_output(fmtio::UNIT_OUTPUT);
  fmtio::blank_line(fmtio::UNIT_STDOUT);
  fmtio::write_list(fmtio::UNIT_STDOUT, {fmtio::chars("Done")});
  fmtio::stop(fmtio::EXIT_DONE);
}
