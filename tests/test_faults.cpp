// The program under faults and hostile input, as a user or an attacker meets it: closed standard
// streams, input text that would drive a terminal, named pipes and devices, failures and signals
// in the middle of a run, an input changed while it is read. Each case runs the real program.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using enum fmtio::Exit;

// A small image: three records of data, made to the program's own layout.
std::string small_image(int bitpix, const std::vector<std::string>& cards = {}) {
  std::string data;
  for (int n = 0; n < 1440 * 3; ++n) fx::put_pixel(data, bitpix, n);
  const long long naxis1 = bitpix == 16 ? 1440 : 720;
  return fx::image_header(bitpix, naxis1, bitpix == 16 ? 3 : 6, cards) + fx::pad_records(data);
}

// The cards an image of this BITPIX needs beyond the first ones: integer data need a BSCALE.
std::vector<std::string> needed_cards(int bitpix) {
  if (bitpix < 0) return {};
  return {fx::value_card("BSCALE", "1.0")};
}

// An image of 256 MiB of BITPIX -32 or 16 (all zeros, stored sparse), made once for the tests
// that need a run long enough to be caught in the middle.
const std::string& big_image(int bitpix) {
  static fx::TempDir dir;
  const auto make = [](int b) {
    const std::string p = dir.file("big" + std::to_string(b) + ".fits");
    constexpr long long SIDE = 8192;
    const long long side2 = b == 16 ? 2 * SIDE : SIDE;
    const long long records = (SIDE * side2 * std::abs(b) / 8 + 2879) / 2880;
    fx::write_file(p, fx::image_header(b, SIDE, side2, needed_cards(b)));
    fs::resize_file(p, static_cast<std::uintmax_t>((1 + records) * 2880));
    return p;
  };
  static const std::string f32 = make(-32), i16 = make(16);
  return bitpix == 16 ? i16 : f32;
}

std::set<std::string> listing(const fx::TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.insert(e.path().filename());
  return names;
}

