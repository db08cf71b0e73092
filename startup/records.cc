/*
 * Reads and writes integers and length-prefixed texts at byte offsets within a record, whatever
 * the host's byte order. Integers are stored low byte first, the wider forms being built from the
 * narrower ones. Texts are cut to the space the record leaves, whereas the integer functions check
 * nothing, so callers must pass offsets with room for the full width. The ConfigRecord accessors
 * apply these readers at fixed offsets.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "startup/clear_record.h"
#include "startup/startup.h"

namespace klv {

std::uint16_t ReadWord(std::span<const std::uint8_t> record, std::size_t offset) {
  return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

std::uint32_t ReadLong(std::span<const std::uint8_t> record, std::size_t offset) {
  // Widened to unsigned before the shift, so a high word of 0x8000 or more stays clear of an int's
  // sign bit. Bytes 78 56 34 12 give 0x5678 | 0x12340000 = 0x12345678.
  return ReadWord(record, offset) | (static_cast<std::uint32_t>(ReadWord(record, offset + 2)) << 16);
}

void WriteWord(std::span<std::uint8_t> record, std::size_t offset, std::uint16_t value) {
  record[offset] = static_cast<std::uint8_t>(value & 0xFFu);
  record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void WriteLong(std::span<std::uint8_t> record, std::size_t offset, std::uint32_t value) {
  WriteWord(record, offset, static_cast<std::uint16_t>(value & 0xFFFFu));
  WriteWord(record, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint64_t ReadQuad(std::span<const std::uint8_t> record, std::size_t offset) {
  // The upper half must be 64 bits wide before the shift, as shifting a 32-bit value by 32 is
  // undefined.
  return ReadLong(record, offset) | std::uint64_t{ReadLong(record, offset + 4)} << 32;
}

void WriteQuad(std::span<std::uint8_t> record, std::size_t offset, std::uint64_t value) {
  WriteLong(record, offset, static_cast<std::uint32_t>(value));
  WriteLong(record, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

void ClearRecord(std::span<std::uint8_t> record) { std::fill(record.begin(), record.end(), 0); }

CountedString BytesToText(std::span<const std::uint8_t> bytes) {
  std::array<char, CountedString::kCapacity> chars;  // only the first `length` are read
  const std::size_t length = std::min(bytes.size(), CountedString::kCapacity);
  std::copy_n(bytes.begin(), length, chars.begin());
  return CountedString(std::string_view(chars.data(), length));
}

CountedString ReadCounted(std::span<const std::uint8_t> record, std::size_t offset) {
  if (offset >= record.size()) return {};
  // The check above keeps this subtraction from wrapping. In a 10-byte record at offset 7, room is
  // 2, so a length byte of 200 yields 2 characters.
  const std::size_t room = record.size() - offset - 1;
  const std::size_t length = std::min<std::size_t>(record[offset], room);
  return BytesToText(record.subspan(offset + 1, length));
}

namespace {

// WriteCounted for a text of chars or of bytes.
template <typename Text>
void StoreCounted(std::span<std::uint8_t> record, std::size_t offset, std::size_t capacity,
                  Text text) {
  if (offset >= record.size()) return;
  const std::size_t room = record.size() - offset - 1;
  const std::size_t length = std::min({text.size(), capacity, room});
  // For raw bytes `capacity` must not exceed 255, or the count might not fit its byte; a
  // CountedString is within that already.
  record[offset] = static_cast<std::uint8_t>(length);
  // Bytes beyond the new text keep what they held: "AB" stored over "WXYZ" leaves "YZ" after it,
  // outside the count.
  std::copy_n(text.begin(), length, record.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

}  // namespace

void WriteCounted(std::span<std::uint8_t> record, std::size_t offset, std::size_t capacity,
                  const CountedString& text) {
  StoreCounted(record, offset, capacity, text.view());
}

void WriteCounted(std::span<std::uint8_t> record, std::size_t offset, std::size_t capacity,
                  std::span<const std::uint8_t> text) {
  StoreCounted(record, offset, capacity, text);
}

CountedString ConfigRecord::Version() const { return ReadCounted(bytes, 0); }
CountedString ConfigRecord::UserBasePath() const { return ReadCounted(bytes, 757); }
std::uint8_t ConfigRecord::SnowCheck() const { return bytes[1632]; }
std::uint16_t ConfigRecord::NewUserWordA() const { return ReadWord(bytes, 2820); }
std::uint32_t ConfigRecord::NewUserLong() const { return ReadLong(bytes, 2824); }
std::uint16_t ConfigRecord::NewUserWordB() const { return ReadWord(bytes, 2856); }
std::uint16_t ConfigRecord::NewUserWordC() const { return ReadWord(bytes, 4001); }
std::span<const std::uint8_t, 5> ConfigRecord::NewUserBytes() const {
  // A view into the record, not a copy: it must not outlive `bytes` and shows later changes to
  // them.
  return std::span<const std::uint8_t>(bytes).subspan<4292, 5>();
}

}  // namespace klv
