// The record listing of klvu-inspect over records made by the sample
// generator and the conversion: text lines, JSON lines parsed back,
// selections, and files that are cut short or hold something else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "inspect/inspect.h"
#include "tests/inspect/fixtures.h"
#include "tools/sample_data.h"

namespace klv::inspect {
namespace {

// Runs ListRecords and KindOfName on byte strings held in memory and compares the listing with
// exact lines, numbers and statuses. List feeds the bytes through a string stream and gathers the
// status, the output split into lines, and the problem text in one Listing, so a test can check
// all three after a single call. The inputs are the sample source, its converted pair, generated
// users, or records patched by hand. Since one record makes one line, the tests count lines to
// count records and read a record's fields by its place in the list.
struct Listing {
  int status = -1;
  std::vector<std::string> lines;
  std::string problems;
};

// Every listing goes under the name "FILE", which is why the expected problem lines and the JSON
// "file" key hold that word. The defaults select all records as text in UTF-8.
Listing List(const std::string& bytes, FileKind kind, const Selection& selection = {},
             Format format = Format::kText, bool utf8 = true) {
  std::istringstream in(bytes);
  std::ostringstream out;
  std::ostringstream problems;
  Listing listing;
  // Output and problems go to separate streams, so a test can show that a refused record left
  // nothing in the listing itself.
  listing.status = ListRecords(in, kind, "FILE", selection, {format, utf8}, out, problems).status;
  std::istringstream lines(out.str());
  // std::getline drops the line end and yields no extra empty line after the last one, so
  // lines.size() is the number of records shown.
  for (std::string line; std::getline(lines, line);) listing.lines.push_back(line);
  listing.problems = problems.str();
  return listing;
}

TEST(ListRecordsTest, ShowsTheSampleSourceFieldByField) {
  const Listing listing = List(fixtures::SampleSource(), FileKind::kSourceUsers);
  ASSERT_EQ(listing.status, kStatusOk) << listing.problems;
  // Records marked to be skipped are listed too: the line count equals all sample users, not only
  // those a conversion would take.
  ASSERT_EQ(listing.lines.size(), sample::SampleUsers().size());
  EXPECT_EQ(listing.lines[0],
            "1 Name=\"J\xC3\xBCrgen Falkenrath\" Text31=\"Falke\" Text47=\"Kleinmoorfeld\" "
            "Text78=\"555-0142\" DateText100=\"12/31/95\" DateText124=\"03/14/92\" Word133=20 "
            "Word135=310 Byte151=1 Word165=45 Word169=12 Long173=1234567 Long177=89012");
  // The marks by name, a tab made visible, a date text with a zero byte.
  EXPECT_TRUE(listing.lines[2].starts_with("3 clear Name=\"S\xC3\xB6ren Tiedemann\""));
  // The closing quote is left out of the expected start because the name goes on after these
  // words.
  EXPECT_TRUE(listing.lines[5].starts_with("6 skip Name=\"Orla Quillfeather"));
  // The doubled backslash stands for four visible characters, \x09, where the record holds a
  // single tab byte.
  EXPECT_NE(listing.lines[11].find(" Text47=\"Ab\\x09Cd\" "), std::string::npos);
  // Seven characters and the zero byte fill the eight places of the date text; the zero byte is
  // shown and does not end the text.
  EXPECT_NE(listing.lines[7].find(" DateText100=\"8/12/94\\x00\" "), std::string::npos);
}

// Follows the first sample user into both converted files. Word133=20 of the source turns up as
// Word88=20, Word135=310 as Word36=310, and the date text "12/31/95" as Date132=1995-12-31.
TEST(ListRecordsTest, ShowsTheConvertedPairWithDates) {
  const fixtures::ConvertedBase base = fixtures::Convert(fixtures::SampleSourceRecords());
  const Listing users = List(base.users, FileKind::kUsers);
  ASSERT_EQ(users.status, kStatusOk) << users.problems;
  EXPECT_EQ(users.lines[0],
            "1 Name=\"J\xC3\xBCrgen Falkenrath\" NameCopy=\"J\xC3\xBCrgen Falkenrath\" "
            "Text72=\"Falke\" Word88=20 Long94=65536 Text113=\"555-0142\"");
  const Listing exts = List(base.exts, FileKind::kUsersExt);
  ASSERT_EQ(exts.status, kStatusOk) << exts.problems;
  EXPECT_EQ(exts.lines[0],
            "1 Text0=\"Kleinmoorfeld\" Stamp26=1996-06-15T12:34:56 Word30=3 Word36=310 Word38=45 "
            "Word44=12 Long46=1234567 Long50=89012 Byte54=24 Word60=60 Bytes105=1,0,1,2,0 "
            "Word122=1900 Bytes126=255,255,255,255 Date130=1996-06-15 Date132=1995-12-31 "
            "Date134=1992-03-14 Byte136=32 Word137=45 Byte185=1");
  // A user's two records are paired by position alone, so both files must list the same number of
  // records.
  EXPECT_EQ(users.lines.size(), exts.lines.size());
}

// Parses each line back instead of comparing its text, so key order and spacing are free while
// names, types and values are fixed.
TEST(ListRecordsTest, JsonLinesParseBackToTheFieldValues) {
  const Listing source =
      List(fixtures::SampleSource(), FileKind::kSourceUsers, {.record = 12}, Format::kJson);
  ASSERT_EQ(source.lines.size(), 1u) << source.problems;
  const nlohmann::json user = nlohmann::json::parse(source.lines[0]);
  EXPECT_EQ(user["file"], "FILE");
  EXPECT_EQ(user["record"], 12);
  EXPECT_EQ(user["Name"], "Quentin \xC3\x96stergaard");
  // The parser undoes the JSON escape, so a real tab is expected here, unlike the visible \x09 of
  // the text form.
  EXPECT_EQ(user["Text47"], "Ab\tCd");
  // The count constructor is needed: a string made from a literal of zero bytes would end at the
  // first one and be empty.
  EXPECT_EQ(user["DateText124"], std::string(8, '\0'));
  // JSON carries both marks as booleans even when unset, where a text line names only the marks
  // that are set.
  EXPECT_EQ(user["clear"], true);
  EXPECT_EQ(user["skip"], false);
  EXPECT_EQ(user["Word133"], 5);
  EXPECT_EQ(user["Word169"], 77);

  const fixtures::ConvertedBase base = fixtures::Convert(fixtures::SampleSourceRecords());
  const Listing exts = List(base.exts, FileKind::kUsersExt, {.record = 1}, Format::kJson);
  ASSERT_EQ(exts.lines.size(), 1u) << exts.problems;
  const nlohmann::json ext = nlohmann::json::parse(exts.lines[0]);
  EXPECT_EQ(ext["Stamp26"], "1996-06-15T12:34:56");
  EXPECT_EQ(ext["Date130"], "1996-06-15");
  EXPECT_EQ(ext["Date132"], "1995-12-31");
  EXPECT_EQ(ext["Bytes105"], nlohmann::json::array({1, 0, 1, 2, 0}));
  EXPECT_EQ(ext["Long46"], 1234567);
  EXPECT_EQ(ext["Text0"], "Kleinmoorfeld");
}

TEST(ListRecordsTest, GeneratedBaseInJsonHasOneObjectPerRecord) {
  constexpr std::size_t kCount = 300;
  std::string bytes;
  std::size_t skipped = 0;
  for (const SourceUserRecord& record : sample::MakeUserBase(kCount, 7)) {
    bytes.append(record.bytes.begin(), record.bytes.end());
    // The expected count comes from the records themselves, so it does not depend on the listing
    // under test.
    if (record.SkipMark() != 0) ++skipped;
  }
  const Listing listing = List(bytes, FileKind::kSourceUsers, {}, Format::kJson);
  ASSERT_EQ(listing.status, kStatusOk) << listing.problems;
  ASSERT_EQ(listing.lines.size(), kCount);
  std::size_t skipsShown = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    const nlohmann::json user = nlohmann::json::parse(listing.lines[i]);
    // Record numbers start at 1, so the line at index 0 must carry record 1.
    EXPECT_EQ(user["record"], i + 1);
    if (user["skip"] == true) ++skipsShown;
  }
  // Without a skipped record in the generated base, the equality below could hold as 0 == 0 and
  // prove nothing.
  EXPECT_GT(skipped, 0u);
  EXPECT_EQ(skipsShown, skipped);
}

// Dates the board may hold that the conversion never writes.
TEST(ListRecordsTest, DatesOutsideTheCalendarAreNamed) {
  // The two fields pack dates differently. Date134 counts month and day from 0, so the word 0x0000
  // is 1980-01-01; Stamp26 is a DOS date-time with month and day from 1, so the same day is 0x0021
  // in its upper half.
  struct Case {
    std::uint16_t date134;
    std::uint32_t stamp26;
    std::string shown;
  };
  // The expected texts are regular expressions, hence the escaped parentheses. 0x0180 is 384, or
  // 12 * 32: month index 12, the thirteenth month. The low half of 0x0021C800 is 0xC800, and
  // 0xC800 >> 11 gives hour 25.
  const std::vector<Case> cases{
      {0xFFFF, 0xFFFFFFFF, "Stamp26=none .* Date134=none"},
      {0x0000, 0x00210000, "Stamp26=1980-01-01T00:00:00 .* Date134=1980-01-01"},
      // Month 13, and a DOS date-time of 25 o'clock.
      {0x0180, 0x0021C800, "Stamp26=invalid\\(0x0021C800\\) .* Date134=invalid\\(0x0180\\)"},
  };
  for (const Case& c : cases) {
    UserExtRecord ext;
    WriteWord(ext.bytes, kExtDate134, c.date134);
    WriteLong(ext.bytes, kExtStamp26, c.stamp26);
    const Listing listing =
        List(std::string(ext.bytes.begin(), ext.bytes.end()), FileKind::kUsersExt);
    ASSERT_EQ(listing.lines.size(), 1u);
    // A search, not a full match: only the two patched fields matter, and ".*" passes over
    // whatever lies between them.
    EXPECT_TRUE(std::regex_search(listing.lines[0], std::regex(c.shown))) << listing.lines[0];
  }
}

TEST(ListRecordsTest, SelectsByNumberAndByName) {
  const std::string source = fixtures::SampleSource();
  // Cuts each line at its first space, which leaves the record number, so a selection can be
  // compared as a list of numbers.
  const auto numbers = [](const Listing& listing) {
    std::vector<std::string> firsts;
    for (const std::string& line : listing.lines) firsts.push_back(line.substr(0, line.find(' ')));
    return firsts;
  };
  EXPECT_EQ(numbers(List(source, FileKind::kSourceUsers, {.record = 3})),
            std::vector<std::string>{"3"});
  // A to Z without regard to case; other letters as they are.
  EXPECT_EQ(numbers(List(source, FileKind::kSourceUsers, {.name = "BRINKHAUS"})),
            (std::vector<std::string>{"2", "17", "34"}));
  // The search text is UTF-8 while the record holds code page 437, so a match shows that both are
  // brought to one encoding first. Part of a name is enough.
  EXPECT_EQ(numbers(List(source, FileKind::kSourceUsers, {.name = "\xC3\x96ster"})),
            std::vector<std::string>{"12"});
  EXPECT_TRUE(List(source, FileKind::kSourceUsers, {.name = "\xC3\xB6ster"}).lines.empty());
  // Both conditions must hold at once: record 2 exists, but its name does not contain "Zo".
  EXPECT_TRUE(List(source, FileKind::kSourceUsers, {.record = 2, .name = "Zo"}).lines.empty());

  const Listing past = List(source, FileKind::kSourceUsers, {.record = 99});
  EXPECT_EQ(past.status, kStatusProblems);
  EXPECT_EQ(past.problems, "klvu-inspect: FILE has no record 99; it holds 36\n");
  // 320 zero bytes are one whole USERSEXT.BBS record, so the complaint is about the search by name
  // and not about the size.
  const Listing nameless = List(std::string(320, '\0'), FileKind::kUsersExt, {.name = "a"});
  EXPECT_EQ(nameless.status, kStatusProblems);
  EXPECT_EQ(nameless.problems,
            "klvu-inspect: FILE: USERSEXT.BBS records hold no name; pick them by number\n");
}

// Where the locale is no UTF-8 one, texts keep their code page 437 bytes,
// and a name to find is typed in them; control characters are escapes in
// both forms, so that no byte of a record drives the terminal.
TEST(ListRecordsTest, TextsFollowTheLocaleAndControlsStayEscaped) {
  const std::string source = fixtures::SampleSource();
  const Listing raw = List(source, FileKind::kSourceUsers, {.record = 1}, Format::kText, false);
  ASSERT_EQ(raw.lines.size(), 1u) << raw.problems;
  EXPECT_TRUE(raw.lines[0].starts_with("1 Name=\"J\x81rgen Falkenrath\" ")) << raw.lines[0];

  // 0x99 is the capital O with diaeresis in code page 437. That byte must match as it is, while
  // "STER" still finds "ster".
  const Listing found =
      List(source, FileKind::kSourceUsers, {.name = "\x99STER"}, Format::kText, false);
  ASSERT_EQ(found.lines.size(), 1u);
  EXPECT_NE(found.lines[0].find(" Text47=\"Ab\\x09Cd\" "), std::string::npos) << found.lines[0];
  EXPECT_TRUE(List(source, FileKind::kSourceUsers, {.name = "\xC3\x96ster"}, Format::kText, false)
                  .lines.empty());

  // ESC followed by [2J would clear a terminal's screen, 0x07 would ring its bell, and 0x7F is the
  // control character above the printable ASCII range. 0xFE is a printable square in code page 437
  // and must not be escaped.
  const SourceUserRecord escape =
      sample::MakeSourceRecord({.name = "Bad\x1B[2JGuy\x7F\xFE", .text31 = "\x07"});
  const std::string bytes(escape.bytes.begin(), escape.bytes.end());
  for (const bool utf8 : {true, false}) {
    const Listing listing = List(bytes, FileKind::kSourceUsers, {}, Format::kText, utf8);
    ASSERT_EQ(listing.lines.size(), 1u);
    // Only the last character of the name depends on the locale: 0xFE becomes the three UTF-8
    // bytes E2 96 A0 or stays one byte. The escapes are the same in both.
    EXPECT_TRUE(listing.lines[0].starts_with(
        utf8 ? "1 Name=\"Bad\\x1B[2JGuy\\x7F\xE2\x96\xA0\" Text31=\"\\x07\""
             : "1 Name=\"Bad\\x1B[2JGuy\\x7F\xFE\" Text31=\"\\x07\""))
        << listing.lines[0];
  }
}

TEST(ListRecordsTest, CutOrForeignFilesGetALineInsteadOfFields) {
  const std::string source = fixtures::SampleSource();
  // 2 * 256 + 100 bytes are two whole records and a rest of 100. The whole ones are still listed,
  // and the rest turns the status into a problem.
  const Listing cut = List(source.substr(0, 2 * 256 + 100), FileKind::kSourceUsers);
  EXPECT_EQ(cut.status, kStatusProblems);
  EXPECT_EQ(cut.lines.size(), 2u);
  EXPECT_EQ(cut.problems,
            "klvu-inspect: FILE: the last 100 bytes are no complete 256-byte record\n");

  // Text read as USERS.BBS: count bytes far beyond the capacities.
  std::string text;
  while (text.size() < 2 * 128) text += "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  // Each reported length is the code of the letter that falls on a count byte: "L" at offset 0 is
  // 76, "t" at 36 is 116, "o" at 72 is 111 and the space at 113 is 32.
  const Listing foreign = List(text.substr(0, 128), FileKind::kUsers);
  EXPECT_EQ(foreign.status, kStatusProblems);
  EXPECT_TRUE(foreign.lines.empty());
  EXPECT_EQ(foreign.problems,
            "klvu-inspect: FILE record 1 is no USERS.BBS record: Name holds 76 characters, more than its 35; "
            "NameCopy holds 116 characters, more than its 35; Text72 holds 111 characters, more "
            "than its 15; Text113 holds 32 characters, more than its 14; its fields are not "
            "shown\n");

  // A file of no bytes holds no records and no incomplete one, so it is no problem.
  EXPECT_EQ(List("", FileKind::kUsers).status, kStatusOk);
}

// The whole name has to match: a further suffix after USERS.BBS gives no kind, and neither does
// LASTCOMB.BBS, which has no FileKind.
TEST(KindOfNameTest, ReadsTheThreeFileNamesInAnyCase) {
  EXPECT_EQ(KindOfName("USERS.DAT"), FileKind::kSourceUsers);
  EXPECT_EQ(KindOfName("users.bbs"), FileKind::kUsers);
  EXPECT_EQ(KindOfName("UsersExt.Bbs"), FileKind::kUsersExt);
  EXPECT_EQ(KindOfName("LASTCOMB.BBS"), std::nullopt);
  EXPECT_EQ(KindOfName("USERS.BBS.KLVOLD"), std::nullopt);
}

// The names a run of klvuconv gives a target: a kept generation, the old
// file it keeps meanwhile, the new one it writes.
TEST(KindOfNameTest, ReadsATargetUnderTheNamesARunGivesIt) {
  // The stem decides the kind and the extension only whether the name counts. KV1 and KV8 are read
  // and KV9 is not; a letter before the stem, as in XUSERS, rules the name out.
  const std::pair<std::string_view, std::optional<FileKind>> names[] = {
      {"USERS.KVB", FileKind::kUsers},       {"usersext.kvb", FileKind::kUsersExt},
      {"UsersExt.Kvo", FileKind::kUsersExt}, {"USERS.KVN", FileKind::kUsers},
      {"USERS.KV1", FileKind::kUsers},       {"USERSEXT.KV8", FileKind::kUsersExt},
      {"LASTCOMB.KVB", std::nullopt},         {"USERS.KVX", std::nullopt},
      {"XUSERS.KVB", std::nullopt},          {"USERS.KV9", std::nullopt},
  };
  for (const auto& [name, kind] : names) EXPECT_EQ(KindOfName(name), kind) << name;
}

}  // namespace
}  // namespace klv::inspect
