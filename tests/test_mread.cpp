// The input stage: the console lines and refusals of whole runs of the program, and the values that
// MREAD leaves in HDRVAL, read by running the stage in this process on headers it accepts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fmtio/stop.h"
#include "header/HDRVAL.h"
#include "header/MREAD.h"
#include "tests/fixture.h"

namespace {

using Cards = std::vector<std::string>;
using fx::first_cards;
using fx::fits;
using fx::read_here;
using fx::with;

constexpr std::string_view PROMPT =
    "\nImage is already 16 bit.Do you want to continue (Y or N; Default: N)? ";

std::string bscale(std::string_view value) { return fx::value_card("BSCALE", value); }
std::string bzero(std::string_view value) { return fx::value_card("BZERO", value); }

struct Result {
  fx::Run run;
  bool output_exists;
};
// Runs the program on these input bytes with this standard input.
Result convert(const std::string& input, std::string_view answer = "") {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits");
  const std::string out = dir.file("out.fits");
  fx::write_file(in, input);
  Result r{fx::run_zorcvt({in, out}, answer), false};
  r.output_exists = std::filesystem::exists(out);
  return r;
}

// A console line: the line end that the blank carriage control sends, then the visible text.
std::string line(std::string_view visible) {
  std::string s = "\n";
  s.append(visible);
  return s;
}

// What MREAD writes: the console output up to the end of the "Data max and min" line.
std::string through_data_line(const std::string& out) {
  const std::size_t at = out.find("\nData max and min = ");
  return at == std::string::npos ? out : out.substr(0, at + 1 + 49);
}

// The echo of record 1: columns 1-79 of each card, a line each, then a blank line.
std::string echo(const std::string& input) {
  return fx::echo_lines(input, 36) + line(" ");
}

// The stop's message on standard error: the refusal of a card, columns 1-30.
std::string refusal(std::string_view card) {
  std::string message = "MREAD: ----> ";
  message.append(card.substr(0, 30));
  return fx::bars(line(message) + "\n");
}

// "KEYWORD = " and the text from this column on.
std::string card_at(std::string_view keyword, std::size_t column, std::string_view text) {
  std::string c(keyword);
  c.resize(8, ' ');
  c.append("= ").resize(column - 1, ' ');
  return fx::card(c.append(text));
}

std::string padded(std::string_view text, std::size_t length) {
  std::string s(text);
  s.resize(length, ' ');
  return s;
}

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

}  // namespace

TEST(MreadConsole, EveryLineUpToTheDataRangeComesInItsOrder) {
  const std::string data = fx::pixels(16, {-32768, -5, 7});
  const std::string input = fits(with(first_cards(16, 3, 1), {bscale("2.0"), bzero("10.0")}), data);
  const Result r = convert(input, "y\n");
  EXPECT_EQ(fx::bars(through_data_line(r.run.out)),
            "|\nReading the     1 header record from FITS file" + echo(input) +
                std::string(PROMPT) +
                "\nLast header record found"
                "\nChecking input FITS header parameters"
                "\n "
                "\n   2 records in FITS file"
                "\nData max and min =     24.0000       0.000000    |");
}

TEST(MreadConsole, FailuresToReadTheFileHaveTheirOwnTexts) {
  const std::string good = fits(with(first_cards(32, 720, 2), {bscale("1.0")}));
  struct Case {
    const char* what;
    std::string input;
    const char* err;
    const char* last_line;  // the last console line before the stop
  } cases[] = {
      {"shorter than one record", std::string(2879, ' '), "Cannot read from FITS file",
       "Reading the     1 header record from FITS file"},
      {"no END card", fx::header(first_cards(-32, 1, 1)), "Cannot read from FITS file",
       "Reading the     2 header record from FITS file"},
      {"END followed by non-blanks", fx::header(with(first_cards(-32, 1, 1), {"END     X"})),
       "Cannot read from FITS file", "Reading the     2 header record from FITS file"},
      {"one of two data records", good + std::string(2880, '\0'), "MREAD: Cannot read FITS file",
       "   3 records in FITS file"},
  };
  for (const Case& c : cases) {
    const Result r = convert(c.input);
    EXPECT_EQ(r.run.status, fmtio::EXIT_FATAL) << c.what;
    EXPECT_EQ(fx::bars(fx::without_hint(r.run.err)), fx::bars(line(c.err) + "\n")) << c.what;
    EXPECT_TRUE(r.run.out.ends_with(line(c.last_line) + "\n")) << c.what;
    EXPECT_FALSE(r.output_exists) << c.what;
  }

  fx::TempDir dir;
  for (const std::string& name : {dir.file("missing.fits"), dir.path.string()}) {
    const fx::Run run = fx::run_zorcvt({name, dir.file("out.fits")});
    EXPECT_EQ(run.status, fmtio::EXIT_FATAL) << name;
    EXPECT_EQ(fx::without_hint(run.err), "\nMREAD: FITS file cannot be opened\n") << name;
    EXPECT_EQ(run.out, "") << name;
  }
}

