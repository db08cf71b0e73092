// Field accessors of the user-base record layouts.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "convert/convert.h"

namespace klv {
namespace {

// Text47 lies in the source bytes 47..77 (and may run on behind them).
constexpr std::size_t kText47Offset = 47;
constexpr std::size_t kText47Scanned = 31;
constexpr std::size_t kText47WholeUpTo = 25;  // stop positions 0..25 keep the whole text
constexpr std::size_t kText47CutLength = 24;
constexpr std::size_t kText47MaxLength = 25;

std::span<const std::uint8_t, 8> DateText(const SourceUserRecord& record, std::size_t offset) {
  return std::span<const std::uint8_t>(record.bytes).subspan(offset).first<8>();
}

}  // namespace

std::span<const std::uint8_t> SourceText(const SourceUserRecord& source, std::size_t offset) {
  const std::span<const std::uint8_t> rest = std::span(source.bytes).subspan(offset);
  // memchr, not std::find: this runs for four texts of every record.
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
  return zero == nullptr ? rest : rest.first(static_cast<std::size_t>(zero - rest.data()));
}

CountedString SourceUserRecord::Name() const { return BytesToText(SourceText(*this, 0)); }
CountedString SourceUserRecord::Text31() const { return BytesToText(SourceText(*this, 31)); }
CountedString SourceUserRecord::Text78() const { return BytesToText(SourceText(*this, 78)); }
std::span<const std::uint8_t, 8> SourceUserRecord::DateText100() const {
  return DateText(*this, 100);
}
std::span<const std::uint8_t, 8> SourceUserRecord::DateText124() const {
  return DateText(*this, 124);
}
std::uint16_t SourceUserRecord::Word133() const { return ReadWord(bytes, 133); }
std::uint16_t SourceUserRecord::Word135() const { return ReadWord(bytes, 135); }
std::uint16_t SourceUserRecord::ClearMark() const { return ReadWord(bytes, 147); }
std::uint16_t SourceUserRecord::SkipMark() const { return ReadWord(bytes, 149); }
std::uint8_t SourceUserRecord::Byte151() const { return bytes[151]; }
std::uint16_t SourceUserRecord::Word165() const { return ReadWord(bytes, 165); }
std::uint16_t SourceUserRecord::Word169() const { return ReadWord(bytes, 169); }
std::uint32_t SourceUserRecord::Long173() const { return ReadLong(bytes, 173); }
std::uint32_t SourceUserRecord::Long177() const { return ReadLong(bytes, 177); }

// The rule for UserExtRecord Text0: a text stopped within 47..77 by a zero
// byte or control character at position 0..25 is taken whole (up to its zero
// byte), one stopped later gives its first 24 bytes, and none stopped gives
// the empty text; then trimmed and cut to 25.
std::span<const std::uint8_t> Text47Bytes(const SourceUserRecord& source) {
  std::size_t stop = 0;
  while (stop < kText47Scanned && source.bytes[kText47Offset + stop] >= 0x20) ++stop;
  if (stop == kText47Scanned) return {};

  const std::span<const std::uint8_t> text =
      stop > kText47WholeUpTo ? std::span(source.bytes).subspan(kText47Offset, kText47CutLength)
                              : SourceText(source, kText47Offset);
  const std::span<const std::uint8_t> trimmed = TrimLeft(TrimRight(text));
  return trimmed.first(std::min(trimmed.size(), kText47MaxLength));
}

CountedString Text47(const SourceUserRecord& source) { return BytesToText(Text47Bytes(source)); }

CountedString UserRecord::Name() const { return ReadCounted(bytes, 0); }

}  // namespace klv
