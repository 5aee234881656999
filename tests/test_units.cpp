#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "fmtio/command.h"
#include "fmtio/console.h"
#include "fmtio/format.h"
#include "fmtio/records.h"
#include "fmtio/startup.h"
#include "fmtio/status.h"
#include "fmtio/stop.h"
#include "tests/fixture.h"

using namespace fmtio;

namespace {

// Runs body with descriptor fd sent to a file, then closes unit; returns the bytes written.
std::string capture(int fd, int32_t unit, const std::function<void()>& body) {
  return fx::bars(fx::captured(fd, [&] {
    body();
    close_unit(unit);
  }));
}

// Puts text on standard input (a pipe), reads one line and returns the status, the line and what
// standard input still holds afterwards.
struct Answer {
  int status;
  std::string line;
  std::string rest;
};
Answer answer(std::string_view text) {
  const fx::Redirect input(0, fx::input_pipe(text));
  Answer a;
  a.status = read_console_line(UNIT_STDIN, a.line);
  char buf[64];
  const ssize_t n = read(0, buf, sizeof buf);
  a.rest.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return a;
}

// The directory of a death test's files. In the "threadsafe" style each EXPECT_EXIT runs the test
// again from its start in a child that ends inside the statement, so a directory the child made
// would be left behind: the test hands its own to the child in the environment, and only the test
// removes it.
class DeathTestDir {
 public:
  DeathTestDir() {
    if (const char* handed = std::getenv(VARIABLE); handed != nullptr) {
      path_ = handed;
      return;
    }
    own_.emplace();
    path_ = own_->path;
    handing_.emplace(VARIABLE, path_.c_str());
  }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  static constexpr const char* VARIABLE = "ZORCVT_TEST_DEATH_TEST_DIR";
  std::optional<fx::TempDir> own_;
  std::filesystem::path path_;
  std::optional<fx::ScopedEnv> handing_;  // destroyed first: the variable goes before the folder
};

}  // namespace

