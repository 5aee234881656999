// The hint after a fatal message, and the quiet run, as users meet them: the built program on real
// files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "header/TILES.h"
#include "tests/fixture.h"

namespace {

using Cards = std::vector<std::string>;
using fx::with;

// Keeps the first 30 columns of the card, where a fixed-format integer ends: for NAXIS = 0 the
// text stops right at the digit 0. The leading and the closing newline are part of what the
// comparison expects.
std::string refusal(const std::string& card) {
  return "\nMREAD: ----> " + card.substr(0, 30) + "\n";
}

// An empty extname adds no EXTNAME card at all, which gives an extension that a hint can name by
// its number but not by a name.
std::string image_extension(const std::string& extname) {
  Cards cards = fx::extension_cards("IMAGE", -32, {2, 2});
  if (!extname.empty()) cards.push_back(fx::text_card("EXTNAME", extname));
  return fx::fits(cards, fx::pixels(-32, {1, 2, 3, 4}));
}

// The four zero bytes are the single row the header declares: NAXIS1 = 4, NAXIS2 = 1 and one
// 32-bit integer column (J). The cards in more come last, and ZIMAGE = T among them turns the same
// table into a tile-compressed image.
std::string table_extension(const Cards& more) {
  return fx::fits(with(with(fx::extension_cards("BINTABLE", 8, {4, 1}),
                            {fx::int_card("TFIELDS", 1), fx::text_card("TFORM1", "J")}),
                       more),
                  std::string(4, '\0'));
}

// The caller must pass as many values as the axes in first multiply to, since nothing here
// compares the two.
std::string float_image(const Cards& first, std::size_t values) {
  return fx::fits(first, fx::pixels(-32, std::vector<double>(values, 1.0)));
}

}  // namespace

