// The program under faults and hostile input, as a user or an attacker meets it: closed standard
// streams, input text that would drive a terminal, named pipes and devices, failures and signals
// in the middle of a run, an input changed while it is read. Each case runs the real program.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
using fx::small_image;

// The cards an image of this BITPIX needs beyond the first ones: integer data need a BSCALE.
std::vector<std::string> needed_cards(int bitpix) {
  if (bitpix < 0) return {};
  return {fx::value_card("BSCALE", "1.0")};
}

// An image of BITPIX -32 or 16, 8192 values wide, of the bytes of that many rows of -32 values
// (the 16-bit image has twice the rows), all zeros, stored sparse; its file lasts as long as the
// test program.
std::string sparse_image(int bitpix, long long rows) {
  static fx::TempDir dir;
  const std::string p =
      dir.file("big" + std::to_string(bitpix) + "_" + std::to_string(rows) + ".fits");
  constexpr long long SIDE = 8192;
  const long long side2 = bitpix == 16 ? 2 * rows : rows;
  const long long records = (SIDE * side2 * std::abs(bitpix) / 8 + 2879) / 2880;
  fx::write_file(p, fx::image_header(bitpix, SIDE, side2, needed_cards(bitpix)));
  fs::resize_file(p, static_cast<std::uintmax_t>((1 + records) * 2880));
  return p;
}

// An image of 256 MiB, for the tests that need a run long enough to be caught in the middle; a
// quarter of it where a run need only outlast a few steps of the test.
const std::string& big_image(int bitpix, bool quarter = false) {
  static const std::string f32 = sparse_image(-32, 8192), i16 = sparse_image(16, 8192);
  static const std::string f32_quarter = sparse_image(-32, 2048);
  if (quarter) return f32_quarter;
  return bitpix == 16 ? i16 : f32;
}

// An image of 1 TiB, whose scan lasts for many seconds even at the speed of memory (no disk holds
// its data): a run signalled when it shows the record count, just before the scan, is certainly
// still in the scan. The tests check it all the same: the run ends before "Data max and min".
const std::string& scan_image(int bitpix) {
  static const std::string f32 = sparse_image(-32, 1LL << 25), i16 = sparse_image(16, 1LL << 25);
  return bitpix == 16 ? i16 : f32;
}
bool scan_ended(const fx::Run& run) {
  return run.out.find("Data max and min") != std::string::npos;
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

// Polls test every millisecond for up to 20 s.
bool soon(const std::function<bool()>& test) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!test()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The largest file that process pid holds open in the directory (named or not), in bytes.
std::uintmax_t open_bytes(pid_t pid, const std::string& directory) {
  std::uintmax_t largest = 0;
  std::error_code e;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e)) {
    const std::string target = fs::read_symlink(fd.path(), e).string();
    struct stat st {};
    if (!e && target.rfind(directory + "/", 0) == 0 && stat(fd.path().c_str(), &st) == 0)
      largest = std::max(largest, static_cast<std::uintmax_t>(st.st_size));
  }
  return largest;
}

// The ways the program keeps a new output away from its name until it is complete, each on a
// file system that makes the program take it: an unnamed file (this machine's own file systems);
// a hidden file renamed to the name at the end (without /proc no unnamed file can take a name: a
// mount namespace of the test's own); a hidden file linked to the name (a file system in user
// space with hard links, which makes no unnamed file and has no rename that refuses to replace);
// and the file under its name from the start (the same without hard links).
enum class Way { UNNAMED, RENAMED, LINKED, UNDER_NAME };
const char* way_name(Way w) {
  constexpr const char* NAMES[] = {"unnamed", "renamed", "linked", "under its name"};
  return NAMES[static_cast<int>(w)];
}

