// The conversion of one user record, checked as whole 128- and 320-byte pairs:
// each case patches a source record and lists how the expected pair differs
// from the pair made from an all-zero source. The record loop's conversion
// from a fresh pair must give the same pairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/record_loop.h"
#include "tools/sample_data.h"

namespace klv {
namespace {

using namespace std::string_literals;

struct Patch {
  std::size_t offset;
  std::string bytes;
};
using Patches = std::vector<Patch>;

template <std::size_t N>
void Apply(std::array<std::uint8_t, N>& record, const Patches& patches) {
  for (const Patch& patch : patches) {
    ASSERT_LE(patch.offset + patch.bytes.size(), N);
    for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
      record[patch.offset + i] = static_cast<std::uint8_t>(patch.bytes[i]);
    }
  }
}

// "offset: expected xx, got yy" for every byte that differs.
template <std::size_t N>
std::string Differences(const std::array<std::uint8_t, N>& expected,
                        const std::array<std::uint8_t, N>& actual) {
  std::string text;
  for (std::size_t i = 0; i < N; ++i) {
    if (expected[i] == actual[i]) continue;
    char line[48];
    std::snprintf(line, sizeof line, "%zu: expected %02X, got %02X\n", i, expected[i], actual[i]);
    text += line;
  }
  return text;
}

std::string Counted(std::string_view text) {
  return std::string(1, static_cast<char>(text.size())) + std::string(text);
}
std::string Word(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

const DateTime kMoment{1996, 6, 15, 12, 34, 56};
constexpr std::uint16_t kMomentDate = 0x20AE;  // PackedDate of 15 June 1996

ConfigRecord TestConfig() {
  return sample::MakeConfigRecord(
      "9.9", "C:\\KLV\\USERS\\",
      {.wordA = 0x1111, .longValue = 0x22334455, .wordB = 0x6677, .wordC = 0x8899,
       .bytes = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5}});
}

// The pair made from an all-zero source at kMoment with TestConfig.
UserRecord BaselineUser() {
  UserRecord user;
  Apply(user.bytes, {{94, "\x55\x44\x33\x22"}});
  return user;
}
UserExtRecord BaselineExt() {
  UserExtRecord ext;
  Apply(ext.bytes, {
                       {26, "\x5C\x64\xCF\x20"},  // 12:34:56, then 1996-06-15
                       {30, "\x77\x66"},
                       {54, "\x18"},
                       {60, "\x99\x88"},
                       {105, "\xA1\xA2\xA3\xA4\xA5"},
                       {122, "\x6C\x07"},
                       {126, "\xFF\xFF\xFF\xFF"},
                       {130, Word(kMomentDate)},
                       {132, Word(kMomentDate)},
                       {136, "\x20"},
                       {137, "\x2D\x00"s},
                   });
  return ext;
}

struct ConvertCase {
  const char* name;
  Patches source;
  Patches user;  // differences from BaselineUser
  Patches ext;   // differences from BaselineExt
  std::size_t textsCut = 0;  // source texts longer than what their fields got
};

const std::string k30(30, 'N');
const std::string kAlphabet40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

const ConvertCase kConvertCases[] = {
    {"AllZero", {}, {}, {}},
    {"Name30", {{0, k30}}, {{0, Counted(k30)}, {36, Counted(k30)}}, {}},
    // A 40-character name runs on into Text31 (from offset 31).
    {"Name40CutTo35",
     {{0, kAlphabet40}},
     {{0, Counted(kAlphabet40.substr(0, 35))},
      {36, Counted(kAlphabet40.substr(0, 35))},
      {72, Counted(kAlphabet40.substr(31))}},
     {},
     1},
    {"HighBytesCopied",
     {{0, "\x81\x8E\x94\xA4\xFF"}, {31, "\x80\xFE"}, {78, "\xE1"}},
     {{0, Counted("\x81\x8E\x94\xA4\xFF")},
      {36, Counted("\x81\x8E\x94\xA4\xFF")},
      {72, Counted("\x80\xFE")},
      {113, Counted("\xE1")}},
     {}},
    {"TextsKeepBlanksAndControls",
     {{0, " a\tb "}, {31, "  x"}},
     {{0, Counted(" a\tb ")}, {36, Counted(" a\tb ")}, {72, Counted("  x")}},
     {}},
    {"Text31Of16CutTo15",
     {{31, "0123456789ABCDEF"}},
     {{72, Counted("0123456789ABCDE")}},
     {},
     1},
    {"Text78Of20CutTo14",
     {{78, "01234567890123456789"}},
     {{113, Counted("01234567890123")}},
     {},
     1},
    {"Text47Of25", {{47, std::string(25, 'q')}}, {}, {{0, Counted(std::string(25, 'q'))}}},
    {"Text47Of26GivesFirst24",
     {{47, "abcdefghijklmnopqrstuvwxyz"}},
     {},
     {{0, Counted("abcdefghijklmnopqrstuvwx")}},
     1},
    {"Text47Of30GivesFirst24",
     {{47, std::string(30, 'r')}},
     {},
     {{0, Counted(std::string(24, 'r'))}},
     1},
    // The 31 scanned bytes hold no control byte; the text behind them does not matter.
    // Dropped whole, so it counts as cut.
    {"Text47Of31IsEmpty", {{47, std::string(31, 's')}, {78, "tail"}}, {{113, Counted("tail")}}, {},
     1},
    {"Text47HighBytesCountAsText", {{47, std::string(31, '\x80')}}, {}, {}, 1},
    {"Text47Trimmed", {{47, "   ab  "}}, {}, {{0, Counted("ab")}}},
    {"Text47KeepsTab", {{47, "ab\tcd"}}, {}, {{0, Counted("ab\tcd")}}},
    // Stopped early by a control byte, the text runs on to its zero byte at 97,
    // is trimmed, then cut to 25.
    {"Text47RunsOnPastControlByte",
     {{47, "  ab\x01" + std::string(45, 'z')}},
     {{113, Counted(std::string(14, 'z'))}},
     {{0, Counted("ab\x01" + std::string(22, 'z'))}},
     2},
    // Cut to 24 first, trimmed afterwards.
    {"Text47CutThenTrimmed",
     {{47, std::string(20, 'w') + "    yy"}},
     {},
     {{0, Counted(std::string(20, 'w'))}},
     1},
    {"Text47OfBlanksIsEmpty", {{47, "    "}}, {}, {}},
    {"Date100Valid", {{100, "12/31/95"}}, {}, {{132, Word(0x1F7E)}}},
    {"Date100LeapDay96", {{100, "02/29/96"}}, {}, {{132, Word(0x203C)}}},
    {"Date100NoLeapDay95", {{100, "02/29/95"}}, {}, {}},
    {"Date100Year1900", {{100, "01/15/00"}}, {}, {}},
    {"Date100Month13", {{100, "13/01/95"}}, {}, {}},
    {"Date100Month0", {{100, "00/10/95"}}, {}, {}},
    {"Date100Day32", {{100, "01/32/95"}}, {}, {}},
    {"Date100April31", {{100, "04/31/95"}}, {}, {}},
    {"Date100BlankDigits", {{100, " 1/ 5/95"}}, {}, {{132, Word(0x1E04)}}},
    {"Date100MonthEndsInSeparator", {{100, "1/-15/95"}}, {}, {}},
    {"Date100TrailingBlank", {{100, "1 /05/95"}}, {}, {}},
    {"Date100SignsAndHex", {{100, "+6/$A/95"}}, {}, {{132, Word(0x1EA9)}}},
    {"Date100SeparatorsIgnored", {{100, std::string("12x31\0" "95", 8)}}, {}, {{132, Word(0x1F7E)}}},
    {"Date124Valid", {{124, "12/31/95"}}, {}, {{134, Word(0x1F7E)}}},
    {"Date124Blanks", {{124, "        "}}, {}, {}},
    {"Date124Invalid", {{124, "02/29/95"}}, {}, {}},
    {"ClearMarkClearsWord88", {{133, "\x07\x00"s}, {147, "\x01\x00"s}}, {}, {}},
    {"ClearMarkHighByte", {{133, "\x07\x00"s}, {147, "\x00\x80"s}}, {}, {}},
    {"Word133Copied", {{133, "\x07\x00"s}}, {{88, "\x07\x00"s}}, {}},
    {"NumbersCopied",
     {{135, "\x01\x02"}, {151, "\x03"}, {165, "\x04\x05"}, {169, "\x06\x07"},
      {173, "\x08\x09\x0A\x0B"}, {177, "\x0C\x0D\x0E\x0F"}},
     {},
     {{36, "\x01\x02"}, {38, "\x04\x05"}, {44, "\x06\x07"}, {46, "\x08\x09\x0A\x0B"},
      {50, "\x0C\x0D\x0E\x0F"}, {185, "\x03"}}},
    // No zero byte anywhere: every text ends at the record's end.
    {"NoZeroByteToTheEnd",
     {{0, std::string(256, 'A')}},
     {{0, Counted(std::string(35, 'A'))},
      {36, Counted(std::string(35, 'A'))},
      {72, Counted(std::string(15, 'A'))},
      {113, Counted(std::string(14, 'A'))}},
     {{36, "AA"}, {38, "AA"}, {44, "AA"}, {46, "AAAA"}, {50, "AAAA"}, {185, "A"}},
     4},
    {"Text78RunsToTheEnd",
     {{78, std::string(178, 'b')}},
     {{113, Counted(std::string(14, 'b'))}},
     {{36, "bb"}, {38, "bb"}, {44, "bb"}, {46, "bbbb"}, {50, "bbbb"}, {185, "b"}},
     1},
};

void PrintTo(const ConvertCase& test, std::ostream* out) { *out << test.name; }

class ConvertUserTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertUserTest, MakesThePair) {
  const ConvertCase& test = GetParam();
  SourceUserRecord source;
  Apply(source.bytes, test.source);
  UserRecord expectedUser = BaselineUser();
  Apply(expectedUser.bytes, test.user);
  UserExtRecord expectedExt = BaselineExt();
  Apply(expectedExt.bytes, test.ext);

