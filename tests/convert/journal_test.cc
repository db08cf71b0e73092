// The journal's bytes without a platform: the record layout, and what a
// whole journal says, for journals that are whole, torn by a stop, of a
// format before, or not this program's at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/journal.h"

namespace klv {
namespace {

using Bytes = std::vector<std::uint8_t>;

const JournalNames kNames{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};

// An undo that keeps the base it replaces in slot 2 and puts back the one
// in slot 5; USERS.BBS and LASTCOMB.BBS existed, and the generation put
// back has a USERS.BBS. Every number differs from the others.
JournalEntry Entry(Stage stage, std::string_view prefix = "") {
  JournalEntry entry;
  entry.stage = stage;
  entry.step = {2, 5, RunKind::kUndo, 0x2C8F6A41};
  entry.witness = {0x2001, 0x2002};
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    JournalTarget& target = entry.targets[i];
    target.name = std::string(prefix) + std::string(kNames[i]);
    target.existed = i != 1;
    if (target.existed) {
      target.oldFile = {0x0803, 100 + i};
      target.oldContents.size = 1000 * (i + 1);
    }
    target.newFile = {0x0803, 200 + i};
    if (i == 0) {
      target.kept = {0x0803, 300};
      target.keptContents.size = 448;
    }
    if (stage != Stage::kPrepared) {
      target.newContents = {5000 + i, 0x1111 + i, 0x2222};
      if (target.existed) target.oldContents = {1000 * (i + 1), 0x3333 + i, 0x4444};
      if (i == 0) target.keptContents = {448, 0x5555, 0x6666};
      if (target.existed) target.backup = target.oldFile;
    }
  }
  return entry;
}

Bytes Record(const JournalEntry& entry) {
  const JournalRecord record = MakeJournalRecord(entry);
  return Bytes(record.bytes.begin(), record.bytes.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// The record with one byte changed; its checksum no longer fits.
Bytes Flipped(Bytes bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

// FNV-1a, 64 bits, of the bytes before the checksum, written after them in
// the last 8 bytes of a record of `recordSize` bytes.
Bytes Sealed(Bytes bytes, std::size_t recordSize = kJournalRecordSize) {
  std::uint64_t hash = 14695981039346656037u;
  for (std::size_t i = 0; i + 8 < recordSize; ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211u;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[recordSize - 8 + i] = static_cast<std::uint8_t>(hash >> (8 * i));
  }
  return bytes;
}

// A record whose checksum fits, with other bytes than MakeJournalRecord gives.
Bytes Resealed(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return Sealed(std::move(bytes));
}

// Where the fields of target `i` lie in a record.
constexpr std::size_t Block(std::size_t i) { return 32 + i * kTargetBlockSize; }

TEST(JournalRecordTest, LaysOutEveryFieldAtItsOffset) {
  JournalEntry entry = Entry(Stage::kCommitting);
  entry.targets[2].removes = true;
  const Bytes record = Record(entry);
  ASSERT_EQ(record.size(), 1240u);
  struct Field {
    std::size_t offset;
    Bytes bytes;
  };
  const auto quad = [](std::uint64_t value) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
  };
  const Bytes none(40, 0);
  const std::vector<Field> fields{
      {0, {'K', 'L', 'V', 'J', 'N', 'L', '0', '5', 'C', 3, 6, 'U', 0x41, 0x6A, 0x8F, 0x2C}},
      {16, Join({quad(0x2001), quad(0x2002)})},
      {Block(0), {1, 9, 'U', 'S', 'E', 'R', 'S', '.', 'B', 'B', 'S', 0}},
      {Block(1), {0, 12, 'U', 'S', 'E', 'R', 'S', 'E', 'X', 'T', '.', 'B', 'B', 'S', 0}},
      {Block(2) + 264, Join({quad(0x0803), quad(102), quad(3000), quad(0x3335), quad(0x4444)})},
      {Block(2) + 304, Join({quad(0x0803), quad(202), quad(5002), quad(0x1113), quad(0x2222),
                             quad(0x0803), quad(102)})},
      {Block(1) + 264, none},
      {Block(1) + 304, Join({quad(0x0803), quad(201)})},
      {Block(1) + 344, Join({quad(0), quad(0)})},
      {Block(1) + 360, none},
      {Block(0) + 360, Join({quad(0x0803), quad(300), quad(448), quad(0x5555), quad(0x6666)})},
      {Block(0) + 257, {0, 0, 0, 0, 0, 0, 0}},
      {Block(2) + 257, {1, 0, 0, 0, 0, 0, 0}},
      {Block(2) + 360, none},
  };
  for (const Field& field : fields) {
    const auto at = record.begin() + static_cast<std::ptrdiff_t>(field.offset);
    EXPECT_EQ(Bytes(at, at + static_cast<std::ptrdiff_t>(field.bytes.size())), field.bytes)
        << "at " << field.offset;
  }
  EXPECT_EQ(Sealed(record), record);
}

TEST(JournalRecordTest, ReadsBackWhatWasWritten) {
  for (const Stage stage : {Stage::kPrepared, Stage::kCommitting, Stage::kDone}) {
    JournalEntry entry = Entry(stage, "NEW");
    entry.targets[2].name = std::string(kJournalNameMax, 'N');
    entry.targets[0].newFile = {~0ull, ~1ull};
    const JournalRecord record = MakeJournalRecord(entry);
    EXPECT_EQ(ReadJournalRecord(record), entry);
  }
}

struct DecodeCase {
  const char* name;
  Bytes journal;
  bool intact;
  std::optional<Stage> stage;  // also the record whose targets the reading holds
  bool former = false;
};

const Bytes kPrepared = Record(Entry(Stage::kPrepared));
const Bytes kCommitting = Record(Entry(Stage::kCommitting));
const Bytes kDone = Record(Entry(Stage::kDone));

// A whole first record of format 1 ("prepared", USERS.BBS and LASTCOMB.BBS).
const Bytes kFormer{'K', 'L', 'V', 'U', 'C', 'O', 'N', 'V', 'P', 0x05,
                    0xD9, 0x1C, 0x1B, 0xDA, 0xD8, 0xDA};

// A whole record of format 2: 1008 bytes, its own magic, checksum in the last 8.
Bytes Format2Record(char stage) {
  Bytes bytes(1008, 0);
  const std::string_view head = "KLVJNL02";
  std::copy(head.begin(), head.end(), bytes.begin());
  bytes[8] = static_cast<std::uint8_t>(stage);
  bytes[16] = 1;
  bytes[17] = 9;
  const std::string_view name = "USERS.BBS";
  std::copy(name.begin(), name.end(), bytes.begin() + 18);
  return Sealed(std::move(bytes), 1008);
}
const Bytes kFormat2 = Format2Record('P');

// A whole record of format 4: this format's layout and size, its own magic,
// and zeros where format 5 records the step through the generations.
Bytes Format4Record(Bytes bytes) {
  bytes[7] = '4';
  std::fill(bytes.begin() + 9, bytes.begin() + 16, 0);
  return Sealed(std::move(bytes));
}
const Bytes kFormat4 = Format4Record(kPrepared);

JournalEntry WithChange(Stage stage, void (*change)(JournalTarget&)) {
  JournalEntry entry = Entry(stage);
  change(entry.targets[1]);
  return entry;
}

const DecodeCase kDecodeCases[] = {
    {"Empty", {}, true, std::nullopt},
    {"Prepared", kPrepared, true, Stage::kPrepared},
    {"Committing", Join({kPrepared, kCommitting}), true, Stage::kCommitting},
    {"Done", Join({kPrepared, kCommitting, kDone}), true, Stage::kDone},
    {"NamesInOtherLetterCase",
     Record(WithChange(Stage::kPrepared, [](JournalTarget& t) { t.name = "usersext.bbs"; })),
     true, Stage::kPrepared},
    // A stop while a record was written: the stage before it holds.
    {"TornFirstRecord", Cut(kPrepared, 9), true, std::nullopt},
    {"TornCommitRecord", Join({kPrepared, Cut(kCommitting, 400)}), true, Stage::kPrepared},
    {"TornDoneRecord", Join({kPrepared, kCommitting, Cut(kDone, 1055)}), true,
     Stage::kCommitting},
    // A whole last record whose checksum does not fit was never made durable.
    {"WrongChecksumLast", Join({kPrepared, Flipped(kCommitting, 1052)}), true, Stage::kPrepared},
    {"WrongChecksumFirstOnly", Flipped(kPrepared, 300), true, std::nullopt},
    // ... but one with records behind it is no torn record.
    {"WrongChecksumBeforeMore", Join({Flipped(kPrepared, 12), kCommitting}), false,
     std::nullopt},
    {"WrongChecksumMidway", Join({kPrepared, Flipped(kCommitting, 8), kDone}), false,
     Stage::kPrepared},
    // Stages out of order, or a record that changes what one before recorded, follow nothing.
    {"CommittingFirst", Join({kCommitting, kDone}), false, std::nullopt},
    {"DoneWithoutCommitting", Join({kPrepared, kDone, kDone}), false, Stage::kPrepared},
    {"PreparedTwice", Join({kPrepared, kPrepared, kCommitting}), false, Stage::kPrepared},
    {"OtherTargetsMidway",
     Join({kPrepared,
           Record(WithChange(Stage::kCommitting, [](JournalTarget& t) { t.existed = true; })),
           kDone}),
     false, Stage::kPrepared},
    {"OtherNewFileMidway",
     Join({kPrepared,
           Record(WithChange(Stage::kCommitting, [](JournalTarget& t) { t.newFile.file = 9; })),
           kDone}),
     false, Stage::kPrepared},
    {"OtherKeptMidway",
     Join({kPrepared,
           Record(WithChange(Stage::kCommitting, [](JournalTarget& t) { t.kept.file = 9; })),
           kDone}),
     false, Stage::kPrepared},
    {"OtherRemovesMidway",
     Join({kPrepared,
           Record(WithChange(Stage::kCommitting, [](JournalTarget& t) { t.removes = true; })),
           kDone}),
     false, Stage::kPrepared},
    {"OtherStepMidway",
     Join({kPrepared, Resealed(kCommitting, 9, 1), kDone}), false, Stage::kPrepared},
    {"OtherBackupAtDone",
     Join({kPrepared, kCommitting,
           Record(WithChange(Stage::kDone, [](JournalTarget& t) { t.backup.file = 9; })),
           kDone}),
     false, Stage::kCommitting},
    // A run on other names in the same directory explains nothing here, even
    // as its last record.
    {"OtherNames", Record(Entry(Stage::kPrepared, "NEW")), false, std::nullopt},
    {"OtherNamesLast", Join({kPrepared, Record(Entry(Stage::kCommitting, "NEW"))}), false,
     Stage::kPrepared},
    // The format before names no identities: it is recognised and not read.
    {"FormerFormat", Join({kFormer, kFormer}), false, std::nullopt, true},
    {"FormerFormatAlone", kFormer, false, std::nullopt, true},
    // Format 2 kept no backups: recognised too, whole records only.
    {"Format2", Join({kFormat2, Format2Record('C')}), false, std::nullopt, true},
    {"Format2Alone", kFormat2, false, std::nullopt, true},
    {"Format2WrongChecksum", Flipped(kFormat2, 20), false, std::nullopt},
    {"Format2Torn", Cut(kFormat2, 500), false, std::nullopt},
    // Format 4 kept one generation: recognised, never acted on.
    {"Format4", Join({kFormat4, Format4Record(kCommitting)}), false, std::nullopt, true},
    {"Format4Alone", kFormat4, false, std::nullopt, true},
    // ... and cut off, it is nobody's torn record: foreign.
    {"FormerTornFirstRecord", Cut(kFormer, 9), false, std::nullopt},
    {"FormerMagicOnly", Join({Cut(kFormer, 8), Bytes(8, 'x')}), false, std::nullopt},
    {"ZerosForTheFirstRecord", Bytes(500, 0), true, std::nullopt},
    // Bytes that are no record at all.
    {"ForeignShortFile", Bytes(19, 'x'), false, std::nullopt},
    {"ForeignBytesLast", Join({kPrepared, Bytes(kJournalRecordSize, 'x')}), false,
     Stage::kPrepared},
    {"ForeignBytesAfterARecord", Join({Bytes(kJournalRecordSize, 'x'), Bytes(3, 'y')}), false,
     std::nullopt},
    {"ForeignBytesAfterTheRun", Join({kPrepared, Bytes(kJournalRecordSize, 'x'), kCommitting}),
     false, Stage::kPrepared},
    {"UnknownStageBeforeMore", Join({Resealed(kPrepared, 8, 'X'), kCommitting}), false,
     std::nullopt},
    {"ExistedNeitherBeforeMore", Join({Resealed(kPrepared, Block(1), 2), kCommitting}), false,
     std::nullopt},
    {"RemovesNeitherBeforeMore", Join({Resealed(kPrepared, Block(1) + 257, 2), kCommitting}),
     false, std::nullopt},
    {"SlotBeyondTheLastBeforeMore",
     Join({Resealed(kPrepared, 10, kGenerationSlots + 1), kCommitting}), false, std::nullopt},
    {"UnknownRunKindBeforeMore", Join({Resealed(kPrepared, 11, 'X'), kCommitting}), false,
     std::nullopt},
    {"EmptyNameBeforeMore", Join({Resealed(kPrepared, Block(2) + 1, 0), kCommitting}), false,
     std::nullopt},
};

void PrintTo(const DecodeCase& test, std::ostream* out) { *out << test.name; }

class DecodeJournalTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeJournalTest, SaysWhatTheRunGotTo) {
  const DecodeCase& test = GetParam();
  const JournalReading reading = DecodeJournal(test.journal, kNames);
  EXPECT_EQ(reading.intact, test.intact);
  EXPECT_EQ(reading.former, test.former);
  EXPECT_EQ(reading.stage, test.stage);
  const JournalEntry expected = test.stage ? Entry(*test.stage) : JournalEntry{};
  EXPECT_EQ(reading.step, expected.step);
  if (std::string_view(test.name) != "NamesInOtherLetterCase") {
    EXPECT_EQ(reading.targets, expected.targets);
  }
}

INSTANTIATE_TEST_SUITE_P(Journals, DecodeJournalTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The recovery reads the journal from a file: the end is looked for only
// where a record does not follow, so that a whole journal costs no more
// end-of-file tests than its records.
TEST(TakeJournalRecordTest, AsksForTheEndOnlyOfARecordThatDoesNotFollow) {
  JournalReading reading;
  int asked = 0;
  const auto isLast = [&asked] {
    ++asked;
    return true;
  };
  EXPECT_TRUE(TakeJournalRecord(reading, kPrepared, kNames, isLast));
  EXPECT_TRUE(TakeJournalRecord(reading, kCommitting, kNames, isLast));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(TakeJournalRecord(reading, Cut(kDone, 5), kNames, isLast));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(reading.intact);
  EXPECT_EQ(reading.stage, Stage::kCommitting);
}

}  // namespace
}  // namespace klv
