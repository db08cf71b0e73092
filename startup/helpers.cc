/*
 * Trims texts, converts numbers and checks and packs dates. The templates serve both CountedString
 * views and byte spans, so the two kinds of overload follow the same rules. Trimmed spans still
 * point into the caller's bytes, while trimmed CountedStrings are copies. Number parsing reports a
 * failure as a position counted from 1, which leaves 0 to mean success.
 */
#include <algorithm>
#include <limits>
#include <string>

#include "startup/startup.h"

namespace klv {
namespace {

constexpr char kBlank = ' ';
constexpr std::uint8_t kAnyEntryMask = 0x3F;

// Indexed by month 1..12; February allows the 29th, IsValidDate drops it
// outside leap years.
constexpr std::uint16_t kDaysInMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The value of the character `c` as a digit of `base` (10 or 16), or -1.
int DigitValue(int c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "12x" stops at index 2 and reports 3; a text that ends too early reports its length plus one, so
// an empty text reports 1.
IntReading FailAt(std::size_t index) { return {0, static_cast<std::uint16_t>(index + 1)}; }

// Trimming of a string_view or a span of bytes.
template <typename Text>
Text WithoutTrailingBlanks(Text text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == kBlank) --end;
  return Text(text.data(), end);
}

template <typename Text>
Text WithoutLeadingBlanks(Text text) {
  std::size_t begin = 0;
  while (begin < text.size() && text[begin] == kBlank) ++begin;
  return Text(text.data() + begin, text.size() - begin);
}

// TextToInt over the characters of `s`, a string_view or a span of bytes.
template <typename Text>
IntReading ReadInteger(Text s) {
  const std::size_t end = s.size();
  std::size_t i = 0;
  while (i < end && s[i] == kBlank) ++i;
  if (i == end) return FailAt(end);

  const bool negative = s[i] == '-';
  if (s[i] == '+' || s[i] == '-') {
    if (++i == end) return FailAt(end);
  }

  if (s[i] == '$') {
    if (++i == end) return FailAt(end);
    std::uint32_t value = 0;
    for (; i < end; ++i) {
      const int digit = DigitValue(s[i], 16);
      // A set bit among the top four would be shifted out by another digit. Leading zeros do not
      // count, so $0000000FF is read as 255.
      if (digit < 0 || (value & 0xF0000000u) != 0) return FailAt(i);
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    // Unsigned negation wraps without undefined behavior: -$1 becomes 0xFFFFFFFF, which is
    // returned as -1.
    if (negative) value = 0u - value;
    return {static_cast<std::int32_t>(value), 0};
  }

  // A magnitude of 268435456 or more takes no further digit, which also keeps the sum far inside
  // 64 bits. 3000000000 therefore fails at its tenth digit, while 2147483648 passes the loop and
  // is judged by the range test: valid with a minus sign, otherwise a failure at position 11.
  constexpr std::int64_t kMagnitudeLimit = std::int64_t{1} << 28;
  std::int64_t magnitude = 0;
  for (; i < end; ++i) {
    const int digit = DigitValue(s[i], 10);
    if (digit < 0 || magnitude >= kMagnitudeLimit) return FailAt(i);
    magnitude = magnitude * 10 + digit;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return FailAt(end);
  }
  return {static_cast<std::int32_t>(value), 0};
}

}  // namespace

Status FileExists(FileSystem& files, const CountedString& name) {
  // The result is the failure, so it tests true when nothing was found.
  return files.Search(name.view(), kAnyEntryMask);
}

CountedString IntToText(std::int32_t value) { return CountedString(std::to_string(value)); }

CountedString UpperCase(const CountedString& text) {
  return CountedString(AsciiUpperCase(text.view()));
}

CountedString TrimRight(const CountedString& text) {
  return CountedString(WithoutTrailingBlanks(text.view()));
}

CountedString TrimLeft(const CountedString& text) {
  return CountedString(WithoutLeadingBlanks(text.view()));
}

std::span<const std::uint8_t> TrimRight(std::span<const std::uint8_t> text) {
  return WithoutTrailingBlanks(text);
}

std::span<const std::uint8_t> TrimLeft(std::span<const std::uint8_t> text) {
  return WithoutLeadingBlanks(text);
}

// A full-length text has no room for the backslash and is returned trimmed.
CountedString AddBackslash(const CountedString& text) {
  const CountedString trimmed = TrimRight(text);
  // The empty test must precede back(), which reads the character before the end.
  if (trimmed.empty() || trimmed.back() == '\\' || trimmed.size() == CountedString::kCapacity) {
    return trimmed;
  }
  return trimmed + "\\";
}

CountedString StripBackslash(const CountedString& text) {
  std::string_view view = text.view();
  if (!view.empty() && view.back() == '\\') view.remove_suffix(1);
  return CountedString(view);
}

bool IsValidDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  if (month < 1 || month > 12) return false;
  // The month is checked above because it indexes the table.
  if (day < 1 || day > kDaysInMonth[month]) return false;
  return !(day == 29 && month == 2 && year % 4 != 0);
}

std::int16_t PackDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  if (!IsValidDate(year, month, day) || year < 1980 || year > 2107) return -1;
  // 15 March 2024 gives 44 * 512 + 2 * 32 + 14 = 22606. Dates from 2044 on turn negative in the
  // signed result, but the highest, 65406, becomes -130, so -1 stays free for invalid dates.
  const unsigned packed = (year - 1980u) * 512u + (month - 1u) * 32u + (day - 1u);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(packed));
}

IntReading TextToInt(const CountedString& text) { return ReadInteger(text.view()); }

IntReading TextToInt(std::span<const std::uint8_t> text) {
  // Cut at 255 so that a long span reads like the CountedString made from it.
  return ReadInteger(text.first(std::min(text.size(), CountedString::kCapacity)));
}

}  // namespace klv
