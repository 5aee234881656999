// The data pass on worker threads: every thread count gives the run of one thread, byte for byte
// (output file, transcript, status), on every BITPIX and on the failures; ZORCVT_THREADS and the
// default count (the CPUs the process may use: test_cpus.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "data/CHUNKS.h"
#include "fmtio/cpus.h"
#include "tests/fixture.h"

namespace {

// n pixel values of a BITPIX with an undefined value now and then, in FITS order, padded to whole
// records.
std::string data_of(int bitpix, long long n) {
  // The fixed seed gives a case the same bytes in each test run, so a failure can be repeated.
  fx::Sequence random{2024};
  std::string data;
  for (long long k = 0; k < n; ++k) {
    const uint32_t r = random.next32();
    // Undefined values fall at k = 5, 1002, 1999 and so on. As 997 is prime and shares no factor
    // with a record's pixel count, they land at shifting places within the records.
    const bool undefined = k % 997 == 5;
    switch (bitpix) {
      case 8: data.push_back(static_cast<char>(r)); break;
      case 16: fx::put_be16(data, undefined ? INT16_MIN : static_cast<int16_t>(r)); break;
      case 32: fx::put_be32(data, undefined ? INT32_MIN : static_cast<int32_t>(r)); break;
      case -32:
        if (undefined) {
          // Both patterns are NaNs: k = 5 writes 0x7FC00000, while k = 1002, divisible by 3,
          // writes all bits set.
          fx::put_bits32(data, k % 3 == 0 ? 0xFFFFFFFFu : 0x7FC00000u);
        } else {
          fx::put_f32(data, static_cast<float>(static_cast<int32_t>(r)) * 1e-6f);
        }
        break;
      default:
        if (undefined) {
          fx::put_bits64(data, 0xFFFFFFFFFFFFFFFFu);
        } else {
          fx::put_f64(data, static_cast<int32_t>(r) * 1e-7);
        }
    }
  }
  return fx::pad_records(data);
}

struct Case {
  const char* what;
  int bitpix;
  long long naxis1, naxis2;
  long long values;           // the values the file holds (fewer: a file cut short)
  long long size_limit;       // the output's file size limit, when not 0
  std::string message;        // the failure every run reports
};

const Case CASES[] = {
    {"8: last record over 1440 values", 8, 1003, 1441, 1003 * 1441, 0, ""},
    {"16: 501 records, the last in part", 16, 1003, 719, 1003 * 719, 0, ""},
    {"32: 501 records, the last group one record", 32, 1003, 359, 1003 * 359, 0, ""},
    {"-32: 501 records, the last group one record", -32, 1003, 359, 1003 * 359, 0, ""},
    {"-64: 6517 records, more chunks than threads at 64", -64, 1003, 2339, 1003 * 2339, 0, ""},
    {"-32: a file cut short", -32, 1003, 359, 1003 * 200, 0, "MREAD: Cannot read FITS file"},
    {"-32: the output's size limit", -32, 1003, 359, 1003 * 359, 2880 * 100,
     "MDATA: Cannot write to FITS file"},
    {"16: the output's size limit", 16, 1003, 719, 1003 * 719, 2880 * 100,
     "MDATA: Cannot write to FITS file"},
};

TEST(Chunks, EveryThreadCountGivesTheBytesOfOneThread) {
  const std::vector<std::string> scaled = {fx::value_card("BSCALE", "0.5"),
                                           fx::value_card("BZERO", "-3.0")};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    const std::string in = dir.file("in.fits");
    fx::write_file(in, fx::image_header(c.bitpix, c.naxis1, c.naxis2,
                                        c.bitpix > 0 ? scaled : std::vector<std::string>{}) +
                           data_of(c.bitpix, c.values));
    // The variable stays set until the run has returned, so the child inherits it, and is restored
    // before the next count is tried.
    const auto run = [&](const char* threads, const std::string& out) {
      const fx::ScopedThreads set(threads);
      return fx::run_zorcvt({in, out}, c.bitpix == 16 ? "y\n" : "", c.size_limit);
    };
    const std::string first_out = dir.file("1.fits");
    const fx::Run first = run("1", first_out);
    if (c.message.empty()) {
      // ASSERT ends the test here, because comparing other counts with a failed reference run
      // would show nothing. In the failure cases the message is checked instead, and the status
      // only against this run.
      ASSERT_EQ(first.status, fmtio::EXIT_DONE) << first.err;
    } else {
      EXPECT_NE(first.err.find(c.message), std::string::npos) << first.err;
    }
    const std::string expected = fx::read_file(first_out);
    // The cast gives the list a single element type, without which it could not be deduced; the
    // null entry unsets the variable.
    for (const char* threads : {"2", "3", "5", "64", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(threads == nullptr ? "default" : threads);
      const std::string out = dir.file(std::string(threads == nullptr ? "d" : threads) + ".fits");
      const fx::Run r = run(threads, out);
      EXPECT_EQ(r.status, first.status);
      // The output names differ between runs, so a transcript that showed the name would fail here
      // too.
      EXPECT_EQ(r.out, first.out);
      EXPECT_EQ(r.err, first.err);
      // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary files. If
      // neither run leaves a file, both read as empty and match.
      EXPECT_TRUE(fx::read_file(out) == expected) << "the output files differ";
    }
  }
}

// ZORCVT_THREADS, under an affinity of two CPUs, where the default is 2 (unless a CPU quota of
// one holds the process lower).
TEST(Chunks, ThreadCountIsAWholeNumberFromOneTo64OrTheDefault) {
  const fx::ScopedAffinity two(2);
  if (!two.narrowed || fmtio::cpus_allowed() != 2)
    GTEST_SKIP() << "the process may not use two CPUs here";
  const struct {
    const char* value;
    int threads;
  } table[] = {{"1", 1},  {"3", 3},  {"64", 64}, {"007", 7}, {"0", 2}, {"65", 2}, {"-5", 2},
               {"+5", 2}, {" 5", 2}, {"5 ", 2},  {"5x", 2},  {"", 2},  {nullptr, 2},
               {"99999999999999999999", 2}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.value == nullptr ? "unset" : row.value);
    const fx::ScopedThreads set(row.value);
    EXPECT_EQ(chunks::thread_count(), row.threads);
  }
}

// Unset, the threads are the CPUs the process may use, but no more than 4.
TEST(Chunks, TheDefaultThreadCountIsTheCpusUpToFour) {
  const fx::ScopedThreads unset(nullptr);
  const struct {
    int cpus, threads;
  } table[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {8, 4}};
  for (const auto& row : table) {
    SCOPED_TRACE(testing::Message() << row.cpus << " CPUs");
    const fx::ScopedAffinity narrow(row.cpus);
    // A CPU quota below the affinity, where the system sets one, is test_cpus.cpp's.
    if (!narrow.narrowed || fmtio::cpus_allowed() != row.cpus) {
      std::cout << "NOT CHECKED: the default thread count at " << row.cpus
                << " CPUs: the process may not use so many here\n";
      continue;
    }
    EXPECT_EQ(chunks::thread_count(), row.threads);
  }
}

}  // namespace
