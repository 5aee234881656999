/*
 * Builds FITS headers, pixel data and gzip members as byte strings, and runs the converter on
 * them, either as a child process or in this process through MREAD. Cards of 80 characters are
 * joined and padded to 2880-byte records, and the pixel writers append big-endian values to the
 * same kind of string. Live starts the child over three pipes, with a thread collecting standard
 * error while the test steers the run, and finish() turns it into a Run. The scoped types change a
 * descriptor, an environment variable, the CPU affinity or a directory and undo that in their
 * destructors, so their nesting fixes the order of restoring.
 */
#include "tests/fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fmtio/records.h"
#include "fmtio/stop.h"

namespace fx {

// Bars at both ends keep leading and trailing blanks visible when the text is compared or printed.
std::string bars(std::string_view text) {
  std::string shown(1, '|');
  shown.append(text);
  shown.push_back('|');
  return shown;
}

// Both strings are wrapped in line ends, so only whole lines match, the first and last included:
// "ab" is not found in "abc".
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

namespace {

// Where the hint line of standard error's text begins (its line end before it), or npos.
std::size_t hint_start(const std::string& err) {
  constexpr std::string_view HEAD = "\nZORCVT: ";
  const std::size_t at = err.rfind(HEAD);
  // The next line end must be the last character, so the hint counts only as the closing, complete
  // line. The 14 characters compared are the length of "run-time error", a message with the same
  // prefix that is no hint.
  if (at == std::string::npos || err.find('\n', at + 1) != err.size() - 1 ||
      err.compare(at + HEAD.size(), 14, "run-time error") == 0)
    return std::string::npos;
  return at;
}

}  // namespace

std::string without_hint(const std::string& err) {
  const std::size_t at = hint_start(err);
  // The cut takes the line end before the hint with it, so one is put back to finish the previous
  // line.
  return at == std::string::npos ? err : err.substr(0, at) + "\n";
}

std::string hint_of(const std::string& err) {
  const std::size_t at = hint_start(err);
  // Skips the 9 characters of the prefix, its line end included, and drops the final line end: for
  // "a\nZORCVT: b\n" the size is 12 and the start 1, which leaves substr(10, 1), "b".
  return at == std::string::npos ? "" : err.substr(at + 9, err.size() - at - 10);
}

std::string card(std::string_view text) {
  std::string c(text.substr(0, 80));
  c.resize(80, ' ');
  return c;
}

// Right-justifies the value to end in column 30: 8 for the keyword, 2 for "= ", 20 for the value.
// A longer value starts in column 11 and runs on, up to the cut at 80.
std::string value_card(std::string_view keyword, std::string_view value) {
  std::string c(keyword);
  c.resize(8, ' ');
  c += "= ";
  c.append(value.size() < 20 ? 20 - value.size() : 0, ' ');
  c += value;
  return card(c);
}

std::string int_card(std::string_view keyword, long long value) {
  return value_card(keyword, std::to_string(value));
}

// Pads the text to at least 8 characters inside the quotes. Quotes within the text are not
// doubled, and beyond 68 characters the closing quote falls outside the 80 columns.
std::string text_card(std::string_view keyword, std::string_view text) {
  std::string c(keyword);
  c.resize(8, ' ');
  std::string value(text);
  if (value.size() < 8) value.resize(8, ' ');
  c += "= '" + value + "'";
  return card(c);
}

// Each line starts with its line end and shows 79 of the card's 80 columns. The record must reach
// the start of the last card asked for, or substr throws.
std::string echo_lines(std::string_view record, int count) {
  std::string text;
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
    text.push_back('\n');
    text.append(record.substr(80 * k, 79));
  }
  return text;
}

// Adds no END card, which is left to fits(), so headers without one can be built too. 36 cards
// fill a record exactly; a 37th brings a second one, padded with blanks.
std::string header(const std::vector<std::string>& cards) {
  std::string h;
  for (const std::string& c : cards) h += card(c);
  return pad_records(h, ' ');
}