// A directory for the output, set up for a way, and the command the program runs under there.
// The program writes to out_dir; what is stored there shows in stored_dir.
struct Place {
  explicit Place(Way way, const std::string& fuse_option = "") {
    out_dir = stored_dir = dir.path.string();
    if (way == Way::RENAMED) {
      wrapper = {"unshare", "-rm", "sh", "-c",
                 "mount -t tmpfs zorcvt-noproc /proc || exit 99; exec \"$@\"", "sh"};
    }
    if (way == Way::LINKED || way == Way::UNDER_NAME) {
      stored_dir = dir.file("back");
      out_dir = dir.file("mnt");
      fs::create_directory(stored_dir);
      fs::create_directory(out_dir);
      std::string options = way == Way::UNDER_NAME ? " --no-links" : "";
      if (!fuse_option.empty()) options += " " + fuse_option;
      const std::string mount =
          "/usr/bin/python3 " ZORCVT_TESTS_DIR "/filesystems/passthrough.py \"$0/back\" "
          "\"$0/mnt\"" + options + " </dev/null >/dev/null 2>\"$0/fuse.err\" & "
          "echo $! >\"$0/fuse.pid\"; "
          "until mountpoint -q \"$0/mnt\"; do kill -0 $! || exit 99; sleep 0.02; done; "
          "exec \"$@\"";
      wrapper = {"unshare", "-m", "sh", "-c", mount, dir.path.string()};
    }
  }
  ~Place() {
    const std::string daemon = fx::read_file(dir.file("fuse.pid"));
    if (!daemon.empty()) kill(std::stoi(daemon), SIGKILL);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  std::string out() const { return out_dir + "/out.fits"; }
  // The names stored, but for the file system's own: the name that a removed file keeps in user
  // space while it is open (".fuse_hidden...", as NFS has ".nfs...").
  std::set<std::string> stored() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(stored_dir)) {
      const std::string name = e.path().filename();
      if (name.rfind(".fuse_hidden", 0) != 0) names.insert(name);
    }
    names.erase("back");
    names.erase("mnt");
    names.erase("fuse.pid");
    names.erase("fuse.err");
    return names;
  }
  // Why the way cannot be had here, when a run shows that it cannot.
  std::string unavailable(const fx::Run& run) const {
    if (!fx::refused_by_system(run)) return "";
    return run.err + fx::read_file(dir.file("fuse.err"));
  }
  // "" when the run reached the point the test waits for. Otherwise the run is finished, and this
  // gives the reason to skip: why the way cannot be had here, or (a failure) that it ended early.
  std::string unless_reached(bool reached, fx::Live& live) const {
    if (reached) return "";
    const fx::Run run = live.finish();
    const std::string why = unavailable(run);
    if (!why.empty()) return why;
    ADD_FAILURE() << "the run ended early: " << run.err;
    return "the run ended early";
  }
  fx::Setup setup(fx::Setup s = {}) const {
    s.wrapper = wrapper;
    return s;
  }
  // Runs a shell command in the output's directory as the program of process pid sees it (in its
  // mount namespace), so that a file system in user space sees the change made: true when it
  // succeeds.
  bool shell(pid_t pid, const std::string& command) const {
    const std::string in_place = "cd '" + out_dir + "' && " + command;
    const std::string enter = wrapper.empty() ? "" : "nsenter -t " + std::to_string(pid) + " -m ";
    return std::system((enter + "sh -c \"" + in_place + "\"").c_str()) == 0;
  }

  fx::TempDir dir;
  std::string out_dir, stored_dir;
  std::vector<std::string> wrapper;
};

