#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    EXPECT_EQ(fx::bars(fx::without_hint(run.err)), fx::bars(USAGE)) << c.what;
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
    EXPECT_EQ(fx::bars(fx::without_hint(run.err)), "|\nMREAD: FITS file cannot be opened\n|")
        << c.what;
    EXPECT_EQ(run.out, "") << c.what;
  }
}

namespace {

// A 16-bit image of four pixels and a BSCALE card, in a file of its own.
std::string sixteen_bit_file(const fx::TempDir& dir) {
  const std::string in = dir.file("in16.fits");
  std::vector<std::string> cards = fx::first_cards(16, 2, 2);
  cards.push_back(fx::value_card("BSCALE", "1.0"));
  fx::write_file(in, fx::fits(cards, fx::pixels(16, {1, 2, 3, 4})));
  return in;
}

bool starts_with(const std::string& text, std::string_view head) { return text.starts_with(head); }

}  // namespace

// Every argument that begins with "-" before "--" is an option, wherever it stands; the others,
// a lone "-" among them, and every argument after "--" are the names, in their order. The first
// help or version option anywhere wins; otherwise the first unknown option or bad value is the
// usage error, whose hint names it. An option's value is the next argument, whatever it is.
TEST(Driver, OptionsStandAnywhereBeforeTwoDashes) {
  fx::TempDir dir;
  const std::string missing = dir.file("missing.fits");
  const std::string out = dir.file("out.fits");
  constexpr std::string_view HELP = "Usage: ZORCVT [options] input_file output_file\n";
  constexpr std::string_view VERSION = "ZORCVT " ZORCVT_VERSION "\n";
  enum Outcome { SHOWS_HELP, SHOWS_VERSION, REFUSED, OPENS_INPUT };
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string named = "";  // the argument the usage hint names, or the input opened
    std::string value = "";  // the bad value of --range that the usage error shows (" ": none)
  } cases[] = {
      {{"-h"}, SHOWS_HELP},
      {{"--help", missing, out}, SHOWS_HELP},
      {{missing, "--help", out}, SHOWS_HELP},
      {{missing, out, "-h"}, SHOWS_HELP},
      {{"-V"}, SHOWS_VERSION},
      {{"--version", "a", "b", "c"}, SHOWS_VERSION},
      {{"a", "b", "c", "-V"}, SHOWS_VERSION},
      {{"-V", "-h"}, SHOWS_VERSION},
      {{"-h", "--version"}, SHOWS_HELP},
      {{"-x", "-y", "--version"}, SHOWS_VERSION},
      {{"-y", "--fits-defaults", "-h", "--bogus"}, SHOWS_HELP},
      {{missing, out, "--range", "1,0", "-V"}, SHOWS_VERSION},
      {{"-x", missing, out}, REFUSED, "'-x'"},
      {{missing, "-x", out}, REFUSED, "'-x'"},
      {{missing, out, "-x"}, REFUSED, "'-x'"},
      {{missing, out, "-x", "--range", "1,0"}, REFUSED, "'-x'"},  // the first one ends the scan
      {{missing, out, "--range", "1,0", "-x"}, REFUSED, "--range", "1,0"},
      {{missing, out, "--range"}, REFUSED, "--range", " "},
      {{"--range", "--help", missing, out}, REFUSED, "--range", "--help"},  // a value, whatever
      {{"--yes=no", missing, out}, REFUSED, "'--yes=no'"},
      {{"-yV", missing, out}, REFUSED, "'-yV'"},
      {{"-yq", missing, out}, REFUSED, "'-yq'"},
      {{"--keep-header=yes", missing, out}, REFUSED, "'--keep-header=yes'"},
      {{"--checksums", missing, out}, REFUSED, "'--checksums'"},
      {{"-", missing, out}, REFUSED, "'" + out + "'"},  // "-" a name: three names
      {{"--", "-h"}, REFUSED, "'-h'"},  // one name
      {{missing, "--", "-x", out}, REFUSED, "'" + out + "'"},  // three names
      {{"--", "--", missing, out}, REFUSED, "'" + out + "'"},  // the second "--" a name
      {{"-y", missing, out}, OPENS_INPUT, missing},
      {{missing, "-y", out}, OPENS_INPUT, missing},
      {{missing, out, "-y", "-q"}, OPENS_INPUT, missing},
      {{"-y", "--yes", "--fits-defaults", "--fits-defaults", missing, out}, OPENS_INPUT, missing},
      {{"--keep-header", missing, "--checksum", "--checksum", out}, OPENS_INPUT, missing},
      {{missing, out, "--range", "-5,10"}, OPENS_INPUT, missing},
      {{"--clip", "1", missing, "--range", "-5,10", out}, OPENS_INPUT, missing},
      {{"--", missing, out}, OPENS_INPUT, missing},
      {{missing, "--", out}, OPENS_INPUT, missing},
      {{"--", dir.file("-h"), out}, OPENS_INPUT, dir.file("-h")},
      {{"-y", "--", dir.file("-V"), out}, OPENS_INPUT, dir.file("-V")},
      {{"-", out}, OPENS_INPUT, "-"},
  };
  for (const Case& c : cases) {
    const fx::Run run = fx::run_zorcvt(c.args);
    std::string what;
    for (const std::string& a : c.args) what += " " + a;
    switch (c.outcome) {
      case SHOWS_HELP:
        EXPECT_EQ(run.status, fmtio::EXIT_DONE) << what;
        EXPECT_TRUE(starts_with(run.out, HELP)) << what << fx::bars(run.out);
        EXPECT_NE(run.out.find("[EXTNAME,EXTVER]"), std::string::npos) << what;
        EXPECT_NE(run.out.find("man ZORCVT"), std::string::npos) << what;
        for (const char* option : {"--keep-header", "--checksum"})
          EXPECT_NE(run.out.find(option), std::string::npos) << what << option;
        EXPECT_EQ(run.err, "") << what;
        for (std::size_t at = 0, end = 0; at < run.out.size(); at = end + 1) {
          end = run.out.find('\n', at);
          EXPECT_LE(end - at, 79u) << "a help line too wide: " << run.out.substr(at, end - at);
        }
        break;
      case SHOWS_VERSION:
        EXPECT_EQ(run.status, fmtio::EXIT_DONE) << what;
        EXPECT_EQ(run.out, VERSION) << what;
        EXPECT_EQ(run.err, "") << what;
        break;
      case REFUSED: {
        EXPECT_EQ(run.status, fmtio::EXIT_USAGE) << what;
        const std::string value_line =
            c.value.empty() ? "" : "\nBad value for --range: " + (c.value == " " ? "" : c.value);
        EXPECT_EQ(fx::bars(fx::without_hint(run.err)), fx::bars(value_line + std::string(USAGE)))
            << what;
        const std::string hint = fx::hint_of(run.err);
        EXPECT_NE(hint.find(c.named), std::string::npos) << what << fx::bars(hint);
        EXPECT_TRUE(hint.ends_with("Try 'ZORCVT --help'.")) << what << fx::bars(hint);
        EXPECT_EQ(run.out, "") << what;
        break;
      }
      case OPENS_INPUT:
        EXPECT_EQ(run.status, fmtio::EXIT_FATAL) << what;
        EXPECT_EQ(fx::bars(run.err), fx::bars("\nMREAD: FITS file cannot be opened\nZORCVT: "
                                              "cannot open " + c.named +
                                              ": No such file or directory\n"))
            << what;
        break;
    }
  }
}

