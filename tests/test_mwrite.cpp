// The output header, end to end: every card of the written record, the console echo of it, and
// the refusals that must leave the file system as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <algorithm>
#include <string>
#include <vector>

#include "header/HDRVAL.h"
#include "output/MWRITE.h"
#include "tests/fixture.h"

namespace {

// Card k (1-based) of a header record without its trailing blanks, between bars.
std::string barred_card(const std::string& record, int k) {
  // Cards are 80 bytes, so card 16 starts at byte 1200. substr throws if the record ends before
  // that start, so callers need a record that reaches the card.
  std::string c = record.substr(static_cast<std::size_t>(k - 1) * 80, 80);
  // A card of blanks only makes find_last_not_of return npos; adding 1 wraps it to 0, the whole
  // card is erased and the result is "||".
  c.erase(c.find_last_not_of(' ') + 1);
  return fx::bars(c);
}

// OBJECT has 17 characters on purpose: the written card holds 16, so the expected text ends in
// "extende". There is no EQUINOX, DATAMIN or DATAMAX card here, so the values expected for those
// come from the conversion itself.
const std::vector<std::string> CELESTIAL = {
    fx::text_card("CTYPE1", "RA---TAN"),      fx::value_card("CRVAL1", "49.95625"),
    fx::value_card("CDELT1", "-2.7777778E-04"), fx::value_card("CRPIX1", "128.5"),
    fx::text_card("CTYPE2", "DEC--TAN"),      fx::value_card("CRVAL2", "-15.6305556"),
    fx::value_card("CDELT2", "2.7777778E-04"), fx::value_card("CRPIX2", "100.5"),
    fx::text_card("OBJECT", "NGC 1234 extended"), fx::text_card("ORIGIN", "KPNO"),
    fx::text_card("DATE", "15/03/94"),        fx::text_card("BUNIT", "ADU")};

// Expected cards stand between bars so that their blanks show; cards not listed are not checked.
struct Case {
  // Goes to SCOPED_TRACE, so a failing check inside the loop names the case it belongs to.
  const char* what;
  int bitpix;
  long long naxis1, naxis2;
  std::vector<std::string> cards;
  // The bytes placed straight after the header in the input file; they have to agree with bitpix,
  // naxis1 and naxis2.
  std::string data;
  int echoed;  // cards shown by the echo: 24 with the EQUINOX card, 23 without
  // Keyed by the 1-based card number. Trailing blanks are left out of the texts because
  // barred_card strips them before the comparison.
  std::map<int, const char*> expected;
};

TEST(MWRITE, HeaderCards) {
  const fx::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1709251199");  // 2024-02-29 23:59:59
  const Case cases[] = {
      {"celestial: EQUINOX 0 becomes 1950 and the frame ICRS, the output scaling from DATAMIN "
       "-100 and DATAMAX 1000, an OBJECT beyond 16 characters whole",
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
        {14, "|OBJECT  = 'NGC 1234 extended'|"},
        {15, "|ORIGIN  = 'KPNO    '           /|"},
        {16, "|DATE    = '15/03/94'           /|"},
        {17, "|BLANK   =               -32768 /|"},
        {18, "|BSCALE  =      1.678518020E-02 /|"},
        {19, "|BZERO   =      4.500000000E+02 /|"},
        {20, "|BUNIT   = 'ADU     '           /|"},
        {21, "|DATAMIN =     -1.000000000E+02 /|"},
        {22, "|DATAMAX =      1.000000000E+03 /|"},
        {23, "|EQUINOX =      1.950000000E+03 /|"},
        {24, "|COMMENT 1|"}, {25, "|RADESYS = 'ICRS    '|"}, {26, "|COMMENT 3|"},
        {27, "|COMMENT 4|"},
        {28, "|COMMENT B|"}, {29, "|COMMENT C|"}, {30, "|COMMENT D|"}, {31, "|COMMENT E|"},
        {32, "|COMMENT F|"}, {33, "|COMMENT G|"}, {34, "|COMMENT H|"}, {35, "|COMMENT I|"},
        {36, "|END|"}}},
      {"not celestial: the comments move up; three-digit exponents; an axis beyond 7 digits; "
       "axis 1 without CRPIX1 has it at 0, axis 2 without coordinates keeps 1",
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
        {9, "|CRPIX1  =      0.000000000E+00 /|"},
        {10, "|CTYPE2  = '        '           /|"},
        {11, "|CRVAL2  =      1.000000000E+00 /|"},
        {12, "|CDELT2  =      1.000000000E+00 /|"},
        {13, "|CRPIX2  =      1.000000000E+00 /|"},
        {14, "|OBJECT  = '                '   /|"},
        {15, "|ORIGIN  = '        '           /|"},
        {16, "|DATE    = '2024-02-29'         /|"},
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

// A run on a 2 x 1 image of BITPIX -32, pixels 1 and 2, of this header (convert_header) or of
// the first cards, these cards and END (convert_cards): the run and the output file.
struct Converted {
  // The status is not checked by the convert functions; a caller has to look at it before relying
  // on the output.
  fx::Run run;
  std::string output;
  // An output shorter than a record gives a shorter string and no exception; it is barred_card
  // that would throw on it.
  std::string header() const { return output.substr(0, 2880); }  // its first header record
};
// The pixel bytes are fixed, so the header passed in has to describe a 2 x 1 image of BITPIX -32,
// whatever other cards it holds.
Converted convert_header(const std::string& header) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits"), out = dir.file("out.fits");
  fx::write_file(in, header + fx::pixels(-32, {1, 2}));
  Converted got{fx::run_zorcvt({in, out}), ""};
  // Read here because dir, and with it the output name, goes out of scope when the function
  // returns.
  got.output = fx::read_file(out);
  return got;
}
Converted convert_cards(const std::vector<std::string>& cards) {
  return convert_header(fx::image_header(-32, 2, 1, cards));
}

// The output's DATE card, the header echo's line of it and the summary's Date, of one run.
struct Dated {
  // card and summary stand between bars already; echo is the raw line, still with its trailing
  // blanks, which the caller trims.
  std::string card, echo, summary;
};
// Runs one conversion and cuts the date out of its three places, so that a test can compare them
// with one expected text each.
Dated dated_run(const std::vector<std::string>& cards) {
  const Converted got = convert_cards(cards);
  const fx::Run& run = got.run;
  // An EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_EQ(run.status, fmtio::EXIT_DONE) << run.err;
  const std::string header = got.header();
  const std::size_t echo = run.out.find("\nHeader = ");
  // The search starts at the echo, so a DATE line printed earlier in the transcript is not taken
  // by mistake. If the echo was not found, a search from npos finds nothing either.
  const std::size_t date = run.out.find("\nDATE    = ", echo);
  const std::size_t summary = run.out.find("Date: ");
  // A missing marker gives empty texts, which fail the caller's comparisons; going on would make
  // substr throw on npos.
  if (echo == std::string::npos || date == std::string::npos || summary == std::string::npos)
    return {barred_card(header, 16), "", ""};
  // date points at the newline, hence the + 1. If "Origin:" is missing, the length becomes huge
  // and substr takes all the rest, so the summary comparison fails visibly.
  return {barred_card(header, 16), run.out.substr(date + 1, 79),
          fx::bars(run.out.substr(summary, run.out.find("Origin:", summary) - summary))};
}

// A DATE value of blanks only (no card, '' or blanks between the quotes, blank columns 12-19 of a
// card without a quote) gives the date of the conversion, which SOURCE_DATE_EPOCH states when set;
// a DATE the input holds stays. The header echo shows the card as written, the summary the input's
// own value.
TEST(MWRITE, ABlankDateIsTheDateOfTheConversion) {
  // The epochs sit on edges: 1709251200 is the first second after 2024-02-29, 0 is the start of
  // 1970, and "000086400" is one day later, written with leading zeros. In the cases with a DATE
  // of their own, epoch "0" would show up as 1970-01-01 if it were used wrongly. The ISO value is
  // cut to its first ten characters in the card.
  const struct {
    const char* what;
    std::vector<std::string> cards;
    const char* epoch;
    // Serves for two checks, the written card and the echo's line, which must show the same text.
    const char* date;     // the card, without its trailing blanks, between bars
    const char* summary;  // the summary from "Date: " up to "Origin:"
  } cases[] = {
      {"no DATE card", {}, "1709251199",
       "|DATE    = '2024-02-29'         /|", "|Date:                 |"},
      {"an empty value", {fx::card("DATE    = ''")}, "1709251200",
       "|DATE    = '2024-03-01'         /|", "|Date:                 |"},
      {"blanks between the quotes", {fx::card("DATE    = '          '")}, "0",
       "|DATE    = '1970-01-01'         /|", "|Date:                 |"},
      {"no quote, blank columns 12-19", {fx::card("DATE    =          1994")}, "000086400",
       "|DATE    = '1970-01-02'         /|", "|Date:                 |"},
      {"the last second of year 9999", {}, "253402300799",
       "|DATE    = '9999-12-31'         /|", "|Date:                 |"},
      {"a DATE of the input stays", {fx::text_card("DATE", "15/03/94")}, "0",
       "|DATE    = '15/03/94'           /|", "|Date: 15/03/94        |"},
      {"an ISO DATE of the input stays", {fx::text_card("DATE", "2024-03-15T10:00:00")}, "0",
       "|DATE    = '2024-03-15'         /|", "|Date: 2024-03-15        |"},
      {"a DATE of blanks and one character is no blank DATE", {fx::card("DATE    = '       x'")},
       "0", "|DATE    = '       x'           /|", "|Date:        x        |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set inside the loop and before the run, as each case has its own epoch.
    const fx::ScopedEnv epoch("SOURCE_DATE_EPOCH", c.epoch);
    const Dated got = dated_run(c.cards);
    EXPECT_EQ(got.card, c.date);
    // Trimmed the same way as barred_card trims, so one expected text fits both. An empty echo
    // becomes "||" and fails the comparison.
    EXPECT_EQ(fx::bars(got.echo.substr(0, got.echo.find_last_not_of(' ') + 1)), c.date);
    EXPECT_EQ(got.summary, c.summary);
  }
}

// Without SOURCE_DATE_EPOCH the date is today's in UTC: the day the run began or, across
// midnight, the day it ended.
TEST(MWRITE, WithoutSourceDateEpochABlankDateIsTodayInUtc) {
  const fx::ScopedEnv unset("SOURCE_DATE_EPOCH", nullptr);
  // Rounds the system clock down to whole days, which gives the UTC date without any time zone,
  // then lays it out as the complete expected card.
  const auto today = [] {
    const std::chrono::year_month_day d(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    // A date with a four-digit year takes 10 characters and the terminator, so 16 are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return "|DATE    = '" + std::string(text) + "'         /|";
  };
  // The day is taken on both sides of the run: one that starts at 23:59:59 may write either date,
  // and both are accepted.
  const std::string before = today();
  const Dated got = dated_run({});
  const std::string after = today();
  EXPECT_TRUE(got.card == before || got.card == after) << got.card << " on " << before;
  // The second run shows that a DATE of the input also wins when the variable is unset.
  EXPECT_EQ(dated_run({fx::text_card("DATE", "15/03/94")}).card,
            "|DATE    = '15/03/94'           /|");
}

// The coordinate cards the output carries from the input, after "COMMENT 1": cards as the input
// holds them, all 80 columns, in the filler places from the first on (card 25 with the EQUINOX
// card of celestial axes, 24 without); the fillers after them keep their texts.
std::vector<std::string> filler_places(const std::string& header, bool celestial_axes) {
  std::vector<std::string> places;
  // Card 36 is END, so the places stop at 35: 25 to 35 are 11 places with celestial axes, 24 to 35
  // are 12 without.
  for (int k = celestial_axes ? 25 : 24; k <= 35; ++k)
    places.push_back(header.substr(static_cast<std::size_t>(k - 1) * 80, 80));
  return places;
}

// The expected filler places: the carried cards, then the fillers of the places after them.
std::vector<std::string> with_fillers(const std::vector<std::string>& carried,
                                      bool celestial_axes) {
  // Starts with all twelve fillers and overwrites them from the front. With two carried cards and
  // celestial axes, cards 25 and 26 are the carried ones and card 27 is still COMMENT 4.
  std::vector<std::string> places;
  // COMMENT C stands twice: the last one is the filler of card 35 in a header without EQUINOX,
  // where the fillers move up by one.
  for (const char* f : {"COMMENT 2", "COMMENT 3", "COMMENT 4", "COMMENT B", "COMMENT C",
                        "COMMENT D", "COMMENT E", "COMMENT F", "COMMENT G", "COMMENT H",
                        "COMMENT I", "COMMENT C"})
    places.push_back(fx::card(f));
  // The EQUINOX card takes one place, so the filler at the end, the second COMMENT C, falls away.
  if (celestial_axes) places.pop_back();
  // Overwrites and does not grow the list, so carried may hold at most 11 cards for celestial axes
  // and 12 for others.
  std::copy(carried.begin(), carried.end(), places.begin());
  return places;
}

// The numbers are written without leading zeros, so pv(2, 1) gives the keyword PV2_1. The default
// value serves where only presence and order matter.
std::string pv(int axis, int m, const char* value = "0.5") {
  return fx::value_card("PV" + std::to_string(axis) + "_" + std::to_string(m), value);
}

TEST(MWRITE, CoordinateCardsTakeTheFillerPlacesInTheirOrder) {
  using Cards = std::vector<std::string>;
  const std::string radesys = fx::text_card("RADESYS", "ICRS");
  const std::string radecsys = fx::text_card("RADECSYS", "FK4");
  const std::string cd11 = fx::card("CD1_1   =  -2.7777777777778E-04 / [deg/pixel] a CD matrix");
  const std::string cd12 = fx::value_card("CD1_2", "1.2E-05");
  const std::string cd21 = fx::value_card("CD2_1", "1.3E-05");
  const std::string cd22 = fx::value_card("CD2_2", "2.7777777777778E-04");
  const std::string pc11 = fx::value_card("PC1_1", "0.866025403784");
  const std::string pc12 = fx::value_card("PC1_2", "-0.5");
  const std::string pc21 = fx::value_card("PC2_1", "0.5");
  const std::string pc22 = fx::value_card("PC2_2", "0.866025403784");
  const std::string cunit1 = fx::text_card("CUNIT1", "arcsec");
  const std::string cunit2 = fx::text_card("CUNIT2", "arcsec");
  const std::string lonpole = fx::value_card("LONPOLE", "180.0");
  const std::string latpole = fx::value_card("LATPOLE", "-15.5");
  const std::string crota2 = fx::value_card("CROTA2", "12.5");
  const Cards all_named = {latpole, cd22, cunit2, cd11, radesys, cd12, lonpole, cd21, cunit1};
  const Cards nine = {radesys, cd11, cd12, cd21, cd22, cunit1, cunit2, lonpole, latpole};
  const struct {
    const char* what;
    bool celestial_axes;
    Cards cards;    // after the first five and, for celestial axes, CTYPE1 and CTYPE2
    Cards carried;  // the cards expected in the filler places from the first on
  } cases[] = {
      {"a CD matrix, frame, units and poles, in the written order whatever the header's",
       true, all_named, nine},
      {"a PC matrix with CDELT: the PC cards present, in their order", true,
       {fx::value_card("CDELT1", "-0.001"), pc22, pc12, pc11, fx::value_card("CDELT2", "0.001")},
       {pc11, pc12, pc22}},
      {"CD cards present: no PC card, no CROTA2", true,
       {pc11, pc12, pc21, pc22, crota2, cd21}, {cd21}},
      {"a PC card present: no CROTA2", true, {crota2, pc21}, {pc21}},
      {"CROTA2 alone", true, {crota2}, {crota2}},
      {"CUNIT in arcsec on plain axes: from card 24", false, {cunit2, cunit1}, {cunit1, cunit2}},
      {"LONPOLE", true, {lonpole}, {lonpole}},
      {"RADECSYS without RADESYS", true, {radecsys}, {radecsys}},
      {"RADESYS before RADECSYS, whatever their order", true, {radecsys, radesys}, {radesys}},
      {"PV cards in the order of their places, after the named cards", true,
       {pv(2, 1), pv(1, 0), crota2, pv(2, 99), pv(1, 10)},
       {crota2, pv(2, 1), pv(1, 0), pv(2, 99), pv(1, 10)}},
      {"a keyword given twice: the later card, at its own place", true,
       {fx::value_card("CD1_1", "1.0"), pv(2, 1, "0.1"), pv(2, 2), fx::value_card("CD1_1", "2.0"),
        pv(2, 1, "0.2")},
       {fx::value_card("CD1_1", "2.0"), pv(2, 2), pv(2, 1, "0.2")}},
      {"control bytes and bytes above 0x7E show as ?", true,
       {fx::card("CUNIT1  = 'deg\x01'            / d\xe9gr\x7f" "e\r\n")},
       {fx::card("CUNIT1  = 'deg?'            / d?gr?e??")}},
      {"celestial: 9 named cards and 2 PV cards fill the 11 places", true,
       fx::with(nine, {pv(2, 1), pv(2, 2)}), fx::with(nine, {pv(2, 1), pv(2, 2)})},
      {"celestial: 9 named cards and 3 PV cards: no PV card", true,
       fx::with(nine, {pv(2, 1), pv(2, 2), pv(2, 3)}), nine},
      {"plain axes: 9 named cards and 3 PV cards fill the 12 places", false,
       fx::with(nine, {pv(1, 1), pv(1, 2), pv(1, 3)}),
       fx::with(nine, {pv(1, 1), pv(1, 2), pv(1, 3)})},
      {"plain axes: 12 PV cards fill the places, 13 are none", false,
       {pv(1, 1), pv(1, 2), pv(1, 3), pv(1, 4), pv(1, 5), pv(1, 6), pv(1, 7), pv(1, 8), pv(1, 9),
        pv(1, 10), pv(1, 11), pv(1, 12), lonpole},
       {lonpole}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Cards axes = c.celestial_axes ? Cards{fx::text_card("CTYPE1", "RA---TAN"),
                                                fx::text_card("CTYPE2", "DEC--TAN"),
                                                fx::value_card("EQUINOX", "2000.0")}
                                        : Cards{};
    const Converted converted = convert_cards(fx::with(axes, c.cards));
    const fx::Run& run = converted.run;
    ASSERT_EQ(run.status, fmtio::EXIT_DONE) << run.err;
    const std::string header = converted.header();
    const std::vector<std::string> got = filler_places(header, c.celestial_axes);
    const std::vector<std::string> want = with_fillers(c.carried, c.celestial_axes);
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(fx::bars(got[i]), fx::bars(want[i])) << "card " << i + (c.celestial_axes ? 25 : 24);
    const int echoed = c.celestial_axes ? 24 : 23;  // up to "COMMENT 1", as ever
    EXPECT_EQ(barred_card(header, echoed), "|COMMENT 1|");
    const std::string echo = "\n \nHeader = " + fx::echo_lines(header, echoed) + "\n \n";
    EXPECT_NE(run.out.find(echo), std::string::npos) << run.out;
  }
}

// Only the cards of the header up to END count, in every header record; the places of cards in
// later records come after those of earlier ones.
TEST(MWRITE, CoordinateCardsComeFromEveryHeaderRecordUpToEnd) {
  // A header record holds 36 cards. The padding up to 40 puts PV2_1 at card 41, in the second
  // record, while PV2_2 stays in the first.
  std::vector<std::string> cards = fx::first_cards(-32, 2, 1);
  cards.push_back(pv(2, 2));
  while (cards.size() < 40) cards.push_back(fx::card("HISTORY"));
  // Comes after PV2_2 although its number is lower: the expected order is that of the places in
  // the header.
  cards.push_back(pv(2, 1));
  cards.push_back(fx::card("END"));
  // Stands behind END and must be ignored; if it were read, it would take the first filler place
  // as a named card.
  cards.push_back(fx::value_card("CD1_1", "1.0"));
  const Converted got = convert_header(fx::header(cards));
  ASSERT_EQ(got.run.status, fmtio::EXIT_DONE);
  EXPECT_EQ(filler_places(got.header(), false), with_fillers({pv(2, 2), pv(2, 1)}, false));
}

// Cards that only look like carried ones change nothing: the output and the transcript from
// "Header = " on are byte for byte those of the input without them.
TEST(MWRITE, CardsThatOnlyLookLikeCoordinateCardsChangeNothing) {
  const auto convert = [](const std::vector<std::string>& extra) {
    // CELESTIAL brings its own DATE, so two runs on either side of midnight still write the same
    // card.
    const Converted got = convert_cards(fx::with(CELESTIAL, extra));
    EXPECT_EQ(got.run.status, fmtio::EXIT_DONE) << got.run.err;
    // If the transcript has no "Header = ", find gives npos and substr throws, which fails the
    // test.
    return std::make_pair(got.run.out.substr(got.run.out.find("\nHeader = ")), got.output);
  };
  const auto without = convert({});
  // Each card misses in one respect: a suffix or leading zero in the name, an axis other than 1 or
  // 2, a number above 99, small letters, a leading blank, or an equals sign that is not in column
  // 9 with a blank after it. In "CUNIT1 = 'deg'" it is in column 8, for example.
  const auto lookalikes = convert(
      {fx::value_card("CD1_1A", "1.0"), fx::value_card("PV2_01", "1.0"),
       fx::value_card("PV3_1", "1.0"), fx::value_card("PV0_1", "1.0"),
       fx::value_card("PV2_100", "1.0"), fx::value_card("PV2_X", "1.0"),
       fx::value_card("pc1_1", "1.0"), fx::card("CD1_1    =  1.0"), fx::card("CD1_1   =1.0"),
       fx::card("CD1_1 X = 1.0"), fx::card(" CD1_1  = 1.0"), fx::card("CUNIT1 = 'deg'"),
       fx::card("HISTORY CD1_1 = 1.0"), fx::card("COMMENT LONPOLE = 180"),
       fx::value_card("CROTA1", "5.0"), fx::value_card("CDELT3", "5.0"),
       fx::value_card("LONGPOLE", "180.0")});
  EXPECT_EQ(without.first, lookalikes.first);
  EXPECT_EQ(without.second, lookalikes.second);
}

// The card of a keyword in a written header, without its trailing blanks, between bars; "" when
// no card of the first 35 has it.
std::string card_of(const std::string& header, std::string_view key) {
  for (int k = 1; k <= 35; ++k)
    if (header.compare(static_cast<std::size_t>(k - 1) * 80, key.size(), key) == 0)
      return barred_card(header, k);
  return "";
}

// The frame of equatorial axes (CTYPE1 and CTYPE2 begin with RA-- and DEC-, in either order):
// without EQUINOX, RADESYS and RADECSYS cards, whatever their values, the first filler place holds
// RADESYS = 'ICRS' and the carried cards follow it; a FK5 frame (RADESYS, else RADECSYS) without an
// EQUINOX card has the equinox 2000, in the card and the summary. Every other header as before.
TEST(MWRITE, TheFrameOfEquatorialAxesIsTheOneReadersTake) {
  using Cards = std::vector<std::string>;
  const std::string icrs = "|RADESYS = 'ICRS    '|";
  const Cards radec = {fx::text_card("CTYPE1", "RA---TAN"), fx::text_card("CTYPE2", "DEC--TAN")};
  const Cards eight = {fx::value_card("CD1_1", "-1.0E-4"), fx::value_card("CD1_2", "1.0E-6"),
                       fx::value_card("CD2_1", "1.0E-6"),  fx::value_card("CD2_2", "1.0E-4"),
                       fx::text_card("CUNIT1", "deg"),     fx::text_card("CUNIT2", "deg"),
                       fx::value_card("LONPOLE", "180.0"), fx::value_card("LATPOLE", "0.0")};
  const struct {
    const char* what;
    Cards cards;
    const char* place25;  // the first filler place
    const char* equinox;  // the EQUINOX card
    const char* summary;  // the summary's equinox line
  } cases[] = {
      {"RA/DEC with neither card: ICRS, EQUINOX still 1950", radec, "|RADESYS = 'ICRS    '|",
       "|EQUINOX =      1.950000000E+03 /|", "Equinox:     1950.00"},
      {"DEC/RA, in the other order", {fx::text_card("CTYPE1", "DEC--SIN"),
       fx::text_card("CTYPE2", "RA---SIN")}, "|RADESYS = 'ICRS    '|",
       "|EQUINOX =      1.950000000E+03 /|", "Equinox:     1950.00"},
      {"HA/DEC is not equatorial", {fx::text_card("CTYPE1", "HA---TAN"),
       fx::text_card("CTYPE2", "DEC--TAN")}, "|COMMENT 2|",
       "|EQUINOX =      1.950000000E+03 /|", "Equinox:     1950.00"},
      {"RA with a linear second axis is not equatorial", {fx::text_card("CTYPE1", "RA---TAN"),
       fx::text_card("CTYPE2", "LINEAR")}, "|COMMENT 2|",
       "|EQUINOX =      1.950000000E+03 /|", "Equinox:     1950.00"},
      {"an EQUINOX card that does not convert is present", fx::with(radec,
       {fx::text_card("EQUINOX", "J2000")}), "|COMMENT 2|",
       "|EQUINOX =      1.950000000E+03 /|", "Equinox:     1950.00"},
      {"RADECSYS names the frame", fx::with(radec, {fx::text_card("RADECSYS", "FK4")}),
       "|RADECSYS= 'FK4     '|", "|EQUINOX =      1.950000000E+03 /|", "Equinox:     1950.00"},
      {"FK5 without EQUINOX: 2000", fx::with(radec, {fx::text_card("RADESYS", "FK5")}),
       "|RADESYS = 'FK5     '|", "|EQUINOX =      2.000000000E+03 /|", "Equinox:     2000.00"},
      {"FK5 through RADECSYS", fx::with(radec, {fx::text_card("RADECSYS", "FK5")}),
       "|RADECSYS= 'FK5     '|", "|EQUINOX =      2.000000000E+03 /|", "Equinox:     2000.00"},
      {"FK5 with its EQUINOX keeps it", fx::with(radec, {fx::text_card("RADESYS", "FK5"),
       fx::value_card("EQUINOX", "1975.0")}), "|RADESYS = 'FK5     '|",
       "|EQUINOX =      1.975000000E+03 /|", "Equinox:     1975.00"},
      {"RADESYS ICRS wins over RADECSYS FK5", fx::with(radec, {fx::text_card("RADECSYS", "FK5"),
       fx::text_card("RADESYS", "ICRS")}), "|RADESYS = 'ICRS    '|",
       "|EQUINOX =      1.950000000E+03 /|", "Equinox:     1950.00"},
      {"FK5 on HA/DEC axes: the default is 2000 there too", {fx::text_card("CTYPE1", "HA---TAN"),
       fx::text_card("CTYPE2", "DEC--TAN"), fx::text_card("RADESYS", "FK5")},
       "|RADESYS = 'FK5     '|", "|EQUINOX =      2.000000000E+03 /|", "Equinox:     2000.00"},
      {"the made card counts against the room: 8 named cards and 2 PV cards fit",
       fx::with(fx::with(radec, eight), {pv(2, 1), pv(2, 2)}), "|RADESYS = 'ICRS    '|",
       "|EQUINOX =      1.950000000E+03 /|", "Equinox:     1950.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted got = convert_cards(c.cards);
    ASSERT_EQ(got.run.status, fmtio::EXIT_DONE) << got.run.err;
    const std::string header = got.header();
    EXPECT_EQ(barred_card(header, 25), c.place25);
    EXPECT_EQ(barred_card(header, 23), c.equinox);
    EXPECT_NE(got.run.out.find(c.summary), std::string::npos) << got.run.out;
    EXPECT_EQ(barred_card(header, 24), "|COMMENT 1|");  // the echo ends where it always did
  }
  // With the made card, 8 named cards and 3 PV cards leave no room for the PV cards.
  const Converted three = convert_cards(fx::with(fx::with(radec, eight), {pv(2, 1), pv(2, 2),
                                                                         pv(2, 3)}));
  EXPECT_EQ(filler_places(three.header(), true),
            with_fillers(fx::with({fx::card("RADESYS = 'ICRS    '")}, eight), true));
  EXPECT_EQ(card_of(three.header(), "PV2_1"), "");
  EXPECT_EQ(icrs, card_of(three.header(), "RADESYS"));
}

// FITS takes an absent CRVALn or CRPIXn as 0: an axis with any of CTYPEn, CRVALn, CRPIXn, CDELTn,
// CUNITn, CDn_1, CDn_2, PCn_1, PCn_2 has 0 for those it lacks, in the cards and the summary; an
// axis with none of them keeps 1, as does a card that is present but does not convert.
TEST(MWRITE, AnAxisWithCoordinatesHasAnAbsentReferenceAtZero) {
  const char* one = "1.000000000E+00";
  const char* zero = "0.000000000E+00";
  const struct {
    const char* what;
    std::vector<std::string> cards;
    const char *crval1, *crpix1, *crval2, *crpix2;
  } cases[] = {
      {"no coordinate card", {fx::value_card("CROTA2", "5.0"), fx::value_card("LONPOLE", "180")},
       one, one, one, one},
      {"CTYPE1 alone", {fx::text_card("CTYPE1", "WAVE")}, zero, zero, one, one},
      {"CDELT2 alone", {fx::value_card("CDELT2", "0.5")}, one, one, zero, zero},
      {"CUNIT1 alone", {fx::text_card("CUNIT1", "Angstrom")}, zero, zero, one, one},
      {"CD1_2: a card of row 1", {fx::value_card("CD1_2", "0.1")}, zero, zero, one, one},
      {"CD2_1: a card of row 2", {fx::value_card("CD2_1", "0.1")}, one, one, zero, zero},
      {"PC2_2", {fx::value_card("PC2_2", "1.0")}, one, one, zero, zero},
      {"PC1_1", {fx::value_card("PC1_1", "1.0")}, zero, zero, one, one},
      {"CRVAL1 and CD1_1, no CRPIX1: the spectra template", {fx::value_card("CRVAL1", "3.5"),
       fx::value_card("CD1_1", "1.0E-4")}, "3.500000000E+00", zero, one, one},
      {"CRPIX2 alone", {fx::value_card("CRPIX2", "3.0")}, one, one, zero, "3.000000000E+00"},
      {"a CRVAL1 that does not convert is present", {fx::text_card("CRVAL1", "none")}, one,
       zero, one, one},
      {"cards of other axes and lookalikes", {fx::text_card("CUNIT3", "s"),
       fx::value_card("CD1_1A", "1.0"), fx::value_card("PC3_1", "1.0"),
       fx::card("CTYPE1 = 'RA---TAN'")}, one, one, one, one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted got = convert_cards(c.cards);
    ASSERT_EQ(got.run.status, fmtio::EXIT_DONE) << got.run.err;
    const std::string header = got.header();
    const auto field = [&](int k) {  // columns 16-30
      return header.substr(static_cast<std::size_t>(k - 1) * 80 + 15, 15);
    };
    EXPECT_EQ(field(7), c.crval1);
    EXPECT_EQ(field(9), c.crpix1);
    EXPECT_EQ(field(11), c.crval2);
    EXPECT_EQ(field(13), c.crpix2);
  }
  // The summary shows the stored values.
  const Converted got = convert_cards({fx::text_card("CTYPE1", "WAVE")});
  EXPECT_TRUE(fx::has_line(got.run.out, " X:            2   WAVE         0.000000        1.00000"
                                        "       0.000000    "))
      << got.run.out;
}

// BUNIT, OBJECT and ORIGIN values longer than their slots (8, 16, 8) are written whole: the quoted
// value up to its closing quote, a doubled quote kept and never split, trailing blanks dropped,
// each byte outside printable ASCII shown as "?", cut to 68 characters; the card has no comment.
// A value that fits its slot is written as before; the echo shows the card, the summary the slot.
TEST(MWRITE, TextsLongerThanTheirSlotsAreWrittenWhole) {
  const std::string sixty_eight(68, 'x');
  const struct {
    const char* what;
    std::vector<std::string> cards;
    int k;  // the card
    std::string want;
  } cases[] = {
      {"BUNIT of 20 characters", {fx::text_card("BUNIT", "1.0E-17 erg/cm/s/Ang")}, 20,
       "|BUNIT   = '1.0E-17 erg/cm/s/Ang'|"},
      {"BUNIT of 9", {fx::text_card("BUNIT", "ELECTRONS")}, 20, "|BUNIT   = 'ELECTRONS'|"},
      {"BUNIT of 8 fits", {fx::text_card("BUNIT", "COUNTS/S")}, 20,
       "|BUNIT   = 'COUNTS/S'           /|"},
      {"8 characters and trailing blanks fit", {fx::card("BUNIT   = 'ELECTRON      '")}, 20,
       "|BUNIT   = 'ELECTRON'           /|"},
      {"a card without the quote gives its columns as before", {fx::card("BUNIT   = ELECTRONS")},
       20, "|BUNIT   = 'LECTRONS'           /|"},
      {"the later card wins", {fx::text_card("BUNIT", "ELECTRONS"), fx::text_card("BUNIT", "DN")},
       20, "|BUNIT   = 'DN      '           /|"},
      {"OBJECT of 16 fits", {fx::text_card("OBJECT", "NGC 1234 extende")}, 14,
       "|OBJECT  = 'NGC 1234 extende'   /|"},
      {"OBJECT of 17", {fx::text_card("OBJECT", "NGC 1234 extended")}, 14,
       "|OBJECT  = 'NGC 1234 extended'|"},
      {"ORIGIN with a doubled quote", {fx::card("ORIGIN  = 'O''Neil Obs.' / who")}, 15,
       "|ORIGIN  = 'O''Neil Obs.'|"},
      {"68 characters, the closing quote in column 80", {fx::card("ORIGIN  = '" + sixty_eight +
       "'")}, 15, "|ORIGIN  = '" + sixty_eight + "'|"},
      {"69 characters without a closing quote: cut to 68", {fx::card("ORIGIN  = '" + sixty_eight +
       "y")}, 15, "|ORIGIN  = '" + sixty_eight + "'|"},
      {"a doubled quote across the cut falls before it", {fx::card("ORIGIN  = '" +
       std::string(67, 'x') + "''")}, 15, "|ORIGIN  = '" + std::string(67, 'x') + "'|"},
      {"control bytes show as ?", {fx::text_card("OBJECT", "M31\tcore\x7f region \xe9")}, 14,
       "|OBJECT  = 'M31?core? region ?'|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted got = convert_cards(c.cards);
    ASSERT_EQ(got.run.status, fmtio::EXIT_DONE) << got.run.err;
    const std::string header = got.header();
    EXPECT_EQ(barred_card(header, c.k), c.want);
    const std::string echo = "\n \nHeader = " + fx::echo_lines(header, 23) + "\n \n";
    EXPECT_NE(got.run.out.find(echo), std::string::npos) << got.run.out;
  }
  // The summary keeps the slots' 16 and 8 characters.
  const Converted got = convert_cards({fx::text_card("OBJECT", "NGC 1234 extended"),
                                       fx::text_card("ORIGIN", "NOAO-IRAF FITS"),
                                       fx::text_card("BUNIT", "1.0E-17 erg/cm/s/Ang")});
  EXPECT_NE(got.run.out.find("Object: NGC 1234 extende        Date: "), std::string::npos)
      << got.run.out;
  EXPECT_NE(got.run.out.find("Origin: NOAO-IRA\n"), std::string::npos) << got.run.out;
  EXPECT_NE(got.run.out.find("Units of data values: 1.0E-17 \n"), std::string::npos)
      << got.run.out;
}

// What exists at the output name before the run.
enum class Before { NOTHING, FILE, DANGLING_LINK, NO_DIRECTORY };

struct Refusal {
  const char* what;
  long long naxis1, naxis2;
  Before before;
  // Handed on to the run; 0 in the cases that need no limit. A limit of 1000 bytes is below the
  // 2880 of the header record, so the file can be created but its header cannot be completed.
  long long size_limit;
  const char* message;  // "{out}" stands for the output name
};

// Each case prepares the output name, expects the fatal status and the message on the error
// output, and then looks at what is left on disk.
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
    // 24 bytes are the 2 x 3 pixels of 4 bytes each, so that apart from the zero NAXIS1 the input
    // is complete and the refusal comes from the output side.
    fx::write_file(in, fx::image_header(-32, c.naxis1, c.naxis2) + fx::pad_records(std::string(
                                                                       24, '\0')));
    if (c.before == Before::FILE) fx::write_file(out, "keep me");
    // The target is not created, so the link leads nowhere; exists() follows links and would
    // report such a name as absent.
    if (c.before == Before::DANGLING_LINK) std::filesystem::create_symlink(target, out);

    const fx::Run run = fx::run_zorcvt({in, out}, "", c.size_limit);
    EXPECT_EQ(run.status, fmtio::EXIT_FATAL);
    std::string message = c.message;
    // 5 is the length of "{out}". Messages without it stay as they are.
    if (const auto at = message.find("{out}"); at != std::string::npos) message.replace(at, 5, out);
    EXPECT_TRUE(fx::has_line(run.err, message)) << run.err;
    EXPECT_EQ(run.out.find("Done"), std::string::npos);

    switch (c.before) {
      case Before::FILE: EXPECT_EQ(fx::read_file(out), "keep me"); break;
      case Before::DANGLING_LINK:
        // Both checks are needed: the link itself must remain, and nothing may have been created
        // through it at the target.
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
  // The axes are stored as reals. 0.49 is above zero but comes to no whole pixel, so it has to be
  // refused like the negative ones.
  const struct {
    double naxis1, naxis2;
  } axes[] = {{2, -3}, {-1, 2}, {0.49, 7}};
  for (const auto& a : axes) {
    SCOPED_TRACE(testing::Message() << a.naxis1 << " x " << a.naxis2);
    fx::TempDir dir;
    const std::string out = dir.file("out.fits");
    // The store outlives a test, so it is reset before each case; otherwise values of an earlier
    // case could take part. The axes of the last case remain in it afterwards.
    HDRVAL = HeaderValues{};
    HDRVAL.set_real(SLOT::NAXIS1, a.naxis1);
    HDRVAL.set_real(SLOT::NAXIS2, a.naxis2);
    // MWRITE ends the process on a refusal, so gtest runs the call in a child process and checks
    // its exit code and error output. The pattern asks for MWRITE alone on a line, which a longer
    // message starting with that word does not match.
    EXPECT_EXIT(MWRITE(out, 22), testing::ExitedWithCode(fmtio::EXIT_FATAL), "(^|\n)MWRITE\n");
    // The child works on the same file system, so a file it had made would be seen here.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