TEST(Units, CarriageControlSendsItsLineStartBeforeTheRecord) {
  struct Case {
    std::string_view record;
    std::string_view expected;  // including the line end of the close
  } cases[] = {
      {" abc", "|\nabc\n|"},       {"0abc", "|\n\nabc\n|"},   {"1abc", "|\n\fabc\n|"},
      {"+abc", "|\rabc\n|"},       {"2abc", "|\n\n\nabc\n|"}, {"9x", "|\n\n\n\n\n\n\n\n\n\nx\n|"},
      {"&abc", "|abc\n|"},         {"Xabc", "|\nabc\n|"},     {"", "|\n\n|"},
      {" ", "|\n\n|"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(capture(1, UNIT_STDOUT, [&] { EXPECT_EQ(console_record(UNIT_STDOUT, c.record), 0); }),
              c.expected)
        << "record |" << c.record << "|";
}

TEST(Units, LineEndAtCloseOnlyAfterAWriteAndUnitZeroIsStandardError) {
  EXPECT_EQ(capture(2, UNIT_CONSOLE,
                    [] {
                      EXPECT_EQ(console_record(UNIT_CONSOLE, " Reading"), STATUS_OK);
                      EXPECT_EQ(console_record(UNIT_CONSOLE, "&, more"), STATUS_OK);
                      EXPECT_EQ(console_record(UNIT_CONSOLE, "+Over"), STATUS_OK);
                    }),
            "|\nReading, more\rOver\n|");
  // A unit never written, or closed already, ends no line.
  EXPECT_EQ(capture(1, UNIT_STDOUT, [] { close_unit(UNIT_STDOUT); }), "||");
  EXPECT_EQ(capture(1, UNIT_STDOUT,
                    [] {
                      EXPECT_EQ(console_record(UNIT_STDOUT, " a"), STATUS_OK);
                      close_unit(UNIT_STDOUT);
                    }),
            "|\na\n|");
  close_unit(21);  // file units that are not connected: nothing to do
  close_unit(22);
  EXPECT_EQ(console_record(UNIT_STDIN, " x"), STATUS_BAD_UNIT);
  EXPECT_EQ(console_record(7, " x"), STATUS_BAD_UNIT);
  EXPECT_EQ(console_record(40000, " x"), STATUS_BAD_UNIT);
}

TEST(Units, ListWriteJoinsItemsWholeWithinEightyColumns) {
  const std::string s50(50, 'a'), s30(30, 'b'), s31(31, 'c'), s100(100, 'd');
  struct Case {
    std::function<void()> write;
    std::string expected;
  } cases[] = {
      {[] { write_list(6, {chars("Must specify: input_file output_file")}); },
       "|\nMust specify: input_file output_file\n|"},
      {[] { write_list(6, {chars(" ")}); }, "|\n \n|"},
      {[] { write_list(6, {}); }, "|\n\n|"},
      {[] { write_list(6, {chars("ab  "), chars("  cd")}); }, "|\nab    cd\n|"},
      {[] {
         write_list(6, {chars("Image is already 16 bit."),
                        chars("Do you want to continue (Y or N; Default: N)? ")});
       },
       "|\nImage is already 16 bit.Do you want to continue (Y or N; Default: N)? \n|"},
      {[&] { write_list(6, {chars(s50), chars(s30)}); }, "|\n" + s50 + s30 + "\n|"},
      {[&] { write_list(6, {chars(s50), chars(s31)}); }, "|\n" + s50 + "\n" + s31 + "\n|"},
      {[&] { write_list(6, {chars(s100), chars("x")}); }, "|\n" + s100 + "\nx\n|"},
      {[&] { write_list(6, {chars("x"), chars(s100), chars(s30)}); },
       "|\nx\n" + s100 + "\n" + s30 + "\n|"},
  };
  for (const Case& c : cases) EXPECT_EQ(capture(1, UNIT_STDOUT, c.write), c.expected);
}

TEST(Units, AnswerReadTakesOneLineAndNothingBeyondIt) {
  struct Case {
    std::string_view input;
    int status;
    std::string_view line, rest;
  } cases[] = {
      {"yes\n", 0, "|yes|", "||"},   {"\n", 0, "||", "||"},         {"y\r\n", 0, "|y|", "||"},
      {"y\nN\n", 0, "|y|", "|N\n|"}, {"no", 0, "|no|", "||"},       {"\x1A", -1, "||", "||"},
      {"", -1, "||", "||"},          {"ab\x1A\n", 0, "|ab|", "|\n|"}, {"\r\n", 0, "||", "||"},
  };
  for (const Case& c : cases) {
    const Answer a = answer(c.input);
    EXPECT_EQ(a.status, c.status) << c.input;
    EXPECT_EQ(fx::bars(a.line), c.line) << c.input;
    EXPECT_EQ(fx::bars(a.rest), c.rest) << c.input;
  }
  std::string line;
  EXPECT_EQ(read_console_line(UNIT_STDOUT, line), STATUS_BAD_UNIT);
}

TEST(Units, WriteToClosedPipeIsAStatusNotADeath) {
  install_signal_handlers();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  int status = 0;
  {
    const fx::Redirect output(1, p[1]);
    status = console_record(UNIT_STDOUT, " lost");
  }
  EXPECT_EQ(status, STATUS_WRITE_FAILED);
  close_unit(UNIT_STDOUT);  // ends its line on the restored output
}

// Opens path as the output on unit 22, writes record 1 and sets a file-size limit below it, so
// that the flush at the close fails.
void output_that_cannot_be_flushed(const std::string& path) {
  install_signal_handlers();
  if (open_new(22, path) != 0) _exit(99);
  Record r{};
  if (write_record(22, 1, r) != 0) _exit(98);
  rlimit limit{1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
}

void write_to_closed_pipe() {
  install_signal_handlers();
  int p[2];
  if (pipe(p) != 0) _exit(99);
  close(p[0]);
  dup2(p[1], 1);
  write_list(UNIT_STDOUT, {chars("lost")});
}

// The run-time error report: every unit closed, one diagnostic line on standard error, status 4.
TEST(UnitsDeathTest, RunTimeErrorReportNamesTheErrorTheUnitAndThePlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(write_to_closed_pipe(), testing::ExitedWithCode(EXIT_REPORT),
              "^ZORCVT: run-time error: cannot write \\(unit 6, standard output\\) at "
              "tests/test_units.cpp:[0-9]+\n$");

  // A failing flush at the close of the output file names the unit and its file (control bytes
  // of the name shown as "?", UTF-8 kept) and removes the file; the console units are closed as
  // well, so the diagnostic stands on a line of its own.
  const DeathTestDir dir;
  const std::string path = dir.file("out\x1b[2J\xc3\xa9.fits");
  EXPECT_EXIT(
      {
        output_that_cannot_be_flushed(path);
        write_list(UNIT_CONSOLE, {chars("before")});
        close_unit(22);
      },
      testing::ExitedWithCode(EXIT_REPORT),
      "^\nbefore\nZORCVT: run-time error: cannot write "
      "\\(unit 22, file .*out\\?\\[2J\xc3\xa9\\.fits\\) at tests/test_units.cpp:[0-9]+\n$");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(UnitsDeathTest, StopReportsAFailingCloseOnlyAtANormalEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const DeathTestDir dir;
  EXPECT_EXIT(
      {
        output_that_cannot_be_flushed(dir.file("a"));
        stop(EXIT_DONE);
      },
      testing::ExitedWithCode(EXIT_REPORT), "unit 22");
  EXPECT_EXIT(
      {
        output_that_cannot_be_flushed(dir.file("b"));
        stop(EXIT_FATAL);
      },
      testing::ExitedWithCode(EXIT_FATAL), "^$");
}

TEST(Units, InterruptDuringTheAnswerReadEndsTheRunWithStatusOne) {
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], 0);
    close(input[0]);
    close(input[1]);
    install_signal_handlers();
    std::string line;
    static_cast<void>(read_console_line(UNIT_STDIN, line));  // blocks: nobody writes the pipe
    _exit(99);
  }
  close(input[0]);
  int wstatus = 0;
  pid_t done = 0;
  // Repeated, so that an interrupt arriving before the handler is installed cannot be missed.
  for (int tries = 0; tries < 200 && done == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (tries > 0) kill(pid, SIGINT);
    done = waitpid(pid, &wstatus, WNOHANG);
  }
  close(input[1]);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    FAIL() << "the answer read did not end at the interrupt";
  }
  ASSERT_TRUE(WIFEXITED(wstatus)) << "died by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), EXIT_INTERRUPT);
}