// A help or version text that cannot be written is the run-time error report.
TEST(Driver, HelpAndVersionOnAClosedStandardOutputAreTheRunTimeErrorReport) {
  for (const char* option : {"-h", "--version"}) {
    fx::Setup setup;
    setup.closed = {1};
    fx::Live live({option}, setup);
    const fx::Run run = live.finish();
    EXPECT_EQ(run.status, fmtio::EXIT_REPORT) << option;
    EXPECT_NE(run.err.find("(unit 6, standard output)"), std::string::npos) << option << run.err;
  }
}

// -y answers the 16-bit question without reading standard input, which may be closed (a batch
// job); the question line is still written. Without it the closed input is the end of input.
TEST(Driver, YesAnswersTheSixteenBitQuestionWithoutReadingStandardInput) {
  fx::TempDir dir;
  const std::string in = sixteen_bit_file(dir);
  for (const bool yes : {true, false}) {
    const std::string out = dir.file(yes ? "yes.fits" : "no.fits");
    fx::Setup setup;
    setup.closed = {0};
    std::vector<std::string> args = {in, out};
    if (yes) args.insert(args.begin(), "-y");
    fx::Live live(args, setup);
    const fx::Run run = live.finish();
    const std::string question =
        "Image is already 16 bit.Do you want to continue (Y or N; Default: N)? ";
    EXPECT_TRUE(fx::has_line(run.out, question)) << yes;
    if (yes) {
      EXPECT_EQ(run.status, fmtio::EXIT_DONE);
      EXPECT_EQ(fx::without_hint(run.err), "");
      EXPECT_TRUE(run.out.ends_with("\nDone\n"));
      EXPECT_TRUE(std::filesystem::exists(out));
    } else {
      EXPECT_EQ(run.status, fmtio::EXIT_REPORT);
      EXPECT_FALSE(std::filesystem::exists(out));
    }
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
    EXPECT_EQ(fx::bars(fx::without_hint(usage.err)), fx::bars(USAGE)) << fx::bars(value);
  }
  // Help, version and an unknown option come before it too.
  {
    const fx::ScopedEnv epoch("SOURCE_DATE_EPOCH", "x");
    EXPECT_EQ(fx::run_zorcvt({"-V", dated, out}).out, "ZORCVT " ZORCVT_VERSION "\n");
    EXPECT_TRUE(fx::run_zorcvt({"--help"}).out.starts_with("Usage: ZORCVT"));
    EXPECT_EQ(fx::bars(fx::without_hint(fx::run_zorcvt({"-x", dated, out}).err)), fx::bars(USAGE));
  }
  // Leading zeros are digits like any other.
  const fx::ScopedEnv epoch("SOURCE_DATE_EPOCH", "0000000000000000000000001709251199");
  EXPECT_EQ(fx::run_zorcvt({dated, out}).status, fmtio::EXIT_DONE);
}