// Cards 1 to 5 of record 1, checked in order after the echo; a refusal names its card.
TEST(MreadChecks, TheFirstFiveCardsAreCheckedInOrder) {
  const std::string simple = fx::value_card("SIMPLE", "T");
  const std::string naxis2 = fx::int_card("NAXIS2", 1);
  struct Case {
    Cards cards;
    int refused;  // card number, 0 when the header is accepted
  } cases[] = {
      {{fx::value_card("SIMPLE", "F"), fx::int_card("BITPIX", 8)}, 1},
      {{fx::value_card("SIMPLE", "T "), fx::int_card("BITPIX", 8)}, 1},
      {{fx::card("SIMPLE =                     T"), fx::int_card("BITPIX", 8)}, 1},
      {{simple, fx::int_card("BITPIX", -16)}, 2},
      {{simple, fx::int_card("BITPIX", 0)}, 2},
      {{simple, fx::value_card("BITPIX", "'-32'")}, 2},  // no conversion: refused
      {{simple, fx::value_card("BITPIX", "1.6E1")}, 2},
      {{simple, fx::card("BITPIX =                    -32")}, 2},
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS1", 1)}, 3},
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 1)}, 3},
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 10)}, 3},
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 2), naxis2}, 4},
      {{simple, fx::int_card("BITPIX", -32), fx::value_card("NAXIS", "2.0")}, 3},
      // Not carried over from the card before: NAXIS's 2 once became the length.
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 2),
        fx::int_card("NAXIS1", 4294967296), naxis2},
       4},
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 2),
        fx::value_card("NAXIS1", "10.5"), naxis2},
       4},
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 2), fx::int_card("NAXIS1", 1),
        fx::value_card("NAXIS2", "'X'")},
       5},
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 2), fx::int_card("NAXIS1", 1),
        fx::card("NAXIS2  =")},
       0},  // a blank field is zero, refused by the output stage
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 2), fx::int_card("NAXIS1", -5),
        naxis2},
       0},  // a length below 1 is the output stage's refusal
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 2), fx::int_card("NAXIS1", 1),
        bscale("1.0")},
       5},
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 2), fx::int_card("NAXIS1", 1),
        fx::int_card("NAXIS2", -1)},
       0},
      {{simple, fx::int_card("BITPIX", -32), fx::int_card("NAXIS", 9), fx::int_card("NAXIS1", 1),
        naxis2},
       0},
      {{simple, fx::int_card("BITPIX", -64), fx::card("NAXIS   =                   +2"),
        fx::int_card("NAXIS1", 0), naxis2},
       0},
  };
  for (const Case& c : cases) {
    const std::string input = fits(with(c.cards, {bscale("1.0")}), std::string(8, '\0'));
    const Result r = convert(input);
    const std::string what = c.cards[static_cast<std::size_t>(std::max(c.refused, 1)) - 1];
    if (c.refused == 0) {
      EXPECT_NE(through_data_line(r.run.out).find("\nData max and min = "), std::string::npos)
          << what;
      continue;
    }
    EXPECT_EQ(r.run.status, fmtio::EXIT_FATAL) << what;
    EXPECT_EQ(fx::bars(fx::without_hint(r.run.err)), refusal(c.cards[c.refused - 1])) << what;
    EXPECT_EQ(r.run.out, "\nReading the     1 header record from FITS file" + echo(input) + "\n")
        << what;
    EXPECT_FALSE(r.output_exists) << what;
  }
}

// The question comes right after the BITPIX check, before the NAXIS checks: a refused answer stops
// a header whose NAXIS card would be refused without a word.
TEST(MreadChecks, TheSixteenBitQuestionGoesOnOnlyWithY) {
  const std::string good = fits(with(first_cards(16, 1, 1), {bscale("1.0")}), std::string(2, '\0'));
  const std::string bad_naxis =
      fits({fx::value_card("SIMPLE", "T"), fx::int_card("BITPIX", 16), fx::int_card("NAXIS", 1)});
  struct Case {
    const std::string& input;
    const char* answer;
    int status;
    std::string err;
    bool goes_on;
  } cases[] = {
      {good, "y\n", fmtio::EXIT_DONE, "", true},
      {good, "Y", fmtio::EXIT_DONE, "", true},
      {good, "yes\n", fmtio::EXIT_DONE, "", true},
      {good, "\n", fmtio::EXIT_DONE, "", false},
      {good, "N\n", fmtio::EXIT_DONE, "", false},
      {good, "no\n", fmtio::EXIT_DONE, "", false},
      {good, " y\n", fmtio::EXIT_DONE, "", false},
      {bad_naxis, "n\n", fmtio::EXIT_DONE, "", false},
      {bad_naxis, "y\n", fmtio::EXIT_FATAL, refusal(fx::int_card("NAXIS", 1)), false},
  };
  for (const Case& c : cases) {
    const Result r = convert(c.input, c.answer);
    const std::string what = "answer " + fx::bars(c.answer);
    EXPECT_EQ(r.run.status, c.status) << what;
    const std::string err = fx::without_hint(r.run.err);
    EXPECT_EQ(c.err.empty() ? err : fx::bars(err), c.err) << what;
    const std::string asked = "\nReading the     1 header record from FITS file" + echo(c.input) +
                              std::string(PROMPT);
    if (c.goes_on) {
      EXPECT_TRUE(r.run.out.starts_with(asked + "\nLast header record found\n")) << what;
    } else {
      EXPECT_EQ(r.run.out, asked + "\n") << what;
      EXPECT_FALSE(r.output_exists) << what;
    }
  }
  const Result closed = convert(good, "");
  EXPECT_EQ(closed.run.status, fmtio::EXIT_REPORT);
  EXPECT_NE(closed.run.err.find("end of input"), std::string::npos) << closed.run.err;
  EXPECT_FALSE(closed.output_exists);
}

