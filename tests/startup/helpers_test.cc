/*
 * Pins down the small helpers of the start-up code at their edges: reading and writing numbers as
 * text, packing dates, trimming paths, looking up files and reaching fields inside byte records.
 * Most tests walk a table of inputs and expected results and print the input on a mismatch, so a
 * new edge case is one more row. The record tests write at raw offsets and read back, which fixes
 * the byte layout as well as the round trip.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "startup/startup.h"
#include "tests/support/fake_file_system.h"

namespace klv {
namespace {

// The error position counts from 1 and is 0 on success; a text that ends too early fails one past
// its end, so "$" gives 2. Leading blanks are skipped, but not tabs, and nothing may follow the
// digits, not even a blank.
TEST(TextToInt, ReadsOrGivesTheFailurePosition) {
  struct Case {
    std::string text;
    std::int32_t value;
    std::uint16_t errorPosition;
  };
  // Overflow shows in two places. A digit is refused where it stands once the value before it has
  // reached 2^28: "3000000000" stops at 10, its last digit. A smaller value takes the digit in and
  // the range is judged at the end, so "2147483648" gives 11. Hex may fill all 32 bits, hence
  // "$FFFFFFFF" is -1 and its negation 1.
  const std::vector<Case> cases = {
      // Failures.
      {"", 0, 1},
      {" ", 0, 2},
      {"   ", 0, 4},
      {"1x", 0, 2},
      {"+", 0, 2},
      {"$", 0, 2},
      {"$G", 0, 2},
      {"-$", 0, 3},
      {"12 ", 0, 3},
      {"\t5", 0, 1},
      {"- 5", 0, 2},
      {"$-1", 0, 2},
      {"+-1", 0, 2},
      {"$fg", 0, 3},
      {std::string("5\0", 2), 0, 2},
      // Successes.
      {" -7", -7, 0},
      {"+5", 5, 0},
      {"007", 7, 0},
      {"-0", 0, 0},
      {"$ff", 255, 0},
      {"$Ab", 171, 0},
      {"$000000001", 1, 0},
      {"-$1", -1, 0},
      // Limits.
      {"2147483647", 2147483647, 0},
      {"-2147483648", -2147483647 - 1, 0},
      {"2147483648", 0, 11},
      {"-2147483649", 0, 12},
      {"3000000000", 0, 10},
      {"2684354560", 0, 10},  // 2^28 before the last digit
      {"2684354559", 0, 11},  // just below: taken in, then out of range
      {"2147483648x", 0, 11},
      {"$FFFFFFFF", -1, 0},
      {"$80000000", -2147483647 - 1, 0},
      {"-$FFFFFFFF", 1, 0},
      {"$100000000", 0, 10},
      {"$00000000100000000", 0, 18},
  };
  for (const Case& c : cases) {
    const IntReading reading = TextToInt(CountedString(c.text));
    EXPECT_EQ(reading.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(reading.errorPosition, c.errorPosition) << '"' << c.text << '"';
  }
}

// The position after 255 characters no longer fits a byte.
TEST(TextToInt, FailsBehindAFullLengthText) {
  EXPECT_EQ(TextToInt(CountedString(std::string(255, ' '))).errorPosition, 256);
}

// Years since 1980 take the bits from 9 up, the month less one those from 5, the day less one the
// lowest five. 1996-06-15 is 16 * 512 + 5 * 32 + 14 = 0x20AE. No valid date packs to -1, the
// failure value, as the highest, 2107-12-31, is 0xFF7E.
TEST(PackDate, PacksTheWindowAndRejectsInvalidDates) {
  struct Case {
    std::uint16_t year, month, day;
    std::int16_t packed;
  };
  constexpr std::uint16_t kMinusOne = 0xFFFF;
  const std::vector<Case> cases = {
      {1979, 12, 31, -1},
      {1980, 1, 1, 0x0000},
      {1996, 6, 15, 0x20AE},
      {2107, 12, 31, static_cast<std::int16_t>(0xFF7E)},
      {2108, 1, 1, -1},
      {2100, 2, 29, static_cast<std::int16_t>(0xF03C)},
      {2000, 2, 29, 0x283C},
      {1999, 2, 29, -1},
      {1999, 2, 28, 0x263B},
      {1996, 4, 31, -1},
      {1996, 4, 30, 0x207D},
      {1996, 0, 1, -1},
      {1996, 13, 1, -1},
      {1996, kMinusOne, 1, -1},
      {1996, 1, 0, -1},
      {1996, 1, kMinusOne, -1},
      {kMinusOne, 1, 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackDate(c.year, c.month, c.day), c.packed) << c.year << '-' << c.month << '-' << c.day;
  }
  // Every fourth year counts as a leap year, 1900 and 2100 included, and validity is not bound to
  // the years that can be packed.
  EXPECT_TRUE(IsValidDate(1900, 2, 29));
}

TEST(TextHelpers, TrimAndBackslashRules) {
  using Transform = CountedString (*)(const CountedString&);
  struct Case {
    const char* name;
    Transform transform;
    std::string text;
    std::string expected;
  };
  // AddBackslash trims trailing blanks first, so 254 characters and a blank still have room for
  // the backslash, while 255 characters stay as they are and an empty result gets none.
  // StripBackslash takes off one backslash and does not trim, so a blank behind it keeps it there.
  // UpperCase changes only a to z.
  const std::vector<Case> cases = {
      {"TrimRight", TrimRight, "   ", ""},
      {"TrimRight", TrimRight, " a b \t ", " a b \t"},
      {"TrimLeft", TrimLeft, "   ", ""},
      {"TrimLeft", TrimLeft, "  a b ", "a b "},
      {"AddBackslash", AddBackslash, "", ""},
      {"AddBackslash", AddBackslash, "   ", ""},
      {"AddBackslash", AddBackslash, "C:\\KLV", "C:\\KLV\\"},
      {"AddBackslash", AddBackslash, "C:\\KLV\\  ", "C:\\KLV\\"},
      {"AddBackslash", AddBackslash, "  KLV ", "  KLV\\"},
      {"AddBackslash", AddBackslash, "\\", "\\"},
      {"AddBackslash", AddBackslash, std::string(254, 'A'), std::string(254, 'A') + "\\"},
      {"AddBackslash", AddBackslash, std::string(255, 'A'), std::string(255, 'A')},
      {"AddBackslash", AddBackslash, std::string(254, 'A') + " ", std::string(254, 'A') + "\\"},
      {"StripBackslash", StripBackslash, "", ""},
      {"StripBackslash", StripBackslash, "\\", ""},
      {"StripBackslash", StripBackslash, "\\\\", "\\"},
      {"StripBackslash", StripBackslash, "C:\\KLV\\ ", "C:\\KLV\\ "},
      {"UpperCase", UpperCase, "az`{\x80\xE4 Mx", "AZ`{\x80\xE4 MX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.transform(CountedString(c.text)).str(), c.expected) << c.name << " \"" << c.text << '"';
  }
}

TEST(IntToText, DecimalWithMinusSign) {
  EXPECT_EQ(IntToText(0).str(), "0");
  EXPECT_EQ(IntToText(-5).str(), "-5");
  EXPECT_EQ(IntToText(250).str(), "250");
  // The lowest value has no positive counterpart in 32 bits, so it cannot simply be negated before
  // its digits are made.
  EXPECT_EQ(IntToText(-2147483647 - 1).str(), "-2147483648");
}

TEST(CountedString, KeepsAtMost255Characters) {
  const CountedString longText(std::string(300, 'x'));
  EXPECT_EQ(longText.size(), 255u);
  const CountedString joined = CountedString(std::string(250, 'a')) + "0123456789";
  EXPECT_EQ(joined.str(), std::string(250, 'a') + "01234");
}

TEST(FileExists, FindsFilesAndDirectoriesAndGivesTheCode) {
  testing::FakeFileSystem fake;
  const std::string longPath = "C:\\" + std::string(65, 'D') + "\\CONFIG.KLV";  // 79 characters
  fake.AddFile("C:\\KLV\\CONFIG.KLV", "", kAttrHidden | kAttrSystem | kAttrReadOnly);
  fake.AddFile(longPath, "");
  struct Case {
    std::string name;
    int code;
  };
  const std::vector<Case> cases = {
      {"C:\\KLV\\CONFIG.KLV", kDosOk},
      {"C:\\KLV", kDosOk},
      {"c:\\klv\\config.*", kDosOk},
      {"C:\\KLV\\CONSTANT.KLV", kDosFileNotFound},
      {"C:\\NONE\\CONFIG.KLV", kDosPathNotFound},
      {"C:\\KLV\\CONFIG.KLV ", kDosFileNotFound},  // the name goes unchanged
      {longPath, kDosOk},
      {longPath + "XYZ", kDosFileNotFound},  // the whole name counts, not 79 characters
  };
  for (const Case& c : cases) {
    // `found` holds a value when the lookup failed, and is empty when the name exists.
    const Status found = FileExists(fake, CountedString(c.name));
    EXPECT_EQ(found ? found->dosCode : kDosOk, c.code) << c.name;
    if (found) {
      EXPECT_EQ(found->path.dos, c.name);
    }
  }
}

TEST(RecordFields, LittleEndianAtOddOffsets) {
  std::array<std::uint8_t, 8> record{};
  WriteWord(record, 1, 0xBEEF);
  WriteLong(record, 3, 0x12345678);
  EXPECT_EQ(record, (std::array<std::uint8_t, 8>{0, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0}));
  EXPECT_EQ(ReadWord(record, 1), 0xBEEF);
  EXPECT_EQ(ReadLong(record, 3), 0x12345678u);
}

// The count byte comes first and is cut to the smaller of the field's limit and the room left in
// the record.
TEST(RecordFields, CountedTextsStayInsideTheRecord) {
  std::array<std::uint8_t, 6> record{};
  WriteCounted(record, 1, 3, CountedString("abcdef"));
  EXPECT_EQ(record, (std::array<std::uint8_t, 6>{0, 3, 'a', 'b', 'c', 0}));
  EXPECT_EQ(ReadCounted(record, 1).str(), "abc");

  WriteCounted(record, 3, 10, CountedString("wxyz"));  // room for two
  EXPECT_EQ(record, (std::array<std::uint8_t, 6>{0, 3, 'a', 2, 'w', 'x'}));
  record[3] = 200;  // count byte larger than the room left
  EXPECT_EQ(ReadCounted(record, 3).str(), "wx");
  // Offset 5 is the last byte: it holds 'x', a count of 120, but no characters can follow, so the
  // text is empty.
  EXPECT_EQ(ReadCounted(record, 5).str(), "");
}

// Fields are written at literal offsets and read through the accessors, so moving an accessor's
// offset fails here. The word at 4001 lies at an odd offset, low byte first.
TEST(ConfigRecord, FieldsAtTheirOffsets) {
  ConfigRecord config;
  WriteCounted(config.bytes, 0, 20, CountedString("2.10"));
  WriteCounted(config.bytes, 757, 60, CountedString("C:\\KLV\\USERS\\"));
  config.bytes[1632] = 1;
  WriteWord(config.bytes, 2820, 0x1234);
  WriteLong(config.bytes, 2824, 0xA1B2C3D4);
  WriteWord(config.bytes, 2856, 0x5678);
  WriteWord(config.bytes, 4001, 0x9ABC);
  for (std::size_t i = 0; i < 5; ++i) config.bytes[4292 + i] = static_cast<std::uint8_t>(i + 1);

  EXPECT_EQ(config.Version().str(), "2.10");
  EXPECT_EQ(config.UserBasePath().str(), "C:\\KLV\\USERS\\");
  EXPECT_EQ(config.SnowCheck(), 1);
  EXPECT_EQ(config.NewUserWordA(), 0x1234);
  EXPECT_EQ(config.NewUserLong(), 0xA1B2C3D4u);
  EXPECT_EQ(config.NewUserWordB(), 0x5678);
  EXPECT_EQ(config.NewUserWordC(), 0x9ABC);
  EXPECT_EQ(config.bytes[4001], 0xBC);
  const auto bytes = config.NewUserBytes();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace klv
