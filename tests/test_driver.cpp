#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
    EXPECT_EQ(run.status, 2) << c.what;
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
    EXPECT_EQ(run.status, 3) << c.what;
    EXPECT_EQ(fx::bars(run.err), "|\nMREAD: FITS file cannot be opened\n|") << c.what;
    EXPECT_EQ(run.out, "") << c.what;
  }
}

namespace {

// A 720 x 6 image of -32 pixels 0, 1, 2, ...
std::string small_image(const std::vector<std::string>& cards = {}) {
  std::string data;
  for (int n = 0; n < 720 * 6; ++n) fx::put_pixel(data, -32, n);
  return fx::image_header(-32, 720, 6, cards) + fx::pad_records(data);
}

}  // namespace

// Standard output and standard error sent to one file keep the order of their lines: the
// standard output lines gathered before a fatal message come before it. Such a run's file holds
// standard output's lines, the message, then the line ends that close standard error and standard
// output, in that order.
TEST(Driver, BothStreamsInOneFileKeepTheOrderOfTheirLines) {
  fx::TempDir dir;
  const std::string good = dir.file("good.fits"), bad = dir.file("bad.fits");
  const std::string cut = dir.file("cut.fits"), taken = dir.file("taken.fits");
  fx::write_file(good, small_image());
  std::string image = small_image();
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
          apart.err.empty() ? apart.out : apart.out.substr(0, apart.out.size() - 1) + apart.err + "\n";
      EXPECT_EQ(fx::bars(fx::read_file(merged)), fx::bars(expected));
    }
  }
}

// Console lines sent to a pipe or file are handed over in a few writes, not one per line. A
// datagram socket as standard output receives each write as one message.
TEST(Driver, ConsoleLinesToAPipeGoOutInAFewWrites) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
  fx::write_file(in, small_image());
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
  for (ssize_t n; (n = recv(pair[0], buffer, sizeof buffer, 0)) > 0; ++writes) text.append(buffer, n);
  close(pair[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_EQ(wstatus, 0);
  EXPECT_TRUE(fx::has_line(text, "Done"));
  EXPECT_LE(writes, 5) << "lines: " << std::count(text.begin(), text.end(), '\n');
}
