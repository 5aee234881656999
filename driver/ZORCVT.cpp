#include "driver/ZORCVT.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/MDATA.h"
#include "driver/OERROR.h"
#include "fmtio/command.h"
#include "fmtio/console.h"
#include "fmtio/exit.h"
#include "fmtio/format.h"
#include "fmtio/option_values.h"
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

constexpr std::string_view TRY_HELP = "Try 'ZORCVT --help'.";

// The usage message, then the hint that says what was wrong with the command line.
[[noreturn]] void usage(std::string_view hint) {
  fmtio::write_list(fmtio::UNIT_CONSOLE, {fmtio::chars("Must specify: input_file output_file")});
  fmtio::blank_line(fmtio::UNIT_CONSOLE);
  show_hint(hint);
  fmtio::stop(fmtio::EXIT_USAGE);
}

// An argument as a hint shows it: quoted, control bytes as "?".
std::string quoted(std::string_view argument) {
  return fmtio::join({"'", fmtio::without_controls(argument), "'"});
}

// What is wrong with names that the command tail does not read as two words: too few, too many,
// or one that is empty or holds a blank (a blank ends a word of the tail). Made before the tail is
// read, for whichever of its checks fails.
std::string names_hint(std::span<char* const> names) {
  const auto odd = std::find_if(names.begin(), names.end(), [](const char* name) {
    const std::string_view text = name;
    return text.empty() || text.find(' ') != std::string_view::npos;
  });
  const std::size_t at = static_cast<std::size_t>(odd - names.begin());
  if (at < std::min<std::size_t>(names.size(), 2)) {
    if (**odd == '\0') return fmtio::join({"an empty argument stands for a file name. ", TRY_HELP});
    return fmtio::join({"the name ", quoted(*odd),
                        " holds a blank, which ends a name here: rename the file, or link it to a "
                        "name without blanks. ",
                        TRY_HELP});
  }
  if (names.empty())
    return fmtio::join({"the input and output file names are missing. ", TRY_HELP});
  if (names.size() == 1) {
    return fmtio::join(
        {"the output file name is missing after ", quoted(names[0]), ". ", TRY_HELP});
  }
  if (names.size() == 2) return std::string(TRY_HELP);  // two names the tail reads as two words
  return fmtio::join({"one name too many: ", quoted(names[2]),
                      " (a run converts one file; the README shows a loop over many). ", TRY_HELP});
}

// What is wrong with the option: an unknown one, or the value of one that takes a value.
std::string option_hint(std::string_view option, bool bad_value) {
  if (!bad_value)
    return fmtio::join({"unknown option ", quoted(option),
                        " (a file name that begins with \"-\" goes after \"--\"). ", TRY_HELP});
  if (option == "--range")
    return fmtio::join({"--range takes LOW,HIGH: two reals, LOW below HIGH, as in --range -5,10. ",
                        TRY_HELP});
  return fmtio::join({"--clip takes P, a real above 0 and below 50, as in --clip 0.5. ", TRY_HELP});
}

// Removes the first n characters of the line: the rest moves left, blanks fill the end.
void shift_left(std::string& line, std::size_t n) {
  fmtio::assign(line, std::string_view(line).substr(n));
}

// Takes the word before the first blank off the line, with the one blank after it. A blank in
// position 1 (or none at all) is the usage error, with the hint.
std::string take_word(std::string& line, std::string_view hint) {
  const int blank = fmtio::first_position(line, " ");
  if (blank <= 1) usage(hint);
  std::string word = line.substr(0, static_cast<std::size_t>(blank) - 1);
  shift_left(line, static_cast<std::size_t>(blank));
  return word;
}

constexpr std::string_view HELP =
    "Usage: ZORCVT [options] input_file output_file\n"
    "\n"
    "Converts one FITS image (BITPIX 8, 16, 32, 64, -32 or -64) into a FITS image\n"
    "of signed 16-bit codes. A gzip-compressed input (.fits.gz) is read\n"
    "decompressed. input_file[N], input_file[EXTNAME] or\n"
    "input_file[EXTNAME,EXTVER] reads one image HDU of a multi-extension file:\n"
    "N = 0 is the primary HDU, 1 the first extension. A selected tile-compressed\n"
    "image HDU (.fits.fz, as fpack writes it) is read as the image it holds. A\n"
    "section [*,*,k] after a name or a selection ([*,*,k,l] for four axes, and\n"
    "so on) reads plane k of a cube, as the one-plane cube that fitscopy cuts out\n"
    "with [*,*,k:k].\n"
    "\n"
    "The output header keeps the axes and their world coordinates (in the input's\n"
    "frame; an extension with INHERIT = T takes what it lacks from the primary\n"
    "header), OBJECT, ORIGIN, BUNIT (whole, however long) and DATE; every other\n"
    "card of the input is left out, unless --keep-header is given.\n"
    "\n"
    "Options:\n"
    "  -y, --yes         answer \"y\" to the question on a 16-bit input\n"
    "  -q, --quiet       write nothing on standard output (messages and hints go to\n"
    "                    standard error as ever)\n"
    "  --fits-defaults   read BSCALE as 1 when the header holds no BSCALE card\n"
    "  --keep-header     keep every other card of the input header after the\n"
    "                    output's own: COMMENT, HISTORY, the instrument's keywords,\n"
    "                    distortions (CTYPE1 and CTYPE2 are then written whole)\n"
    "  --checksum        end the header with DATASUM and CHECKSUM cards\n"
    "  --range LOW,HIGH  the codes span LOW..HIGH; values beyond get the end codes\n"
    "  --clip P          the codes span the P-th to (100-P)-th percentiles of the\n"
    "                    defined values (0 < P < 50); of --range and --clip the\n"
    "                    last one given wins\n"
    "  -h, --help        show this text and stop\n"
    "  -V, --version     show the version and stop\n"
    "  --                end of the options: every argument after it is a name\n"
    "\n"
    "Options may stand anywhere before \"--\"; a lone \"-\" is a name.\n"
    "\n"
    "The manual: man ZORCVT (in the source tree: man -l doc/ZORCVT.1).\n";
