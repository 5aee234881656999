#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace {

constexpr std::string_view USAGE = "\nMust specify: input_file output_file\n \n";

}  // namespace

// Each argument is one word of the command tail, joined with single blanks: an empty argument
// makes two blanks in a row.
TEST(Driver, EveryBadCommandLineGetsTheUsageTextAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {{}, "no argument"},
      {{"a.fit"}, "one name"},
      {{"a.fit", "b.fit", "c.fit"}, "a third word"},
      {{"a.fit", "", "b.fit"}, "two blanks between the names"},
      {{"", "a.fit", "b.fit"}, "two blanks before the first name"},
      {{"", "", ""}, "blanks only"},
      {{"a.fit", "b.fit", "c", ""}, "a third word and a blank after it"},
  };
  for (const Case& c : cases) {
    const fx::Run run = fx::run_zorcvt(c.args);
    EXPECT_EQ(run.status, fmtio::EXIT_USAGE) << c.what;
    EXPECT_EQ(fx::bars(run.err), fx::bars(USAGE)) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
  }
}

// These command lines carry two names; the run goes on to the input stage, which stops at the
// missing input with its own message and status.
TEST(Driver, TwoNamesWithTrailingBlanksOrALaterWordAfterTwoBlanksAreAccepted) {
  fx::TempDir dir;
  const std::string missing = dir.file("missing.fits");
  const std::string out = dir.file("out.fits");
  const std::string long_name = dir.file(std::string(300, 'n') + ".fits");
  struct Case {
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {{missing, out}, "two names"},
      {{missing, out, ""}, "a blank after the second name"},
      {{missing, out, "", ""}, "blanks after the second name"},
      {{missing, out, "", "third"}, "a third word after two blanks"},
      {{long_name, out}, "a name longer than 256 characters"},
  };
  for (const Case& c : cases) {
    const fx::Run run = fx::run_zorcvt(c.args);
    EXPECT_EQ(run.status, fmtio::EXIT_FATAL) << c.what;
    EXPECT_EQ(fx::bars(run.err), "|\nMREAD: FITS file cannot be opened\n|") << c.what;
    EXPECT_EQ(run.out, "") << c.what;
  }
}

// A malformed SOURCE_DATE_EPOCH is a fatal stop once the command line has been read and before
// the input is opened, whether or not the input has a DATE: nothing is read (no console line,
// a missing input is not reported) and nothing is created. A bad command line is reported first.
TEST(Driver, AMalformedSourceDateEpochStopsTheRunBeforeTheInputIsOpened) {
  fx::TempDir dir;
  const std::string dated = dir.file("dated.fits"), undated = dir.file("undated.fits");
  fx::write_file(dated, fx::image_header(-32, 1, 1, {fx::text_card("DATE", "2024-03-15")}) +
                            fx::pixels(-32, {1}));
  fx::write_file(undated, fx::image_header(-32, 1, 1) + fx::pixels(-32, {1}));
  const std::string out = dir.file("out.fits");
  const char* malformed[] = {"",   "x",    "-1",    "+1",         " 1",         "1 ",
                             "1.5", "0x10", "1e9",  "253402300800", "99999999999999999999999",
                             "\xd9\xa1" /* ARABIC-INDIC DIGIT ONE */};
  for (const char* value : malformed) {
    const fx::ScopedEnv epoch("SOURCE_DATE_EPOCH", value);
    for (const std::string& in : {dated, undated, dir.file("missing.fits")}) {
      SCOPED_TRACE(fx::bars(value) + " " + in);
      const fx::Run run = fx::run_zorcvt({in, out});
      EXPECT_EQ(run.status, fmtio::EXIT_FATAL);
      EXPECT_EQ(fx::bars(run.err), "|\nBad SOURCE_DATE_EPOCH\n|");
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
    const fx::Run usage = fx::run_zorcvt({dated});
    EXPECT_EQ(usage.status, fmtio::EXIT_USAGE) << fx::bars(value);
    EXPECT_EQ(fx::bars(usage.err), fx::bars(USAGE)) << fx::bars(value);
  }
  // Leading zeros are digits like any other.
  const fx::ScopedEnv epoch("SOURCE_DATE_EPOCH", "0000000000000000000000001709251199");
  EXPECT_EQ(fx::run_zorcvt({dated, out}).status, fmtio::EXIT_DONE);
}
