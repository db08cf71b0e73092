// Made-up TriBBS and Kelvorn data. Every name and text here is invented.
#include "tools/sample_data.h"

#include <algorithm>
#include <cstdio>

namespace klv::sample {
namespace {

// Builds user, configuration and constant records byte by byte, from hand-made fields or from a
// seeded generator, and packs them into the files of the sample tree. Fields pass through
// MakeSourceRecord, which places each at its fixed offset. The order of its writes matters:
// PutText clips a text at the end of the record, not of the field, so a later write may cover the
// tail and the zero byte of a long text before it. A generated record depends on its index and
// seed alone.
void PutText(SourceUserRecord& record, std::size_t offset, std::string_view text) {
  if (text.empty()) return;
  const std::size_t room = record.bytes.size() - offset;
  const std::size_t length = std::min(text.size(), room);
  std::copy_n(text.begin(), length, record.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  if (length < room) record.bytes[offset + length] = 0;
}

// Unlike PutText, this stops at the date's length and adds no zero byte; a shorter text leaves the
// remaining bytes as they were. The text is not checked, so the samples can hold dates such as
// 13/01/95.
void PutDate(SourceUserRecord& record, std::size_t offset, std::string_view text) {
  const std::size_t length = std::min(text.size(), kDateTextLength);
  std::copy_n(text.begin(), length, record.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// splitmix64: a small, fast, well-mixed generator for deterministic data.
std::uint64_t Mix(std::uint64_t x) {
  // Unsigned arithmetic wraps around, which the mixing relies on. Without this addition, 0 would
  // be mapped to 0.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::string DateText(unsigned month, unsigned day, unsigned year) {
  char text[9];
  // The remainders keep each part to two digits, so the text has 8 characters and fits the array
  // with its zero: 5, 7 and 95 give 05/07/95.
  std::snprintf(text, sizeof text, "%02u/%02u/%02u", month % 100, day % 100, year % 100);
  return text;
}

// The total with the hand-made users included, not the number of generated ones.
constexpr std::size_t kSampleUserCount = 36;
constexpr std::uint64_t kSampleSeed = 437;

// Code page 437 letters: 0x81 u-umlaut, 0x82 e-acute, 0x87 c-cedilla, 0x89
// e-diaeresis, 0x8E A-umlaut, 0x94 o-umlaut, 0x99 O-umlaut, 0xA0 a-acute,
// 0xA4 n-tilde. Adjacent literals keep a letter after an escape out of it.
constexpr std::array<std::string_view, 16> kFirstNames{
    "J\x81rgen", "\x8Enne",     "S\x94ren",  "Ren\x82" "e", "Fran\x87ois", "Zo\x89",
    "Carmela",   "Bj\x94rn",    "Orla",      "Tadeo",       "Wilma",       "Quentin",
    "Ysolde",    "Ferdinand",   "Nuria",     "Hakon"};
// The entries are picked by a drawn number modulo the size, so adding, removing or reordering any
// changes the generated users.
constexpr std::array<std::string_view, 16> kLastNames{
    "Falkenrath", "Brinkhaus",   "Tiedemann", "Dufresne", "Levasseur", "Marchetti",
    "Pe\xA4" "alver", "Aasgaard", "Quillfeather", "Ib\xA0\xA4" "ez", "Kettleborn",
    "\x99" "stergaard", "Vantongeren", "Marlowby", "Oddvik", "Strandqvist"};
constexpr std::array<std::string_view, 8> kPlaces{
    "Kleinmoorfeld", "Port Ambery", "Ostervik", "San Tremino",
    "Lower Wendle",  "M\x81hlbach", "Corvane",  "Bellwyn Cross"};

SourceFields GeneratedFields(std::uint64_t index, std::uint64_t seed) {
  // The index is mixed before it meets the seed. With a plain exclusive or, index 0 of seed 1 and
  // index 1 of seed 0 would both start from 1 and give the same user.
  std::uint64_t state = Mix(seed ^ Mix(index));
  const auto next = [&state](std::uint64_t bound) {
    state = Mix(state);
    // Gives 0 to bound - 1; the bound must not be 0.
    return static_cast<unsigned>(state % bound);
  };
  // One draw per statement, so the data does not depend on the compiler's
  // order of evaluating operands.
  const auto date = [&next] {
    const unsigned month = 1 + next(12);
    // Stops at 28, so that the day exists in every month.
    const unsigned day = 1 + next(28);
    // Years run from 80 to 99.
    return DateText(month, day, 80 + next(20));
  };
  // Each draw moves the state on, so a draw added or removed here changes every field drawn after
  // it, in all generated data.
  SourceFields fields;
  fields.name = std::string(kFirstNames[next(kFirstNames.size())]);
  // The index at the end keeps the names within one user base distinct.
  fields.name += " " + std::string(kLastNames[next(kLastNames.size())]) + " " +
                 std::to_string(index);
  // The longest of the present names, Quillfeather, has exactly 12 letters, so the cut changes
  // only a longer one added later.
  fields.text31 = std::string(kLastNames[next(kLastNames.size())]).substr(0, 12);
  fields.text47 = std::string(kPlaces[next(kPlaces.size())]);
  // From 555-1000 to 555-9999, so the text has 8 characters for every draw.
  fields.text78 = "555-" + std::to_string(1000 + next(9000));
  fields.dateText100 = date();
  fields.dateText124 = date();
  fields.word133 = static_cast<std::uint16_t>(next(256));
  fields.word135 = static_cast<std::uint16_t>(next(65536));
  // Set for about one user in ten, and the mark below for about one in sixteen.
  fields.clearMark = next(10) == 0 ? 1 : 0;
  fields.skipMark = next(16) == 0 ? 1 : 0;
  fields.byte151 = static_cast<std::uint8_t>(next(256));
  fields.word165 = static_cast<std::uint16_t>(next(65536));
  fields.word169 = static_cast<std::uint16_t>(next(65536));
  // The state is not moved on between these two lines: they take the low and the high half of one
  // 64-bit value.
  fields.long173 = static_cast<std::uint32_t>(Mix(state));
  fields.long177 = static_cast<std::uint32_t>(Mix(state) >> 32);
  return fields;
}


}  // namespace

// An empty text is not written at all, so whatever a long text before it put in that place
// remains. The numbers come last and are not disturbed by any text.
SourceUserRecord MakeSourceRecord(const SourceFields& fields) {
  SourceUserRecord record;
  PutText(record, kSourceName, fields.name);
  PutText(record, kSourceText31, fields.text31);
  PutText(record, kSourceText47, fields.text47);
  PutText(record, kSourceText78, fields.text78);
  PutDate(record, kSourceDateText100, fields.dateText100);
  PutDate(record, kSourceDateText124, fields.dateText124);
  WriteWord(record.bytes, kSourceWord133, fields.word133);
  WriteWord(record.bytes, kSourceWord135, fields.word135);
  WriteWord(record.bytes, kSourceClearMark, fields.clearMark);
  WriteWord(record.bytes, kSourceSkipMark, fields.skipMark);
  record.bytes[kSourceByte151] = fields.byte151;
  WriteWord(record.bytes, kSourceWord165, fields.word165);
  WriteWord(record.bytes, kSourceWord169, fields.word169);
  WriteLong(record.bytes, kSourceLong173, fields.long173);
  WriteLong(record.bytes, kSourceLong177, fields.long177);
  return record;
}

ConfigRecord MakeConfigRecord(std::string_view version, std::string_view userBasePath,
                              const NewUserDefaults& defaults) {
  // The offsets below are decimal byte positions. Bytes that are not written keep what a new
  // ConfigRecord holds.
  ConfigRecord config;
  WriteCounted(config.bytes, 0, CountedString::kCapacity, CountedString(version));
  WriteCounted(config.bytes, 757, CountedString::kCapacity, CountedString(userBasePath));
  WriteWord(config.bytes, 2820, defaults.wordA);
  WriteLong(config.bytes, 2824, defaults.longValue);
  WriteWord(config.bytes, 2856, defaults.wordB);
  WriteWord(config.bytes, 4001, defaults.wordC);
  std::copy(defaults.bytes.begin(), defaults.bytes.end(), config.bytes.begin() + 4292);
  return config;
}

ConstantRecord MakeConstantRecord() {
  ConstantRecord constant;
  WriteCounted(constant.bytes, 0, 40, CountedString("Harbour Lights Sample BBS"));
  // The count byte and 40 characters take bytes 0 to 40, so the filling starts at 41.
  for (std::size_t i = 41; i < constant.bytes.size(); ++i) {
    // Byte 41 becomes 287 % 251 = 36 and byte 42 becomes 43. Neighbours differ and the pattern
    // repeats only after 251 bytes, so a shifted or lost byte shows in a comparison.
    constant.bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
  }
  return constant;
}

SourceUserRecord MakeGeneratedUser(std::uint64_t index, std::uint64_t seed) {
  return MakeSourceRecord(GeneratedFields(index, seed));
}

// Holds all the records in memory; WriteUserBase makes the same records for the same seed but
// keeps only one at a time, which suits large counts.
std::vector<SourceUserRecord> MakeUserBase(std::size_t count, std::uint64_t seed) {
  std::vector<SourceUserRecord> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) records.push_back(MakeGeneratedUser(i, seed));
  return records;
}

bool WriteUserBase(std::ostream& out, std::uint64_t count, std::uint64_t seed) {
  // Stops at the first failed write instead of generating the rest.
  for (std::uint64_t i = 0; i < count && out; ++i) {
    const SourceUserRecord record = MakeGeneratedUser(i, seed);
    out.write(reinterpret_cast<const char*>(record.bytes.data()),
              static_cast<std::streamsize>(record.bytes.size()));
  }
  // The flush brings out errors of bytes still in the buffer, so true means that the stream took
  // everything.
  return static_cast<bool>(out.flush());
}

// Fields not named in an entry keep their defaults. The values sit at edges: 02/29 in 96 and in
// 95, month 13 and month 00, texts of 25 and 26 characters. Zo\x89 Marchetti's text47 has 33
// bytes; text78, written after it, covers the last two and the zero byte, which leaves the 31 it
// speaks of.
std::vector<SourceFields> SampleUsers() {
  // Hand-made users showing what the conversion does with each kind of record.
  std::vector<SourceFields> users = {
      {.name = "J\x81rgen Falkenrath", .text31 = "Falke", .text47 = "Kleinmoorfeld",
       .text78 = "555-0142", .dateText100 = "12/31/95", .dateText124 = "03/14/92",
       .word133 = 20, .word135 = 310, .byte151 = 1, .word165 = 45, .word169 = 12,
       .long173 = 1234567, .long177 = 89012},
      {.name = "\x8Enne Brinkhaus", .text31 = "Annie B", .text47 = "Port Ambery",
       .text78 = "555-0177", .dateText100 = "02/29/96", .dateText124 = "07/04/93",
       .word133 = 50, .word135 = 12, .byte151 = 2, .word165 = 7, .word169 = 3,
       .long173 = 20480, .long177 = 512},
      {.name = "S\x94ren Tiedemann", .text31 = "Tiede", .text47 = "  Ostervik  ",
       .text78 = "555-0108", .dateText100 = "02/29/95", .dateText124 = "11/11/91",
       .word133 = 10, .clearMark = 1},
      {.name = "Carmela Pe\xA4" "alver", .text31 = "Mela", .text47 = "San Tremino",
       .text78 = "555-0199", .dateText100 = " 1/ 5/95", .dateText124 = "        ",
       .word133 = 30, .word135 = 2, .word165 = 1},
      {.name = "Ren\x82" "e Dufresne", .text31 = "Renny", .text47 = "Lower Wendle",
       .text78 = "555-0123", .dateText100 = "13/01/95", .dateText124 = "00/10/95",
       .word133 = 15},
      {.name = "Orla Quillfeather (left the board)", .skipMark = 1},
      {.name = "Bj\x94rn Aasgaard", .text31 = "Bear", .text47 = "M\x81hlbach",
       .text78 = "555-0160", .dateText100 = "01/15/00", .dateText124 = "06/30/89",
       .word133 = 100, .word135 = 9999, .byte151 = 255, .long173 = 0xFFFFFFFF},
      {.name = "Tadeo Ib\xA0\xA4" "ez", .text31 = "Teo", .text47 = "Corvane",
       .text78 = "555-0131", .dateText100 = "8/12/94", .dateText124 = "08/12/94",
       .word133 = 25},
      {.name = "Wilhelmina Kettleborn-Vantongeren of Marlowby",
       .text47 = "Bellwyn Cross", .text78 = "555-0102 ext 4471",
       .dateText100 = "05/05/97", .dateText124 = "05/05/90", .word133 = 40},
      {.name = "Fran\x87ois Levasseur", .text31 = "Frankie",
       .text47 = "Twenty-six characters long", .text78 = "555-0114",
       .dateText100 = "09/09/98", .dateText124 = "01/01/80", .word133 = 35},
      {.name = "Zo\x89 Marchetti", .text31 = "Zed",
       .text47 = "Thirty-one bytes and no zero byte", .text78 = "555-0155",
       .dateText100 = "10/10/99", .word133 = 60},
      {.name = "Quentin \x99stergaard", .text31 = "Q",
       .text47 = "Ab\tCd", .text78 = "555-0188", .dateText100 = "04/01/96",
       .word133 = 5, .clearMark = 1, .word169 = 77},
      {.name = "Ysolde Marlowby", .text31 = "Ysy", .text47 = "Twenty-five characters ok",
       .text78 = "555-0170", .dateText100 = "03/03/93", .dateText124 = "03/03/83",
       .word133 = 12, .long177 = 4000000},
      {.name = "Deleted account", .text47 = "nowhere", .skipMark = 1},
      {.name = "Ferdinand Oddvik", .text31 = "Ferdi", .text47 = "Kleinmoorfeld",
       .text78 = "555-0133", .dateText100 = "+6/+7/95", .dateText124 = "$A/$1/95",
       .word133 = 8},
      {.name = "Nuria Strandqvist", .text31 = "Nu", .text47 = "   ",
       .text78 = "555-0101", .dateText100 = "6/7/95", .dateText124 = "06-07-95",
       .word133 = 18, .byte151 = 3},
      {.name = "H\x86kon Brinkhaus", .text31 = "Haki", .text47 = "Port Ambery",
       .text78 = "555-0144", .dateText100 = "12/01/94", .dateText124 = "12/01/94",
       .word133 = 22, .word135 = 4, .clearMark = 1},
  };
  // Filled up to a few dozen with generated users of a seed of their own.
  for (std::uint64_t i = 0; users.size() < kSampleUserCount; ++i) {
    // With 17 hand-made users, this adds 19, of index 0 to 18. One more hand-made user means one
    // generated user fewer, and the total stays the same.
    users.push_back(GeneratedFields(i, kSampleSeed));
  }
  return users;
}

std::vector<SampleFile> SampleTree() {
  const NewUserDefaults defaults{
      .wordA = 10, .longValue = 0x00010000, .wordB = 3, .wordC = 60, .bytes = {1, 0, 1, 2, 0}};
  const ConfigRecord config = MakeConfigRecord(kSampleVersion, kSampleUserBasePath, defaults);
  const ConstantRecord constant = MakeConstantRecord();
  std::string users;
  for (const SourceFields& fields : SampleUsers()) {
    const SourceUserRecord record = MakeSourceRecord(fields);
    // The records follow one another without separators, in the order of SampleUsers.
    users.append(record.bytes.begin(), record.bytes.end());
  }
  // The paths are relative and use forward slashes. The empty .keep file is there for its
  // directory: a caller that creates each file's parent directory thereby creates USERBASE.
  return {{"CONFIG.KLV", std::string(config.bytes.begin(), config.bytes.end())},
          {"CONSTANT.KLV", std::string(constant.bytes.begin(), constant.bytes.end())},
          {"TRIBBS/USERS.DAT", users},
          {"USERBASE/.keep", ""}};
}

}  // namespace klv::sample
