// The input's front door: the HDU a selection names, found by the walk over the headers, and gzip
// input, through the built program where the outcome is what a user sees.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fmtio/gunzip.h"
#include "fmtio/records.h"
#include "fmtio/stop.h"
#include "header/HDU.h"
#include "tests/fixture.h"

namespace {

using Cards = std::vector<std::string>;
using fx::gzip_member;
using fx::with;

using fx::empty_primary;
using fx::extension_cards;

// What the program's walk makes of a file, which it reads in place: the HDU found and its
// records (counted from 1), or nothing.
struct Found {
  bool found = false;
  int64_t index = -1, first = -1, records = -1;
  bool operator==(const Found&) const = default;
};
Found walk(const std::string& file, std::string_view selection) {
  hdu::Selection s;
  if (!hdu::parse_selection(selection, s)) return {};
  fx::TempDir dir;
  fx::write_file(dir.file("walked.fits"), file);
  EXPECT_EQ(fmtio::open_old(fmtio::UNIT_INPUT, dir.file("walked.fits")), fmtio::STATUS_OK);
  hdu::Walk w(s);
  const bool found = hdu::find_in_file(fmtio::UNIT_INPUT, w);
  EXPECT_EQ(fmtio::close_file(fmtio::UNIT_INPUT), fmtio::STATUS_OK);
  if (!found) return {};
  return {true, w.index(), w.first_record(), w.header_records() + w.data_records()};
}

bool empty_directory(const std::string& dir) {
  return std::filesystem::is_empty(std::filesystem::path(dir));
}

struct Conversion {
  fx::Run run;
  std::string output;  // the output file's bytes, "" when none was made
  bool created = false;
};
Conversion convert(const std::vector<std::string>& args, const std::string& out) {
  Conversion c{fx::run_zorcvt(args, "y\n"), "", std::filesystem::exists(out)};
  if (c.created) c.output = fx::read_file(out);
  return c;
}

// A float image of its own: primary or extension, with a name.
std::string float_image(const Cards& first, int nx, int ny, double start) {
  std::vector<double> values;
  for (int i = 0; i < nx * ny; ++i) values.push_back(start + i * 0.25);
  return fx::fits(first, fx::pixels(-32, values));
}

}  // namespace

TEST(HduSelection, TheThreeFormsAndWhatNamesNoHdu) {
  struct Case {
    const char* text;
    bool parses;
    bool by_number;
    int64_t number;
    const char* name;
    bool any_version;
    int64_t version;
  } cases[] = {
      {"[0]", true, true, 0, "", true, 0},
      {"[007]", true, true, 7, "", true, 0},
      {"[99999999999999999999999]", true, true, INT64_MAX, "", true, 0},
      {"[SCI]", true, false, 0, "SCI", true, 0},
      {"[ sci ]", true, false, 0, "sci", true, 0},
      {"[SCI,2]", true, false, 0, "SCI", false, 2},
      {"[ SCI , 02 ]", true, false, 0, "SCI", false, 2},
      {"[ 1]", true, false, 0, "1", true, 0},  // not digits only: a name
      {"[-1]", true, false, 0, "-1", true, 0},
      {"[1.0]", true, false, 0, "1.0", true, 0},
      {"[]", false, false, 0, "", true, 0},
      {"[ ]", false, false, 0, "", true, 0},
      {"[,1]", false, false, 0, "", true, 0},
      {"[SCI,]", false, false, 0, "", true, 0},
      {"[SCI,x]", false, false, 0, "", true, 0},
      {"[SCI,1,2]", false, false, 0, "", true, 0},
      {"[SCI,-1]", false, false, 0, "", true, 0},
  };
  for (const Case& c : cases) {
    hdu::Selection s;
    ASSERT_EQ(hdu::parse_selection(c.text, s), c.parses) << c.text;
    if (!c.parses) continue;
    EXPECT_EQ(s.by_number, c.by_number) << c.text;
    EXPECT_EQ(s.number, c.number) << c.text;
    EXPECT_EQ(s.name, c.name) << c.text;
    EXPECT_EQ(s.any_version, c.any_version) << c.text;
    if (!c.any_version) {
      EXPECT_EQ(s.version, c.version) << c.text;
    }
  }
}