TEST(Units, CommandTailIsTheArgumentsJoinedWithSingleBlanks) {
  struct Case {
    std::vector<std::string> args;
    std::string_view tail;
  } cases[] = {
      {{}, "| |"},
      {{"a.fit", "b.fit"}, "| a.fit b.fit|"},
      {{"a", "", "b"}, "| a  b|"},
      {{"", "a"}, "|  a|"},
      {{"a\tb", "c"}, "| a\tb c|"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> copies = c.args;
    std::vector<char*> argv = {const_cast<char*>("ZORCVT")};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    set_command_arguments(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_EQ(fx::bars(command_tail()), c.tail);
  }
}

namespace {

// The places of three writes of gathered records, on lines of their own.
const Where FIRST_WRITE = Where::current();
const Where KEPT_WRITE = Where::current();
const Where THIRD_WRITE = Where::current();

[[noreturn]] void report_lost(int status, int32_t unit, Where where) {
  std::fprintf(stderr, "lost status %d unit %d line %u", status, unit, where.line());
  _exit(4);
}

// In a child process: standard output to path, a file that takes at most limit bytes, gathers
// "\nfirst." "\nkept." "\nthird" (the second kept by its caller) and the line end of its close.
// Returns the child's exit status and what it wrote on standard error (a pipe: the limit is for
// files).
std::pair<int, std::string> gather_into_limited_file(const std::string& path, rlim_t limit) {
  int err[2];
  if (pipe(err) != 0) return {-1, "no pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    install_signal_handlers();
    dup2(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
    dup2(err[1], 2);
    gather_standard_output(report_lost);
    const rlimit fsize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fsize);
    if (console_record(UNIT_STDOUT, " first.", FIRST_WRITE) != STATUS_OK ||
        console_record(UNIT_STDOUT, " kept.", KEPT_WRITE, true) != STATUS_OK ||
        console_record(UNIT_STDOUT, " third", THIRD_WRITE) != STATUS_OK)
      _exit(99);  // nothing is written yet
    _exit(close_console(UNIT_STDOUT) == STATUS_WRITE_FAILED ? 5 : 0);
  }
  close(err[1]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  char text[200];
  const ssize_t n = read(err[0], text, sizeof text);
  close(err[0]);
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1,
          std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0)};
}

}  // namespace

// Gathered records go out in one write. When the system does not take them all, the run ends at
// the first record that did not reach the file, at the place of that record's write; a record
// whose caller keeps its status is passed over as that caller would go on; when only the line end
// of the close is lost, the close gives the failure.
TEST(Units, AGatheredRecordThatIsLostEndsTheRunAtItsOwnWrite) {
  const auto lost_at = [](const Where& w) {
    return "lost status " + std::to_string(STATUS_WRITE_FAILED) + " unit 6 line " +
           std::to_string(w.line());
  };
  const std::string all = "\nfirst.\nkept.\nthird\n";
  struct Case {
    rlim_t limit;
    int status;
    std::string err;
  } cases[] = {
      {0, 4, lost_at(FIRST_WRITE)},  {6, 4, lost_at(FIRST_WRITE)}, {7, 4, lost_at(THIRD_WRITE)},
      {12, 4, lost_at(THIRD_WRITE)}, {13, 4, lost_at(THIRD_WRITE)}, {18, 4, lost_at(THIRD_WRITE)},
      {19, 5, ""},                   {20, 0, ""},
  };
  fx::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string path = dir.file("out");
    const auto [status, err] = gather_into_limited_file(path, c.limit);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(fx::bars(fx::read_file(path)), fx::bars(all.substr(0, c.limit)));
  }
}
