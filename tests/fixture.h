// Test fixtures made in code: texts shown between bars, FITS cards, headers and pixels, a fixed
// pseudo-random sequence, temporary files, redirected descriptors, and runs of the built program
// with a given standard input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/types.h>

#include "fmtio/exit.h"
#include "header/HDRVAL.h"
#include "header/MREAD.h"

namespace fx {

// The text between bars, so that blanks and line ends show.
std::string bars(std::string_view text);
// Whether text holds line as a whole line: between line ends or the text's ends.
bool has_line(const std::string& text, const std::string& line);

// Standard error's text without the hint line that may end it (the last line, "ZORCVT: " and the
// hint), and that hint alone ("" when there is none).
std::string without_hint(const std::string& err);
std::string hint_of(const std::string& err);

// One 80-column card: the text, blank-padded (or cut) to 80.
std::string card(std::string_view text);
// "KEYWORD = " with the value right-justified to column 30 (integers, reals as written, "T").
std::string value_card(std::string_view keyword, std::string_view value);
std::string int_card(std::string_view keyword, long long value);
// "KEYWORD = 'text'" with the quote in column 11, padded inside to 8 characters as FITS writers do.
std::string text_card(std::string_view keyword, std::string_view text);
// The console echo of the first `count` cards of a header record: for each card a line end, then
// its columns 1-79.
std::string echo_lines(std::string_view record, int count);
// The cards joined and blank-padded to whole 2880-byte records; END is not added.
std::string header(const std::vector<std::string>& cards);
// The cards followed by more cards.
std::vector<std::string> with(std::vector<std::string> cards,
                              const std::vector<std::string>& more);
// The cards that open a header of an image: SIMPLE, BITPIX, NAXIS 2, NAXIS1, NAXIS2.
std::vector<std::string> first_cards(int bitpix, long long naxis1, long long naxis2);
// The cards that open an extension: XTENSION (type), BITPIX, NAXIS, the axes, PCOUNT 0, GCOUNT 1.
std::vector<std::string> extension_cards(std::string_view type, int bitpix,
                                         const std::vector<long long>& axes);
// The cards of a primary HDU without data: SIMPLE, BITPIX 8, NAXIS 0, EXTEND.
std::vector<std::string> empty_primary();
// A FITS file of these header cards (END added) and data bytes, each padded to whole records.
std::string fits(const std::vector<std::string>& cards, const std::string& data = "");
// A minimal valid header for an image: the first cards, the extra cards, END; padded to whole
// records.
std::string image_header(int bitpix, long long naxis1, long long naxis2,
                         const std::vector<std::string>& extra = {});
// An image of 4320 pixels 0, 1, 2, ... of this BITPIX (the header cards, the extra cards, END):
// 1440 x 3 for BITPIX 16, 720 x 6 for the others.
std::string small_image(int bitpix, const std::vector<std::string>& extra = {});

// Data bytes in FITS order, padded with zeros to whole records by pad_records().
void put_be16(std::string& out, int16_t v);
void put_be32(std::string& out, int32_t v);
void put_f32(std::string& out, float v);
void put_f64(std::string& out, double v);
void put_bits32(std::string& out, uint32_t bits);
void put_bits64(std::string& out, uint64_t bits);
std::string pad_records(std::string bytes, char fill = '\0');
// One pixel in FITS order, as wide as BITPIX says: a whole number in the type's range for the
// integer types (8 as an unsigned byte), a real for -32 and -64. put_pixel_bits writes the low
// bits of a bit pattern instead, for undefined codes and NaN payloads.
void put_pixel(std::string& out, int bitpix, double value);
void put_pixel_bits(std::string& out, int bitpix, uint64_t bits);
// The data of these pixels, padded with zeros to whole records.
std::string pixels(int bitpix, const std::vector<double>& values);
std::string pixel_bits(int bitpix, const std::vector<uint64_t>& bits);

// One gzip member of these bytes, as gzip writes it. With multiple above 1 its header carries an
// extra field (which readers skip) that makes its length a multiple of that, so that a test can
// place the end of the member.
std::string gzip_member(std::string_view bytes, std::size_t multiple = 1);

// A fixed pseudo-random sequence from a seed, the same on every machine.
struct Sequence {
  uint64_t state;
  uint64_t next() { return state = state * 6364136223846793005u + 1442695040888963407u; }
  uint32_t next32() { return static_cast<uint32_t>(next() >> 32); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // in [0, 1)
};

// A fresh temporary directory for one test, removed at destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::string file(std::string_view name) const { return (path / name).string(); }
};

// Descriptor fd served by another open file for one scope: replacement is moved onto fd, and the
// original comes back at the end. Standard output is flushed at both ends, so that nothing it
// holds goes the wrong way.
class Redirect {
 public:
  Redirect(int fd, int replacement);
  ~Redirect();
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_, saved_;
};
// The reading end of a pipe that holds text (a few kilobytes at most) and then ends: a standard
// input for Redirect.
int input_pipe(std::string_view text);
// What descriptor fd receives while body runs.
std::string captured(int fd, const std::function<void()>& body);

// Runs MREAD in this process on a file it accepts, with the options, standard output silenced
// and "y" on standard input for the 16-bit question; gives the store it leaves.
HeaderValues read_here(const std::string& input, const ReadOptions& options = {});

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

struct Run {
  int status = -1;     // exit status (fmtio::Exit), or 128 + signal; -2 when it did not end in time
  std::string out;     // standard output
  std::string err;     // standard error
};

// How the program's process is set up, besides its arguments. It starts with the default action
// for every signal and none blocked.
struct Setup {
  std::string stdin_text;            // on standard input, which ends when the run is finished
  long long file_size_limit = 0;     // RLIMIT_FSIZE, when non-zero
  std::vector<int> closed;           // of the descriptors 0, 1 and 2: closed when it starts
  int stdout_pipe_bytes = 0;         // the capacity of the standard output pipe, when non-zero
  std::vector<std::string> wrapper;  // a command run with the program and its arguments after it
};

// Whether a run under a wrapper that makes a namespace or a file system of its own shows that the
// system refused it: unshare's own message, or the status 99 by which the wrapper's set-up step
// says it failed.
bool refused_by_system(const Run& run);

// A run of the built program that the test watches and drives while it goes on. Standard error
// is read on a thread of its own; standard output only when the test asks.
class Live {
 public:
  explicit Live(const std::vector<std::string>& args, const Setup& setup = {});
  ~Live();  // a run still going is killed
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // Reads standard output until it holds text: false when it ends first or after 20 s.
  bool read_until(std::string_view text);
  // Waits, reading nothing, until the program is held in a write to its standard output, the pipe
  // too full to take it: false after 20 s.
  bool wait_until_output_full();
  // Fills the standard output pipe from the test's side, reading nothing, so that the program's
  // next write to it waits: false when the pipe cannot be reached.
  bool fill_output();
  void signal(int sig);
  // The reader of standard output goes away: the program's next write to it fails.
  void close_output();
  // Ends standard input, reads both outputs to their ends and waits for the exit; with
  // read_first false the exit is awaited before any more of standard output is read. A run that
  // has not ended the given seconds after the call is a hang: it is killed and its status is -2.
  Run finish(int seconds = 5, bool read_first = true);