// One hidden file of the output and nothing else: ".out.fits." and six characters of [0-9A-Za-z].
bool one_hidden_file(const std::set<std::string>& names) {
  if (names.size() != 1) return false;
  const std::string& name = *names.begin();
  const std::string start = ".out.fits.";
  return name.size() == start.size() + 6 && name.rfind(start, 0) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The end of a run's standard output up to the point where the output takes its name: the echo
// of the output header, its blank line and the one after it.
std::string before_the_name() { return fx::card("COMMENT 1").substr(0, 79) + "\n \n "; }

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

// A run that fails after its output took its name removes it, but only while the name still
// refers to that file. The run is held right after the name is taken (standard output full), the
// test changes the name or leaves it, and the reader of standard output goes away: the next write
// fails, the run-time error report.
TEST(Faults, AFailedRunRemovesItsOutputOnlyThroughItsOwnName) {
  struct Case {
    const char* what;
    const char* change;  // a shell command in the output's directory
    std::set<std::string> left;
  } cases[] = {
      {"the name as it was", "true", {}},
      {"renamed away", "mv out.fits moved.fits", {"moved.fits"}},
      {"another file put in its place",
       "mv out.fits moved.fits && printf 'someone else' >out.fits", {"moved.fits", "out.fits"}},
      {"a link to it put in its place", "mv out.fits moved.fits && ln -s moved.fits out.fits",
       {"moved.fits", "out.fits"}},
  };
  for (const Way way : {Way::UNNAMED, Way::RENAMED, Way::LINKED}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << way_name(way));
      Place place(way);
      fx::Live live({big_image(-32, true), place.out()}, place.setup());
      if (const std::string why = place.unless_reached(live.read_until(before_the_name()), live);
          !why.empty())
        GTEST_SKIP() << why;
      ASSERT_TRUE(live.fill_output());
      ASSERT_TRUE(soon([&] { return place.stored().count("out.fits") != 0; }));
      ASSERT_TRUE(place.shell(live.pid, c.change));
      live.close_output();
      const fx::Run run = live.finish();
      EXPECT_EQ(run.status, EXIT_REPORT);
      EXPECT_NE(run.err.find("cannot write (unit 6, standard output)"), std::string::npos)
          << run.err;
      EXPECT_EQ(place.stored(), c.left);
      if (c.left.count("out.fits") != 0 && !fs::is_symlink(place.stored_dir + "/out.fits")) {
        EXPECT_EQ(fx::read_file(place.stored_dir + "/out.fits"), "someone else");
      }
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
    if (fx::refused_by_system(run)) {
      GTEST_SKIP() << "no mount namespace here: " << run.err;
    }
    EXPECT_EQ(run.status, EXIT_FATAL) << run.err;
    EXPECT_TRUE(fx::has_line(run.err, "MDATA: Cannot write to FITS file")) << run.err;
    EXPECT_TRUE(fx::has_line(run.out, "left:in.fits")) << run.out;
    EXPECT_FALSE(fx::has_line(run.out, "Done"));
  }
}

// A file system that is full when the output takes its name: the data fit, the name does not (an
// ext2 file system on a loop device, in a mount namespace of the test's own). The name's failure
// is the fatal stop "MWRITE: FITS file cannot be created", and nothing is left.
TEST(Faults, AFullFileSystemAtTheNameLeavesNoOutput) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits");
  fx::write_file(in, small_image(-32));
  fx::Setup setup;
  setup.wrapper = {"unshare", "-m", "bash", ZORCVT_TESTS_DIR "/filesystems/full_at_link.sh",
                   dir.path.string()};
  const fx::Run run = fx::Live({in}, setup).finish(60);
  if (fx::refused_by_system(run)) {
    GTEST_SKIP() << "no ext2 file system on a loop device here: " << run.err;
  }
  EXPECT_EQ(run.status, EXIT_FATAL) << run.err;
  EXPECT_TRUE(fx::has_line(run.err, "MWRITE: FITS file cannot be created")) << run.err;
  EXPECT_TRUE(fx::has_line(run.out, "Header = "));
  EXPECT_FALSE(fx::has_line(run.out, "Done"));
  EXPECT_TRUE(fx::has_line(run.out, "left:")) << run.out;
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
// 5 s: waiting for the answer, during the scan (of an image that makes it long), blocked writing
// to a full standard output that nobody reads (the close then writes nothing that could block),
// and during the conversion. A 16-bit copy runs while the scan does, into the file that takes the
// name at the end: it is caught during the scan and after it.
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
      std::string in = p.point == Point::SCAN ? scan_image(p.bitpix) : big_image(p.bitpix);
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
          ASSERT_TRUE(soon([&] { return open_bytes(live.pid, dir.path.string()) > 2880; }));
          break;
      }
      live.signal(sig);
      const fx::Run run = live.finish(5, p.point != Point::FULL_OUTPUT);
      EXPECT_EQ(run.status, EXIT_INTERRUPT) << run.err;
      EXPECT_EQ(fx::without_hint(run.err), "");
      EXPECT_FALSE(fx::has_line(run.out, "Done"));
      if (p.point == Point::SCAN) {
        EXPECT_FALSE(scan_ended(run)) << "the signal came after the scan";
      }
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

