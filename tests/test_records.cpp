#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmtio/copy_ahead.h"
#include "fmtio/records.h"
#include "fmtio/startup.h"
#include "fmtio/stop.h"
#include "tests/fixture.h"

using namespace fmtio;

namespace {

constexpr int32_t IN = 21;
constexpr int32_t OUT = 22;

// A record whose every byte tells its record number and position apart.
Record pattern(int64_t n) {
  Record r;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<unsigned char>((n * 7 + i) % 251);
  return r;
}
std::string as_text(const Record& r) { return std::string(r.begin(), r.end()); }

// A new file for path on the unit that has its name at once, for the tests that read it back.
[[nodiscard]] int create(int32_t unit, const std::string& path) {
  const int status = open_new(unit, path);
  return status != STATUS_OK ? status : name_file(unit);
}

// Runs body in a forked child with a file-size limit and gives its exit status (the status the
// body returns, or 128 + the signal that ended it).
int with_size_limit(long long bytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    install_signal_handlers();
    rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(body());
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

TEST(Records, RecordCountIsTheSizeDividedBy2880RoundedDown) {
  fx::TempDir dir;
  struct Case {
    std::size_t bytes;
    int64_t last;  // the last record that reads
  } cases[] = {{103680, 36}, {103681, 36}, {2879, 0}, {0, 0}, {2880, 1}};
  for (const Case& c : cases) {
    const std::string path = dir.file(std::to_string(c.bytes) + ".fits");
    fx::write_file(path, std::string(c.bytes, 'x'));
    ASSERT_EQ(open_old(IN, path), 0);
    Record r;
    r.fill('k');
    if (c.last > 0) {
      EXPECT_EQ(read_record(IN, c.last, r), 0) << c.bytes;
      EXPECT_EQ(r[0], 'x');
    }
    r.fill('k');
    EXPECT_EQ(read_record(IN, c.last + 1, r), STATUS_EOF) << c.bytes;
    EXPECT_EQ(as_text(r), std::string(RECORD_BYTES, 'k'));
    EXPECT_EQ(read_record(IN, 0, r), STATUS_BAD_RECORD);
    EXPECT_EQ(read_record(IN, -5, r), STATUS_BAD_RECORD);
    EXPECT_GT(write_record(IN, 1, r), 0);  // the input is read-only
    EXPECT_EQ(unit_file_name(IN), path);
    close_unit(IN);
    EXPECT_EQ(fx::read_file(path), std::string(c.bytes, 'x'));
  }
}

TEST(Records, OpensRefuseWhatTheyMustNotTouch) {
  fx::TempDir dir;
  const std::string existing = dir.file("existing.fits");
  fx::write_file(existing, "keep me");
  const std::string dangling = dir.file("dangling");
  std::filesystem::create_symlink(dir.file("nowhere"), dangling);
  const std::string linked = dir.file("linked");
  std::filesystem::create_symlink(existing, linked);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string name;
    int old_status, new_status;
  } cases[] = {
      {existing, 0, STATUS_EXISTS},
      {linked, 0, STATUS_EXISTS},
      {dangling, STATUS_OPEN_FAILED, STATUS_EXISTS},
      {dir.path.string(), STATUS_OPEN_FAILED, STATUS_EXISTS},
      {fifo, STATUS_OPEN_FAILED, STATUS_EXISTS},  // never blocks
      {dir.file("missing"), STATUS_OPEN_FAILED, 0},
      {dir.file("no/such/dir/x.fits"), STATUS_OPEN_FAILED, STATUS_CREATE_FAILED},
      {"", STATUS_OPEN_FAILED, STATUS_CREATE_FAILED},
      {std::string("a\0b", 3), STATUS_OPEN_FAILED, STATUS_CREATE_FAILED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_old(IN, c.name), c.old_status) << c.name;
    close_unit(IN);
    EXPECT_EQ(open_new(OUT, c.name), c.new_status) << c.name;
    close_unit(OUT);
    if (c.new_status == 0) std::filesystem::remove(c.name);
    // The same when an unnamed file was made for the name first: giving it the name is as
    // exclusive as the create.
    static_cast<void>(open_unnamed(OUT, c.name));
    EXPECT_EQ(open_new(OUT, c.name), c.new_status) << "unnamed first: " << c.name;
    close_unit(OUT);
  }
  EXPECT_EQ(fx::read_file(existing), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
  EXPECT_EQ(open_old(5, existing), STATUS_BAD_UNIT);
  EXPECT_EQ(open_new(40000, existing), STATUS_BAD_UNIT);
  Record r{};
  EXPECT_EQ(read_record(IN, 1, r), STATUS_NOT_CONNECTED);
  EXPECT_EQ(write_record(OUT, 1, r), STATUS_NOT_CONNECTED);
}

TEST(Records, FileExistsWhenItsNameNamesSomething) {
  fx::TempDir dir;
  const std::string file = dir.file("a.fits");
  fx::write_file(file, "x");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dangling = dir.file("dangling");
  std::filesystem::create_symlink(dir.file("nowhere"), dangling);
  struct Case {
    std::string name;
    bool exists;
  } cases[] = {{file, true}, {fifo, true}, {dir.path.string(), true},
               {dangling, false}, {dir.file("missing"), false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(file_exists(c.name), c.exists) << c.name;

  const std::string created = dir.file("new.fits");
  ASSERT_EQ(open_new(OUT, created), 0);
  EXPECT_FALSE(file_exists(created));
  ASSERT_EQ(name_file(OUT), 0);
  EXPECT_TRUE(file_exists(created));
  close_unit(OUT);
}

// A new file is seen under its name only once it takes it, with what was written before; until
// then the directory shows nothing new, and a close or a failed end leaves nothing. A name that
// someone else takes meanwhile is theirs: the naming fails and their file stays.
TEST(Records, ANewFileTakesItsNameOnlyAtTheEnd) {
  fx::TempDir dir;
  const std::string path = dir.file("out.fits");
  const auto nothing_in_dir = [&] { return std::filesystem::is_empty(dir.path); };
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "made by open_unnamed, kept by open_new" : "made by open_new");
    if (ahead) {
      ASSERT_EQ(open_unnamed(OUT, path), 0);
    }
    ASSERT_EQ(open_new(OUT, path), 0);
    ASSERT_EQ(write_record(OUT, 1, pattern(1)), 0);
    ASSERT_EQ(flush_unit(OUT), 0);
    EXPECT_FALSE(file_exists(path));
    EXPECT_TRUE(nothing_in_dir());
    ASSERT_EQ(write_record(OUT, 2, pattern(2)), 0);
    ASSERT_EQ(name_file(OUT), 0);  // hands over record 2 first
    EXPECT_TRUE(fx::read_file(path) == as_text(pattern(1)) + as_text(pattern(2)));
    close_unit(OUT);
    remove_created_files();  // a failed run's end: the file it named is its own
    EXPECT_TRUE(nothing_in_dir());
  }

  ASSERT_EQ(open_new(OUT, path), 0);  // taken by someone else meanwhile
  ASSERT_EQ(write_record(OUT, 1, pattern(1)), 0);
  fx::write_file(path, "someone else's");
  EXPECT_EQ(name_file(OUT), STATUS_CREATE_FAILED);
  remove_created_files();
  EXPECT_EQ(fx::read_file(path), "someone else's");
  close_unit(OUT);
  std::filesystem::remove(path);

  ASSERT_EQ(open_unnamed(OUT, path), 0);  // closed before it has a name: gone
  ASSERT_EQ(write_record(OUT, 1, pattern(1)), 0);
  close_unit(OUT);
  remove_created_files();
  EXPECT_TRUE(nothing_in_dir());
  ASSERT_EQ(open_unnamed(OUT, path), 0);  // a name it was not made for gets a file of its own
  EXPECT_EQ(create(OUT, dir.file("other.fits")), 0);
  close_unit(OUT);
  EXPECT_EQ(std::filesystem::file_size(dir.file("other.fits")), 0u);
  EXPECT_EQ(open_unnamed(OUT, path + "/"), STATUS_CREATE_FAILED);
  EXPECT_EQ(open_unnamed(OUT, dir.file("no/such/dir/x.fits")), STATUS_CREATE_FAILED);
  EXPECT_EQ(open_new(OUT, dir.file(std::string(256, 'n'))), STATUS_CREATE_FAILED);
  EXPECT_EQ(name_file(OUT), STATUS_NOT_CONNECTED);
}

// The copy ahead runs on while the output takes its name, and ends at the input's end, at a cut
// in the input (the same copy made again from there reports it) or when the output is closed.
TEST(Records, TheCopyAheadCopiesWhileTheProgramGoesOn) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
  constexpr int64_t N = 3000;  // three pieces of the system's copy and a part
  std::string records;
  for (int64_t n = 1; n <= N; ++n) records += as_text(pattern(n));
  const auto copied_when_ended = [] {
    int64_t copied = -1;
    while (!wait_copy(std::chrono::milliseconds(20), copied)) {
    }
    return copied;
  };
  struct Case {
    const char* what;
    int64_t cut;  // records of the input left after its open; N for none
    bool close_at_once;
    int64_t copied;
  } cases[] = {{"whole", N, false, N - 1}, {"cut short", 1000, false, 999}, {"closed", N, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::write_file(in, records);
    ASSERT_EQ(open_old(IN, in), 0);
    ASSERT_EQ(truncate(in.c_str(), c.cut * RECORD_BYTES + 100), 0);
    ASSERT_EQ(open_unnamed(OUT, out), 0);
    ASSERT_EQ(write_record(OUT, 1, pattern(0)), 0);
    ASSERT_EQ(flush_unit(OUT), 0);
    // Runs whose offsets stand at different places in a page go by read and write.
    int64_t none = -1;
    EXPECT_EQ(start_copy(OUT, 3, IN, 2, N - 1), STATUS_COPY_REFUSED);
    EXPECT_EQ(copy_records(OUT, 3, IN, 2, N - 1, none), STATUS_COPY_REFUSED);
    EXPECT_EQ(none, 0);
    ASSERT_EQ(start_copy(OUT, 2, IN, 2, N - 1), 0);
    EXPECT_NE(start_copy(OUT, 2, IN, 2, N - 1), 0);  // one at a time
    if (c.close_at_once) {
      close_unit(OUT);
    } else {
      ASSERT_EQ(create(OUT, out), 0);
    }
    EXPECT_EQ(copied_when_ended(), c.copied);
    if (!c.close_at_once) {
      int64_t again = 0;
      EXPECT_EQ(copy_records(OUT, 2 + c.copied, IN, 2 + c.copied, N - 1 - c.copied, again),
                c.cut < N ? STATUS_READ_FAILED : STATUS_OK);
      close_unit(OUT);
      const auto bytes = static_cast<std::size_t>(c.copied * RECORD_BYTES);
      EXPECT_TRUE(fx::read_file(out).substr(0, RECORD_BYTES + bytes) ==
                  as_text(pattern(0)) + records.substr(RECORD_BYTES, bytes));
    }
    close_unit(IN);
    std::filesystem::remove(out);
  }
}

TEST(Records, WritesReachTheFileInOrderWithZerosInTheGaps) {
  fx::TempDir dir;
  const std::string path = dir.file("out.fits");
  ASSERT_EQ(create(OUT, path), 0);
  for (int64_t n : {1, 2, 3}) ASSERT_EQ(write_record(OUT, n, pattern(n)), 0);
  EXPECT_EQ(flush_unit(OUT), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 8640u);  // flushed: on the file before the close
  ASSERT_EQ(write_record(OUT, 6, pattern(6)), 0);
  ASSERT_EQ(write_record(OUT, 2, pattern(20)), 0);  // a record written again
  Record back{};
  EXPECT_EQ(read_record(OUT, 2, back), 0);  // still pending: read from the block
  EXPECT_EQ(as_text(back), as_text(pattern(20)));
  EXPECT_EQ(write_record(OUT, 0, back), STATUS_BAD_RECORD);
  EXPECT_EQ(write_record(OUT, INT64_MAX, back), STATUS_WRITE_FAILED);  // no file reaches it
  EXPECT_EQ(read_record(OUT, INT64_MAX, back), STATUS_EOF);
  close_unit(OUT);

  const std::string file = fx::read_file(path);
  ASSERT_EQ(file.size(), 6u * RECORD_BYTES);
  std::string expected = as_text(pattern(1)) + as_text(pattern(20)) + as_text(pattern(3)) +
                         std::string(2 * RECORD_BYTES, '\0') + as_text(pattern(6));
  EXPECT_TRUE(file == expected);
}

TEST(Records, BlocksAcrossTheirBoundariesKeepEveryByte) {
  fx::TempDir dir;
  const std::string path = dir.file("big.fits");
  constexpr int64_t N = 1500;  // a few blocks and a partial one
  ASSERT_EQ(create(OUT, path), 0);
  for (int64_t n = 1; n <= N; ++n) ASSERT_EQ(write_record(OUT, n, pattern(n)), 0) << n;
  close_unit(OUT);
  ASSERT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(N * RECORD_BYTES));

  ASSERT_EQ(open_old(IN, path), 0);
  Record r;
  for (int64_t n = 1; n <= N; ++n) {
    ASSERT_EQ(read_record(IN, n, r), 0) << n;
    ASSERT_TRUE(r == pattern(n)) << n;
  }
  // Backwards and scattered, as a header read followed by a data pass does.
  for (int64_t n : {N, int64_t{1}, int64_t{365}, int64_t{364}, N - 1, int64_t{2}}) {
    ASSERT_EQ(read_record(IN, n, r), 0) << n;
    ASSERT_TRUE(r == pattern(n)) << n;
  }
  EXPECT_EQ(read_record(IN, N + 1, r), STATUS_EOF);
  close_unit(IN);
}

// Runs of records from many places of memory: after what the unit holds, in order, in one go
// where the spans are few and in several calls where they are more than one call takes; a file
// size limit inside the run keeps on the file exactly what the system took before it.
TEST(Records, SpansOfRecordsReachTheFileOneAfterTheOther) {
  fx::TempDir dir;
  constexpr int64_t SPANS = WRITE_SPANS + 3;
  std::vector<Record> records;
  for (int64_t n = 0; n < SPANS + 2; ++n) records.push_back(pattern(100 + n));
  std::vector<RecordSpan> spans{{records[0].data(), 1}, {records[1].data(), 0}};
  for (int64_t n = 1; n < SPANS - 1; ++n) spans.push_back({records[n].data(), 1});
  // Two consecutive records as one span.
  static_assert(sizeof(Record) == RECORD_BYTES);
  spans.push_back({records[SPANS - 1].data(), 2});
  std::string run;
  for (int64_t n = 0; n <= SPANS; ++n) run += as_text(records[n]);

  const std::string path = dir.file("spans.fits");
  ASSERT_EQ(create(OUT, path), 0);
  ASSERT_EQ(write_record(OUT, 1, pattern(1)), 0);  // pending in the unit's block
  ASSERT_EQ(write_records(OUT, 4, spans), 0);
  close_unit(OUT);
  EXPECT_TRUE(fx::read_file(path) ==
              as_text(pattern(1)) + std::string(2 * RECORD_BYTES, '\0') + run);

  constexpr long long LIMIT = 5 * RECORD_BYTES + 1000;
  const std::string cut = dir.file("cut.fits");
  const int status = with_size_limit(LIMIT, [&] {
    if (create(OUT, cut) != 0) return 99;
    return write_records(OUT, 1, std::span(spans).first(8));
  });
  EXPECT_EQ(status, STATUS_WRITE_FAILED);
  EXPECT_TRUE(fx::read_file(cut) == run.substr(0, LIMIT));
}

TEST(Records, FileCutShortAfterItsOpenGivesAReadFailure) {
  fx::TempDir dir;
  const std::string path = dir.file("cut.fits");
  fx::write_file(path, std::string(10 * RECORD_BYTES, 'x'));
  ASSERT_EQ(open_old(IN, path), 0);
  ASSERT_EQ(truncate(path.c_str(), 3 * RECORD_BYTES + 100), 0);
  Record r;
  r.fill('k');
  EXPECT_EQ(read_record(IN, 5, r), STATUS_READ_FAILED);
  EXPECT_EQ(as_text(r), std::string(RECORD_BYTES, 'k'));
  EXPECT_EQ(read_record(IN, 3, r), 0);
  EXPECT_EQ(read_record(IN, 4, r), STATUS_READ_FAILED);
  close_unit(IN);
}

TEST(Records, FileSizeLimitIsAStatusOfTheOperationThatMovesTheRecord) {
  fx::TempDir dir;
  constexpr long long LIMIT = 10 * RECORD_BYTES;
  struct Case {
    const char* what;
    std::function<int(int32_t)> body;  // returns the status of the moving operation
  } cases[] = {
      {"close", [](int32_t u) {
         for (int64_t n = 1; n <= 20; ++n)
           if (write_record(u, n, pattern(n)) != 0) return 90;
         return close_file(u);
       }},
      {"flush", [](int32_t u) {
         if (write_record(u, 1, pattern(1)) != 0 || flush_unit(u) != 0) return 90;
         if (write_record(u, 50, pattern(50)) != 0) return 91;  // far beyond the limit
         return flush_unit(u);
       }},
      {"later write", [](int32_t u) {
         for (int64_t n = 1; n <= 400; ++n)
           if (const int status = write_record(u, n, pattern(n)); status != 0) return status;
         return 0;
       }},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.what);
    const int status = with_size_limit(LIMIT, [&] {
      if (open_new(OUT, path) != 0) return 99;
      return c.body(OUT);
    });
    EXPECT_EQ(status, STATUS_WRITE_FAILED) << c.what;
  }
}