constexpr std::string_view VERSION = "ZORCVT " ZORCVT_VERSION "\n";

// Every argument that begins with "-" before an argument "--", wherever it stands, is an option;
// the names are the other arguments, in their order, and every argument after "--" (a lone "-" is
// a name too). An option that takes a value takes the next argument, whatever it begins with.
// The first help or version option wins over everything else on the line; otherwise the first
// unknown option or bad value is the usage error.
struct CommandLine {
  ReadOptions read;
  bool quiet = false;
  bool keep_header = false;
  bool checksum = false;
  std::string_view text;    // the help or version text to show instead of running
  std::string_view wrong;   // the first unknown option, or the first option given a bad value
  bool bad_value = false;   // wrong is an option given a bad value, which is value
  std::string_view value;
  std::vector<char*> names{nullptr};  // the program's place, then the names
};

// "LOW,HIGH": two reals, LOW below HIGH.
bool take_range(std::string_view value, CodeRange& range) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  float low = 0;
  float high = 0;
  if (!fmtio::parse_real32(value.substr(0, comma), low) ||
      !fmtio::parse_real32(value.substr(comma + 1), high) || !(low < high))
    return false;
  range = CodeRange{CodeRange::Kind::GIVEN, low, high, {}};
  return true;
}

bool take_clip(std::string_view value, CodeRange& range) {
  if (!fmtio::parse_clip_percent(value)) return false;
  range = CodeRange{CodeRange::Kind::CLIP, 0.0f, 0.0f, value};
  return true;
}

// The option's value: the next argument, or nothing at the end of the line, which is bad.
void take_value(std::string_view option, int argc, char** argv, int& i, CommandLine& line) {
  const bool given = i + 1 < argc;
  const std::string_view value = given ? argv[++i] : "";
  const bool good = given && (option == "--range" ? take_range(value, line.read.range)
                                                  : take_clip(value, line.read.range));
  if (!good && line.wrong.empty()) {
    line.wrong = option;
    line.bad_value = true;
    line.value = value;
  }
}

// Argument i, an option; one that takes a value moves i on to it.
void take_option(std::string_view option, int argc, char** argv, int& i, CommandLine& line) {
  if (option == "-y" || option == "--yes") {
    line.read.yes = true;
  } else if (option == "-q" || option == "--quiet") {
    line.quiet = true;
  } else if (option == "--fits-defaults") {
    line.read.fits_defaults = true;
  } else if (option == "--keep-header") {
    line.keep_header = true;
  } else if (option == "--checksum") {
    line.checksum = true;
  } else if (option == "--range" || option == "--clip") {
    take_value(option, argc, argv, i, line);
  } else if (option == "-h" || option == "--help") {
    if (line.text.empty()) line.text = HELP;
  } else if (option == "-V" || option == "--version") {
    if (line.text.empty()) line.text = VERSION;
  } else if (line.wrong.empty()) {
    line.wrong = option;
  }
}

CommandLine take_options(int argc, char** argv) {
  CommandLine line;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (options_end || argument.size() < 2 || argument[0] != '-') {
      line.names.push_back(argv[i]);
    } else if (argument == "--") {
      options_end = true;
    } else {
      take_option(argument, argc, argv, i, line);
    }
  }
  return line;
}

}  // namespace

void ZORCVT(int argc, char** argv) {
  fmtio::open_closed_standard_streams();
  fmtio::install_signal_handlers();
  fmtio::gather_console_lines();
  CommandLine options = take_options(argc, argv);
  if (options.quiet) fmtio::quiet_standard_output();
  if (!options.text.empty()) {
    fmtio::require(fmtio::write_standard_output(options.text), fmtio::UNIT_STDOUT,
                   fmtio::Where::current());
    fmtio::stop(fmtio::EXIT_DONE);
  }
  if (options.bad_value) {
    fmtio::write_list(fmtio::UNIT_CONSOLE,
                      {fmtio::chars(fmtio::join({"Bad value for ", options.wrong, ": ",
                                                 fmtio::without_controls(options.value)}))});
  }
  if (!options.wrong.empty()) usage(option_hint(options.wrong, options.bad_value));
  // The command tail is made of the names alone.
  fmtio::set_command_arguments(static_cast<int>(options.names.size()), options.names.data());
  const std::string hint = names_hint(std::span(options.names).subspan(1));

  // The line keeps at least 256 columns and always ends in a blank, so the blank tests find the
  // end of the second name however long the names are.
  std::string line = fmtio::command_tail();
  line.resize(std::max(MIN_LINE, line.size() + 1), ' ');
  shift_left(line, 1);  // the separator at the head of the tail, whatever it is
  const std::string input = take_word(line, hint);
  const std::string output = take_word(line, hint);
  if (fmtio::first_position(line, " ") > 1) usage(hint);  // a third word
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