// A SIGKILL (an out-of-memory kill, a batch system's last word) at any point before the output
// takes its name leaves nothing under the name: on the way of the unnamed file nothing at all, on
// a hidden file's way one hidden file once the output is made (MWRITE, or the 16-bit copy ahead
// during the scan). Once the name is taken the output is there, whole.
TEST(Faults, ASigkillLeavesNoFileUnderTheOutputName) {
  enum class Point { SCAN, COPY, CONVERSION, NAMED };
  const struct {
    const char* what;
    Point point;
    int bitpix;
  } points[] = {{"during the scan", Point::SCAN, -32},
                {"during the 16-bit copy", Point::COPY, 16},
                {"during the conversion", Point::CONVERSION, -32},
                {"right after the name is taken", Point::NAMED, -32}};
  const fx::ScopedThreads threads("4");
  for (const Way way : {Way::UNNAMED, Way::RENAMED, Way::LINKED}) {
    for (const auto& p : points) {
      SCOPED_TRACE(testing::Message() << p.what << ", " << way_name(way));
      Place place(way);
      fx::Setup setup;
      setup.stdin_text = "y\n";
      const std::string& in = p.point == Point::SCAN ? scan_image(p.bitpix)
                                                     : big_image(p.bitpix, p.point == Point::NAMED);
      fx::Live live({in, place.out()}, place.setup(setup));
      if (const std::string why =
              place.unless_reached(live.read_until("records in FITS file"), live);
          !why.empty())
        GTEST_SKIP() << why;
      if (p.point == Point::COPY) {  // copied inside the system, or left to MDATA on FUSE
        ASSERT_TRUE(soon([&] { return open_bytes(live.pid, place.out_dir) >= 2880; }));
      }
      if (p.point == Point::CONVERSION) {
        ASSERT_TRUE(live.read_until("Header = "));
        ASSERT_TRUE(soon([&] { return open_bytes(live.pid, place.out_dir) > 2880; }));
      }
      if (p.point == Point::NAMED) {
        ASSERT_TRUE(live.read_until(before_the_name()));
        ASSERT_TRUE(live.fill_output());
        // A linked hidden file loses its hidden name just after the link.
        ASSERT_TRUE(soon([&] { return place.stored() == std::set<std::string>{"out.fits"}; }));
      }
      live.signal(SIGKILL);
      const fx::Run run = live.finish();
      EXPECT_EQ(run.status, 128 + SIGKILL);
      if (p.point == Point::SCAN) {
        EXPECT_FALSE(scan_ended(run)) << "the signal came after the scan";
      }
      const std::set<std::string> stored = place.stored();
      if (p.point == Point::NAMED) {
        EXPECT_EQ(stored, std::set<std::string>{"out.fits"});
        EXPECT_EQ(fs::file_size(place.stored_dir + "/out.fits"),
                  2880 + (fs::file_size(in) - 2880) / 2);
      } else if (way == Way::UNNAMED || p.point == Point::SCAN) {
        EXPECT_EQ(stored, std::set<std::string>{});
      } else {
        EXPECT_TRUE(one_hidden_file(stored)) << testing::PrintToString(stored);
      }
    }
  }
}