TEST(MreadChecks, ExtraAxesMustBeWithinNaxisAndOfLengthOne) {
  auto header = [](int naxis, const Cards& more) {
    return fits(with({fx::value_card("SIMPLE", "T"), fx::int_card("BITPIX", -32),
                      fx::int_card("NAXIS", naxis), fx::int_card("NAXIS1", 1),
                      fx::int_card("NAXIS2", 1)},
                     more),
                std::string(4, '\0'));
  };
  const std::string naxis3_5 = fx::int_card("NAXIS3", 5);
  const std::string naxis3_1 = fx::int_card("NAXIS3", 1);
  const std::string naxis3_7 = fx::int_card("NAXIS3", 7);
  const std::string naxis4_1 = fx::int_card("NAXIS4", 1);
  struct Case {
    std::string input;
    std::string refused;  // the refused card, or "" when the header is accepted
  } cases[] = {
      {header(3, {naxis3_1}), ""},
      {header(3, {}), ""},
      {header(9, {fx::int_card("NAXIS9", 1), naxis3_1}), ""},
      {header(3, {fx::card("NAXIS3 =                     5")}), ""},  // "=" in column 8: no key
      {header(3, {fx::value_card("NAXIS3", "'1'")}), fx::value_card("NAXIS3", "'1'")},
      {header(3, {naxis3_5}), naxis3_5},
      {header(2, {naxis3_1}), naxis3_1},
      {header(4, {fx::int_card("NAXIS4", 2), naxis3_7}), naxis3_7},
      {header(3, {naxis4_1, naxis3_1}), naxis4_1},
  };
  for (const Case& c : cases) {
    const Result r = convert(c.input);
    if (c.refused.empty()) {
      EXPECT_EQ(r.run.err.find("MREAD"), std::string::npos) << r.run.err;
      EXPECT_NE(r.run.out.find("\nData max and min = "), std::string::npos) << r.run.err;
      continue;
    }
    EXPECT_EQ(r.run.status, fmtio::EXIT_FATAL) << c.refused;
    EXPECT_EQ(fx::bars(fx::without_hint(r.run.err)), refusal(c.refused));
    // The keyword parse runs after "Last header record found".
    EXPECT_TRUE(r.run.out.ends_with("\nLast header record found\n")) << c.refused;
  }
}

TEST(MreadChecks, IntegerDataWithoutAUsableBscaleIsRefusedAfterTheRecordCount) {
  struct Case {
    int bitpix;
    Cards more;
    const char* answer;
    bool refused;
  } cases[] = {
      {8, {bscale("0.0")}, "", true},
      {32, {}, "", true},
      {16, {}, "y\n", true},
      {32, {bscale("-1.0")}, "", false},
      {-32, {}, "", false},
      {-64, {bscale("0.0")}, "", false},
  };
  for (const Case& c : cases) {
    const Result r = convert(fits(with(first_cards(c.bitpix, 1, 1), c.more), std::string(8, '\0')),
                             c.answer);
    if (!c.refused) {
      EXPECT_NE(r.run.out.find("\nData max and min = "), std::string::npos) << c.bitpix;
      continue;
    }
    EXPECT_EQ(r.run.status, fmtio::EXIT_FATAL) << c.bitpix;
    EXPECT_EQ(fx::without_hint(r.run.err), "\nMREAD: Bad BSCALE\n") << c.bitpix;
    EXPECT_TRUE(r.run.out.ends_with("\n   2 records in FITS file\n")) << c.bitpix;
  }
}

// A CRPIX1 field that does not convert ends the run through the run-time error report, after the
// header record has been found; the same text elsewhere changes nothing.
TEST(MreadChecks, OnlyCrpix1HasNoStatusForItsConversion) {
  const Result bad = convert(fits(with(first_cards(-32, 1, 1), {fx::text_card("CRPIX1", "ABC")})));
  EXPECT_EQ(bad.run.status, fmtio::EXIT_REPORT);
  EXPECT_NE(bad.run.err.find("run-time error"), std::string::npos) << bad.run.err;
  EXPECT_TRUE(bad.run.out.ends_with("\nLast header record found\n"));
  EXPECT_FALSE(bad.output_exists);

  // A value running into text past column 30 does not convert either: it once read as 512.5.
  const Result text = convert(fits(with(first_cards(-32, 1, 1), {card_at("CRPIX1", 26, "512.5px")}),
                                   std::string(4, '\0')));
  EXPECT_EQ(text.run.status, fmtio::EXIT_REPORT);
  EXPECT_NE(text.run.err.find("run-time error"), std::string::npos) << text.run.err;

  const HeaderValues h = read_here(fits(with(
      first_cards(-32, 0, 0), {fx::text_card("CRPIX2", "ABC"), fx::text_card("EQUINOX", "J2000"),
                               fx::text_card("BSCALE", "X")})));
  EXPECT_EQ(h.real(SLOT::CRPIX2), 1.0);
  EXPECT_EQ(h.real(SLOT::EQUINOX), 0.0);
  EXPECT_EQ(h.BSCALE, 0.0f);
}