// The walk skips each HDU's data by its size: |BITPIX|/8 x GCOUNT x (PCOUNT + the axes), in whole
// records, the axes' product 0 without axes and without NAXIS1 for random groups.
TEST(HduWalk, SizesSkipTheDataOfEveryKindOfHdu) {
  const std::string primary = fx::fits(empty_primary());
  // A table with a heap: 2 x (100 + 40 x 100) bytes = 3 records.
  const Cards table = {fx::card("XTENSION= 'BINTABLE'"), fx::int_card("BITPIX", 8),
                       fx::int_card("NAXIS", 2),         fx::int_card("NAXIS1", 40),
                       fx::int_card("NAXIS2", 100),      fx::int_card("PCOUNT", 100),
                       fx::int_card("GCOUNT", 2),        fx::text_card("EXTNAME", "TAB")};
  const std::string table_hdu = fx::fits(table, std::string(2 * (100 + 4000), 'T'));
  // A header of two records.
  Cards long_header = extension_cards("IMAGE   ", -64, {10, 37});
  for (int i = 0; i < 40; ++i) long_header.push_back(fx::card("COMMENT filler"));
  long_header.push_back(fx::text_card("EXTNAME", "LONG"));
  const std::string long_hdu = fx::fits(long_header, std::string(8 * 370, 'L'));
  // Random groups in an extension: NAXIS1 = 0 and GROUPS = T leave NAXIS1 out: 4 x 30 x (1 + 35)
  // bytes, two records (with NAXIS1 in the product, 4 x 30 x 1 bytes: one).
  const Cards groups = {
      fx::card("XTENSION= 'IMAGE   '"), fx::int_card("BITPIX", 32), fx::int_card("NAXIS", 3),
      fx::int_card("NAXIS1", 0),        fx::int_card("NAXIS2", 5),  fx::int_card("NAXIS3", 7),
      fx::int_card("PCOUNT", 1),        fx::int_card("GCOUNT", 30), fx::value_card("GROUPS", "T")};
  const std::string groups_hdu = fx::fits(groups, std::string(4 * 30 * 36, 'G'));
  // No axes, no data.
  Cards bare = extension_cards("IMAGE   ", 16, {});
  bare.push_back(fx::text_card("EXTNAME", "BARE"));
  const std::string bare_hdu = fx::fits(bare);
  Cards last = with(extension_cards("IMAGE   ", -32, {3, 2}), {fx::text_card("EXTNAME", "Last  ")});
  const std::string last_hdu = float_image(last, 3, 2, 1.0);

  const std::string file = primary + table_hdu + long_hdu + groups_hdu + bare_hdu + last_hdu;
  const int64_t r0 = 1, r1 = 2, r2 = r1 + 4, r3 = r2 + 2 + 2, r4 = r3 + 3, r5 = r4 + 1;
  struct Case {
    const char* selection;
    Found want;
  } cases[] = {
      {"[0]", {true, 0, r0, 1}},
      {"[1]", {true, 1, r1, 4}},
      {"[2]", {true, 2, r2, 4}},
      {"[3]", {true, 3, r3, 3}},
      {"[4]", {true, 4, r4, 1}},
      {"[5]", {true, 5, r5, 2}},
      {"[6]", {}},
      {"[TAB]", {true, 1, r1, 4}},
      {"[long]", {true, 2, r2, 4}},
      {"[LAST]", {true, 5, r5, 2}},
      {"[last,1]", {true, 5, r5, 2}},
      {"[LAST,2]", {}},
      {"[NONE]", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(file, c.selection), c.want) << c.selection;
}

TEST(HduWalk, NamesAndVersionsTakeTheFirstCardOfEachKeyword) {
  const auto image = [](const Cards& more) {
    return float_image(with(extension_cards("IMAGE   ", -32, {2, 2}), more), 2, 2, 0.0);
  };
  const std::string file =
      fx::fits(with(empty_primary(), {fx::text_card("EXTNAME", "PRIMARY")})) +
      image({fx::text_card("EXTNAME", "SCI"), fx::text_card("EXTNAME", "ERR")}) +  // the first
      image({fx::card("EXTNAME = 'SCI     '  / later: version 2"), fx::int_card("EXTVER", 2),
             fx::int_card("EXTVER", 3)}) +
      image({fx::card("EXTNAME =  'O''Neil'"), fx::int_card("EXTVER", 7)}) +
      image({fx::card("EXTNAME = SCI"), fx::int_card("EXTVER", 9)}) +    // no text: no name
      image({fx::card("EXTNAME = ' SCI'"), fx::int_card("EXTVER", 4)});  // a leading blank counts
  struct Case {
    const char* selection;
    int64_t index;  // -1: none
  } cases[] = {
      {"[primary]", 0}, {"[SCI]", 1},      {"[sci,1]", 1},  {"[SCI,2]", 2},  {"[SCI,3]", -1},
      {"[ERR]", -1},    {"[o'neil,7]", 3}, {"[SCI,9]", -1}, {"[SCI,4]", -1}, {"[PRIMARY,1]", 0},
  };
  for (const Case& c : cases) {
    const Found f = walk(file, c.selection);
    EXPECT_EQ(f.found ? f.index : -1, c.index) << c.selection;
  }
}

// A header on the way that the walk cannot size ends it: the selection names no HDU, however far
// the HDU it names lies behind it.
TEST(HduWalk, AHeaderThatCannotBeSizedNamesNoHdu) {
  const std::string last = float_image(
      with(extension_cards("IMAGE   ", -32, {2, 2}), {fx::text_card("EXTNAME", "X")}), 2, 2, 0.0);
  const auto broken = [](std::vector<std::pair<std::string, std::string>> changes,
                         bool end = true) {
    Cards cards = extension_cards("IMAGE   ", 16, {4, 4});
    for (const auto& [key, card] : changes)
      for (std::string& c : cards)
        if (c.starts_with(key)) c = card;
    if (!end) return fx::header(cards);
    return fx::fits(cards, std::string(32, 'd'));
  };
  const std::string drop = fx::card("COMMENT");
  struct Case {
    const char* what;
    std::string hdu;
  } cases[] = {
      {"no BITPIX", broken({{"BITPIX", drop}})},
      {"no NAXIS", broken({{"NAXIS ", drop}})},
      {"no NAXIS2", broken({{"NAXIS2", drop}})},
      {"BITPIX not an integer", broken({{"BITPIX", fx::value_card("BITPIX", "16.0")}})},
      {"NAXIS1 not an integer", broken({{"NAXIS1", fx::value_card("NAXIS1", "'4'")}})},
      {"a blank NAXIS1", broken({{"NAXIS1", fx::value_card("NAXIS1", "")}})},
      {"a negative NAXIS2", broken({{"NAXIS2", fx::int_card("NAXIS2", -4)}})},
      {"a negative PCOUNT", broken({{"PCOUNT", fx::int_card("PCOUNT", -1)}})},
      {"a negative GCOUNT", broken({{"GCOUNT", fx::int_card("GCOUNT", -1)}})},
      {"GCOUNT not an integer", broken({{"GCOUNT", fx::value_card("GCOUNT", "T")}})},
      {"a size that overflows", broken({{"NAXIS1", fx::int_card("NAXIS1", 1LL << 40)},
                                        {"NAXIS2", fx::int_card("NAXIS2", 1LL << 40)}})},
      {"a value beyond 64 bits",
       broken({{"NAXIS1", fx::value_card("NAXIS1", "99999999999999999999")}})},
      {"NAXIS1 without '= '", broken({{"NAXIS1", fx::card("NAXIS1  :                    4")}})},
  };
  const std::string primary = fx::fits(empty_primary());
  for (const Case& c : cases) {
    EXPECT_EQ(walk(primary + c.hdu + last, "[X]"), Found{}) << c.what;
    EXPECT_EQ(walk(primary + c.hdu + last, "[2]"), Found{}) << c.what;
  }
  // The same HDU, sound, lets the walk through.
  EXPECT_TRUE(walk(primary + broken({}) + last, "[X]").found);
  EXPECT_TRUE(walk(primary + broken({}) + last, "[2]").found);
  // A header that does not reach END before the file ends.
  EXPECT_EQ(walk(primary + broken({}, false), "[1]"), Found{});
  // Its data passing the end of the file, on the way or selected.
  const std::string sound = primary + broken({}) + last;
  EXPECT_EQ(walk(sound.substr(0, sound.size() - 2880), "[X]"), Found{});
  EXPECT_EQ(walk(primary + fx::header(extension_cards("IMAGE   ", 16, {4, 4})) +
                     fx::header({fx::card("END")}),
                 "[1]"),
            Found{});
}

// Through the program: the extension is read as a file of its own, and its output is the output
// of the same image written as a primary file. Selections that name no HDU end before the
// transcript.
TEST(HduInput, AnExtensionIsReadAsTheSameImageInAPrimaryFile) {
  fx::TempDir dir;
  const Cards first = extension_cards("IMAGE   ", -32, {30, 20});
  const Cards more = {fx::text_card("EXTNAME", "SCI"), fx::text_card("OBJECT", "M31"),
                      fx::value_card("CRVAL1", "10.5")};
  // The first SCI is version 2; the image is version 1 (no EXTVER card).
  const std::string other =
      float_image(with(extension_cards("IMAGE   ", -32, {3, 3}),
                       {fx::text_card("EXTNAME", "SCI"), fx::int_card("EXTVER", 2)}),
                  3, 3, 5.0);
  const std::string mef = dir.file("mef.fits");
  fx::write_file(mef,
                 fx::fits(empty_primary()) + other + float_image(with(first, more), 30, 20, -3.0));
  const std::string primary = dir.file("primary.fits");
  fx::write_file(primary, float_image(with(fx::first_cards(-32, 30, 20), more), 30, 20, -3.0));

  const std::string want_out = dir.file("want.fits");
  const Conversion want = convert({primary, want_out}, want_out);
  ASSERT_EQ(want.run.status, fmtio::EXIT_DONE) << want.run.err;
  for (const char* selection : {"[2]", "[02]", "[SCI,1]", "[sci,001]"}) {
    const std::string out = dir.file(std::string("out") + selection);
    const Conversion got = convert({mef + selection, out}, out);
    EXPECT_EQ(got.run.status, fmtio::EXIT_DONE) << selection << got.run.err;
    EXPECT_EQ(got.output, want.output) << selection;
    // The transcript counts records from the extension's own first record.
    EXPECT_TRUE(
        got.run.out.starts_with("\nReading the     1 header record from FITS file\n"
                                "XTENSION= 'IMAGE   '"))
        << selection;
    EXPECT_TRUE(fx::has_line(got.run.out, "   2 records in FITS file")) << got.run.out;
  }
  const Conversion first_sci = convert({mef + "[SCI]", dir.file("sci.fits")}, dir.file("sci.fits"));
  EXPECT_EQ(first_sci.run.status, fmtio::EXIT_DONE);
  EXPECT_NE(first_sci.run.out.find("\nNAXIS1  =                    3 "), std::string::npos);
  struct Case {
    std::string name;
    std::string err;
  } failures[] = {
      {mef + "[3]", "MREAD: No HDU [3] in FITS file"},
      {mef + "[SCI,3]", "MREAD: No HDU [SCI,3] in FITS file"},
      {mef + "[SCI,]", "MREAD: No HDU [SCI,] in FITS file"},
      {mef + "[\aSCI\t]", "MREAD: No HDU [?SCI?] in FITS file"},
      {mef + "[SCI[1]", "MREAD: FITS file cannot be opened"},  // the file "mef.fits[SCI"
      {mef + "[0]",
       "MREAD: ---->"
       " NAXIS   =                    0"},  // read as the file itself
      {dir.file("missing.fits[1]"), "MREAD: FITS file cannot be opened"},
      {mef + "]", "MREAD: FITS file cannot be opened"},  // "mef.fits" and "]": no "[" in it
  };
  for (const Case& c : failures) {
    const std::string out = dir.file("failed.fits");
    const Conversion got = convert({c.name, out}, out);
    EXPECT_EQ(got.run.status, fmtio::EXIT_FATAL) << c.name;
    EXPECT_EQ(fx::bars(fx::without_hint(got.run.err)), fx::bars("\n" + c.err + "\n")) << c.name;
    EXPECT_FALSE(got.created) << c.name;
    if (c.err.find("No HDU") != std::string::npos) {
      EXPECT_EQ(got.run.out, "") << c.name;
    }
  }
  // A name that names something is a file, brackets or not: a dangling link too.
  const std::string literal = dir.file("image.fits[1]");
  fx::write_file(dir.file("image.fits"), fx::read_file(mef));
  fx::write_file(literal, fx::read_file(primary));
  const std::string out = dir.file("literal.fits");
  EXPECT_EQ(convert({literal, out}, out).output, want.output);
  const std::string dangling = dir.file("mef.fits[2]");
  std::filesystem::create_symlink(dir.file("nowhere"), dangling);
  const Conversion link = convert({dangling, dir.file("link.fits")}, dir.file("link.fits"));
  EXPECT_EQ(fx::bars(fx::without_hint(link.run.err)), "|\nMREAD: FITS file cannot be opened\n|");
}

// The records of a selected extension end where its data end: an image whose GCOUNT of 0 gives it
// no data is refused when its pixels are read, never read from the HDU behind it.
TEST(HduInput, TheRecordsOfAnExtensionEndWhereItsDataEnd) {
  fx::TempDir dir;
  Cards no_data = extension_cards("IMAGE   ", -32, {4, 4});
  no_data.back() = fx::int_card("GCOUNT", 0);
  const std::string bytes =
      fx::fits(empty_primary()) + fx::fits(no_data) +
      float_image(extension_cards("IMAGE   ", -32, {4, 4}), 4, 4, 1.0) + std::string(2880, '\0');
  fx::write_file(dir.file("mef.fits"), bytes);
  fx::write_file(dir.file("mef.fits.gz"), gzip_member(bytes));
  for (const char* name : {"mef.fits[1]", "mef.fits.gz[1]"}) {
    const Conversion got = convert({dir.file(name), dir.file("out.fits")}, dir.file("out.fits"));
    EXPECT_EQ(got.run.status, fmtio::EXIT_FATAL) << name;
    EXPECT_EQ(fx::bars(fx::without_hint(got.run.err)), "|\nMREAD: Cannot read FITS file\n|")
        << name;
    EXPECT_FALSE(got.created) << name;
  }
}

// --fits-defaults: an integer image without BSCALE is converted as with BSCALE = 1; a BSCALE card
// still sets it, and one of 0 is still refused.
TEST(HduInput, FitsDefaultsReadAMissingBscaleAsOne) {
  fx::TempDir dir;
  const auto image = [&](const char* name, const Cards& more) {
    const std::string path = dir.file(name);
    fx::write_file(path, fx::fits(with(fx::first_cards(32, 4, 3), more),
                                  fx::pixels(32, {1, 5, -7, 100000, 3, 3, 3, 3, 0, 1, 2, 3})));
    return path;
  };
  const std::string plain = image("plain.fits", {});
  const std::string one = image("one.fits", {fx::value_card("BSCALE", "1.0")});
  const std::string two = image("two.fits", {fx::value_card("BSCALE", "2.0")});
  const std::string zero = image("zero.fits", {fx::value_card("BSCALE", "0.0")});
  const auto run = [&](std::vector<std::string> args) {
    const std::string out =
        dir.file("out" + std::to_string(args.size()) + args.back().substr(args.back().size() - 8));
    std::filesystem::remove(out);
    args.push_back(out);
    return convert(args, out);
  };
  const Conversion reference = run({one});
  ASSERT_EQ(reference.run.status, fmtio::EXIT_DONE);
  EXPECT_EQ(run({"--fits-defaults", plain}).output, reference.output);
  EXPECT_EQ(run({"--fits-defaults", one}).output, reference.output);
  EXPECT_EQ(run({"--fits-defaults", two}).output, run({two}).output);
  for (const auto& args : {std::vector<std::string>{plain}, {"--fits-defaults", zero}}) {
    const Conversion refused = run(args);
    EXPECT_EQ(refused.run.status, fmtio::EXIT_FATAL);
    EXPECT_EQ(fx::bars(fx::without_hint(refused.run.err)), "|\nMREAD: Bad BSCALE\n|");
  }
}

// gzip input: every member, each checked; zero padding after the last ignored. Each damage ends
// the run before the transcript with one message, nothing created and nothing left in TMPDIR.
TEST(GzipInput, SoundStreamsAreReadAndEveryDamageIsRefusedBeforeTheTranscript) {
  fx::TempDir dir;
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  const fx::ScopedEnv scoped("TMPDIR", tmp.c_str());
  std::vector<double> values;
  for (int i = 0; i < 300 * 200; ++i) values.push_back(std::sin(i * 0.001) * 1000.0);
  const std::string plain_bytes =
      fx::fits(with(fx::first_cards(-32, 300, 200), {fx::text_card("OBJECT", "gz")}),
               fx::pixels(-32, values));
  const std::string plain = dir.file("plain.fits");
  fx::write_file(plain, plain_bytes);
  const std::string want_out = dir.file("want.fits");
  const Conversion want = convert({plain, want_out}, want_out);
  ASSERT_EQ(want.run.status, fmtio::EXIT_DONE);

  const std::string one = gzip_member(plain_bytes);
  const std::size_t half = plain_bytes.size() / 2 + 17;
  const std::string two =
      gzip_member(plain_bytes.substr(0, half)) + gzip_member(plain_bytes.substr(half));
  const auto flipped = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x10);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool sound;
  } cases[] = {
      {"one member", one, true},
      {"two members", two, true},
      {"zero padding after the last member", one + std::string(1000, '\0'), true},
      {"an empty member between",
       gzip_member(plain_bytes.substr(0, half)) + gzip_member("") +
           gzip_member(plain_bytes.substr(half)),
       true},
      {"a flipped byte in the data", flipped(one, one.size() / 2), false},
      {"a wrong check value", flipped(one, one.size() - 6), false},
      {"a wrong length", flipped(one, one.size() - 2), false},
      {"a cut stream", one.substr(0, one.size() - 5), false},
      {"a cut second member", two.substr(0, two.size() - 100), false},
      {"trailing garbage", one + "garbage", false},
      {"a byte after the zero padding", one + std::string(512, '\0') + "x", false},
      {"a lone magic byte after the member", one + "\x1f", false},
      {"nothing but the magic bytes", "\x1f\x8b", false},
  };
  for (const Case& c : cases) {
    const std::string in = dir.file("in.fits.gz");
    fx::write_file(in, c.bytes);
    const std::string out = dir.file("out.fits");
    std::filesystem::remove(out);
    const Conversion got = convert({in, out}, out);
    EXPECT_TRUE(empty_directory(tmp)) << c.what;
    if (c.sound) {
      EXPECT_EQ(got.run.status, fmtio::EXIT_DONE) << c.what << got.run.err;
      EXPECT_EQ(got.output, want.output) << c.what;
      continue;
    }
    EXPECT_EQ(got.run.status, fmtio::EXIT_FATAL) << c.what;
    EXPECT_EQ(fx::bars(got.run.err), "|\nMREAD: Cannot decompress FITS file\n|") << c.what;
    EXPECT_EQ(got.run.out, "") << c.what;
    EXPECT_FALSE(got.created) << c.what;
  }

  // Content that is itself gzip is read as it is: its first card is refused.
  fx::write_file(dir.file("twice.gz"), gzip_member(one));
  const Conversion twice =
      convert({dir.file("twice.gz"), dir.file("twice.fits")}, dir.file("twice.fits"));
  EXPECT_EQ(twice.run.status, fmtio::EXIT_FATAL);
  EXPECT_TRUE(twice.run.err.starts_with("\nMREAD: ----> ")) << twice.run.err;

  // A temporary directory that cannot be used.
  {
    const std::string nowhere = dir.file("no-such-directory");
    const fx::ScopedEnv missing("TMPDIR", nowhere.c_str());
    fx::write_file(dir.file("good.gz"), one);
    const Conversion got = convert({dir.file("good.gz"), dir.file("x.fits")}, dir.file("x.fits"));
    EXPECT_EQ(got.run.status, fmtio::EXIT_FATAL);
    EXPECT_EQ(fx::bars(got.run.err), "|\nMREAD: Cannot decompress FITS file\n|");
  }
}