// A name that someone else takes while the run converts stays theirs: the output cannot take it,
// which is the fatal stop "MWRITE: FITS file cannot be created", and nothing else is left.
TEST(Faults, ANameTakenDuringTheRunStaysWithItsMaker) {
  for (const Way way : {Way::UNNAMED, Way::RENAMED, Way::LINKED}) {
    for (const int bitpix : {-32, 16}) {
      SCOPED_TRACE(testing::Message() << way_name(way) << ", BITPIX " << bitpix);
      Place place(way);
      const fx::TempDir inputs;
      const std::string in = inputs.file("in.fits");
      fx::write_file(in, small_image(bitpix, needed_cards(bitpix)));
      fx::Setup setup = blocking_stdout();
      setup.stdin_text = "y\n";
      fx::Live live({in, place.out()}, place.setup(setup));
      if (const std::string why = place.unless_reached(live.wait_until_output_full(), live);
          !why.empty())
        GTEST_SKIP() << why;
      fx::write_file(place.stored_dir + "/out.fits", "someone else's");
      const fx::Run run = live.finish(60);
      EXPECT_EQ(run.status, EXIT_FATAL);
      EXPECT_TRUE(fx::has_line(run.err, "MWRITE: FITS file cannot be created")) << run.err;
      EXPECT_FALSE(fx::has_line(run.out, "Done"));
      EXPECT_EQ(place.stored(), std::set<std::string>{"out.fits"});
      EXPECT_EQ(fx::read_file(place.stored_dir + "/out.fits"), "someone else's");
    }
  }
}

// Where no unnamed file can take the name, the output is written under a hidden name in its
// directory and takes the name at the end, or, where the file system can neither rename without
// replacing nor link, under its name from the start. Either way the run converts as anywhere else
// (a 16-bit copy ahead included), and a failed end removes what it made.
TEST(Faults, WithoutUnnamedFilesTheOutputWaitsUnderAHiddenName) {
  const fx::ScopedThreads threads("4");
  for (const Way way : {Way::RENAMED, Way::LINKED, Way::UNDER_NAME}) {
    for (const int bitpix : {-32, 16}) {
      for (const bool fails : {false, true}) {
        SCOPED_TRACE(testing::Message() << way_name(way) << ", BITPIX " << bitpix
                                        << (fails ? ", failing" : ""));
        Place place(way);
        const fx::TempDir inputs;
        const std::string in = inputs.file("in.fits"), expected = inputs.file("expected.fits");
        fx::write_file(in, small_image(bitpix, needed_cards(bitpix)));
        ASSERT_EQ(fx::run_zorcvt({in, expected}, "y\n").status, 0);
        fx::Setup setup = blocking_stdout();
        setup.stdin_text = "y\n";
        fx::Live live({in, place.out()}, place.setup(setup));
        if (const std::string why = place.unless_reached(live.wait_until_output_full(), live);
            !why.empty())
          GTEST_SKIP() << why;
        const std::set<std::string> during = place.stored();
        if (way == Way::UNDER_NAME) {
          EXPECT_EQ(during, std::set<std::string>{"out.fits"});
        } else {
          EXPECT_TRUE(one_hidden_file(during)) << testing::PrintToString(during);
        }
        if (fails) live.close_output();
        const fx::Run run = live.finish(60);
        EXPECT_EQ(run.status, fails ? EXIT_REPORT : EXIT_DONE) << run.err;
        EXPECT_EQ(fx::has_line(run.out, "Done"), !fails);
        EXPECT_EQ(place.stored(),
                  fails ? std::set<std::string>{} : std::set<std::string>{"out.fits"});
        if (!fails) {
          EXPECT_TRUE(fx::read_file(place.stored_dir + "/out.fits") == fx::read_file(expected));
        }
      }
    }
  }
}