// The record count line: (I5, A) up to 9999 records and for negative counts, its first column the
// carriage control; from 10000 on the whole count. The header alone promises the records, so each
// run then stops at the scan on the short file, or, for a count outside 32 bits, before reading.
TEST(MreadRecords, TheRecordCountLineAndTooShortData) {
  struct Case {
    long long naxis1, naxis2;
    const char* line;
    const char* err;
  } cases[] = {
      {2880, 9998, "\n9999 records in FITS file", "MREAD: Cannot read FITS file"},
      {2880, 9999, "\n10000 records in FITS file", "MREAD: Cannot read FITS file"},
      {2880, 12344, "\n12345 records in FITS file", "MREAD: Cannot read FITS file"},
      {2880, 99999, "\n100000 records in FITS file", "MREAD: Cannot read FITS file"},
      {2147483647, 2147483647, "\n1601279866018203 records in FITS file",
       "MREAD: Cannot read FITS file"},
      {-2880, 5, "\n  -4 records in FITS file", "MWRITE"},  // no data record to read
      {-2147483648, 2147483647, "\n**** records in FITS file", "MREAD: Cannot read FITS file"},
  };
  for (const Case& c : cases) {
    const Result r = convert(fits(with(first_cards(8, c.naxis1, c.naxis2), {bscale("1.0")})));
    EXPECT_EQ(r.run.status, fmtio::EXIT_FATAL) << c.line;
    EXPECT_EQ(fx::without_hint(r.run.err), line(c.err) + "\n") << c.line;
    EXPECT_NE(r.run.out.find(std::string(c.line) + "\n"), std::string::npos) << r.run.out;
  }
}

TEST(MreadRecords, TheDataRecordsFollowTheRecordThatHoldsTheEndCard) {
  Cards full_record = first_cards(32, 1440, 1);
  while (full_record.size() < 35) full_record.push_back(bscale("1.0"));
  const Cards two_records = with(full_record, {fx::card("COMMENT next record")});
  struct Case {
    Cards cards;
    int records_of_data;  // the zero records given after the header
    int64_t nhdrec, lastrec;
    int32_t nlast;
  } cases[] = {
      {full_record, 2, 1, 3, 720},  // END is card 36; the data fill two records exactly
      {two_records, 2, 2, 4, 720},  // END is card 1 of record 2
      {with(first_cards(32, 1000, 1), {bscale("1.0")}), 2, 1, 3, 280},
      {with(first_cards(32, 0, 5), {bscale("1.0")}), 0, 1, 1, 720},
      {with(first_cards(8, 2881, 2), {bscale("1.0")}), 3, 1, 4, 2},
      {with(first_cards(-64, 361, 1), {}), 2, 1, 3, 1},
      {with(first_cards(64, 1000, 1), {bscale("1.0")}), 3, 1, 4, 280},
  };
  for (const Case& c : cases) {
    const std::string data(static_cast<std::size_t>(c.records_of_data) * 2880, '\0');
    const HeaderValues h = read_here(fits(c.cards, data));
    EXPECT_EQ(h.NHDREC, c.nhdrec) << c.lastrec;
    EXPECT_EQ(h.LASTREC, c.lastrec) << c.lastrec;
    EXPECT_EQ(h.NLAST, c.nlast) << c.lastrec;
  }
}

TEST(MreadRecords, TheEndCardEndsTheParseAndOnlyRecordOneIsEchoed) {
  Cards record1 = first_cards(-32, 0, 0);
  while (record1.size() < 36) record1.push_back(fx::value_card("CRVAL1", "2.0"));
  // Record 2: CRVAL1 again, an END card, CRVAL2, the last END, then cards that must be ignored.
  const Cards cards = with(record1, {fx::value_card("CRVAL1", "3.0"), fx::card("END"),
                                     fx::value_card("CRVAL2", "4.0"), fx::card("END"),
                                     fx::int_card("NAXIS3", 5), bscale("0.0"),
                                     fx::value_card("CDELT1", "9.0")});
  const std::string input = fx::header(cards);
  const HeaderValues h = read_here(input);
  EXPECT_EQ(h.NHDREC, 2);
  EXPECT_EQ(h.real(SLOT::CRVAL1), 3.0);
  EXPECT_EQ(h.real(SLOT::CRVAL2), 4.0);
  EXPECT_EQ(h.real(SLOT::CDELT1), 1.0);

  const Result r = convert(input);
  EXPECT_TRUE(r.run.out.starts_with(
      "\nReading the     1 header record from FITS file" + echo(input) +
      "\nReading the     2 header record from FITS file\nLast header record found\n"));
}