// The decompressed content reaches its scratch file in pieces: an image of some MiB, whose every
// pixel differs from its neighbours, converts from its gzip copy as from the plain file, for
// 16-bit data (copied as they stand) and -32.
TEST(GzipInput, ALargeImageConvertsAsThePlainFile) {
  fx::TempDir dir;
  for (const int bitpix : {16, -32}) {
    SCOPED_TRACE(bitpix);
    std::vector<double> values;
    for (int i = 0; i < 1500 * 1100; ++i) values.push_back(i % 65521 - 32000);
    const std::string bytes =
        fx::fits(with(fx::first_cards(bitpix, 1500, 1100), {fx::value_card("BSCALE", "1.0")}),
                 fx::pixels(bitpix, values));
    fx::write_file(dir.file("plain.fits"), bytes);
    fx::write_file(dir.file("in.fits.gz"), gzip_member(bytes));
    for (const char* out : {"plain-out.fits", "gz-out.fits"})
      std::filesystem::remove(dir.file(out));
    const Conversion want = convert({dir.file("plain.fits"), dir.file("plain-out.fits")},
                                    dir.file("plain-out.fits"));
    const Conversion got =
        convert({dir.file("in.fits.gz"), dir.file("gz-out.fits")}, dir.file("gz-out.fits"));
    ASSERT_EQ(want.run.status, fmtio::EXIT_DONE) << want.run.err;
    EXPECT_EQ(got.run.status, fmtio::EXIT_DONE) << got.run.err;
    EXPECT_TRUE(got.output == want.output);
  }
}