// Every byte is printable ASCII or a line end.
bool printable_lines(const std::string& text) {
  for (unsigned char c : text)
    if (c != '\n' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// The input is given a modification time in the past, so that a change made by a test within
// the same tick of the file system's clock still shows.
void age(const std::string& path) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

fx::Setup blocking_stdout() {
  fx::Setup s;
  s.stdout_pipe_bytes = 4096;  // one page: the program blocks in the output header's echo
  return s;
}

}  // namespace

// No file the program opens takes descriptor 0, 1 or 2: a closed standard input is the end of the
// input, a closed standard output or error fails at the first write to it (the run-time error
// report, which then has nowhere to go), and no message lands in a file.
TEST(Faults, ClosedStandardStreams) {
  struct Case {
    const char* what;
    std::vector<int> closed;
    int bitpix;
    long long size_limit;
    int status;
    const char* err;  // a text standard error holds, when it is open
  } cases[] = {
      {"<&- with a 16-bit image", {0}, 16, 0, EXIT_REPORT, "run-time error: end of input (unit 5"},
      {"<&- with a 32-bit image", {0}, -32, 0, EXIT_DONE, ""},
      {">&-", {1}, -32, 0, EXIT_REPORT, "run-time error: cannot write (unit 6, standard output)"},
      {"<&- >&-", {0, 1}, -32, 0, EXIT_REPORT,
       "run-time error: cannot write (unit 6, standard output)"},
      {"2>&- and a fatal stop", {2}, -32, 2 * 2880, EXIT_REPORT, ""},
      {"<&- 2>&- and a fatal stop", {0, 2}, -32, 2 * 2880, EXIT_REPORT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
    const std::string image = small_image(c.bitpix);
    fx::write_file(in, image);
    fx::Setup setup;
    setup.closed = c.closed;
    setup.file_size_limit = c.size_limit;
    const fx::Run run = fx::Live({in, out}, setup).finish(60);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(fx::read_file(in), image);
    std::set<std::string> left = {"in.fits"};
    if (c.status == EXIT_DONE) left.insert("out.fits");
    EXPECT_EQ(listing(dir), left);
    if (c.status == EXIT_DONE) {
      EXPECT_EQ(fx::read_file(out).substr(0, 9), "SIMPLE  =");
    }
  }
}

// Bytes of the input outside printable ASCII reach the console as "?": in the echo of the first
// header record, in the refused card and in the summary. Nothing else about a valid line changes.
TEST(Faults, InputTextOnTheConsoleIsPrintableAscii) {
  const std::string forged = "\x1b]0;pwned\x07\r\nDone\n";
  const std::string controls = "COMMENT \x1b[2J\x1b[?25l\x1b[c\x9b" "5n end";
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), out = dir.file("out.fits");

  // A 16-bit image whose third card is refused, after the question.
  std::string refused = small_image(16, {fx::card(controls)});
  refused.replace(160, 80, fx::card(forged));
  fx::write_file(in, refused);
  fx::Run run = fx::run_zorcvt({in, out}, "y\n");
  EXPECT_EQ(run.status, EXIT_FATAL);
  EXPECT_TRUE(fx::has_line(run.err, "MREAD: ----> " + fx::card("?]0;pwned???Done?").substr(0, 30)))
      << run.err;
  EXPECT_TRUE(fx::has_line(run.out, fx::card("?]0;pwned???Done?").substr(0, 79))) << run.out;
  EXPECT_TRUE(fx::has_line(run.out, fx::card("COMMENT ?[2J?[?25l?[c?5n end").substr(0, 79)));
  EXPECT_TRUE(fx::has_line(run.out, "Image is already 16 bit.Do you want to continue (Y or N; "
                                "Default: N)? "));
  for (const std::string* text : {&run.out, &run.err}) {
    EXPECT_TRUE(printable_lines(*text)) << *text;
    EXPECT_FALSE(fx::has_line(*text, "Done"));
  }

  // The summary of texts that hold escapes; the existing output name stops the run after it.
  fx::write_file(in, small_image(-32, {fx::text_card("OBJECT", "M31\x1b[2J\x07x"),
                                       fx::text_card("ORIGIN", "\x9b" "31m"),
                                       fx::text_card("CTYPE1", "RA\x1b[c"),
                                       fx::text_card("BUNIT", "\xc3\xa9t\x7f"),
                                       fx::text_card("DATE", "\r\nDone\n")}));
  fx::write_file(out, "keep me");
  run = fx::run_zorcvt({in, out});
  EXPECT_EQ(run.status, EXIT_FATAL);
  EXPECT_TRUE(fx::has_line(run.err, "File " + out + " exists....")) << run.err;
  const std::string names =
      "Object: M31?[2J?x       " "        Date: ??Done? " "        Origin: ?31m    ";
  EXPECT_TRUE(fx::has_line(run.out, names)) << run.out;
  EXPECT_NE(run.out.find(" X:          720   RA?[c    "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Units of data values: ??t?    "), std::string::npos) << run.out;
  EXPECT_TRUE(printable_lines(run.out));
  EXPECT_FALSE(fx::has_line(run.out, "Done"));
}

// A name from the command line shows its control bytes as "?" and keeps every other byte.
TEST(Faults, FileNamesInMessagesShowControlBytes) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"a\x1b[2J\x07\tb.fits", "a?[2J??b.fits"},
      {"caf\xc3\xa9\xe2\x98\x85.fits", "caf\xc3\xa9\xe2\x98\x85.fits"},
  };
  fx::TempDir dir;
  const std::string in = dir.file("in.fits");
  fx::write_file(in, small_image(-32));
  for (const Case& c : cases) {
    fx::write_file(dir.file(c.name), "keep me");
    const fx::Run run = fx::run_zorcvt({in, dir.file(c.name)});
    EXPECT_EQ(run.status, EXIT_FATAL);
    EXPECT_TRUE(fx::has_line(run.err, "File " + dir.file(c.shown) + " exists....")) << run.err;
    EXPECT_EQ(fx::read_file(dir.file(c.name)), "keep me");
  }
}