TEST(MreadKeywords, TextValuesEndAtTheirClosingQuote) {
  struct Case {
    const char* card;
    int slot;
    const char* value;  // blank-padded to the slot's 8 characters, or OBJECT's 16
  } cases[] = {
      {"CTYPE1  = 'RA---TAN'", SLOT::CTYPE1, "RA---TAN"},
      {"BUNIT   = 'JY/BEAM'", SLOT::BUNIT, "JY/BEAM"},
      {"ORIGIN  = 'KPNO' / where", SLOT::ORIGIN, "KPNO"},
      {"DATE    = 'O''HARA' ", SLOT::DATE, "O''HARA"},
      {"DATE    = 'ABCDEFGHI''J'", SLOT::DATE, "ABCDEFGHI"},  // the pair stays whole: cut before
      {"DATE    = 'ABCDEF''GH'", SLOT::DATE, "ABCDEF''GH"},
      {"DATE    = '2024-03-15'", SLOT::DATE, "2024-03-15"},
      {"DATE    = '2024-03-15T22:10:05'", SLOT::DATE, "2024-03-15"},
      {"DATE    = '15/03/94'  ", SLOT::DATE, "15/03/94"},
      {"DATE    = 'ABCDEFGH  '", SLOT::DATE, "ABCDEFGH"},  // trailing blanks are not kept
      {"DATE    =  2024-03-15", SLOT::DATE, "2024-03-"},   // no quote in column 11
      {"BUNIT   = 'ABC", SLOT::BUNIT, "ABC"},
      {"BUNIT   = 'ABCDEFGHIJ", SLOT::BUNIT, "ABCDEFGH"},
      {"BUNIT   = ''", SLOT::BUNIT, ""},
      {"BUNIT   =  'JY/BEAM'", SLOT::BUNIT, "'JY/BEAM"},  // no quote in column 11: columns 12-19
      {"CTYPE2  = 'DEC--TAN'  / comment", SLOT::CTYPE2, "DEC--TAN"},
      {"OBJECT  = 'M31' / Andromeda", SLOT::OBJECT, "M31"},
      {"OBJECT  = 'NGC 1234 extended'", SLOT::OBJECT, "NGC 1234 extende"},
      {"OBJECT  = 'ABCDEFG''HIJKLMN''OP'", SLOT::OBJECT, "ABCDEFG''HIJKLMN"},
      {"OBJECT  = 'ABCDEFGHIJKLMNO''P'", SLOT::OBJECT, "ABCDEFGHIJKLMNO"},
      {"OBJECT  =  NGC 1234 extended", SLOT::OBJECT, "NGC 1234 extende"},
      {"OBJECT  =  NGC 1234'extended", SLOT::OBJECT, "NGC 1234"},
  };
  for (const Case& c : cases) {
    const HeaderValues h = read_here(fits(with(first_cards(-32, 0, 0), {fx::card(c.card)})));
    const std::string_view slot = c.slot == SLOT::OBJECT ? h.object()
                                  : c.slot == SLOT::DATE ? h.date()
                                                         : h.string(c.slot);
    EXPECT_EQ(fx::bars(slot), fx::bars(padded(c.value, slot.size()))) << c.card;
  }
}

// The later of two cards gives the value; an OBJECT value of 8 characters or less leaves the
// second half as the earlier card left it.
TEST(MreadKeywords, LaterCardsWinAndShortObjectsKeepTheSecondHalf) {
  const HeaderValues h = read_here(fits(with(
      first_cards(-32, 0, 0),
      {fx::card("OBJECT  = 'XXXXXXXXYYYYYYYY'"), fx::value_card("CRVAL1", "5.0"),
       fx::text_card("OBJECT", "ABCDEFGH"), fx::value_card("CRVAL1", "6.0"),
       fx::text_card("CTYPE1", "GLON-CAR"), fx::text_card("CTYPE1", "RA---TAN"),
       fx::text_card("DATE", "2024-03-15"), fx::text_card("DATE", "15/03/94")})));
  EXPECT_EQ(h.object(), "ABCDEFGHYYYYYYYY");
  EXPECT_EQ(h.real(SLOT::CRVAL1), 6.0);
  EXPECT_EQ(h.string(SLOT::CTYPE1), "RA---TAN");
  EXPECT_EQ(h.date(), "15/03/94");  // a short DATE leaves nothing of a longer one before it
}

