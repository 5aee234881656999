// The output header, end to end: every card of the written record, the console echo of it, and
// the refusals that must leave the file system as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "header/HDRVAL.h"
#include "output/MWRITE.h"
#include "tests/fixture.h"

namespace {

// Card k (1-based) of a header record without its trailing blanks, between bars.
std::string barred_card(const std::string& record, int k) {
  std::string c = record.substr(static_cast<std::size_t>(k - 1) * 80, 80);
  c.erase(c.find_last_not_of(' ') + 1);
  return fx::bars(c);
}

const std::vector<std::string> CELESTIAL = {
    fx::text_card("CTYPE1", "RA---TAN"),      fx::value_card("CRVAL1", "49.95625"),
    fx::value_card("CDELT1", "-2.7777778E-04"), fx::value_card("CRPIX1", "128.5"),
    fx::text_card("CTYPE2", "DEC--TAN"),      fx::value_card("CRVAL2", "-15.6305556"),
    fx::value_card("CDELT2", "2.7777778E-04"), fx::value_card("CRPIX2", "100.5"),
    fx::text_card("OBJECT", "NGC 1234 extended"), fx::text_card("ORIGIN", "KPNO"),
    fx::text_card("DATE", "15/03/94"),        fx::text_card("BUNIT", "ADU")};

// Expected cards stand between bars so that their blanks show; cards not listed are not checked.
struct Case {
  const char* what;
  int bitpix;
  long long naxis1, naxis2;
  std::vector<std::string> cards;
  std::string data;
  int echoed;  // cards shown by the echo: 24 with the EQUINOX card, 23 without
  std::map<int, const char*> expected;
};

TEST(MWRITE, HeaderCards) {
  const Case cases[] = {
      {"celestial: EQUINOX 0 becomes 1950, the output scaling from DATAMIN -100 and DATAMAX 1000",
       -32, 4, 3, CELESTIAL,
       fx::pixels(-32, {-100, 1000, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 24,
       {{1, "|SIMPLE  =                    T /   Converted for ZOR|"},
        {2, "|BITPIX  =                   16 /   Header is not that|"},
        {3, "|NAXIS   =                    2 /   of the original|"},
        {4, "|NAXIS1  =                    4 /   data file|"},
        {5, "|NAXIS2  =                    3 /|"},
        {6, "|CTYPE1  = 'RA---TAN'           /|"},
        {7, "|CRVAL1  =      4.995625000E+01 /|"},
        {8, "|CDELT1  =     -2.777777800E-04 /|"},
        {9, "|CRPIX1  =      1.285000000E+02 /|"},
        {10, "|CTYPE2  = 'DEC--TAN'           /|"},
        {11, "|CRVAL2  =     -1.563055560E+01 /|"},
        {12, "|CDELT2  =      2.777777800E-04 /|"},
        {13, "|CRPIX2  =      1.005000000E+02 /|"},
        {14, "|OBJECT  = 'NGC 1234 extende'   /|"},
        {15, "|ORIGIN  = 'KPNO    '           /|"},
        {16, "|DATE    = '15/03/94'           /|"},
        {17, "|BLANK   =               -32768 /|"},
        {18, "|BSCALE  =      1.678518020E-02 /|"},
        {19, "|BZERO   =      4.500000000E+02 /|"},
        {20, "|BUNIT   = 'ADU     '           /|"},
        {21, "|DATAMIN =     -1.000000000E+02 /|"},
        {22, "|DATAMAX =      1.000000000E+03 /|"},
        {23, "|EQUINOX =      1.950000000E+03 /|"},
        {24, "|COMMENT 1|"}, {25, "|COMMENT 2|"}, {26, "|COMMENT 3|"}, {27, "|COMMENT 4|"},
        {28, "|COMMENT B|"}, {29, "|COMMENT C|"}, {30, "|COMMENT D|"}, {31, "|COMMENT E|"},
        {32, "|COMMENT F|"}, {33, "|COMMENT G|"}, {34, "|COMMENT H|"}, {35, "|COMMENT I|"},
        {36, "|END|"}}},
      {"not celestial: the comments move up; three-digit exponents; an axis beyond 7 digits",
       8, 10000000, 1,
       {fx::value_card("BSCALE", "1.0"), fx::value_card("CRVAL1", "1.0E+100"),
        fx::value_card("CDELT1", "-1.5E-300")},
       fx::pad_records(std::string(10000000, '\0')), 23,
       {{1, "|SIMPLE  =                    T /   Converted for ZOR|"},
        {2, "|BITPIX  =                   16 /   Header is not that|"},
        {3, "|NAXIS   =                    2 /   of the original|"},
        {4, "|NAXIS1  =             10000000 /   data file|"},
        {5, "|NAXIS2  =                    1 /|"},
        {6, "|CTYPE1  = '        '           /|"},
        {7, "|CRVAL1  =      1.00000000E+100 /|"},
        {8, "|CDELT1  =     -1.50000000E-300 /|"},
        {9, "|CRPIX1  =      1.000000000E+00 /|"},
        {10, "|CTYPE2  = '        '           /|"},
        {11, "|CRVAL2  =      1.000000000E+00 /|"},
        {12, "|CDELT2  =      1.000000000E+00 /|"},
        {13, "|CRPIX2  =      1.000000000E+00 /|"},
        {14, "|OBJECT  = '                '   /|"},
        {15, "|ORIGIN  = '        '           /|"},
        {16, "|DATE    = '        '           /|"},
        {17, "|BLANK   =               -32768 /|"},
        {18, "|BSCALE  =      0.000000000E+00 /|"},
        {19, "|BZERO   =      0.000000000E+00 /|"},
        {20, "|BUNIT   = '        '           /|"},
        {21, "|DATAMIN =      0.000000000E+00 /|"},
        {22, "|DATAMAX =      0.000000000E+00 /|"},
        {23, "|COMMENT 1|"}, {24, "|COMMENT 2|"}, {25, "|COMMENT 3|"}, {26, "|COMMENT 4|"},
        {27, "|COMMENT B|"}, {28, "|COMMENT C|"}, {29, "|COMMENT D|"}, {30, "|COMMENT E|"},
        {31, "|COMMENT F|"}, {32, "|COMMENT G|"}, {33, "|COMMENT H|"}, {34, "|COMMENT I|"},
        {35, "|COMMENT C|"}, {36, "|END|"}}},
      {"16-bit data are copied, so the header carries their own BSCALE, BZERO and BLANK; ISO date",
       16, 3, 1,
       {fx::value_card("BSCALE", "2.0"), fx::value_card("BZERO", "10.0"),
        fx::int_card("BLANK", -999), fx::text_card("DATE", "2024-03-15T10:00:00")},
       fx::pixels(16, {-32768, -5, 7}), 23,
       {{16, "|DATE    = '2024-03-15'         /|"},
        {17, "|BLANK   =                 -999 /|"},
        {18, "|BSCALE  =      2.000000000E+00 /|"},
        {19, "|BZERO   =      1.000000000E+01 /|"},
        {21, "|DATAMIN =      0.000000000E+00 /|"},
        {22, "|DATAMAX =      2.400000000E+01 /|"}}},
      {"16-bit data with a BLANK that is no whole 16-bit code declare -32768",
       16, 3, 1,
       {fx::value_card("BSCALE", "1.0"), fx::value_card("BLANK", "1.5")},
       fx::pixels(16, {1, 2, 3}), 23,
       {{17, "|BLANK   =               -32768 /|"}}},
      {"16-bit data with a BLANK beyond 16 bits declare -32768",
       16, 3, 1,
       {fx::value_card("BSCALE", "1.0"), fx::int_card("BLANK", 70000)},
       fx::pixels(16, {1, 2, 3}), 23,
       {{17, "|BLANK   =               -32768 /|"}}},
      {"a conversion's BSCALE and BZERO carry ten digits of their 32-bit values, DATAMAX seven",
       -32, 3, 1, {}, fx::pixels(-32, {1007.125f, 1013.0625f, 1010.0f}), 23,
       {{18, "|BSCALE  =      9.060182492E-05 /|"},
        {19, "|BZERO   =      1.010093750E+03 /|"},
        {21, "|DATAMIN =      1.007125000E+03 /|"},
        {22, "|DATAMAX =      1.013063000E+03 /|"}}},
      {"text values show each byte outside printable ASCII as a question mark",
       -32, 2, 1,
       {fx::text_card("CTYPE1", "LIN\rEAR"), fx::text_card("CTYPE2", "X\xffY"),
        fx::text_card("OBJECT", "M31\tcore\x7f" "\xe9"), fx::text_card("ORIGIN", "K\x1bPNO"),
        fx::text_card("DATE", "2024\n03-15"), fx::text_card("BUNIT", std::string("ADU\0X", 5))},
       fx::pixels(-32, {1, 2}), 23,
       {{6, "|CTYPE1  = 'LIN?EAR '           /|"},
        {10, "|CTYPE2  = 'X?Y     '           /|"},
        {14, "|OBJECT  = 'M31?core??      '   /|"},
        {15, "|ORIGIN  = 'K?PNO   '           /|"},
        {16, "|DATE    = '2024?03-15'         /|"},
        {20, "|BUNIT   = 'ADU?X   '           /|"}}},
      {"no defined pixel: the scan's start values and a negative BSCALE",
       -32, 2, 1, {},
       fx::pixels(-32, {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()}),
       23,
       {{18, "|BSCALE  =     -3.051850874E+29 /|"},
        {19, "|BZERO   =      0.000000000E+00 /|"},
        {21, "|DATAMIN =      1.000000000E+34 /|"},
        {22, "|DATAMAX =     -1.000000000E+34 /|"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
    fx::write_file(in, fx::image_header(c.bitpix, c.naxis1, c.naxis2, c.cards) + c.data);
    const fx::Run run = fx::run_zorcvt({in, out}, c.bitpix == 16 ? "y\n" : "");
    ASSERT_EQ(run.status, fmtio::EXIT_DONE) << run.err;
    const std::string header = fx::read_file(out).substr(0, 2880);
    ASSERT_EQ(header.size(), 2880u);
    for (const auto& [k, text] : c.expected) {
      EXPECT_EQ(barred_card(header, k), text) << "card " << k;
    }
    const std::string echo = "\n \nHeader = " + fx::echo_lines(header, c.echoed) + "\n \n";
    EXPECT_NE(run.out.find(echo), std::string::npos) << run.out;
  }
}

// What exists at the output name before the run.
enum class Before { NOTHING, FILE, DANGLING_LINK, NO_DIRECTORY };

struct Refusal {
  const char* what;
  long long naxis1, naxis2;
  Before before;
  long long size_limit;
  const char* message;  // "{out}" stands for the output name
};

TEST(MWRITE, RefusalsLeaveTheFileSystemAsItWas) {
  const Refusal cases[] = {
      {"zero NAXIS1", 0, 3, Before::NOTHING, 0, "MWRITE"},
      {"an existing file", 2, 3, Before::FILE, 0, "File {out} exists...."},
      {"a dangling link", 2, 3, Before::DANGLING_LINK, 0, "MWRITE: FITS file cannot be created"},
      {"a missing directory", 2, 3, Before::NO_DIRECTORY, 0, "MWRITE: FITS file cannot be created"},
      {"a header that cannot be written", 2, 3, Before::NOTHING, 1000,
       "MWRITE: FITS file cannot be written to"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    const std::string in = dir.file("in.fits");
    const std::string out =
        c.before == Before::NO_DIRECTORY ? dir.file("missing/out.fits") : dir.file("out.fits");
    const std::string target = dir.file("target.fits");
    fx::write_file(in, fx::image_header(-32, c.naxis1, c.naxis2) + fx::pad_records(std::string(
                                                                       24, '\0')));
    if (c.before == Before::FILE) fx::write_file(out, "keep me");
    if (c.before == Before::DANGLING_LINK) std::filesystem::create_symlink(target, out);

    const fx::Run run = fx::run_zorcvt({in, out}, "", c.size_limit);
    EXPECT_EQ(run.status, fmtio::EXIT_FATAL);
    std::string message = c.message;
    if (const auto at = message.find("{out}"); at != std::string::npos) message.replace(at, 5, out);
    EXPECT_TRUE(fx::has_line(run.err, message)) << run.err;
    EXPECT_EQ(run.out.find("Done"), std::string::npos);

    switch (c.before) {
      case Before::FILE: EXPECT_EQ(fx::read_file(out), "keep me"); break;
      case Before::DANGLING_LINK:
        EXPECT_TRUE(std::filesystem::is_symlink(out));
        EXPECT_FALSE(std::filesystem::exists(target));
        break;
      default: EXPECT_FALSE(std::filesystem::exists(out));  // a file made and not written: gone
    }
  }
}

// Negative axes never reach MWRITE end to end (the input header refuses them), so it runs in this
// process on a store filled by hand.
TEST(MWRITE, NonPositiveAxesAreRefusedBeforeAnyFileIsMade) {
  const struct {
    double naxis1, naxis2;
  } axes[] = {{2, -3}, {-1, 2}, {0.49, 7}};
  for (const auto& a : axes) {
    SCOPED_TRACE(testing::Message() << a.naxis1 << " x " << a.naxis2);
    fx::TempDir dir;
    const std::string out = dir.file("out.fits");
    HDRVAL = HeaderValues{};
    HDRVAL.set_real(SLOT::NAXIS1, a.naxis1);
    HDRVAL.set_real(SLOT::NAXIS2, a.naxis2);
    EXPECT_EXIT(MWRITE(out, 22), testing::ExitedWithCode(fmtio::EXIT_FATAL), "(^|\n)MWRITE\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