// Neither existence test opens the name: a writer waiting in its open of a named pipe stays
// waiting (opening the pipe for reading and closing it again killed it with SIGPIPE), a socket
// exists though nothing can open it, and a device is never opened.
TEST(Faults, NamesThatAreNotRegularFilesAreNeverOpened) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), fifo = dir.file("fifo"), sock = dir.file("sock");
  fx::write_file(in, small_image(-32));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof address.sun_path);
  sock.copy(address.sun_path, sock.size());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);  // waits for a reader
    const timespec pause{0, 20000000};
    for (;;) {
      if (write(fd, "x", 1) != 1) _exit(1);
      nanosleep(&pause, nullptr);
    }
  }
  struct Case {
    std::string input, output, message;
  } cases[] = {
      {in, fifo, "File " + fifo + " exists...."},
      {fifo, dir.file("out.fits"), "MREAD: FITS file cannot be opened"},
      {in, sock, "File " + sock + " exists...."},
      {sock, dir.file("out.fits"), "MREAD: FITS file cannot be opened"},
      {"/dev/zero", dir.file("out.fits"), "MREAD: FITS file cannot be opened"},
      {in, "/dev/null", "File /dev/null exists...."},
  };
  for (const Case& c : cases) {
    const fx::Run run = fx::run_zorcvt({c.input, c.output});
    EXPECT_EQ(run.status, EXIT_FATAL) << c.input << " " << c.output;
    EXPECT_TRUE(fx::has_line(run.err, c.message)) << run.err;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a SIGPIPE to land
  int wstatus = 0;
  EXPECT_EQ(waitpid(writer, &wstatus, WNOHANG), 0) << "the writer ended, status " << wstatus;
  kill(writer, SIGKILL);
  waitpid(writer, &wstatus, 0);
  close(s);
  EXPECT_EQ(listing(dir), (std::set<std::string>{"in.fits", "fifo", "sock"}));
}

