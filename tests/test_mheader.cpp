// The console summary of the input header, end to end: the lines between the two rules, exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixture.h"

namespace {

// The visible console lines from the first rule of dashes to the second, both included.
std::vector<std::string> summary(const std::string& out) {
  // The comparison is with the whole line, so a row of 72 dashes with anything before or after it,
  // even a blank, is not taken for a rule.
  const std::string rule(72, '-');
  std::vector<std::string> lines;
  std::size_t start = 0;
  bool inside = false;
  // The bound is inclusive so that the text after the last newline is looked at too. With output
  // "a\n" the second pass starts at 2, the size, where substr still gives an empty line instead of
  // throwing.
  while (start <= out.size()) {
    std::size_t end = out.find('\n', start);
    // A last line without a newline runs to the end of the output; start then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    // The order of these three tests matters. The first rule is stored while inside is still
    // false, so it does not end the loop, and only then is inside set. Were inside set before the
    // break test, the first rule would also count as the second and the summary would be one line
    // long.
    if (line == rule || inside) lines.push_back(line);
    if (line == rule && inside) break;
    if (line == rule) inside = true;
    start = end + 1;
  }
  // Without any rule the result is empty; without a second one it runs to the end of the output.
  // The line count in the test catches either, unless that count happens to agree.
  return lines;
}

// Expected lines stand between bars so that their blanks show.
struct Case {
  const char* what;
  int bitpix;
  long long naxis1, naxis2;
  // Added to the cards that the fixture writes for BITPIX and the axes.
  std::vector<std::string> cards;
  std::vector<const char*> lines;
};

TEST(MHEADER, SummaryLines) {
  // Numbers in fixed form show six significant digits and those in exponent form seven: 83.63308
  // gives 83.6331, while -0.001 gives -1.000000E-03. The neighbours 999999 and 999999.5 lie on
  // either side of the change of form. An axis without CDELT shows a delta of 1. OBJECT is cut to
  // 16 characters, so the last letter of "extended" is lost.
  const Case cases[] = {
      {"celestial axes: the equinox line, and 0 shows as 1950",
       -32,
       4,
       3,
       {fx::text_card("CTYPE1", "RA---SIN"), fx::value_card("CRVAL1", "83.63308"),
        fx::value_card("CDELT1", "-2.7777778E-04"), fx::value_card("CRPIX1", "128.5"),
        fx::text_card("CTYPE2", "DEC--SIN"), fx::value_card("CRVAL2", "22.0145"),
        fx::value_card("CDELT2", "2.7777778E-04"), fx::value_card("CRPIX2", "-0.001"),
        fx::text_card("OBJECT", "NGC 1234 extended"), fx::text_card("DATE", "15/03/94"),
        fx::text_card("ORIGIN", "KPNO-4M"), fx::text_card("BUNIT", "JY/BEAM")},
       {
           "|------------------------------------------------------------------------|",
           "|Object: NGC 1234 extende        Date: 15/03/94        Origin: KPNO-4M |",
           "||",
           "|Axis  Num pixels   Units      Ref. value          Delta     Ref. pixel|",
           "| X:            4   RA---SIN      83.6331      -2.777778E-04    128.500    |",
           "| Y:            3   DEC--SIN      22.0145       2.777778E-04  -1.000000E-03|",
           "||",
           "|Equinox:     1950.00    |",
           "||",
           "|Undefined value:    1.175494E-38          Units of data values: JY/BEAM |",
           "|Bits per pixel:   -32|",
           "|------------------------------------------------------------------------|",
       }},
      {"celestial through CTYPE2 alone keeps its equinox; an axis with only its CTYPE has its "
       "reference at 0; three-digit exponent of -64 BLANK",
       -64,
       2,
       2,
       {fx::text_card("CTYPE1", "LINEAR"), fx::value_card("CRVAL1", "999999.5"),
        fx::value_card("CDELT1", "0.05"), fx::value_card("CRPIX1", "999999"),
        fx::text_card("CTYPE2", "HA---CAR"), fx::value_card("EQUINOX", "2000.0")},
       {
           "|------------------------------------------------------------------------|",
           "|Object:                         Date:                 Origin:         |",
           "||",
           "|Axis  Num pixels   Units      Ref. value          Delta     Ref. pixel|",
           "| X:            2   LINEAR       9.999995E+05   5.000000E-02    999999.    |",
           "| Y:            2   HA---CAR     0.000000        1.00000       0.000000    |",
           "||",
           "|Equinox:     2000.00    |",
           "||",
           "|Undefined value:    2.225074-308          Units of data values:         |",
           "|Bits per pixel:   -64|",
           "|------------------------------------------------------------------------|",
       }},
      {"galactic axes: no equinox line; the BLANK card of 16-bit data; an ISO date",
       16,
       5,
       2,
       {fx::value_card("BSCALE", "1.0"), fx::int_card("BLANK", -999),
        fx::text_card("CTYPE1", "GLON-CAR"), fx::text_card("CTYPE2", "GLAT-CAR"),
        fx::text_card("OBJECT", "M1"), fx::text_card("ORIGIN", "ESO"),
        fx::text_card("BUNIT", "COUNTS"), fx::text_card("DATE", "2024-03-15")},
       {
           "|------------------------------------------------------------------------|",
           "|Object: M1                      Date: 2024-03-15        Origin: ESO     |",
           "||",
           "|Axis  Num pixels   Units      Ref. value          Delta     Ref. pixel|",
           "| X:            5   GLON-CAR     0.000000        1.00000       0.000000    |",
           "| Y:            2   GLAT-CAR     0.000000        1.00000       0.000000    |",
           "||",
           "|Undefined value:    -999.000              Units of data values: COUNTS  |",
           "|Bits per pixel:    16|",
           "|------------------------------------------------------------------------|",
       }},
      {"lower-case ra-- is not celestial; six digits overflow I5",
       8,
       123456,
       1,
       {fx::value_card("BSCALE", "1.0"), fx::text_card("CTYPE1", "ra---tan"),
        fx::text_card("CTYPE2", "dec--tan")},
       {
           "|------------------------------------------------------------------------|",
           "|Object:                         Date:                 Origin:         |",
           "||",
           "|Axis  Num pixels   Units      Ref. value          Delta     Ref. pixel|",
           "| X:        *****   ra---tan     0.000000        1.00000       0.000000    |",
           "| Y:            1   dec--tan     0.000000        1.00000       0.000000    |",
           "||",
           "|Undefined value:    -1.00000              Units of data values:         |",
           "|Bits per pixel:     8|",
           "|------------------------------------------------------------------------|",
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so no case finds the out.fits of the one before.
    fx::TempDir dir;
    // One zero per pixel, 5 * 2 = 10 in the 16-bit case; the expected lines come from the header
    // alone.
    const std::vector<double> zeros(static_cast<std::size_t>(c.naxis1 * c.naxis2));
    fx::write_file(dir.file("in.fits"), fx::image_header(c.bitpix, c.naxis1, c.naxis2, c.cards) +
                                            fx::pixels(c.bitpix, zeros));
    // Only 16-bit data get the answer "y"; the other runs are given empty text.
    const fx::Run run = fx::run_zorcvt({dir.file("in.fits"), dir.file("out.fits")},
                                       c.bitpix == 16 ? "y\n" : "");
    // Not fatal, so the summary of a failed run is still compared.
    EXPECT_EQ(run.status, fmtio::EXIT_DONE) << run.err;
    const std::vector<std::string> got = summary(run.out);
    // Fatal, because the loop below uses the index of got for c.lines as well; a mismatch ends the
    // whole test, later cases included.
    ASSERT_EQ(got.size(), c.lines.size()) << run.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Bars are put round the actual line too, so a missing or extra blank at its end is a
      // difference.
      EXPECT_EQ(fx::bars(got[i]), c.lines[i]) << "line " << i + 1;
    }
  }
}

}  // namespace
