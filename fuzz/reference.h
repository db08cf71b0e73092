// Plain models of the number and date rules, written apart from the
// program's own code, for the fuzz targets to compare against.
#pragma once

#include <cstdint>
#include <string_view>

namespace klv::fuzz {

struct ReferenceReading {
  std::int32_t value = 0;
  int errorPosition = 0;  // 1-based, 0 when the whole text reads
};

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks, an optional sign, then "$" and hexadecimal digits or decimal
// digits up to the end. Decimal overflow: a magnitude of 2^28 or more before
// a digit fails there, a result outside 32 bits fails behind the text. Hex
// overflow: a set bit shifted out fails at that digit.
inline ReferenceReading ReferenceTextToInt(std::string_view text) {
  const int length = static_cast<int>(text.size());
  const auto fail = [](int position) { return ReferenceReading{0, position}; };
  int at = 0;  // 0-based index of the next character
  while (at < length && text[static_cast<std::size_t>(at)] == ' ') ++at;
  if (at == length) return fail(length + 1);
  bool negative = false;
  if (text[static_cast<std::size_t>(at)] == '+' || text[static_cast<std::size_t>(at)] == '-') {
    negative = text[static_cast<std::size_t>(at)] == '-';
    if (++at == length) return fail(length + 1);
  }
  if (text[static_cast<std::size_t>(at)] == '$') {
    if (++at == length) return fail(length + 1);
    std::uint64_t value = 0;
    for (; at < length; ++at) {
      const int digit = HexDigit(text[static_cast<std::size_t>(at)]);
      if (digit < 0 || (value << 4) > 0xFFFFFFFFu) return fail(at + 1);
      value = (value << 4) + static_cast<std::uint64_t>(digit);
    }
    const std::uint32_t bits = static_cast<std::uint32_t>(negative ? 0x100000000u - value : value);
    return {static_cast<std::int32_t>(bits), 0};
  }
  std::int64_t magnitude = 0;
  for (; at < length; ++at) {
    const char c = text[static_cast<std::size_t>(at)];
    if (c < '0' || c > '9' || magnitude >= (std::int64_t{1} << 28)) return fail(at + 1);
    magnitude = magnitude * 10 + (c - '0');
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return fail(length + 1);
  return {static_cast<std::int32_t>(value), 0};
}

// The packed date of a valid date in 1980..2107 (every fourth year a leap
// year), else -1; the numbers are taken as unsigned 16-bit values.
inline std::int16_t ReferencePackDate(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return -1;
  if (month == 2 && day == 29 && year % 4 != 0) return -1;
  if (year < 1980 || year > 2107) return -1;
  return static_cast<std::int16_t>(((year - 1980) << 9) | ((month - 1) << 5) | (day - 1));
}

// "MM?DD?YY" in the 1900s; the separators are not looked at.
inline std::int16_t ReferenceDateText(std::string_view text) {
  const ReferenceReading day = ReferenceTextToInt(text.substr(3, 2));
  const auto dayValue = static_cast<std::int16_t>(day.value);
  if (day.errorPosition != 0 || dayValue > 31 || dayValue <= 0) return -1;
  const ReferenceReading month = ReferenceTextToInt(text.substr(0, 2));
  const auto monthValue = static_cast<std::int16_t>(month.value);
  if (month.errorPosition != 0 || monthValue > 12 || monthValue == 0) return -1;
  const ReferenceReading year = ReferenceTextToInt(text.substr(6, 2));
  if (year.errorPosition != 0) return -1;
  const auto yearValue = static_cast<std::int16_t>(year.value);
  return ReferencePackDate(static_cast<std::uint16_t>(1900 + yearValue),
                           static_cast<std::uint16_t>(monthValue),
                           static_cast<std::uint16_t>(dayValue));
}

}  // namespace klv::fuzz