TEST(MreadKeywords, RealValuesAndDefaults) {
  const HeaderValues none = read_here(fits(first_cards(-64, 7, 3), std::string(21 * 8, '\0')));
  EXPECT_EQ(none.real(SLOT::NAXIS1), 7.0);
  EXPECT_EQ(none.real(SLOT::NAXIS2), 3.0);
  EXPECT_EQ(none.real(SLOT::BITPIX), -64.0);
  for (int slot : {SLOT::CRVAL1, SLOT::CRVAL2, SLOT::CDELT1, SLOT::CDELT2, SLOT::CRPIX1,
                   SLOT::CRPIX2})
    EXPECT_EQ(none.real(slot), 1.0) << slot;
  EXPECT_EQ(none.real(SLOT::EQUINOX), 0.0);
  EXPECT_EQ(none.real(SLOT::BLANK), std::bit_cast<double>(0x000FFFFFFFFFFFFFull));
  EXPECT_EQ(none.BSCALE, 0.0f);
  EXPECT_EQ(none.BZERO, 0.0f);
  EXPECT_EQ(none.NPERREC, 360);
  EXPECT_EQ(none.RECSTEP, 4);
  for (int slot : {SLOT::CTYPE1, SLOT::CTYPE2, SLOT::BUNIT, SLOT::OBJECT, SLOT::OBJECT + 1,
                   SLOT::ORIGIN, SLOT::DATE})
    EXPECT_EQ(none.string(slot), "        ") << slot;

  const HeaderValues h = read_here(fits(with(
      first_cards(-32, 0, 0),
      {fx::value_card("CRVAL1", "1.5D2"), fx::value_card("CRVAL2", "-3.276700000E+04"),
       fx::value_card("CDELT1", "-0.1"), fx::card("CDELT2  ="), fx::value_card("CRPIX1", "512"),
       fx::value_card("CRPIX2", "1E400"), fx::value_card("BLANK", "-999"),
       fx::value_card("EQUINOX", "2000.0"), bscale("0.1"), bzero("32768"),
       fx::value_card("DATAMIN", "5.0"), fx::card("CRVAL1 =                   7.0")})));
  EXPECT_EQ(h.real(SLOT::CRVAL1), 150.0);
  EXPECT_EQ(h.real(SLOT::CRVAL2), -32767.0);
  EXPECT_EQ(h.real(SLOT::CDELT1), -0.1);
  EXPECT_EQ(h.real(SLOT::CDELT2), 0.0);  // a field of blanks reads as zero
  EXPECT_EQ(h.real(SLOT::CRPIX1), 512.0);
  EXPECT_EQ(h.real(SLOT::CRPIX2), 1.0);  // too large: kept as it was
  EXPECT_EQ(h.real(SLOT::BLANK), -999.0);
  EXPECT_EQ(h.real(SLOT::EQUINOX), 2000.0);
  EXPECT_EQ(h.BSCALE, 0.1f);
  EXPECT_EQ(h.BZERO, 32768.0f);
  EXPECT_EQ(h.DATAMIN, 1.0E34f);  // the scan ignores the DATAMIN card
}

// Real values anywhere in columns 11-80: the field is columns 11-30 run on past column 30 while
// the value goes on, or, after blanks in 11-30, the first run of characters; cut before "/".
TEST(MreadKeywords, RealValueFieldsInFreeFormat) {
  constexpr int IN_BSCALE = 0;  // the 32-bit fields instead of a slot
  constexpr int IN_BZERO = -1;
  struct Case {
    std::string card;
    int slot;
    double value;
  } cases[] = {
      {fx::card("CRPIX1  = 2.260000000000000E+02"), SLOT::CRPIX1, 226.0},
      {fx::card("CDELT1  =  -2.7777777777777778E-04"), SLOT::CDELT1, -2.7777777777777778E-04},
      {fx::card("CRVAL1  = 1.5 / c"), SLOT::CRVAL1, 1.5},
      {fx::card("CRVAL2  = 3.0/commentcommentcommentcomment"), SLOT::CRVAL2, 3.0},
      {card_at("CDELT2", 44, "12.5"), SLOT::CDELT2, 12.5},
      {card_at("EQUINOX", 35, "2000.0, x"), SLOT::EQUINOX, 2000.0},
      {card_at("BLANK", 31, "-999/ x"), SLOT::BLANK, -999.0},
      {card_at("BSCALE", 33, "2.5E-1"), IN_BSCALE, 0.25},
      {card_at("BZERO", 79, "32"), IN_BZERO, 32.0},
      {card_at("CRPIX2", 32, "/ 5.0"), SLOT::CRPIX2, 0.0},  // nothing before the "/"
      {card_at("CRVAL1", 31, ",5"), SLOT::CRVAL1, 0.0},
      // A value that ends by column 30 reads as before, whatever follows a blank or "/".
      {card_at("CRVAL1", 28, "7.0 123"), SLOT::CRVAL1, 7.0},
      {card_at("CRVAL1", 27, "-7.5/123"), SLOT::CRVAL1, -7.5},
      {card_at("CRVAL1", 21, "1.25E+1,5"), SLOT::CRVAL1, 12.5},
      // Running into text: no conversion, the default stays.
      {card_at("CRVAL2", 28, "2.5abc"), SLOT::CRVAL2, 1.0},
      {card_at("CDELT1", 40, "2.5abc"), SLOT::CDELT1, 1.0},
  };
  for (const Case& c : cases) {
    const HeaderValues h = read_here(fits(with(first_cards(-32, 0, 0), {c.card})));
    const double value = c.slot == IN_BSCALE  ? h.BSCALE
                         : c.slot == IN_BZERO ? h.BZERO
                                              : h.real(c.slot);
    EXPECT_EQ(value, c.value) << c.card;
  }
}

