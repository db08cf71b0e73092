// Console text: code page 437 glyphs in UTF-8 or raw bytes, never a control
// character from data; and the conversion of names to and from UTF-16.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_console.h"
#include "platform/host_process.h"

namespace klv {
namespace {

TEST(NamesUtf8Locale, ReadsTheCharacterSetOfTheName) {
  for (const char* name : {"en_US.UTF-8", "C.utf8", "de_DE.UTF-8@euro", "xx.Utf-8"}) {
    EXPECT_TRUE(host::NamesUtf8Locale(name)) << name;
  }
  for (const char* name : {"", "C", "POSIX", "en_US", "de_DE.ISO-8859-1", "UTF-8", "en.UTF-16"}) {
    EXPECT_FALSE(host::NamesUtf8Locale(name)) << name;
  }
}

TEST(ConsoleBytes, ShowsCodePage437AndNeverControlCharacters) {
  EXPECT_EQ(host::ConsoleBytes(std::string("\xFE Hi\x1B[2J\x07\x7F\x00", 11), false),
            "\xFE Hi?[2J???");
  EXPECT_EQ(host::ConsoleBytes(std::string("\xFE \x01\x7F\x1B\x82\xFF\xB0", 8) + '\0', true),
            "\u25A0 \u263A\u2302\u2190\u00E9\u00A0\u2591 ");

  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::string raw = host::ConsoleBytes(one, false);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_FALSE(raw[0] >= 0 && raw[0] < 0x20) << byte;
    EXPECT_NE(raw[0], 0x7F) << byte;
    const char16_t glyph = host::kCodePage437[static_cast<std::size_t>(byte)];
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(host::ConsoleBytes(one, true), one);
    }
  }
}

// Plain text is copied eight bytes at a time: any other byte, at any place
// of a longer text, must come out as it does alone.
TEST(ConsoleBytes, ShowsEveryByteTheSameAtEveryPlaceOfALongText) {
  constexpr std::size_t kLength = 19;  // two whole words and a rest
  for (const bool utf8 : {false, true}) {
    for (int byte = 0; byte < 256; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      const std::string shown = host::ConsoleBytes(one, utf8);
      for (std::size_t at = 0; at < kLength; ++at) {
        std::string text(kLength, 'a');
        text[at] = static_cast<char>(byte);
        std::string expected(kLength, 'a');
        expected.replace(at, 1, shown);
        ASSERT_EQ(host::ConsoleBytes(text, utf8), expected) << byte << " at " << at;
        std::string appended = "\xFE ";
        host::AppendConsoleBytes(appended, text, utf8);
        ASSERT_EQ(appended, "\xFE " + expected) << byte << " at " << at;
      }
    }
  }
}

// The one table between code page 437 and the wide-character world: names
// and values go through it both ways, the console through its glyphs.
TEST(NameUtf16, RoundTripsEveryByteAndRefusesWhatCodePage437Lacks) {
  std::string every;
  for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
  const std::u16string wide = host::NameToUtf16(every);
  ASSERT_EQ(wide.size(), every.size());
  EXPECT_EQ(wide[0x41 - 1], u'A');
  EXPECT_EQ(wide[0x1B - 1], u'\x1B');  // control bytes stay themselves, for the OS to refuse
  EXPECT_EQ(wide[0x82 - 1], u'\u00E9');
  EXPECT_EQ(wide[0xFE - 1], u'\u25A0');
  EXPECT_EQ(host::NameFromUtf16(wide), every);

  EXPECT_EQ(host::NameFromUtf16(u"K\u00F6ln \u20AC \U0001F600."), "K\x94ln ? ?.");
  EXPECT_EQ(host::NameFromUtf16(u"\u2591\u00A0"), "\xB0\xFF");
}

// The OS's own names keep what code page 437 lacks: each such character has
// a stand-in byte for the rest of the process, which leads back to it and
// which the console shows as "?". (Each test runs in a process of its own.)
TEST(HostTextUtf16, KeepsWhatCodePage437LacksAndShowsItAsAQuestionMark) {
  const std::u16string name = u"Board\u20AC \u30DC\U0001F600 K\u00F6ln";
  const std::string text = host::HostTextFromUtf16(name);
  ASSERT_EQ(text.size(), std::string("Board? ?? K\x94ln").size());
  EXPECT_EQ(host::HostTextToUtf16(text), name);
  EXPECT_EQ(host::HostTextFromUtf16(u"\u20AC"), text.substr(5, 1));  // the same stand-in again
  EXPECT_TRUE(host::IsStandIn(text[5]));
  EXPECT_FALSE(host::IsStandIn('\x1F'));  // a control byte of a record stays one
  for (const bool utf8 : {false, true}) {
    EXPECT_EQ(host::ConsoleBytes(text.substr(0, 9), utf8), "Board? ??") << utf8;
  }
  // Words of the command line hold them as any other character.
  EXPECT_EQ(host::SplitCommandLine(text), (std::vector<std::string>{text.substr(0, 6),
                                                                   text.substr(7, 2),
                                                                   text.substr(10)}));
}

}  // namespace
}  // namespace klv