// One row per cause: the message lines as they always were, then the hint, or no hint at all
// where nothing is known.
TEST(Hints, EachKnownCauseGetsItsLineAfterTheMessage) {
  fx::TempDir dir;
  // Writes the file and returns its path, so that each input below can be a const built in one
  // expression.
  const auto file = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    fx::write_file(path, bytes);
    return path;
  };
  const std::string good = file("good.fits", float_image(fx::first_cards(-32, 2, 2), 4));
  // The HDU numbers follow the order here: 0 the empty primary, 1 SCI, 2 the table TAB, 3 the
  // image without a name, 4 ERR, 5 DQ, 6 VAR, 7 WHT. Moving or adding an extension changes the
  // numbers in images and in the rows that select [2].
  const std::string mef =
      file("mef.fits", fx::fits(fx::empty_primary()) + image_extension("SCI") +
                           table_extension({fx::text_card("EXTNAME", "TAB")}) +
                           image_extension("") + image_extension("ERR") + image_extension("DQ") +
                           image_extension("VAR") + image_extension("WHT"));
  const std::string packed_file =
      file("packed.fits.fz",
           fx::fits(fx::empty_primary()) + table_extension({fx::value_card("ZIMAGE", "T")}));
  // The same HDUs as mef, yet the expected hint differs: for gzip input it gives the form of a
  // selection with [1] as the example, not a list of the images.
  const std::string gz = file("mef.fits.gz", fx::gzip_member(fx::read_file(mef)));
  // The two axes beyond the plane give 3 x 2 = 6 planes, the count in the hint, and 2 x 2 x 3 x 2
  // = 24 values, the count passed to float_image.
  const Cards cube_cards = {fx::value_card("SIMPLE", "T"), fx::int_card("BITPIX", -32),
                            fx::int_card("NAXIS", 4),      fx::int_card("NAXIS1", 2),
                            fx::int_card("NAXIS2", 2),     fx::int_card("NAXIS3", 3),
                            fx::int_card("NAXIS4", 2)};
  const std::string cube = file("cube.fits", float_image(cube_cards, 24));
  const std::string integer =
      file("int.fits", fx::fits(fx::first_cards(32, 2, 2), fx::pixels(32, {1, 2, 3, 4})));
  // Here the BSCALE card is present but 0. The message is the same as for a missing card, so this
  // input shows that the hint depends on the card's absence and not on the message.
  const std::string zero_scale =
      file("zero.fits", fx::fits(with(fx::first_cards(32, 2, 2), {fx::value_card("BSCALE", "0.0")}),
                                 fx::pixels(32, {1, 2, 3, 4})));
  const Cards line_cards = {fx::value_card("SIMPLE", "T"), fx::int_card("BITPIX", -32),
                            fx::int_card("NAXIS", 1), fx::int_card("NAXIS1", 4)};
  const std::string spectrum = file("line.fits", float_image(line_cards, 4));
  // 100 x 100 pixels of 4 bytes are 40000 bytes, which take 14 records of 2880. With the header
  // record that makes the 15 of the hint, of which the file holds 2.
  const std::string cut = file("cut.fits", fx::fits(fx::first_cards(-32, 100, 100)) +
                                               std::string(2880, '\0'));  // 1 of 14 data records
  // Serves two rows: as an output that already exists, and as a plain file standing where a folder
  // is needed. Its content is checked again after the loop.
  const std::string exists = file("exists.fits", "keep me");
  const std::string missing = dir.file("missing.fits");
  const std::string out = dir.file("out.fits");
  // Five images are spelled out and the rest counted: of the six in mef, HDU 7 (WHT) is the "1
  // more". HDU 2 is absent because it is a table, and HDU 3 has no parentheses because it has no
  // EXTNAME.
  const std::string images = mef + "[1] (SCI), " + mef + "[3], " + mef + "[4] (ERR), " + mef +
                             "[5] (DQ), " + mef + "[6] (VAR) and 1 more";
  const std::string funpack =
      ": unpack it first with funpack (libcfitsio-bin), as the README shows";
  const std::string no_image = "the primary HDU holds no image (NAXIS = 0); ";

  // message is the exact text with its newlines, while hint is the bare sentence: the loop adds
  // the "ZORCVT: " prefix and the final newline.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;
    std::string hint;  // "" for none
  } cases[] = {
      {"a missing input",
       {missing, out},
       "\nMREAD: FITS file cannot be opened\n",
       "cannot open " + missing + ": No such file or directory"},
      {"a directory as input",
       {dir.path.string(), out},
       "\nMREAD: FITS file cannot be opened\n",
       "cannot open " + dir.path.string() + ": Is a directory"},
      {"an output folder that is missing",
       {good, dir.file("no/out.fits")},
       "\nMWRITE: FITS file cannot be created\n",
       "cannot create " + dir.file("no/out.fits") + ": No such file or directory"},
      {"an output under a file",
       {good, exists + "/out.fits"},
       "\nMWRITE: FITS file cannot be created\n",
       "cannot create " + exists + "/out.fits: Not a directory"},
      {"an existing output",
       {good, exists},
       "\nFile " + exists + " exists....\n",
       "an existing file is never written over: remove it first, or name another output"},
      {"an image cut short",
       {cut, out},
       "\nMREAD: Cannot read FITS file\n",
       "the file ends after record 2 of the 15 its header describes: it is cut short; copy it "
       "again from its source"},
      {"a primary without an image, images after it",
       {mef, out},
       refusal(fx::int_card("NAXIS", 0)),
       no_image + "its images: " + images},
      // Where the build decompresses tile-compressed images, they are images to select; this
      // one holds no tiles, which cfitsio cannot read.
      {"a primary without an image, a packed image after it",
       {packed_file, out},
       refusal(fx::int_card("NAXIS", 0)),
       no_image + (tiles::available() ? "its images: " + packed_file + "[1]"
                                      : packed_file + "[1] is a tile-compressed image" + funpack)},
      {"a gzip primary without an image",
       {gz, out},
       refusal(fx::int_card("NAXIS", 0)),
       no_image + "an image extension is selected by number or EXTNAME, as " + gz + "[1]"},
      {"a table selected",
       {mef + "[TAB]", out},
       refusal(fx::card("XTENSION= 'BINTABLE'")),
       mef + "[TAB] is a binary table, not an image: select an image HDU by number or EXTNAME"},
      {"a table selected in a gzip file",
       {gz + "[2]", out},
       refusal(fx::card("XTENSION= 'BINTABLE'")),
       gz + "[2] is a binary table, not an image: select an image HDU by number or EXTNAME"},
      {"a tile-compressed image selected",
       {packed_file + "[1]", out},
       tiles::available() ? "\nMREAD: Cannot decompress FITS file\n"
                          : refusal(fx::card("XTENSION= 'BINTABLE'")),
       tiles::available() ? "" : packed_file + "[1] is a tile-compressed image" + funpack},
      {"a cube",
       {cube, out},
       refusal(fx::int_card("NAXIS3", 3)),
       cube + " is a cube of 6 planes (3 x 2): convert one at a time, the first as '" + cube +
           "[*,*,1,1]'"},
      {"an integer image without BSCALE",
       {integer, out},
       "\nMREAD: Bad BSCALE\n",
       "the header holds no BSCALE card: --fits-defaults reads it as 1, as FITS defines it"},
      {"a BSCALE card of 0: nothing to advise", {zero_scale, out}, "\nMREAD: Bad BSCALE\n", ""},
      {"one axis: nothing to advise", {spectrum, out}, refusal(fx::int_card("NAXIS", 1)), ""},
  };
  for (const Case& c : cases) {
    const fx::Run run = fx::run_zorcvt(c.args);
    EXPECT_EQ(run.status, fmtio::EXIT_FATAL) << c.what;
    // An empty hint adds nothing, not even a bare prefix, so a row without advice fails if the
    // program prints any.
    const std::string hint_line = c.hint.empty() ? "" : "ZORCVT: " + c.hint + "\n";
    // Standard error is compared whole, so an extra line fails as well as a missing or misplaced
    // one.
    EXPECT_EQ(fx::bars(run.err), fx::bars(c.message + hint_line)) << c.what;
    // The rows share out and nothing removes it between them, so this also checks that the next
    // row starts without an output in its way.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
  EXPECT_EQ(fx::read_file(exists), "keep me");
}