  // Fill the pair first: ConvertUser must not depend on what it held.
  UserRecord user;
  UserExtRecord ext;
  user.bytes.fill(0xEE);
  ext.bytes.fill(0xEE);
  ConvertUser(kMoment, TestConfig(), source, user, ext);

  EXPECT_EQ(Differences(expectedUser.bytes, user.bytes), "") << "UserRecord";
  EXPECT_EQ(Differences(expectedExt.bytes, ext.bytes), "") << "UserExtRecord";
  EXPECT_EQ(TextsCut(source), test.textsCut);

  // The record loop's form gives the same pair, also from a fresh pair kept
  // from a record that set every field.
  FreshPair fresh;
  SourceUserRecord full;
  full.bytes.fill('A');
  Apply(full.bytes, {{100, "12/31/95"}, {124, "12/31/95"}});
  ConvertUserFromFreshPair(fresh, kMoment, TestConfig(), full, user, ext);
  user.bytes.fill(0xEE);
  ext.bytes.fill(0xEE);
  ConvertUserFromFreshPair(fresh, kMoment, TestConfig(), source, user, ext);
  EXPECT_EQ(Differences(expectedUser.bytes, user.bytes), "") << "UserRecord, from a fresh pair";
  EXPECT_EQ(Differences(expectedExt.bytes, ext.bytes), "") << "UserExtRecord, from a fresh pair";
}