std::vector<std::string> with(std::vector<std::string> cards,
                              const std::vector<std::string>& more) {
  cards.insert(cards.end(), more.begin(), more.end());
  return cards;
}

std::vector<std::string> first_cards(int bitpix, long long naxis1, long long naxis2) {
  return {value_card("SIMPLE", "T"), int_card("BITPIX", bitpix), int_card("NAXIS", 2),
          int_card("NAXIS1", naxis1), int_card("NAXIS2", naxis2)};
}

std::vector<std::string> extension_cards(std::string_view type, int bitpix,
                                         const std::vector<long long>& axes) {
  std::vector<std::string> cards = {card("XTENSION= '" + std::string(type) + "'"),
                                    int_card("BITPIX", bitpix),
                                    int_card("NAXIS", static_cast<long long>(axes.size()))};
  for (std::size_t i = 0; i < axes.size(); ++i)
    cards.push_back(int_card("NAXIS" + std::to_string(i + 1), axes[i]));
  return with(cards, {int_card("PCOUNT", 0), int_card("GCOUNT", 1)});
}

std::vector<std::string> empty_primary() {
  return {value_card("SIMPLE", "T"), int_card("BITPIX", 8), int_card("NAXIS", 0),
          value_card("EXTEND", "T")};
}

std::string fits(const std::vector<std::string>& cards, const std::string& data) {
  std::vector<std::string> all = cards;
  all.push_back(card("END"));
  return header(all) + pad_records(data);
}

std::string image_header(int bitpix, long long naxis1, long long naxis2,
                         const std::vector<std::string>& extra) {
  std::vector<std::string> cards = first_cards(bitpix, naxis1, naxis2);
  cards.insert(cards.end(), extra.begin(), extra.end());
  return fits(cards);
}

// Holds 4320 pixels with the values 0, 1, 2 and so on. For 16 and 32 bits a row is exactly one
// record: 1440 * 2 = 720 * 4 = 2880 bytes.
std::string small_image(int bitpix, const std::vector<std::string>& extra) {
  std::string data;
  for (int n = 0; n < 1440 * 3; ++n) put_pixel(data, bitpix, n);
  const long long naxis1 = bitpix == 16 ? 1440 : 720;
  return image_header(bitpix, naxis1, bitpix == 16 ? 3 : 6, extra) + pad_records(data);
}

// Shifts the highest byte out first, so the result is big-endian, as FITS wants it, whatever the
// host's byte order.
void put_bits32(std::string& out, uint32_t bits) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
}
void put_bits64(std::string& out, uint64_t bits) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
}
void put_be16(std::string& out, int16_t v) {
  const auto bits = static_cast<uint16_t>(v);
  out.push_back(static_cast<char>(bits >> 8));
  out.push_back(static_cast<char>(bits));
}
void put_be32(std::string& out, int32_t v) { put_bits32(out, static_cast<uint32_t>(v)); }
void put_f32(std::string& out, float v) { put_bits32(out, std::bit_cast<uint32_t>(v)); }
void put_f64(std::string& out, double v) { put_bits64(out, std::bit_cast<uint64_t>(v)); }

// Integer types drop the fraction of the value. A double holds whole numbers exactly only up to
// 2^53, so larger 64-bit pixels need put_pixel_bits.
void put_pixel(std::string& out, int bitpix, double value) {
  switch (bitpix) {
    case 8: out.push_back(static_cast<char>(static_cast<uint8_t>(value))); break;
    case 16: put_be16(out, static_cast<int16_t>(value)); break;
    case 32: put_be32(out, static_cast<int32_t>(value)); break;
    case 64: put_bits64(out, static_cast<uint64_t>(static_cast<int64_t>(value))); break;
    case -32: put_f32(out, static_cast<float>(value)); break;
    case -64: put_f64(out, value); break;
    default: throw std::invalid_argument("BITPIX " + std::to_string(bitpix));
  }
}