// The stream is the file as it was opened: cut short since, even right after a member, it ends
// early.
TEST(GzipInput, AFileCutShortAfterItsOpenIsAStreamThatEndsEarly) {
  fx::TempDir dir;
  const std::string path = dir.file("in.fits.gz");
  const std::string first = gzip_member(std::string(5000, 'a'));
  fx::write_file(path, first + gzip_member(std::string(5000, 'b')));
  ASSERT_EQ(fmtio::open_old(fmtio::UNIT_INPUT, path), fmtio::STATUS_OK);
  std::string content;
  const auto take = [&content](std::span<const unsigned char> bytes) {
    content.append(bytes.begin(), bytes.end());
    return true;
  };
  EXPECT_TRUE(fmtio::gunzip(fmtio::UNIT_INPUT, take));
  EXPECT_EQ(content, std::string(5000, 'a') + std::string(5000, 'b'));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(first.size())), 0);
  EXPECT_FALSE(fmtio::gunzip(fmtio::UNIT_INPUT, take));
  fmtio::close_unit(fmtio::UNIT_INPUT);
}

// The content leaves in order, a block at a time, while the next is inflated: all of it arrives
// whole, and a piece that take refuses (the first, one whose successor is being inflated, or the
// last) ends the stream as unsound, with no piece given after it.
TEST(GzipInput, APieceRefusedEndsTheStreamAtThatPiece) {
  fx::TempDir dir;
  const std::string path = dir.file("in.fits.gz");
  std::string bytes(11 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  fx::write_file(path, gzip_member(bytes));
  ASSERT_EQ(fmtio::open_old(fmtio::UNIT_INPUT, path), fmtio::STATUS_OK);
  // Each call gives back the pieces take was given; take refuses piece refused (from 1; 0: none).
  const auto unpack = [](int refused, std::string& content) {
    int pieces = 0;
    const bool sound = fmtio::gunzip(fmtio::UNIT_INPUT, [&](std::span<const unsigned char> piece) {
      content.append(piece.begin(), piece.end());
      return ++pieces != refused;
    });
    EXPECT_EQ(sound, refused == 0) << refused;
    return pieces;
  };
  std::string content;
  const int pieces = unpack(0, content);
  EXPECT_TRUE(content == bytes);
  ASSERT_GE(pieces, 3);
  for (const int refused : {1, 2, pieces}) EXPECT_EQ(unpack(refused, content), refused);
  fmtio::close_unit(fmtio::UNIT_INPUT);
}

// A run with TMPDIR on a small file system of its own (a tmpfs of size, "64k" say) where the system
// lets the test mount one (a user and mount namespace), answered "y"; what it leaves there, listed
// inside before the namespace goes, ends standard output after "left:".
fx::Run run_on_small_tmpdir(const fx::TempDir& dir, const std::string& size,
                            const std::vector<std::string>& args) {
  const std::string small = dir.file("small");
  std::filesystem::create_directories(small);
  fx::Setup setup;
  setup.stdin_text = "y\n";
  setup.wrapper = {"unshare", "-rm", "sh", "-c",
                   "mount -t tmpfs -o size=" + size +
                       " zorcvt-small \"$0\" || exit 99; TMPDIR=$0 \"$@\"; "
                       "s=$?; echo \"left:$(ls -A \"$0\")\"; exit $s",
                   small};
  return fx::Live(args, setup).finish(60);
}

// A temporary directory that fills is refused as damage is, and keeps nothing.
TEST(GzipInput, ATemporaryDirectoryThatFillsIsRefused) {
  fx::TempDir dir;
  const std::string in = dir.file("in.fits.gz");
  std::vector<double> values(400 * 300, 1.5);
  fx::write_file(in,
                 gzip_member(fx::fits(fx::first_cards(-32, 400, 300), fx::pixels(-32, values))));
  const fx::Run run = run_on_small_tmpdir(dir, "64k", {in, dir.file("out.fits")});
  if (fx::refused_by_system(run)) {
    GTEST_SKIP() << "no mount namespace here: " << run.err;
  }
  EXPECT_EQ(run.status, fmtio::EXIT_FATAL);
  EXPECT_EQ(fx::bars(run.err), "|\nMREAD: Cannot decompress FITS file\n|");
  EXPECT_EQ(run.out, "left:\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.fits")));
}