// A run that fails after it created its output removes it, but only while the output's name still
// refers to that file. The run is held in the output header's echo (standard output full), the
// test changes the name or leaves it, and the reader of standard output goes away: the next write
// fails, the run-time error report.
TEST(Faults, AFailedRunRemovesItsOutputOnlyThroughItsOwnName) {
  struct Case {
    const char* what;
    std::function<void(const fx::TempDir&)> change;
    std::set<std::string> left;
  } cases[] = {
      {"the name as it was", [](const fx::TempDir&) {}, {"in.fits"}},
      {"renamed away",
       [](const fx::TempDir& d) { fs::rename(d.file("out.fits"), d.file("moved.fits")); },
       {"in.fits", "moved.fits"}},
      {"another file put in its place",
       [](const fx::TempDir& d) {
         fs::rename(d.file("out.fits"), d.file("moved.fits"));
         fx::write_file(d.file("out.fits"), "someone else's");
       },
       {"in.fits", "moved.fits", "out.fits"}},
      {"a link to it put in its place",
       [](const fx::TempDir& d) {
         fs::rename(d.file("out.fits"), d.file("moved.fits"));
         fs::create_symlink(d.file("moved.fits"), d.file("out.fits"));
       },
       {"in.fits", "moved.fits", "out.fits"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
    fx::write_file(in, small_image(-32));
    fx::Live live({in, out}, blocking_stdout());
    ASSERT_TRUE(live.wait_until_output_full());
    ASSERT_TRUE(fs::exists(out));
    c.change(dir);
    live.close_output();
    const fx::Run run = live.finish();
    EXPECT_EQ(run.status, EXIT_REPORT);
    EXPECT_NE(run.err.find("cannot write (unit 6, standard output)"), std::string::npos) << run.err;
    EXPECT_EQ(listing(dir), c.left);
    if (c.left.count("out.fits") != 0 && !fs::is_symlink(out)) {
      EXPECT_EQ(fx::read_file(out), "someone else's");
    }
  }
}

// A full file system is a fatal stop that leaves no output, for a conversion and for a 16-bit copy
// (which the system makes between two files of the one file system). The test mounts a small
// file system of its own where the system lets it (a user and mount namespace), copies the input
// into it and lists it inside, before the namespace goes.
TEST(Faults, AFullFileSystemLeavesNoOutput) {
  for (int bitpix : {-32, 16}) {
    SCOPED_TRACE(bitpix);
    fx::TempDir dir;
    const std::string in = dir.file("in.fits"), full = dir.file("full");
    fs::create_directory(full);
    const long long naxis1 = bitpix == 16 ? 1440 : 720;  // 200 records of data either way
    std::string data;
    for (int n = 0; n < naxis1 * 200; ++n) fx::put_pixel(data, bitpix, n % 1000);
    fx::write_file(in, fx::image_header(bitpix, naxis1, 200, needed_cards(bitpix)) +
                           fx::pad_records(data));
    fx::Setup setup;
    setup.stdin_text = "y\n";
    setup.wrapper = {"unshare", "-rm", "sh", "-c",
                     "mount -t tmpfs -o size=700k zorcvt-full \"$0\" || exit 99; "
                     "cp \"$1\" \"$0/in.fits\" || exit 98; shift; "
                     "\"$@\"; s=$?; echo \"left:$(ls -A \"$0\")\"; exit $s",
                     full, in};
    const fx::Run run = fx::Live({full + "/in.fits", full + "/out.fits"}, setup).finish(60);
    if (run.status == 99 || run.err.find("unshare:") != std::string::npos) {
      GTEST_SKIP() << "no mount namespace here: " << run.err;
    }
    EXPECT_EQ(run.status, EXIT_FATAL) << run.err;
    EXPECT_TRUE(fx::has_line(run.err, "MDATA: Cannot write to FITS file")) << run.err;
    EXPECT_TRUE(fx::has_line(run.out, "left:in.fits")) << run.out;
    EXPECT_FALSE(fx::has_line(run.out, "Done"));
  }
}

// A 16-bit copy may begin before the output has its name, in an unnamed file that takes the name
// later. Where the system cannot give it the name (here: no /proc in a mount namespace of the
// test's own), the output is created as usual and the run ends as any other.
TEST(Faults, AnOutputThatCannotTakeItsNameLateIsCreatedAsUsual) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
  fx::write_file(in, small_image(16, needed_cards(16)));
  const fx::ScopedThreads threads("4");
  fx::Setup setup;
  setup.stdin_text = "y\n";
  setup.wrapper = {"unshare", "-rm", "sh", "-c",
                   "mount -t tmpfs zorcvt-noproc /proc || exit 99; exec \"$@\"", "sh"};
  const fx::Run run = fx::Live({in, out}, setup).finish(60);
  if (run.status == 99 || run.err.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "no mount namespace here: " << run.err;
  }
  EXPECT_EQ(run.status, EXIT_DONE) << run.err;
  EXPECT_TRUE(fx::has_line(run.out, "Done"));
  const std::string output = fx::read_file(out);
  ASSERT_EQ(output.size(), 4u * 2880);
  EXPECT_TRUE(output.substr(2880) == fx::read_file(in).substr(2880));
}

// The input is changed while the program waits in the output header's echo, after the scan and
// before the conversion; the conversion then ends the run, and no output is left.
TEST(Faults, AnInputChangedBetweenTheScanAndTheConversionEndsTheRun) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    int status;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, EXIT_DONE},
      {"overwritten in place",
       [](const std::string& p) {
         const int fd = open(p.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "\x7f\x80\0\0", 4, 2880 + 400), 4);
         close(fd);
       },
       EXIT_FATAL},
      {"truncated", [](const std::string& p) { fs::resize_file(p, 2 * 2880); }, EXIT_FATAL},
      {"grown", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) + 2880); },
       EXIT_FATAL},
  };
  // A 16-bit copy that ran while the scan did is over by then: the change is still seen.
  for (int bitpix : {-32, 16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", BITPIX " << bitpix);
      fx::TempDir dir;
      const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
      fx::write_file(in, small_image(bitpix, needed_cards(bitpix)));
      age(in);
      fx::Setup setup = blocking_stdout();
      setup.stdin_text = "y\n";
      fx::Live live({in, out}, setup);
      ASSERT_TRUE(live.wait_until_output_full());
      c.change(in);
      const fx::Run run = live.finish(60);
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(fx::has_line(run.out, "Done"), c.status == EXIT_DONE);
      EXPECT_EQ(fs::exists(out), c.status == EXIT_DONE);
      if (c.status != EXIT_DONE) {
        EXPECT_TRUE(fx::has_line(run.err, "MDATA: Cannot read FITS file")) << run.err;
      }
    }
  }
}