// Writes the low |bitpix| / 8 bytes of the pattern unchanged, highest first: -32 gives 4 bytes,
// from shift 24 down to 0. This allows exact NaN patterns, which a conversion from double might
// alter.
void put_pixel_bits(std::string& out, int bitpix, uint64_t bits) {
  for (int i = std::abs(bitpix) / 8 - 1; i >= 0; --i)
    out.push_back(static_cast<char>(bits >> (8 * i)));
}

std::string pixels(int bitpix, const std::vector<double>& values) {
  std::string data;
  for (double v : values) put_pixel(data, bitpix, v);
  return pad_records(data);
}

std::string pixel_bits(int bitpix, const std::vector<uint64_t>& bits) {
  std::string data;
  for (uint64_t b : bits) put_pixel_bits(data, bitpix, b);
  return pad_records(data);
}

namespace {

// A gzip member of bytes at zlib's default level, with the header fields head sets, when given.
std::string deflated(std::string_view bytes, gz_header* head) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The bound is taken before the header is set, so it does not count the extra field; its length
  // is added here. The single deflate call below must find room for everything, or it does not
  // return Z_STREAM_END.
  std::string out(deflateBound(&z, bytes.size()) + 64 + (head ? head->extra_len : 0), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const bool made = (head == nullptr || deflateSetHeader(&z, head) == Z_OK) &&
                    deflate(&z, Z_FINISH) == Z_STREAM_END;
  // total_out has to be read before deflateEnd, and the stream is released before a failure is
  // thrown.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (!made) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

// Makes the member's size a multiple of the given number by lengthening its header. With a plain
// size of 100 and a multiple of 64, 102 % 64 is 38, so 26 filler bytes are added: 100 + 2 + 26 =
// 128.
std::string gzip_member(std::string_view bytes, std::size_t multiple) {
  const std::string plain = deflated(bytes, nullptr);
  if (multiple <= 1 || plain.size() % multiple == 0) return plain;
  // The field adds its contents and their two length bytes to the header.
  std::string extra((multiple - (plain.size() + 2) % multiple) % multiple, 'x');
  if (extra.size() > 0xFFFF) throw std::invalid_argument("an extra field holds 65535 bytes");
  gz_header head{};
  head.os = 3;  // Unix, as gzip writes it there
  head.extra = reinterpret_cast<Bytef*>(extra.data());
  head.extra_len = static_cast<uInt>(extra.size());
  return deflated(bytes, &head);
}

// Complete records and empty input come back unchanged; 2881 bytes grow to 5760.
std::string pad_records(std::string bytes, char fill) {
  const std::size_t rest = bytes.size() % 2880;
  if (rest != 0) bytes.append(2880 - rest, fill);
  return bytes;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorcvt-test-XXXXXX").string();
  // mkdtemp replaces the X's in the pattern itself, so the string holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}
TempDir::~TempDir() {
  // The overload with an error code does not throw for a file system error, which would end the
  // program from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Takes over the replacement descriptor and closes it once fd is a copy of it. Text still buffered
// in stdout is flushed first, so that it goes to the old target.
Redirect::Redirect(int fd, int replacement) : fd_(fd) {
  std::fflush(stdout);
  saved_ = dup(fd);
  if (replacement < 0 || saved_ < 0 || dup2(replacement, fd) < 0) {
    throw std::runtime_error("cannot redirect descriptor " + std::to_string(fd));
  }
  close(replacement);
}
Redirect::~Redirect() {
  // Flushing before the descriptor is restored sends what was printed during the redirection to
  // the replacement.
  std::fflush(stdout);
  dup2(saved_, fd_);
  close(saved_);
}

// The text is written before the caller can read, so it must fit the pipe's buffer. With the write
// end closed, the reader meets end of file right after the text.
int input_pipe(std::string_view text) {
  int p[2];
  if (pipe(p) != 0) throw std::runtime_error("pipe failed");
  const bool whole = write(p[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(p[1]);
  if (!whole) throw std::runtime_error("the text does not fit the pipe");
  return p[0];
}

std::string captured(int fd, const std::function<void()>& body) {
  TempDir dir;
  const std::string path = dir.file("captured");
  {
    // The inner block ends the redirection, and with it flushes stdout, before the file is read
    // back.
    const Redirect to_file(fd, open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600));
    body();
  }
  return read_file(path);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

// Reads a whole descriptor into a string (run on its own thread, so neither pipe fills up).
void drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
}

}  // namespace

// Time a whole run may take, the sanitizer build included; a hang check after a signal is 5 s.
constexpr int RUN_SECONDS = 300;

// Starts the program, after the wrapper's words if there are any, and hands it the whole standard
// input text. The input pipe stays open until finish(), so the program sees no end of file before
// then.
Live::Live(const std::vector<std::string>& args, const Setup& setup) {
  std::signal(SIGPIPE, SIG_IGN);  // the program may stop before it reads its input
  int in[2], to[2], err[2];  // standard input, output and error
  // Close-on-exec keeps the parent's ends out of the program. If it held the write end of its own
  // standard input, it would never see end of file there. The copies dup2 makes do not carry the
  // flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(to, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (setup.stdout_pipe_bytes > 0 && fcntl(to[0], F_SETPIPE_SZ, setup.stdout_pipe_bytes) < 0)
    throw std::runtime_error("F_SETPIPE_SZ failed");

  std::vector<std::string> words = setup.wrapper;
  words.push_back(ZORCVT_PATH);
  words.insert(words.end(), args.begin(), args.end());
  // The pointers refer into words, which must not change from here on. Building them before the
  // fork leaves the child no memory to allocate.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(to[1], 1);
    dup2(err[1], 2);
    for (int fd : setup.closed) close(fd);
    // Ignored signals and the signal mask survive exec, so the SIGPIPE setting made above would
    // otherwise reach the program. The calls for SIGKILL and SIGSTOP fail without effect.
    for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.file_size_limit > 0) {
      const auto bytes = static_cast<rlim_t>(setup.file_size_limit);
      rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, whose text would
    // otherwise be written twice.
    _exit(127);
  }
  // The parent must give up the child's ends, or its reads would never meet end of file after the
  // program exits.
  close(in[0]);
  close(to[1]);
  close(err[1]);
  in_ = in[1];
  out_ = to[0];
  err_ = err[0];
  err_reader_ = std::thread(drain, err_, std::ref(err_text_));
  std::size_t written = 0;
  const std::string& text = setup.stdin_text;
  while (written < text.size()) {
    const ssize_t n = write(in_, text.data() + written, text.size() - written);
    if (n <= 0) break;  // the program stopped reading
    written += static_cast<std::size_t>(n);
  }
}

// An unfinished run is killed and still passed through finish(), because destroying a thread that
// has not been joined ends the test program.
Live::~Live() {
  if (!finished_) {
    kill(pid, SIGKILL);
    finish();
  }
}

// False means that output has ended, failed or been closed here. A timeout without data returns
// true, so callers need a deadline of their own.
bool Live::read_some(int timeout_ms) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[65536];
  const ssize_t n = read(out_, buf, sizeof buf);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Searches everything collected so far, so text that arrived earlier counts at once. Gives up
// after 20 seconds or when output ends.
bool Live::read_until(std::string_view text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end || !read_some(10)) return false;
  }
  return true;
}

// Whether the program's main thread waits in a write to descriptor 1: /proc/PID/syscall names the
// call and its arguments while the thread is inside one.
bool Live::writing_stdout() const {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  // The descriptor is shown in hexadecimal. While the thread is running the file holds a word
  // instead of a number, the extraction fails and the result is false.
  return static_cast<bool>(f >> number >> fd) && number == SYS_write && fd == "0x1";
}

bool Live::wait_until_output_full() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int seen = 0;;) {
    int held = 0;
    // Seen twice, a while apart, in a write that has filled the pipe: the write is held.
    seen = writing_stdout() && ioctl(out_, FIONREAD, &held) == 0 && held > 0 ? seen + 1 : 0;
    if (seen == 2) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Opening the pipe through /proc gives a separate file description, so O_NONBLOCK does not affect
// the program's own writes. The filler stays in the pipe and turns up in out when it is read.
bool Live::fill_output() {
  const std::string pipe = "/proc/" + std::to_string(pid) + "/fd/1";
  const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string filler(4096, '#');
  while (write(fd, filler.data(), filler.size()) > 0) {
  }
  // A block of 4096 bytes goes into a pipe whole or not at all, so single bytes fill whatever room
  // is left.
  while (write(fd, filler.data(), 1) > 0) {
  }
  close(fd);
  return true;
}

void Live::signal(int sig) { kill(pid, sig); }

void Live::close_output() {
  close(out_);
  // The -1 makes read_some report the end and keeps finish() from closing the descriptor again.
  out_ = -1;
}

// Ends standard input, waits for the exit up to the deadline and gathers both outputs; to be
// called once. Without read_first nothing is read until the program has ended, so one that is held
// by a full pipe stays held until it is killed at the deadline.
Run Live::finish(int seconds, bool read_first) {
  finished_ = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  close(in_);
  Run run;
  bool ended = false;
  int wstatus = 0;
  while (!ended && std::chrono::steady_clock::now() < end) {
    if (read_first && read_some(10)) continue;
    read_first = false;  // standard output has ended: the exit follows
    ended = waitpid(pid, &wstatus, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  while (read_some(0)) {
  }
  if (out_ >= 0) close(out_);
  // The reader thread owns err_text_ until it is joined, so the copy below has to come after this.
  err_reader_.join();
  // -2 marks a run that had to be killed at the deadline. A signal gives 128 plus its number, as
  // in a shell: 137 for SIGKILL sent from elsewhere.
  run.status = !ended ? -2 : WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = out;
  run.err = err_text_;
  return run;
}

bool refused_by_system(const Run& run) {
  return run.status == 99 || run.err.find("unshare:") != std::string::npos;
}

Run run_zorcvt(const std::vector<std::string>& args, std::string_view stdin_text,
               long long file_size_limit) {
  Setup setup;
  setup.stdin_text = stdin_text;
  setup.file_size_limit = file_size_limit;
  return Live(args, setup).finish(RUN_SECONDS);
}

// A null value removes the variable for the scope. The old value is copied before the change,
// since setenv may invalidate the pointer from getenv; had tells an unset variable from an empty
// one.
ScopedEnv::ScopedEnv(const char* name_, const char* value)
    : name(name_), had(std::getenv(name_) != nullptr) {
  if (had) saved = std::getenv(name_);
  if (value == nullptr) {
    unsetenv(name_);
  } else {
    setenv(name_, value, 1);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had) {
    setenv(name.c_str(), saved.c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

// Keeps the first cpus processors the calling thread may use; threads and processes it starts
// later inherit the limit. With fewer available the affinity stays as it was.
ScopedAffinity::ScopedAffinity(int cpus) {
  if (sched_getaffinity(0, sizeof saved, &saved) != 0 || CPU_COUNT(&saved) < cpus) return;
  cpu_set_t few;
  CPU_ZERO(&few);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &few);
      ++taken;
    }
  }
  narrowed = sched_setaffinity(0, sizeof few, &few) == 0;
}

ScopedAffinity::~ScopedAffinity() {
  if (narrowed) static_cast<void>(sched_setaffinity(0, sizeof saved, &saved));
}

// Runs MREAD in this process on a temporary copy of the input. HDRVAL is global, so it is reset
// first to keep values of an earlier read out of the result.
HeaderValues read_here(const std::string& input, const ReadOptions& options) {
  TempDir dir;
  const std::string in = dir.file("in.fits");
  write_file(in, input);
  HDRVAL = HeaderValues{};
  {
    // MREAD finds one line "y" on standard input and then end of file, so a question cannot hold
    // up the test.
    const Redirect answer(0, input_pipe("y\n"));
    const Redirect silenced(1, open("/dev/null", O_WRONLY));
    MREAD(in, fmtio::UNIT_INPUT, {}, options);
  }
  // The unit is released so that the next call can open it again, and before dir removes the file.
  fmtio::close_unit(fmtio::UNIT_INPUT);
  return HDRVAL;
}

}  // namespace fx