// A file the user may not read says so (root reads every file: nothing to see there).
TEST(Hints, AnInputWithoutReadPermissionNamesTheReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  fx::TempDir dir;
  const std::string in = dir.file("locked.fits");
  fx::write_file(in, fx::fits(fx::first_cards(-32, 2, 2), fx::pixels(-32, {1, 2, 3, 4})));
  // The mode is taken away after the content is written. If this failed, the file would still be
  // readable and the run would not meet the error under test.
  ASSERT_EQ(chmod(in.c_str(), 0), 0);
  const fx::Run run = fx::run_zorcvt({in, dir.file("out.fits")});
  EXPECT_EQ(run.status, fmtio::EXIT_FATAL);
  EXPECT_EQ(fx::hint_of(run.err), "cannot open " + in + ": Permission denied");
}

namespace {

// Whether the run waits at the question: it has the input open and sleeps (nothing else on the
// way to the question sleeps).
bool waits_with_input_open(pid_t pid, const std::string& input) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = fx::read_file(proc + "/stat");
  // The stat line reads: process id, name in parentheses, state. The name may itself hold blanks
  // and parentheses, so the last ')' is the one that closes it, and the state letter stands two
  // places on: in "1234 (a b) S" the ')' is at 9 and the S at 11. A text without ')' or too short
  // counts as not waiting.
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S')
    return false;
  std::error_code ec;
  // These links give the absolute path of the open file, so input must be spelled that way,
  // without symbolic links, to match. With ec, a directory that cannot be opened gives an empty
  // loop, and a descriptor closed meanwhile gives an empty path, which does not match.
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec))
    if (std::filesystem::read_symlink(fd.path(), ec) == input) return true;
  return false;
}

}  // namespace

