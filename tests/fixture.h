// Test fixtures made in code: FITS cards and records, big-endian pixel values, temporary files,
// and runs of the built program with a given standard input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fx {

// One 80-column card: the text, blank-padded (or cut) to 80.
std::string card(std::string_view text);
// "KEYWORD = " with the value right-justified to column 30 (integers, reals as written, "T").
std::string value_card(std::string_view keyword, std::string_view value);
std::string int_card(std::string_view keyword, long long value);
// "KEYWORD = 'text'" with the quote in column 11, padded inside to 8 characters as FITS writers do.
std::string text_card(std::string_view keyword, std::string_view text);
// The cards joined and blank-padded to whole 2880-byte records; END is not added.
std::string header(const std::vector<std::string>& cards);
// A minimal valid header for an image: SIMPLE, BITPIX, NAXIS 2, NAXIS1, NAXIS2, the extra cards,
// END; padded to whole records.
std::string image_header(int bitpix, long long naxis1, long long naxis2,
                         const std::vector<std::string>& extra = {});

// Data bytes in FITS order, padded with zeros to whole records by pad_records().
void put_be16(std::string& out, int16_t v);
void put_be32(std::string& out, int32_t v);
void put_f32(std::string& out, float v);
void put_f64(std::string& out, double v);
void put_bits32(std::string& out, uint32_t bits);
void put_bits64(std::string& out, uint64_t bits);
std::string pad_records(std::string bytes, char fill = '\0');

// A fresh temporary directory for one test, removed at destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::string file(std::string_view name) const { return (path / name).string(); }
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

struct Run {
  int status = -1;     // exit status, or 128 + signal number
  std::string out;     // standard output
  std::string err;     // standard error
};
// Runs the built ZORCVT with these arguments (each one argv entry) and this standard input; with
// stdin_closed the program gets an empty standard input. file_size_limit, when non-zero, is set
// with setrlimit(RLIMIT_FSIZE) in the child.
Run run_zorcvt(const std::vector<std::string>& args, std::string_view stdin_text = "",
               long long file_size_limit = 0);

// Sets ZORCVT_THREADS (unsets it for nullptr) for the runs of one scope, in this process and the
// programs it starts, and restores it afterwards.
struct ScopedThreads {
  explicit ScopedThreads(const char* value);
  ~ScopedThreads();
  ScopedThreads(const ScopedThreads&) = delete;
  ScopedThreads& operator=(const ScopedThreads&) = delete;
  bool had;
  std::string saved;
};

}  // namespace fx