  pid_t pid = -1;
  std::string out;  // standard output read so far

 private:
  bool read_some(int timeout_ms);  // false at the end of standard output
  bool writing_stdout() const;
  int in_ = -1, out_ = -1, err_ = -1;
  bool finished_ = false;
  std::string err_text_;
  std::thread err_reader_;
};

// Runs the built ZORCVT with these arguments (each one argv entry) and this standard input to its
// end. file_size_limit, when non-zero, is set with setrlimit(RLIMIT_FSIZE) in the child.
Run run_zorcvt(const std::vector<std::string>& args, std::string_view stdin_text = "",
               long long file_size_limit = 0);

// Sets an environment variable (unsets it for nullptr) for the runs of one scope, in this process
// and the programs it starts, and restores it afterwards.
struct ScopedEnv {
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  std::string name;
  bool had;
  std::string saved;
};

// ZORCVT_THREADS for the runs of one scope.
struct ScopedThreads : ScopedEnv {
  explicit ScopedThreads(const char* value) : ScopedEnv("ZORCVT_THREADS", value) {}
};

// The calling thread's affinity narrowed to the first cpus of its CPUs for one scope, and set back
// on every way out of it. narrowed is false, and nothing is changed, when the thread has fewer
// CPUs or the system refuses.
struct ScopedAffinity {
  explicit ScopedAffinity(int cpus);
  ~ScopedAffinity();
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;
  cpu_set_t saved;
  bool narrowed = false;
};

}  // namespace fx
