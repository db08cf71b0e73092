// The conversion of one TriBBS user record into a Kelvorn record pair.
#include <bit>
#include <algorithm>

#include "convert/convert.h"
#include "startup/clear_record.h"

namespace klv {
namespace {

constexpr std::int16_t kNoDate = -1;

}  // namespace

void NewUserRecords(const DateTime& now, const ConfigRecord& config, UserRecord& user,
                    UserExtRecord& ext) {
  ClearRecord(user.bytes);
  ClearRecord(ext.bytes);

  WriteWord(user.bytes, kUserWord88, config.NewUserWordA());
  WriteLong(user.bytes, kUserLong94, config.NewUserLong());

  // Time word at 26, date word at 28.
  WriteLong(ext.bytes, kExtStamp26, PackDosDateTime(now));
  WriteWord(ext.bytes, kExtWord30, config.NewUserWordB());
  ext.bytes[kExtByte54] = 24;
  WriteWord(ext.bytes, kExtWord137, 45);
  WriteWord(ext.bytes, kExtWord60, config.NewUserWordC());
  const auto defaults = config.NewUserBytes();
  std::copy(defaults.begin(), defaults.end(), ext.bytes.begin() + kExtBytes105);
  ext.bytes[kExtByte136] = 32;
  WriteWord(ext.bytes, kExtWord122, 1900);
  const auto today = static_cast<std::uint16_t>(PackDate(now.year, now.month, now.day));
  WriteWord(ext.bytes, kExtDate132, today);
  WriteWord(ext.bytes, kExtDate130, today);
  for (std::size_t i = 0; i < kBytes126Length; ++i) ext.bytes[kExtBytes126 + i] = 0xFF;
}

std::int16_t ParseDateText(std::span<const std::uint8_t, kDateTextLength> text) {
  // The low 16 bits of a two-character number, as a signed value; ok is false
  // when the text does not read.
  struct Number {
    std::int16_t value = 0;
    bool ok = false;
  };
  const auto read = [&text](std::size_t first) {
    const auto isDigit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    if (isDigit(text[first]) && isDigit(text[first + 1])) {  // the usual case, read directly
      return Number{static_cast<std::int16_t>((text[first] - '0') * 10 + (text[first + 1] - '0')),
                    true};
    }
    const IntReading reading = TextToInt(text.subspan(first, 2));
    return Number{static_cast<std::int16_t>(reading.value), reading.errorPosition == 0};
  };

  const Number day = read(3);
  if (!day.ok || day.value > 31 || day.value <= 0) return kNoDate;
  const Number month = read(0);
  if (!month.ok || month.value > 12 || month.value == 0) return kNoDate;
  const Number year = read(6);
  if (!year.ok) return kNoDate;
  return PackDate(static_cast<std::uint16_t>(1900 + year.value),
                  static_cast<std::uint16_t>(month.value), static_cast<std::uint16_t>(day.value));
}

void CopySourceFields(const SourceUserRecord& source, UserRecord& user, UserExtRecord& ext) {
  // NameCopy gets the same cut text as Name.
  const std::span<const std::uint8_t> name = SourceText(source, kSourceName);
  WriteCounted(user.bytes, kUserName, kNameCapacity, name);
  WriteCounted(user.bytes, kUserNameCopy, kNameCapacity, name);
  WriteCounted(ext.bytes, kExtText0, kText0Capacity, Text47Bytes(source));
  WriteCounted(user.bytes, kUserText72, kText72Capacity, SourceText(source, kSourceText31));
  WriteCounted(user.bytes, kUserText113, kText113Capacity, SourceText(source, kSourceText78));

  WriteLong(ext.bytes, kExtLong46, source.Long173());
  WriteLong(ext.bytes, kExtLong50, source.Long177());
  WriteWord(ext.bytes, kExtWord36, source.Word135());
  WriteWord(ext.bytes, kExtWord38, source.Word165());
  WriteWord(ext.bytes, kExtWord44, source.Word169());
  WriteWord(user.bytes, kUserWord88, source.ClearMark() != 0 ? std::uint16_t{0} : source.Word133());
  ext.bytes[kExtByte185] = source.Byte151();

  const std::int16_t date132 = ParseDateText(source.DateText100());
  if (date132 != kNoDate) WriteWord(ext.bytes, kExtDate132, static_cast<std::uint16_t>(date132));
  const std::int16_t date134 = ParseDateText(source.DateText124());
  if (date134 != kNoDate) WriteWord(ext.bytes, kExtDate134, static_cast<std::uint16_t>(date134));
}

std::uint8_t CutFields(const SourceUserRecord& source) {
  // A text longer than its field has no zero byte where the field ends; for
  // Text0 that is the 26th byte, which any text it cuts reaches. This runs
  // for every record, and most have a zero byte at all four.
  const auto& bytes = source.bytes;
  if ((bytes[kSourceName + kNameCapacity] | bytes[kSourceText31 + kText72Capacity] |
       bytes[kSourceText78 + kText113Capacity] | bytes[kSourceText47 + kText0Capacity]) == 0) {
    return 0;
  }
  const auto longer = [&source](std::size_t offset, std::size_t capacity, std::uint8_t bit) {
    return SourceText(source, offset).size() > capacity ? bit : std::uint8_t{0};
  };
  // Text47Bytes cuts by its own rule; what it leaves out of the trimmed text
  // up to the zero byte was cut.
  const std::size_t text47 = TrimLeft(TrimRight(SourceText(source, kSourceText47))).size();
  return static_cast<std::uint8_t>(longer(kSourceName, kNameCapacity, kCutName) |
                                   longer(kSourceText31, kText72Capacity, kCutText72) |
                                   longer(kSourceText78, kText113Capacity, kCutText113) |
                                   (Text47Bytes(source).size() < text47 ? kCutText0 : 0));
}

std::size_t TextsCut(const SourceUserRecord& source) {
  return static_cast<std::size_t>(std::popcount(CutFields(source)));
}

void ConvertUser(const DateTime& now, const ConfigRecord& config, const SourceUserRecord& source,
                 UserRecord& user, UserExtRecord& ext) {
  NewUserRecords(now, config, user, ext);
  CopySourceFields(source, user, ext);
}

}  // namespace klv