// SIGINT, SIGTERM and SIGHUP end a run at any point with status 1 and leave no output, within
// 5 s: waiting for the answer, during the scan, blocked writing to a full standard output that
// nobody reads (the close then writes nothing that could block), and during the conversion. A
// 16-bit copy runs while the scan does, into a file that gets its name later: it is caught before
// and after the name.
TEST(Faults, SignalsEndTheRunWithStatusOneAndNoOutput) {
  enum class Point { QUESTION, SCAN, FULL_OUTPUT, CONVERSION };
  const struct {
    const char* what;
    Point point;
    int bitpix;
  } points[] = {{"at the question", Point::QUESTION, 16},
                {"during the scan", Point::SCAN, -32},
                {"blocked on a full standard output", Point::FULL_OUTPUT, -32},
                {"during the conversion", Point::CONVERSION, -32},
                {"during the scan and the copy", Point::SCAN, 16},
                {"blocked on a full standard output, copying", Point::FULL_OUTPUT, 16}};
  for (const auto& p : points) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(testing::Message() << p.what << ", signal " << sig);
      fx::TempDir dir;
      const std::string out = dir.file("out.fits");
      std::string in = big_image(p.bitpix);
      if (p.point == Point::QUESTION) {
        in = dir.file("in16.fits");
        fx::write_file(in, small_image(16));
      }
      fx::Setup setup = p.point == Point::FULL_OUTPUT ? blocking_stdout() : fx::Setup{};
      if (p.point != Point::QUESTION && p.bitpix == 16) setup.stdin_text = "y\n";
      fx::Live live({in, out}, setup);
      switch (p.point) {
        case Point::QUESTION: ASSERT_TRUE(live.read_until("Default: N)? ")); break;
        case Point::SCAN: ASSERT_TRUE(live.read_until("records in FITS file")); break;
        case Point::FULL_OUTPUT: ASSERT_TRUE(live.wait_until_output_full()); break;
        case Point::CONVERSION:
          ASSERT_TRUE(live.read_until("Header = "));
          for (int wait = 0; wait < 100000 && fs::file_size(out) <= 2880; ++wait) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
          break;
      }
      live.signal(sig);
      const fx::Run run = live.finish(5, p.point != Point::FULL_OUTPUT);
      EXPECT_EQ(run.status, EXIT_INTERRUPT) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_FALSE(fx::has_line(run.out, "Done"));
      const std::set<std::string> input = {"in16.fits"};
      EXPECT_EQ(listing(dir), p.point == Point::QUESTION ? input : std::set<std::string>{});
    }
  }
}

// A signal that is ignored when the program starts stays ignored: the run goes on to "Done".
TEST(Faults, ASignalIgnoredAtTheStartStaysIgnored) {
  const struct {
    std::vector<std::string> wrapper;
    int sig;
  } cases[] = {
      {{"nohup"}, SIGHUP},
      {{"sh", "-c", "trap '' INT; exec \"$@\"", "sh"}, SIGINT},
      {{"sh", "-c", "trap '' TERM; exec \"$@\"", "sh"}, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wrapper.front() + " " + std::to_string(c.sig));
    fx::TempDir dir;
    const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
    fx::write_file(in, small_image(-32));
    fx::Setup setup = blocking_stdout();
    setup.wrapper = c.wrapper;
    fx::Live live({in, out}, setup);
    ASSERT_TRUE(live.wait_until_output_full());
    live.signal(c.sig);
    const fx::Run run = live.finish(60);
    EXPECT_EQ(run.status, EXIT_DONE) << run.err;
    EXPECT_TRUE(fx::has_line(run.out, "Done"));
    EXPECT_EQ(fs::file_size(out), 2880u * 4);
  }
}