TEST(MreadKeywords, CelestialAxesWithoutEquinoxGet1950) {
  struct Case {
    Cards cards;
    double equinox;
  } cases[] = {
      {{fx::text_card("CTYPE1", "RA---TAN")}, 1950.0},
      {{fx::text_card("CTYPE2", "HA---SIN")}, 1950.0},
      {{fx::text_card("CTYPE2", "DEC--TAN"), fx::value_card("EQUINOX", "2000.0")}, 2000.0},
      {{fx::text_card("CTYPE1", "GLON-CAR"), fx::text_card("CTYPE2", "GLAT-CAR")}, 0.0},
      {{fx::text_card("CTYPE1", "RA---TAN"), fx::text_card("EQUINOX", "J2000")}, 1950.0},
      {{fx::text_card("CTYPE1", "ra---tan")}, 0.0},
  };
  for (const Case& c : cases) {
    const HeaderValues h = read_here(fits(with(first_cards(-32, 0, 0), c.cards)));
    EXPECT_EQ(h.real(SLOT::EQUINOX), c.equinox) << c.cards[0];
  }
}

// DATAMIN and DATAMAX of the scan, bit for bit: integer codes scaled in extended precision and
// rounded to 32 bits, the fixed undefined codes skipped, IEEE values screened and not scaled.
TEST(MreadScan, ExtremesOfTheDefinedValues) {
  constexpr float BIG = 1.0E34f;
  constexpr float TOP = std::numeric_limits<float>::max();
  const uint32_t one = bits(1.0f), minus_zero = 0x80000000u;
  const uint64_t one64 = std::bit_cast<uint64_t>(1.0), minus_zero64 = 0x8000000000000000ull;
  // -0.0 as value 2 and +0.0 as value 17 fall into different lanes of a vectorised scan; the
  // sequential scan keeps the first zero it meets.
  std::vector<uint64_t> zeros_apart = {one, minus_zero};
  zeros_apart.insert(zeros_apart.end(), 14, one);
  zeros_apart.push_back(0);
  // Values beyond the first 100 of a 100-value image are never examined.
  std::string hundred(2880, '\0');
  hundred[0] = 0x00, hundred[1] = 0x05;        // 5
  hundred[200] = 0x7F, hundred[201] = 0x00;    // value 101: 32512, not examined

  struct Case {
    const char* what;
    int bitpix;
    long long naxis1;
    Cards scaling;
    std::string data;
    float max, min;
  } cases[] = {
      {"scan example", 16, 3, {bscale("2.0"), bzero("10.0")}, fx::pixels(16, {-32768, -5, 7}),
       24.0f, 0.0f},
      {"negative BSCALE", 16, 3, {bscale("-1.0")}, fx::pixels(16, {1, 5, -32767}), 32767.0f,
       -5.0f},
      {"16-bit all undefined", 16, 2, {bscale("1.0")}, fx::pixels(16, {-32768, -32768}), -BIG,
       BIG},
      {"only 100 values", 16, 100, {bscale("1.0")}, hundred, 5.0f, 0.0f},
      {"32-bit undefined code", 32, 3, {bscale("1.0")}, fx::pixels(32, {INT32_MIN, -3, 4}), 4.0f,
       -3.0f},
      {"32-bit extremes", 32, 2, {bscale("1.0")}, fx::pixels(32, {INT32_MAX, INT32_MIN + 1}),
       2147483648.0f, -2147483648.0f},
      {"extended precision", 32, 1, {bscale("1.38428319"), bzero("-1.7151072E9")},
       fx::pixels(32, {1238985803}), std::bit_cast<float>(0x4158D94Bu),
       std::bit_cast<float>(0x4158D94Bu)},
      {"saturated", 32, 2, {bscale("3.0E38")}, fx::pixels(32, {INT32_MAX, -INT32_MAX}), TOP, -TOP},
      {"64-bit undefined code", 64, 3, {bscale("1.0")},
       fx::pixel_bits(64, {uint64_t{1} << 63, static_cast<uint64_t>(-3), 4}), 4.0f, -3.0f},
      // In a double, -2^63 + 1 + 2^63 would be 0.
      {"64-bit unsigned in extended precision", 64, 2,
       {bscale("1.0"), bzero("9223372036854775808")},
       fx::pixel_bits(64, {(uint64_t{1} << 63) + 1, INT64_MAX}), 0x1p64f, 1.0f},
      {"beyond the initial extremes", 32, 1, {bscale("1.2676506E30")}, fx::pixels(32, {100000}),
       std::ldexp(100000.0f, 100), BIG},
      {"bytes", 8, 3, {bscale("1.0")}, std::string("\x00\xFF\x80", 3), 255.0f, 0.0f},
      {"bytes scaled", 8, 2, {bscale("0.5"), bzero("-1.0")}, std::string("\x00\x07", 2), 2.5f,
       -1.0f},
      {"IEEE single screens", -32, 7, {bscale("2.0"), bzero("5.0")},
       fx::pixel_bits(-32, {0xFFFFFFFFu, 0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x007FFFFFu,
                            bits(2.5f), 0xFF7FFFFFu}),
       2.5f, -TOP},
      {"IEEE single subnormal", -32, 2, {}, fx::pixel_bits(-32, {0x007FFFFFu, 0x7F800001u}),
       std::bit_cast<float>(0x007FFFFFu), std::bit_cast<float>(0x007FFFFFu)},
      {"single zeros, +0 first", -32, 2, {}, fx::pixel_bits(-32, {0, minus_zero}), 0.0f, 0.0f},
      {"single zeros, -0 first", -32, 2, {}, fx::pixel_bits(-32, {minus_zero, 0}), -0.0f, -0.0f},
      {"single zeros in two lanes", -32, 17, {}, fx::pixel_bits(-32, zeros_apart), 1.0f, -0.0f},
      {"IEEE double screens", -64, 5, {},
       fx::pixel_bits(-64, {0xFFFFFFFFFFFFFFFFull, 0x7FF8000000000000ull, 0xFFF0000000000000ull,
                            std::bit_cast<uint64_t>(-2.25), one64}),
       1.0f, -2.25f},
      {"double beyond single", -64, 2, {},
       fx::pixel_bits(-64, {std::bit_cast<uint64_t>(1e300), std::bit_cast<uint64_t>(-1e39)}), TOP,
       -TOP},
      {"double rounded to single", -64, 1, {}, fx::pixel_bits(-64, {std::bit_cast<uint64_t>(0.1)}),
       0.1f, 0.1f},
      {"tiny double, then -0", -64, 2, {},
       fx::pixel_bits(-64, {std::bit_cast<uint64_t>(1e-300), minus_zero64}), 0.0f, 0.0f},
      {"tiny negative double, then +0", -64, 2, {},
       fx::pixel_bits(-64, {std::bit_cast<uint64_t>(-1e-300), 0}), -0.0f, -0.0f},
      {"no data", -32, 0, {}, "", -BIG, BIG},
  };
  for (const Case& c : cases) {
    const HeaderValues h =
        read_here(fits(with(first_cards(c.bitpix, c.naxis1, 1), c.scaling), c.data));
    EXPECT_EQ(bits(h.DATAMAX), bits(c.max)) << c.what << ": " << h.DATAMAX;
    EXPECT_EQ(bits(h.DATAMIN), bits(c.min)) << c.what << ": " << h.DATAMIN;
  }
}