// The fresh pair is made anew when the clock's second changes, and only then.
TEST(ConvertUserFromFreshPairTest, StampsTheSecondOfEachRecord) {
  const ConfigRecord config = TestConfig();
  const SourceUserRecord source;
  FreshPair fresh;
  UserRecord user;
  UserExtRecord ext;
  ConvertUserFromFreshPair(fresh, {1999, 12, 31, 23, 59, 58}, config, source, user, ext);
  EXPECT_EQ(ReadLong(ext.bytes, 26), 0x279FBF7Du);
  ConvertUserFromFreshPair(fresh, {2000, 1, 1, 0, 0, 0}, config, source, user, ext);
  EXPECT_EQ(ReadLong(ext.bytes, 26), 0x28210000u);
  EXPECT_EQ(ReadWord(ext.bytes, 130), 0x2800);
  EXPECT_EQ(ReadWord(ext.bytes, 132), 0x2800);
}

INSTANTIATE_TEST_SUITE_P(Records, ConvertUserTest, ::testing::ValuesIn(kConvertCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(NewUserRecordsTest, StampsTheMomentItIsGiven) {
  const ConfigRecord config = TestConfig();
  UserRecord user;
  UserExtRecord first;
  UserExtRecord second;
  NewUserRecords({1999, 12, 31, 23, 59, 58}, config, user, first);
  NewUserRecords({2000, 1, 1, 0, 0, 0}, config, user, second);

  // 23:59:58 on 31 December 1999, then 00:00:00 on 1 January 2000.
  EXPECT_EQ(ReadLong(first.bytes, 26), 0x279FBF7Du);
  EXPECT_EQ(ReadWord(first.bytes, 130), 0x277E);
  EXPECT_EQ(ReadWord(first.bytes, 132), 0x277E);
  EXPECT_EQ(ReadLong(second.bytes, 26), 0x28210000u);
  EXPECT_EQ(ReadWord(second.bytes, 130), 0x2800);
  EXPECT_EQ(ReadWord(second.bytes, 132), 0x2800);
}

// The accessors the inspector reads through, against the offsets written out
// by hand: each field holds a value that no neighbour's bytes could give.
TEST(RecordAccessorsTest, ReadTheTargetFieldsAtTheirOffsets) {
  UserRecord user;
  Apply(user.bytes, {{0, Counted("Ann")}, {36, Counted("Bo")}, {72, Counted("Cy")},
                     {88, Word(0x0102)}, {94, "\x03\x04\x05\x06"}, {113, Counted("Di")}});
  EXPECT_EQ(user.Name(), "Ann");
  EXPECT_EQ(user.NameCopy(), "Bo");
  EXPECT_EQ(user.Text72(), "Cy");
  EXPECT_EQ(user.Word88(), 0x0102);
  EXPECT_EQ(user.Long94(), 0x06050403u);
  EXPECT_EQ(user.Text113(), "Di");

  UserExtRecord ext;
  Apply(ext.bytes, {{0, Counted("Ed")}, {26, "\x11\x12\x13\x14"}, {30, Word(0x1516)},
                    {36, Word(0x1718)}, {38, Word(0x191A)}, {44, Word(0x1B1C)},
                    {46, "\x21\x22\x23\x24"}, {50, "\x25\x26\x27\x28"}, {54, "\x29"},
                    {60, Word(0x2A2B)}, {105, "\x31\x32\x33\x34\x35"}, {122, Word(0x3637)},
                    {126, "\x41\x42\x43\x44"}, {130, Word(0x4546)}, {132, Word(0x4748)},
                    {134, Word(0x494A)}, {136, "\x4B"}, {137, Word(0x4C4D)}, {185, "\x4E"}});
  EXPECT_EQ(ext.Text0(), "Ed");
  EXPECT_EQ(ext.Stamp26(), 0x14131211u);
  EXPECT_EQ(ext.Word30(), 0x1516);
  EXPECT_EQ(ext.Word36(), 0x1718);
  EXPECT_EQ(ext.Word38(), 0x191A);
  EXPECT_EQ(ext.Word44(), 0x1B1C);
  EXPECT_EQ(ext.Long46(), 0x24232221u);
  EXPECT_EQ(ext.Long50(), 0x28272625u);
  EXPECT_EQ(ext.Byte54(), 0x29);
  EXPECT_EQ(ext.Word60(), 0x2A2B);
  EXPECT_EQ(std::vector<std::uint8_t>(ext.Bytes105().begin(), ext.Bytes105().end()),
            (std::vector<std::uint8_t>{0x31, 0x32, 0x33, 0x34, 0x35}));
  EXPECT_EQ(ext.Word122(), 0x3637);
  EXPECT_EQ(std::vector<std::uint8_t>(ext.Bytes126().begin(), ext.Bytes126().end()),
            (std::vector<std::uint8_t>{0x41, 0x42, 0x43, 0x44}));
  EXPECT_EQ(ext.Date130(), 0x4546);
  EXPECT_EQ(ext.Date132(), 0x4748);
  EXPECT_EQ(ext.Date134(), 0x494A);
  EXPECT_EQ(ext.Byte136(), 0x4B);
  EXPECT_EQ(ext.Word137(), 0x4C4D);
  EXPECT_EQ(ext.Byte185(), 0x4E);
}

}  // namespace
}  // namespace klv