// Temporary space goes only to what the conversion reads: a small image followed by far more
// content than TMPDIR holds, and an extension behind headers larger than TMPDIR (ruled out by
// their number, their EXTNAME or their EXTVER), convert on a 64 MiB TMPDIR as the same files read
// in place do.
TEST(GzipInput, OnlyWhatTheConversionReadsTakesTemporarySpace) {
  fx::TempDir dir;
  const std::string small_image = float_image(fx::first_cards(-32, 4, 4), 4, 4, 1.0);
  const auto big_hdu = [](const Cards& name) {
    Cards cards = with(extension_cards("IMAGE   ", -32, {4, 4}), name);
    cards.resize(25000 * 36, fx::card("COMMENT one of a header of 69 MiB"));
    return float_image(cards, 4, 4, 0.0);
  };
  const std::string target = float_image(
      with(extension_cards("IMAGE   ", -32, {30, 20}), {fx::text_card("EXTNAME", "TGT")}), 30, 20,
      -3.0);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<const char*> selections;
  } cases[] = {
      {"96 MiB of zeros after the image", small_image + std::string(96 << 20, '\0'), {"", "[0]"}},
      {"headers of 69 MiB before the one",
       fx::fits(empty_primary()) + big_hdu({fx::text_card("EXTNAME", "BIG")}) +
           big_hdu({fx::text_card("EXTNAME", "TGT"), fx::int_card("EXTVER", 2)}) + target,
       {"[tgt,1]", "[3]"}},
  };
  for (const Case& c : cases) {
    fx::write_file(dir.file("in.fits"), c.bytes);
    fx::write_file(dir.file("in.fits.gz"), gzip_member(c.bytes));
    for (const char* selection : c.selections) {
      const std::string want_out = dir.file("want.fits"), got_out = dir.file("got.fits");
      std::filesystem::remove(want_out);
      std::filesystem::remove(got_out);
      const Conversion want = convert({dir.file("in.fits") + selection, want_out}, want_out);
      ASSERT_EQ(want.run.status, fmtio::EXIT_DONE) << c.what << selection << want.run.err;
      const fx::Run got =
          run_on_small_tmpdir(dir, "64m", {dir.file("in.fits.gz") + selection, got_out});
      if (fx::refused_by_system(got)) {
        GTEST_SKIP() << "no mount namespace here: " << got.err;
      }
      EXPECT_EQ(got.status, fmtio::EXIT_DONE) << c.what << selection << got.err;
      EXPECT_EQ(got.out, want.run.out + "left:\n") << c.what << selection;
      EXPECT_TRUE(fx::read_file(got_out) == want.output) << c.what << selection;
    }
  }
}

