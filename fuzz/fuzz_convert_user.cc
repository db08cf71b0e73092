// ConvertUser on arbitrary 256-byte records (and new-user defaults), against
// a model of the record layouts built here from the field rules.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "convert/convert.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reference.h"

namespace klv::fuzz {
namespace {

using Source = std::array<std::uint8_t, kSourceUserRecordSize>;

// The NUL-terminated text at `offset`, ending at the record's end at the latest.
std::string TextAt(const Source& source, std::size_t offset) {
  // Without a NUL the text runs on past its own field to the record's last byte, so callers must
  // cut it: a text at offset 0 can be 256 characters long before PutCounted keeps 35.
  const auto begin = source.begin() + static_cast<std::ptrdiff_t>(offset);
  return std::string(begin, std::find(begin, source.end(), std::uint8_t{0}));
}

// The position of the first byte below 0x20 among the 31 from offset 47 picks the case. None found
// gives an empty text; a position of 26 to 30 gives exactly 24 bytes; an earlier one gives the
// text up to its NUL, not up to that byte, so control characters can remain in it.
std::string Text0Model(const Source& source) {
  std::size_t stop = 0;
  while (stop < 31 && source[47 + stop] >= 0x20) ++stop;
  std::string text;
  if (stop == 31) {
    text = "";
  } else if (stop >= 26) {
    text = std::string(source.begin() + 47, source.begin() + 71);
  } else {
    text = TextAt(source, 47);
  }
  // For a text of blanks alone find_last_not_of returns npos, and adding 1 wraps to 0, which
  // erases everything. The next line then needs its min, because npos would otherwise be the count
  // for an empty text.
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
  return text.substr(0, 25);
}

// Writes a length byte and then the characters, leaving the rest of the field as it was. Capacity
// excludes the length byte: 35 at offset 36 covers bytes 36 to 71, so the next field can start at
// 72.
template <std::size_t N>
void PutCounted(std::array<std::uint8_t, N>& record, std::size_t offset, std::size_t capacity,
                const std::string& text) {
  const std::size_t length = std::min(text.size(), capacity);
  record[offset] = static_cast<std::uint8_t>(length);
  std::copy_n(text.begin(), length, record.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

// The low byte goes first: 1900 is 0x076C and is stored as 6C 07. Width must not exceed 4, since a
// shift by 32 bits is undefined.
template <std::size_t N>
void PutLittle(std::array<std::uint8_t, N>& record, std::size_t offset, std::uint32_t value,
               std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Reads from the highest byte down, so bytes 34 12 give 0x1234. Testing before the decrement lets
// the unsigned index stop at 0 without wrapping.
std::uint32_t Little(const Source& source, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | source[offset + i];
  return value;
}

// Exactly eight bytes are passed on, including any NUL among them. The caller takes a result of -1
// to mean that there is no date.
std::int16_t DateModel(const Source& source, std::size_t offset) {
  const auto begin = source.begin() + static_cast<std::ptrdiff_t>(offset);
  return ReferenceDateText(std::string(begin, begin + 8));
}

// A fixed clock keeps each input's result repeatable. Its date is written out again where `today`
// is computed, so the two must change together.
const DateTime kClock{1996, 6, 15, 12, 34, 56};

}  // namespace
}  // namespace klv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klv;
  using namespace klv::fuzz;
  FuzzInput input{{data, size}};
  SourceUserRecord source;
  const auto sourceBytes = TakeBytes(input, kSourceUserRecordSize);
  std::copy(sourceBytes.begin(), sourceBytes.end(), source.bytes.begin());
  ConfigRecord config;
  const auto defaults = TakeBytes(input, 13);
  // Each drawn byte lands at the offset of the same index, so both lists must stay 13 long.
  // Offsets 2824 to 2827 form one four-byte value, while 2856 and 4001 each start a two-byte one.
  const std::array<std::size_t, 13> defaultOffsets{2820, 2821, 2824, 2825, 2826, 2827, 2856,
                                                   2857, 4001, 4002, 4292, 4293, 4294};
  for (std::size_t i = 0; i < defaults.size(); ++i) config.bytes[defaultOffsets[i]] = defaults[i];

  UserRecord user;
  UserExtRecord ext;
  user.bytes.fill(0xAA);  // whatever the caller left there must go
  ext.bytes.fill(0xAA);
  ConvertUser(kClock, config, source, user, ext);

  const Source& s = source.bytes;
  // Starts as zeros, so each byte not put below is expected to be zero in the converted record
  // too; the 0xAA fill above exposes one left unwritten.
  std::array<std::uint8_t, kUserRecordSize> wantUser{};
  PutCounted(wantUser, 0, 35, TextAt(s, 0));
  PutCounted(wantUser, 36, 35, TextAt(s, 0));
  PutCounted(wantUser, 72, 15, TextAt(s, 31));
  // A nonzero word at 147 forces this field to 0: with 50 at 133 and 1 at 147 the result is 0, and
  // with 0 at 147 it is 50.
  PutLittle(wantUser, 88, Little(s, 147, 2) != 0 ? 0 : Little(s, 133, 2), 2);
  PutLittle(wantUser, 94, ReadLong(config.bytes, 2824), 4);
  PutCounted(wantUser, 113, 14, TextAt(s, 78));
  Require(user.bytes == wantUser, "UserRecord differs from the layout");

  std::array<std::uint8_t, kUserExtRecordSize> wantExt{};
  const std::string text0 = Text0Model(s);
  PutCounted(wantExt, 0, 25, text0);
  PutLittle(wantExt, 26, PackDosDateTime(kClock), 4);
  PutLittle(wantExt, 30, ReadWord(config.bytes, 2856), 2);
  PutLittle(wantExt, 36, Little(s, 135, 2), 2);
  PutLittle(wantExt, 38, Little(s, 165, 2), 2);
  PutLittle(wantExt, 44, Little(s, 169, 2), 2);
  PutLittle(wantExt, 46, Little(s, 173, 4), 4);
  PutLittle(wantExt, 50, Little(s, 177, 4), 4);
  wantExt[54] = 24;
  PutLittle(wantExt, 60, ReadWord(config.bytes, 4001), 2);
  // Five bytes are copied although the input sets just the first three, so the last two keep what
  // the ConfigRecord started with.
  std::copy_n(config.bytes.begin() + 4292, 5, wantExt.begin() + 105);
  PutLittle(wantExt, 122, 1900, 2);
  std::fill_n(wantExt.begin() + 126, 4, std::uint8_t{0xFF});
  const auto today = static_cast<std::uint16_t>(ReferencePackDate(1996, 6, 15));
  PutLittle(wantExt, 130, today, 2);
  // The two dates fall back differently when the text gives -1: this one becomes today's date, the
  // one at 134 becomes 0.
  const std::int16_t date132 = DateModel(s, 100);
  PutLittle(wantExt, 132, date132 != -1 ? static_cast<std::uint16_t>(date132) : today, 2);
  const std::int16_t date134 = DateModel(s, 124);
  PutLittle(wantExt, 134, date134 != -1 ? static_cast<std::uint16_t>(date134) : 0, 2);
  wantExt[136] = 32;
  wantExt[137] = 45;
  wantExt[185] = s[151];
  Require(ext.bytes == wantExt, "UserExtRecord differs from the layout");

  // What holds whatever the model says.
  Require(user.bytes[0] <= 35 && user.bytes[72] <= 15 && user.bytes[113] <= 14 &&
              ext.bytes[0] <= 25,
          "a counted text outgrows its field");
  // Trimmed before the cut to 25: only a cut text may end in a blank.
  Require(ext.bytes[0] == 0 || ext.bytes[1] != ' ', "Text0 starts with a blank");
  // The text starts at byte 1, so the length is also the index of its last character: a length of
  // 3 ends at byte 3.
  Require(ext.bytes[0] == 0 || ext.bytes[0] == 25 || ext.bytes[ext.bytes[0]] != ' ',
          "Text0 ends with a blank");
  Require(Text47(source).view().size() <= CountedString::kCapacity, "Text47 too long");
  return 0;
}
