#include "tests/fixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fx {

std::string card(std::string_view text) {
  std::string c(text.substr(0, 80));
  c.resize(80, ' ');
  return c;
}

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

std::string text_card(std::string_view keyword, std::string_view text) {
  std::string c(keyword);
  c.resize(8, ' ');
  std::string value(text);
  if (value.size() < 8) value.resize(8, ' ');
  c += "= '" + value + "'";
  return card(c);
}

std::string header(const std::vector<std::string>& cards) {
  std::string h;
  for (const std::string& c : cards) h += card(c);
  return pad_records(h, ' ');
}

std::string image_header(int bitpix, long long naxis1, long long naxis2,
                         const std::vector<std::string>& extra) {
  std::vector<std::string> cards = {value_card("SIMPLE", "T"), int_card("BITPIX", bitpix),
                                    int_card("NAXIS", 2), int_card("NAXIS1", naxis1),
                                    int_card("NAXIS2", naxis2)};
  cards.insert(cards.end(), extra.begin(), extra.end());
  cards.push_back(card("END"));
  return header(cards);
}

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

std::string pad_records(std::string bytes, char fill) {
  const std::size_t rest = bytes.size() % 2880;
  if (rest != 0) bytes.append(2880 - rest, fill);
  return bytes;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorcvt-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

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

Run run_zorcvt(const std::vector<std::string>& args, std::string_view stdin_text,
               long long file_size_limit) {
  std::signal(SIGPIPE, SIG_IGN);  // the program may stop before it reads its input
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (file_size_limit > 0) {
      rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    std::string program = ZORCVT_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Run run;
  std::thread out_reader(drain, out[0], std::ref(run.out));
  std::thread err_reader(drain, err[0], std::ref(run.err));
  std::size_t written = 0;
  while (written < stdin_text.size()) {
    const ssize_t n = write(in[1], stdin_text.data() + written, stdin_text.size() - written);
    if (n <= 0) break;  // the program stopped reading
    written += static_cast<std::size_t>(n);
  }
  close(in[1]);
  out_reader.join();
  err_reader.join();
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

ScopedThreads::ScopedThreads(const char* value) : had(std::getenv("ZORCVT_THREADS") != nullptr) {
  if (had) saved = std::getenv("ZORCVT_THREADS");
  if (value == nullptr) {
    unsetenv("ZORCVT_THREADS");
  } else {
    setenv("ZORCVT_THREADS", value, 1);
  }
}

ScopedThreads::~ScopedThreads() {
  if (had) {
    setenv("ZORCVT_THREADS", saved.c_str(), 1);
  } else {
    unsetenv("ZORCVT_THREADS");
  }
}

}  // namespace fx