// Of a primary HDU the scratch file keeps what the input stage reads, which the walk's figures
// do not always tell: every transcript, message and status is that of the same file read in
// place, the primary selected or not.
TEST(GzipInput, APrimaryIsReadAsTheSameFileInPlace) {
  fx::TempDir dir;
  const auto image_with = [](const Cards& more) {
    return float_image(with(fx::first_cards(-32, 40, 30), more), 40, 30, 2.0);
  };
  const std::string image = image_with({});
  const std::string other = std::string(3 * 2880, 'x');
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"other content after the data", image + other},
      {"GCOUNT = 0, which the image ignores", image_with({fx::int_card("GCOUNT", 0)}) + other},
      {"a GCOUNT that is no integer", image_with({fx::value_card("GCOUNT", "'x'")}) + other},
      {"a header without END", fx::header(fx::first_cards(-32, 40, 30)) + other},
      {"data past the end", image.substr(0, image.size() - 2880)},
  };
  for (const Case& c : cases) {
    fx::write_file(dir.file("in.fits"), c.bytes);
    fx::write_file(dir.file("in.fits.gz"), gzip_member(c.bytes));
    for (const char* selection : {"", "[0]"}) {
      const std::string want_out = dir.file("want.fits"), got_out = dir.file("got.fits");
      std::filesystem::remove(want_out);
      std::filesystem::remove(got_out);
      const Conversion want = convert({dir.file("in.fits") + selection, want_out}, want_out);
      const Conversion got = convert({dir.file("in.fits.gz") + selection, got_out}, got_out);
      EXPECT_EQ(got.run.status, want.run.status) << c.what << selection;
      EXPECT_EQ(got.run.out, want.run.out) << c.what << selection;
      EXPECT_EQ(got.run.err, want.run.err) << c.what << selection;
      EXPECT_TRUE(got.output == want.output) << c.what << selection;
    }
  }
}

// A selection applies to the decompressed content, which keeps only the selected HDU.
TEST(GzipInput, ASelectionAppliesToTheDecompressedContent) {
  fx::TempDir dir;
  const std::string mef_bytes =
      fx::fits(empty_primary()) +
      float_image(with(extension_cards("IMAGE   ", -32, {3, 3}), {fx::text_card("EXTNAME", "A")}),
                  3, 3, 1.0) +
      float_image(with(extension_cards("IMAGE   ", -32, {50, 40}), {fx::text_card("EXTNAME", "B")}),
                  50, 40, 2.0);
  fx::write_file(dir.file("mef.fits"), mef_bytes);
  fx::write_file(dir.file("mef.fits.gz"), gzip_member(mef_bytes));
  for (const char* selection : {"[1]", "[2]", "[B]", "[a,1]"}) {
    const std::string plain_out = dir.file(std::string("plain") + selection);
    const std::string gz_out = dir.file(std::string("gz") + selection);
    const Conversion plain = convert({dir.file("mef.fits") + selection, plain_out}, plain_out);
    const Conversion gz = convert({dir.file("mef.fits.gz") + selection, gz_out}, gz_out);
    EXPECT_EQ(plain.run.status, fmtio::EXIT_DONE) << selection << plain.run.err;
    EXPECT_EQ(gz.run.out, plain.run.out) << selection;
    EXPECT_EQ(gz.output, plain.output) << selection;
  }
  // An HDU that passes the end of the decompressed content names no HDU.
  const std::string cut = mef_bytes.substr(0, mef_bytes.size() - 2880);
  fx::write_file(dir.file("cut.fits.gz"), gzip_member(cut));
  const Conversion got =
      convert({dir.file("cut.fits.gz") + "[2]", dir.file("c.fits")}, dir.file("c.fits"));
  EXPECT_EQ(got.run.status, fmtio::EXIT_FATAL);
  EXPECT_EQ(fx::bars(got.run.err), "|\nMREAD: No HDU [2] in FITS file\n|");
  // A selected primary HDU too must end within the content, as in a plain file.
  const std::string image = float_image(fx::first_cards(-32, 50, 40), 50, 40, 0.0);
  const std::string short_image = image.substr(0, image.size() - fmtio::RECORD_BYTES);
  fx::write_file(dir.file("short.fits"), short_image);
  fx::write_file(dir.file("short.fits.gz"), gzip_member(short_image));
  for (const char* name : {"short.fits[0]", "short.fits.gz[0]"}) {
    const Conversion c = convert({dir.file(name), dir.file("s.fits")}, dir.file("s.fits"));
    EXPECT_EQ(fx::bars(c.run.err), "|\nMREAD: No HDU [0] in FITS file\n|") << name;
  }
}