// The input is closed, and its close checked, before the output takes its name and before "Done":
// a close that fails (a file server's, here one in user space) is the run-time error report, the
// log shows no "Done", and no output is left.
TEST(Faults, AFailedCloseOfTheInputEndsTheRunBeforeDone) {
  Place place(Way::LINKED, "--failing-close in.fits");
  fx::write_file(place.stored_dir + "/in.fits", small_image(-32));
  const std::string in = place.out_dir + "/in.fits";
  const fx::Run run = fx::Live({in, place.out()}, place.setup()).finish(60);
  if (const std::string why = place.unavailable(run); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(run.status, EXIT_REPORT) << run.err;
  EXPECT_NE(run.err.find("(unit 21, file " + in + ")"), std::string::npos) << run.err;
  EXPECT_FALSE(fx::has_line(run.out, "Done"));
  EXPECT_EQ(place.stored(), std::set<std::string>{"in.fits"});
}

// A read that fails is not the end of the input. On a file server (here one in user space) whose
// reads of the input fail from a chosen byte on, a two-member gzip stream that fails right after
// its first member or inside its second is refused as a stream that ends early, before the
// transcript, nothing created and nothing left in TMPDIR: never a conversion of the first member
// alone. A plain file whose data fail to read ends the run at the scan. The kernel reads the file
// a page at a time, so the failures start at page boundaries: the program reads every byte before
// one (the first page holds the whole header record), and its next read fails.
TEST(Faults, AFailedReadIsNotTheEndOfTheInput) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  fx::Sequence random{34};
  std::vector<double> values;
  for (int i = 0; i < 200 * 150; ++i) values.push_back(random.unit() * 1000.0);
  const std::string plain = fx::fits(fx::first_cards(-32, 200, 150), fx::pixels(-32, values));
  const std::string_view content(plain);
  const std::string first = fx::gzip_member(content.substr(0, content.size() / 2), page);
  const std::string stream = first + fx::gzip_member(content.substr(content.size() / 2));
  ASSERT_GT(stream.size(), first.size() + 2 * page);
  const std::string cannot_decompress = "|\nMREAD: Cannot decompress FITS file\n|";
  struct Case {
    const char* what;
    bool gzip;
    std::size_t failing_from;
    std::string err;  // "" for a run that converts
  } cases[] = {
      {"gzip, no read fails", true, stream.size(), ""},
      {"gzip, reads fail right after the first member", true, first.size(), cannot_decompress},
      {"gzip, reads fail inside the second member", true, first.size() + page, cannot_decompress},
      {"plain, reads fail in the data", false, page, "|\nMREAD: Cannot read FITS file\n|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.gzip ? "in.fits.gz" : "in.fits";
    Place place(Way::LINKED, "--failing-read " + name + " " + std::to_string(c.failing_from));
    const std::string tmp = place.dir.file("tmp");
    fs::create_directory(tmp);
    const fx::ScopedEnv scoped("TMPDIR", tmp.c_str());
    fx::write_file(place.stored_dir + "/" + name, c.gzip ? stream : plain);
    const fx::Run run =
        fx::Live({place.out_dir + "/" + name, place.out()}, place.setup()).finish(60);
    if (const std::string why = place.unavailable(run); !why.empty()) GTEST_SKIP() << why;
    EXPECT_TRUE(fs::is_empty(tmp));
    if (c.err.empty()) {
      EXPECT_EQ(run.status, EXIT_DONE) << run.err;
      EXPECT_EQ(place.stored(), (std::set<std::string>{name, "out.fits"}));
      continue;
    }
    EXPECT_EQ(run.status, EXIT_FATAL) << run.err;
    EXPECT_EQ(fx::bars(fx::without_hint(run.err)), c.err);
    if (c.gzip) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(place.stored(), std::set<std::string>{name});
  }
}