// -q: not one byte on standard output at any end of the run; standard error, the status and the
// output are those of the same run without it.
TEST(Quiet, NothingOnStandardOutputAtEveryEnd) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits");
  fx::write_file(in, fx::small_image(-32));
  const std::string in16 = dir.file("in16.fits");
  // The 16-bit data bring up the question, which the float image in.fits does not; the BSCALE card
  // lets the run go on to a normal end after it.
  fx::write_file(in16, fx::small_image(16, {fx::value_card("BSCALE", "1.0")}));
  const std::string refused = dir.file("mef.fits");
  fx::write_file(refused, fx::fits(fx::empty_primary()) + image_extension("SCI"));
  const std::string loud_out = dir.file("loud.fits"), quiet_out = dir.file("quiet.fits");
  struct Case {
    const char* what;
    std::string input;
    std::string answer;
    int status;
  } cases[] = {
      {"the normal end", in, "", fmtio::EXIT_DONE},
      {"the question answered yes", in16, "y\n", fmtio::EXIT_DONE},
      {"the question answered no", in16, "n\n", fmtio::EXIT_DONE},
      {"a refusal after the transcript began", refused, "", fmtio::EXIT_FATAL},
      {"the run-time error report at the question's end of input", in16, "", fmtio::EXIT_REPORT},
  };
  for (const Case& c : cases) {
    // An existing output is refused, so a file left by the previous case would change how this one
    // ends.
    std::filesystem::remove(loud_out);
    std::filesystem::remove(quiet_out);
    const fx::Run loud = fx::run_zorcvt({c.input, loud_out}, c.answer);
    // The option stands between the two file names here, and the checks after the loop put it
    // first and last.
    const fx::Run quiet = fx::run_zorcvt({c.input, "-q", quiet_out}, c.answer);
    ASSERT_EQ(loud.status, c.status) << c.what << loud.err;
    // Without this, an empty quiet transcript would prove nothing, as the loud run might have
    // printed nothing either.
    EXPECT_NE(loud.out, "") << c.what;
    EXPECT_EQ(quiet.status, c.status) << c.what;
    EXPECT_EQ(fx::bars(quiet.out), "||") << c.what;
    EXPECT_EQ(fx::bars(quiet.err), fx::bars(loud.err)) << c.what;
    // The table does not say which ends leave an output file: the loud run decides, and the
    // contents are compared when it left one.
    EXPECT_EQ(std::filesystem::exists(quiet_out), std::filesystem::exists(loud_out)) << c.what;
    if (std::filesystem::exists(loud_out)) {
      EXPECT_EQ(fx::read_file(quiet_out), fx::read_file(loud_out)) << c.what;
    }
  }
  // --quiet is -q; help and version still print.
  EXPECT_EQ(fx::run_zorcvt({"--quiet", in, quiet_out}).out, "");
  EXPECT_TRUE(fx::run_zorcvt({"-q", "-h"}).out.starts_with("Usage: ZORCVT"));
  // ZORCVT_VERSION must be a string literal, because the compiler joins it with the literals
  // beside it.
  EXPECT_EQ(fx::run_zorcvt({"--version", "-q"}).out, "ZORCVT " ZORCVT_VERSION "\n");
}

// An interrupt of a quiet run at the question: status 1, no output, nothing on either stream.
TEST(Quiet, AnInterruptAtTheQuestion) {
  fx::TempDir dir;
  const std::string in = dir.file("in16.fits");
  fx::write_file(in, fx::small_image(16));
  const std::string out = dir.file("out.fits");
  fx::Live live({"-q", in, out});
  bool waiting = false;
  // Polls up to 400 times with 25 ms between, about 10 seconds in all, and stops at the first look
  // that finds the run waiting.
  for (int i = 0; i < 400 && !waiting; ++i) {
    waiting = waits_with_input_open(live.pid, in);
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // An interrupt sent before the question would test another moment of the run, so the test stops
  // here if the wait was in vain.
  ASSERT_TRUE(waiting);
  live.signal(SIGINT);
  const fx::Run run = live.finish();
  EXPECT_EQ(run.status, fmtio::EXIT_INTERRUPT);
  // Two bars with nothing between them stand for an empty stream.
  EXPECT_EQ(fx::bars(run.out), "||");
  EXPECT_EQ(fx::bars(run.err), "||");
  EXPECT_FALSE(std::filesystem::exists(out));
}