// The decompressed data have no name while the run lasts, and nothing of them stays after a
// SIGKILL or an interrupt during the decompression.
TEST(GzipInput, TheScratchFileHasNoNameAndDiesWithTheRun) {
  fx::TempDir dir;
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  const fx::ScopedEnv scoped("TMPDIR", tmp.c_str());
  // 256 MiB of zero data, a quarter of a megabyte compressed: the decompression takes a while.
  const std::string header = fx::image_header(-32, 8192, 8192);
  std::string stream = gzip_member(header);
  const std::string member = gzip_member(std::string(64 << 20, '\0'));
  for (int i = 0; i < 4; ++i) stream += member;
  fx::write_file(dir.file("big.fits.gz"), stream);
  for (const int sig : {SIGKILL, SIGINT}) {
    fx::Live live({dir.file("big.fits.gz"), dir.file("big.fits")});
    // The scratch file, seen among the open descriptors, is unnamed or deleted.
    bool seen = false;
    for (int tries = 0; tries < 200 && !seen; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string fds = "/proc/" + std::to_string(live.pid) + "/fd";
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.starts_with(tmp)) {
          EXPECT_TRUE(target.ends_with(" (deleted)")) << target;
          seen = true;
        }
      }
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(empty_directory(tmp));
    live.signal(sig);
    const fx::Run run = live.finish(20);
    EXPECT_EQ(run.status, sig == SIGKILL ? 128 + SIGKILL : fmtio::EXIT_INTERRUPT);
    EXPECT_TRUE(empty_directory(tmp));
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.fits")));
  }
}

// Where TMPDIR makes no unnamed files (a file system in user space here), the scratch file has a
// name for an instant. What a run killed by SIGKILL in that instant leaves, an empty file under
// that name, the next run there removes; it leaves alone a file of that name that is not empty, is
// a link, or whose process lives.
TEST(GzipInput, AScratchNameLeftByAKilledRunIsRemovedByTheNext) {
  fx::TempDir dir;
  const std::string back = dir.file("back");
  std::filesystem::create_directory(back);
  std::filesystem::create_directory(dir.file("mnt"));
  // A shell that makes a name as a run would, with its own process id, and dies of SIGKILL.
  const auto killed_after = [&](const std::string& make) {
    const std::string shell =
        "exec 2>/dev/null; cd '" + back + "' && sh -c '" + make +
        " .ZORCVT-scratch-$$-Kill01; kill -KILL $$'";
    static_cast<void>(std::system(shell.c_str()));  // it dies, as meant
  };
  killed_after(":>");
  killed_after("echo x >");
  killed_after("ln -s nowhere");
  const std::string living = ".ZORCVT-scratch-" + std::to_string(getpid()) + "-Alive1";
  fx::write_file(back + "/" + living, "");
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(back)) {
      const std::string name = e.path().filename();
      if (!name.starts_with(".fuse_hidden")) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<std::string> kept;
  for (const std::string& name : names()) {
    if (name == living || std::filesystem::is_symlink(back + "/" + name) ||
        std::filesystem::file_size(back + "/" + name) > 0)
      kept.push_back(name);
  }
  ASSERT_EQ(names().size(), 4u);
  ASSERT_EQ(kept.size(), 3u);

  const std::string image = float_image(fx::first_cards(-32, 30, 20), 30, 20, 1.0);
  fx::write_file(dir.file("in.fits.gz"), gzip_member(image));
  fx::Setup setup;
  setup.stdin_text = "y\n";
  setup.wrapper = {"unshare", "-m", "sh", "-c",
                   "/usr/bin/python3 " ZORCVT_TESTS_DIR "/filesystems/passthrough.py \"$0/back\" "
                   "\"$0/mnt\" </dev/null >/dev/null 2>&1 & d=$!; "
                   "until mountpoint -q \"$0/mnt\"; do kill -0 $d || exit 99; sleep 0.02; done; "
                   "TMPDIR=\"$0/mnt\" \"$@\"; s=$?; kill -KILL $d; exit $s",
                   dir.path.string()};
  const fx::Run run = fx::Live({dir.file("in.fits.gz"), dir.file("out.fits")}, setup).finish(60);
  if (fx::refused_by_system(run)) {
    GTEST_SKIP() << "no file system in user space here: " << run.err;
  }
  EXPECT_EQ(run.status, fmtio::EXIT_DONE) << run.err;
  EXPECT_EQ(names(), kept);
}