// Standard output and standard error sent to one file keep the order of their lines: the
// standard output lines gathered before a fatal message come before it. Such a run's file holds
// standard output's lines, the message, then the line ends that close standard error and standard
// output, in that order.
TEST(Driver, BothStreamsInOneFileKeepTheOrderOfTheirLines) {
  fx::TempDir dir;
  const std::string good = dir.file("good.fits"), bad = dir.file("bad.fits");
  const std::string cut = dir.file("cut.fits"), taken = dir.file("taken.fits");
  fx::write_file(good, fx::small_image(-32));
  std::string image = fx::small_image(-32);
  fx::write_file(cut, image.substr(0, 3 * 2880));
  image.replace(3 * 80, 80, fx::int_card("NAXIS1", -5));
  fx::write_file(bad, image);
  fx::write_file(taken, "");
  struct Case {
    const char* what;
    std::string input, output;
  } cases[] = {
      {"a whole run", good, dir.file("out.fits")},
      {"refused after the summary", bad, dir.file("out.fits")},
      {"the output exists", good, taken},
      {"the input ends during the scan", cut, dir.file("out.fits")},
  };
  for (const char* threads : {"1", "4"}) {
    const fx::ScopedThreads scoped(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", threads " << threads);
      const fx::Run apart = fx::run_zorcvt({c.input, c.output});
      std::filesystem::remove(dir.file("out.fits"));
      const std::string merged = dir.file("merged");
      fx::Setup setup;
      setup.wrapper = {"sh", "-c", "exec \"$@\" >\"$0\" 2>&1", merged};
      const fx::Run together = fx::Live({c.input, c.output}, setup).finish(60);
      std::filesystem::remove(dir.file("out.fits"));
      EXPECT_EQ(together.status, apart.status);
      ASSERT_FALSE(apart.out.empty());
      const std::string expected =
          apart.err.empty() ? apart.out
                            : apart.out.substr(0, apart.out.size() - 1) + apart.err + "\n";
      EXPECT_EQ(fx::bars(fx::read_file(merged)), fx::bars(expected));
    }
  }
}

// Console lines sent to a pipe or file are handed over in a few writes, not one per line. A
// datagram socket as standard output receives each write as one message.
TEST(Driver, ConsoleLinesToAPipeGoOutInAFewWrites) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
  fx::write_file(in, fx::small_image(-32));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pair[1], 1);
    close(pair[0]);
    close(pair[1]);
    execl(ZORCVT_PATH, ZORCVT_PATH, in.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  int writes = 0;
  std::string text;
  char buffer[1 << 16];
  for (ssize_t n; (n = recv(pair[0], buffer, sizeof buffer, 0)) > 0; ++writes)
    text.append(buffer, n);
  close(pair[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_EQ(wstatus, 0);
  EXPECT_TRUE(fx::has_line(text, "Done"));
  EXPECT_LE(writes, 5) << "lines: " << std::count(text.begin(), text.end(), '\n');
}
