// Field accessors of the user-base record layouts.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "convert/convert.h"

namespace klv {
namespace {

// Text47 lies in the source bytes 47..77 (and may run on behind them).
constexpr std::size_t kText47Scanned = 31;
constexpr std::size_t kText47WholeUpTo = 25;  // stop positions 0..25 keep the whole text
// A stop at position 26 to 30 gives bytes 47..70, so it can yield less than a stop at 25, which
// may give all 25 bytes.
constexpr std::size_t kText47CutLength = 24;
// Matters when a control character rather than a zero byte ended the scan: the text then runs on
// to the first zero byte, which may lie well behind byte 77.
constexpr std::size_t kText47MaxLength = 25;

// A view into the record, so the record must outlive it. All kDateTextLength bytes are given, zero
// bytes included, and they must fit behind `offset`.
std::span<const std::uint8_t, kDateTextLength> DateText(const SourceUserRecord& record,
                                                       std::size_t offset) {
  // A run-time offset makes the length of the span dynamic; first<>() puts it back into the type.
  return std::span<const std::uint8_t>(record.bytes).subspan(offset).first<kDateTextLength>();
}

}  // namespace

// The bytes from `offset` up to, not including, the first zero byte. Only the end of the record
// bounds the search, so a field without its zero byte runs on into the fields behind it. The
// result is a view and may be empty.
std::span<const std::uint8_t> SourceText(const SourceUserRecord& source, std::size_t offset) {
  const std::span<const std::uint8_t> rest = std::span(source.bytes).subspan(offset);
  // memchr, not std::find: this runs for four texts of every record.
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
  return zero == nullptr ? rest : rest.first(static_cast<std::size_t>(zero - rest.data()));
}

CountedString SourceUserRecord::Name() const { return BytesToText(SourceText(*this, kSourceName)); }
CountedString SourceUserRecord::Text31() const {
  return BytesToText(SourceText(*this, kSourceText31));
}
CountedString SourceUserRecord::Text78() const {
  return BytesToText(SourceText(*this, kSourceText78));
}
std::span<const std::uint8_t, kDateTextLength> SourceUserRecord::DateText100() const {
  return DateText(*this, kSourceDateText100);
}
std::span<const std::uint8_t, kDateTextLength> SourceUserRecord::DateText124() const {
  return DateText(*this, kSourceDateText124);
}
std::uint16_t SourceUserRecord::Word133() const { return ReadWord(bytes, kSourceWord133); }
std::uint16_t SourceUserRecord::Word135() const { return ReadWord(bytes, kSourceWord135); }
std::uint16_t SourceUserRecord::ClearMark() const { return ReadWord(bytes, kSourceClearMark); }
std::uint16_t SourceUserRecord::SkipMark() const { return ReadWord(bytes, kSourceSkipMark); }
std::uint8_t SourceUserRecord::Byte151() const { return bytes[kSourceByte151]; }
std::uint16_t SourceUserRecord::Word165() const { return ReadWord(bytes, kSourceWord165); }
std::uint16_t SourceUserRecord::Word169() const { return ReadWord(bytes, kSourceWord169); }
std::uint32_t SourceUserRecord::Long173() const { return ReadLong(bytes, kSourceLong173); }
std::uint32_t SourceUserRecord::Long177() const { return ReadLong(bytes, kSourceLong177); }

// The rule for UserExtRecord Text0: a text stopped within 47..77 by a zero
// byte or control character at position 0..25 is taken whole (up to its zero
// byte), one stopped later gives its first 24 bytes, and none stopped gives
// the empty text; then trimmed and cut to 25.
std::span<const std::uint8_t> Text47Bytes(const SourceUserRecord& source) {
  // Counts from byte 47. The limit is tested first, so byte 78 is never looked at; bytes from 0x80
  // up are unsigned and do not stop the scan.
  std::size_t stop = 0;
  while (stop < kText47Scanned && source.bytes[kSourceText47 + stop] >= 0x20) ++stop;
  if (stop == kText47Scanned) return {};

  // With a tab at position 10 and the first zero byte at 40, the text is 40 bytes long and still
  // holds the tab: the scan only chooses the case, and SourceText sets the length.
  const std::span<const std::uint8_t> text =
      stop > kText47WholeUpTo ? std::span(source.bytes).subspan(kSourceText47, kText47CutLength)
                              : SourceText(source, kSourceText47);
  // Trimming comes before the cut, so bytes trimmed on the left do not use up the 25. The cut text
  // is not trimmed again.
  const std::span<const std::uint8_t> trimmed = TrimLeft(TrimRight(text));
  return trimmed.first(std::min(trimmed.size(), kText47MaxLength));
}

CountedString Text47(const SourceUserRecord& source) { return BytesToText(Text47Bytes(source)); }

CountedString UserRecord::Name() const { return ReadCounted(bytes, kUserName); }
// The stored name as a view into this record, without conversion to a CountedString.
std::span<const std::uint8_t> UserRecord::NameBytes() const {
  // The first byte is the length. It is limited to the capacity, so a damaged length cannot take
  // in the bytes behind the name.
  const std::size_t length = std::min<std::size_t>(bytes[kUserName], kNameCapacity);
  return std::span(bytes).subspan(kUserName + 1, length);
}
CountedString UserRecord::NameCopy() const { return ReadCounted(bytes, kUserNameCopy); }
CountedString UserRecord::Text72() const { return ReadCounted(bytes, kUserText72); }
std::uint16_t UserRecord::Word88() const { return ReadWord(bytes, kUserWord88); }
std::uint32_t UserRecord::Long94() const { return ReadLong(bytes, kUserLong94); }
CountedString UserRecord::Text113() const { return ReadCounted(bytes, kUserText113); }

CountedString UserExtRecord::Text0() const { return ReadCounted(bytes, kExtText0); }
std::uint32_t UserExtRecord::Stamp26() const { return ReadLong(bytes, kExtStamp26); }
std::uint16_t UserExtRecord::Word30() const { return ReadWord(bytes, kExtWord30); }
std::uint16_t UserExtRecord::Word36() const { return ReadWord(bytes, kExtWord36); }
std::uint16_t UserExtRecord::Word38() const { return ReadWord(bytes, kExtWord38); }
std::uint16_t UserExtRecord::Word44() const { return ReadWord(bytes, kExtWord44); }
std::uint32_t UserExtRecord::Long46() const { return ReadLong(bytes, kExtLong46); }
std::uint32_t UserExtRecord::Long50() const { return ReadLong(bytes, kExtLong50); }
std::uint8_t UserExtRecord::Byte54() const { return bytes[kExtByte54]; }
std::uint16_t UserExtRecord::Word60() const { return ReadWord(bytes, kExtWord60); }
// Raw bytes with neither a length byte nor an end mark. Offset and length are template arguments,
// which gives the fixed-length span directly.
std::span<const std::uint8_t, kBytes105Length> UserExtRecord::Bytes105() const {
  return std::span(bytes).subspan<kExtBytes105, kBytes105Length>();
}
std::uint16_t UserExtRecord::Word122() const { return ReadWord(bytes, kExtWord122); }
std::span<const std::uint8_t, kBytes126Length> UserExtRecord::Bytes126() const {
  return std::span(bytes).subspan<kExtBytes126, kBytes126Length>();
}
// The three dates are given as stored words, neither split up nor checked here.
std::uint16_t UserExtRecord::Date130() const { return ReadWord(bytes, kExtDate130); }
std::uint16_t UserExtRecord::Date132() const { return ReadWord(bytes, kExtDate132); }
std::uint16_t UserExtRecord::Date134() const { return ReadWord(bytes, kExtDate134); }
std::uint8_t UserExtRecord::Byte136() const { return bytes[kExtByte136]; }
std::uint16_t UserExtRecord::Word137() const { return ReadWord(bytes, kExtWord137); }
std::uint8_t UserExtRecord::Byte185() const { return bytes[kExtByte185]; }

}  // namespace klv
