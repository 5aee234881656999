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