// The scan of many records through the lanes agrees with the values placed anywhere in them.
TEST(MreadScan, ExtremesAnywhereInManyRecords) {
  struct Case {
    int bitpix;
    std::size_t size;
  } cases[] = {{8, 1}, {16, 2}, {32, 4}, {-32, 4}, {-64, 8}};
  for (const Case& c : cases) {
    const long long n = 5 * 2880 / static_cast<long long>(c.size) - 3;  // a partial last record
    for (long long at : {0LL, 1LL, 17LL, 2880 / static_cast<long long>(c.size) + 5, n - 1}) {
      std::string data;
      for (long long i = 0; i < n; ++i) {
        const int v = i == at ? 100 : i == n - 1 - at ? -100 : static_cast<int>(i % 50);
        fx::put_pixel(data, c.bitpix, c.bitpix == 8 ? v + 100 : v);
      }
      data += std::string(16, '\x7F');  // the fill after the last value is never examined
      const HeaderValues h =
          read_here(fits(with(first_cards(c.bitpix, n, 1), {bscale("1.0")}), data));
      const float offset = c.bitpix == 8 ? 100.0f : 0.0f;
      EXPECT_EQ(h.DATAMAX, 100.0f + offset) << c.bitpix << " at " << at;
      EXPECT_EQ(h.DATAMIN, -100.0f + offset) << c.bitpix << " at " << at;
    }
  }
}

// Zeros far apart fall into different chunks of the scan on worker threads, which are merged in
// file order: at every thread count the extreme keeps the sign that the sequential scan gives it.
TEST(MreadScan, ZeroExtremesInChunksFarApartKeepTheSignOfTheSequentialScan) {
  struct Case {
    const char* what;
    int bitpix;
    double sign;           // of every value but the two zeros
    double first, second;  // values 10 * 720 - 720 and 300 * 720 + 7 (360 for -64)
    float max, min;
  } cases[] = {
      {"+0, later -0", -32, 1, 0.0, -0.0, 100.0f, 0.0f},
      {"-0, later +0", -32, 1, -0.0, 0.0, 100.0f, -0.0f},
      {"-0, later +0, as the maximum", -32, -1, -0.0, 0.0, -0.0f, -100.0f},
      {"1e-300 rounds to +0, later -1e-300 to -0", -64, 1, 1e-300, -1e-300, 100.0f, -0.0f},
  };
  for (const Case& c : cases) {
    const long long per_record = c.bitpix == -32 ? 720 : 360, n = 500 * per_record;
    std::string data;
    for (long long k = 0; k < n; ++k) {
      const double v = k == 9 * per_record         ? c.first
                       : k == 300 * per_record + 7 ? c.second
                                                   : c.sign * static_cast<double>(1 + k % 100);
      fx::put_pixel(data, c.bitpix, v);
    }
    const std::string input = fits(first_cards(c.bitpix, per_record, 500), data);
    for (const char* threads : {"1", "2", "3", "8"}) {
      const fx::ScopedThreads set(threads);
      const HeaderValues h = read_here(input);
      EXPECT_EQ(bits(h.DATAMAX), bits(c.max)) << c.what << ", threads " << threads;
      EXPECT_EQ(bits(h.DATAMIN), bits(c.min)) << c.what << ", threads " << threads;
    }
  }
}