// An extension whose first INHERIT card holds T (column 30) reads the primary header's coordinate,
// text, DATE and EQUINOX cards and its carried coordinate cards as if they stood before its own
// first card, so its output is that of one image whose header holds those cards of the primary
// and then its own: the extension's win, a keyword only the primary holds is inherited, and the
// structure and the scaling never are. The echo and the record count stay the extension's own;
// plain and gzip files alike. Without INHERIT = T the extension's header is all there is.
TEST(HduSelection, AnExtensionWithInheritTakesWhatItLacksFromThePrimary) {
  // The primary as HST archives write it, two records long, with a carried card in the second.
  Cards taken = {fx::value_card("EQUINOX", "2000.0"),
                 fx::text_card("OBJECT", "NGC 6397 CENTRAL FIELD"),
                 fx::text_card("DATE", "2024-05-01"), fx::text_card("BUNIT", "COUNTS"),
                 fx::value_card("PV2_1", "0.5"), fx::value_card("CRPIX2", "7.0")};
  Cards primary = with(empty_primary(),
                       {fx::text_card("TELESCOP", "HST"), fx::text_card("INSTRUME", "ACS"),
                        fx::text_card("DATE-OBS", "2004-03-09"),
                        fx::value_card("EXPTIME", "1200.0"),
                        fx::value_card("BSCALE", "2.0"), fx::value_card("BZERO", "5.0"),
                        fx::int_card("BLANK", -5), fx::value_card("NAXIS3", "1")});
  primary = with(primary, taken);
  while (primary.size() < 40) primary.push_back(fx::card("HISTORY the primary goes on"));
  primary.push_back(fx::value_card("LATPOLE", "12.5"));
  taken.push_back(fx::value_card("LATPOLE", "12.5"));
  const Cards own = {fx::text_card("EXTNAME", "SCI"), fx::text_card("CTYPE1", "RA---TAN"),
                     fx::text_card("CTYPE2", "DEC--TAN"), fx::value_card("CRVAL1", "265.175"),
                     fx::value_card("CRVAL2", "-53.674"), fx::value_card("CRPIX1", "2.0"),
                     fx::value_card("CD1_1", "-1.4E-5"), fx::value_card("CD2_2", "1.4E-5"),
                     fx::value_card("PV2_2", "0.25"), fx::text_card("BUNIT", "ELECTRONS")};
  const std::vector<double> values = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
  const struct {
    const char* what;
    int bitpix;
    std::string inherit;  // the cards that say whether it inherits
    bool inherits;
  } cases[] = {
      {"INHERIT = T, float data", -32, fx::value_card("INHERIT", "T"), true},
      {"INHERIT = T, 16-bit data: the primary's BSCALE, BZERO and BLANK stay its own", 16,
       fx::value_card("INHERIT", "T"), true},
      {"INHERIT = F", -32, fx::value_card("INHERIT", "F"), false},
      {"T not in column 30", -32, fx::card("INHERIT = T"), false},
      {"the first INHERIT card counts", -32,
       fx::value_card("INHERIT", "F") + fx::value_card("INHERIT", "T"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    Cards ext = extension_cards("IMAGE   ", c.bitpix, {3, 2});
    for (std::size_t at = 0; at < c.inherit.size(); at += 80)
      ext.push_back(c.inherit.substr(at, 80));
    ext = with(ext, own);
    const std::string data = fx::pixels(c.bitpix, values);
    const std::string mef = fx::fits(primary) + fx::fits(ext, data);
    fx::write_file(dir.file("mef.fits"), mef);
    fx::write_file(dir.file("mef.fits.gz"), gzip_member(mef));
    Cards flat = fx::first_cards(c.bitpix, 3, 2);
    if (c.inherits) flat = with(flat, taken);
    fx::write_file(dir.file("flat.fits"), fx::fits(with(flat, own), data));

    const auto run = [&](const std::string& in, const std::string& name) {
      const std::string out = dir.file(name);
      Conversion got{fx::run_zorcvt({"-y", "--fits-defaults", in, out}), "", false};
      EXPECT_EQ(got.run.status, fmtio::EXIT_DONE) << in << got.run.err;
      got.output = fx::read_file(out);
      return got;
    };
    const Conversion want = run(dir.file("flat.fits"), "want.fits");
    const std::string rule = "\n" + std::string(72, '-') + "\n";  // the summary's first line
    ASSERT_NE(want.run.out.find(rule), std::string::npos) << want.run.out;
    const std::string summary = want.run.out.substr(want.run.out.find(rule));
    for (const char* in : {"mef.fits[SCI]", "mef.fits.gz[1]"}) {
      const Conversion got = run(dir.file(in), std::string("out-") + in);
      EXPECT_EQ(got.output, want.output) << in;
      EXPECT_TRUE(got.run.out.starts_with("\nReading the     1 header record from FITS file\n"
                                          "XTENSION= 'IMAGE   '"))
          << got.run.out;
      EXPECT_TRUE(fx::has_line(got.run.out, "   2 records in FITS file")) << got.run.out;
      const std::size_t at = got.run.out.find(rule);
      EXPECT_EQ(at == std::string::npos ? "" : got.run.out.substr(at), summary) << in;
    }
  }
}

// The inherited cards are read with the extension's first header record, after its echo and the
// checks of its first cards: a CRPIX1 of the primary that does not convert is the run-time error
// report after the 16-bit question, whatever the extension holds, and a table is refused first.
TEST(HduSelection, InheritedCardsAreReadAfterTheExtensionsFirstCards) {
  fx::TempDir dir;
  const Cards primary = with(empty_primary(), {fx::text_card("CRPIX1", "middle")});
  const Cards inherit = {fx::value_card("INHERIT", "T"), fx::value_card("CRPIX1", "2.0")};
  const std::string image =
      fx::fits(with(extension_cards("IMAGE   ", 16, {2, 1}), inherit), fx::pixels(16, {1, 2}));
  fx::write_file(dir.file("image.fits"), fx::fits(primary) + image);
  const fx::Run run = fx::run_zorcvt({"-y", dir.file("image.fits[1]"), dir.file("out.fits")});
  EXPECT_EQ(run.status, fmtio::EXIT_REPORT) << run.err;
  EXPECT_NE(run.out.find("Do you want to continue"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Last header record found"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("run-time error"), std::string::npos) << run.err;

  const Cards table = {fx::card("XTENSION= 'BINTABLE'"), fx::int_card("BITPIX", 8),
                       fx::int_card("NAXIS", 2),         fx::int_card("NAXIS1", 0),
                       fx::int_card("NAXIS2", 0),        fx::int_card("PCOUNT", 0),
                       fx::int_card("GCOUNT", 1),        fx::int_card("TFIELDS", 0)};
  fx::write_file(dir.file("table.fits"), fx::fits(primary) + fx::fits(with(table, inherit)));
  const fx::Run refused = fx::run_zorcvt({dir.file("table.fits[1]"), dir.file("out.fits")});
  EXPECT_EQ(refused.status, fmtio::EXIT_FATAL) << refused.err;
  EXPECT_TRUE(fx::has_line(refused.err, "MREAD: ----> XTENSION= 'BINTABLE'          "))
      << refused.err;
}
