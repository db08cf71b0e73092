// The journal's bytes without a platform: the record layout a journal left by
// an earlier run was written in, and what a whole journal says, for journals
// that are whole, torn by a stop, or not this program's at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "convert/journal.h"

namespace klv {
namespace {

constexpr std::uint16_t kTag = 0x1234;
constexpr std::uint16_t kOtherTag = 0x4321;
constexpr std::uint8_t kUsersAndLastComb = 0b101;

using Bytes = std::vector<std::uint8_t>;

Bytes Record(Stage stage, std::uint8_t existed = kUsersAndLastComb, std::uint16_t tag = kTag) {
  const JournalRecord record = MakeJournalRecord({stage, existed, tag});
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

// A record whose checksum fits, with other bytes than MakeJournalRecord gives.
Bytes Resealed(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < 12; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  for (std::size_t i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(hash >> (8 * i));
  return bytes;
}

TEST(JournalRecordTest, KeepsTheLayoutOfEarlierRuns) {
  // "KLVUCONV", the stage, the targets that existed, the names tag and the
  // FNV-1a checksum of the twelve bytes before it, little-endian.
  const Bytes expected{'K', 'L', 'V', 'U', 'C', 'O', 'N', 'V', 'P', 0x05,
                       0x34, 0x12, 0xE4, 0x8B, 0x53, 0x65};
  EXPECT_EQ(Record(Stage::kPrepared), expected);

  JournalRecord record;
  std::copy(expected.begin(), expected.end(), record.bytes.begin());
  const std::optional<JournalEntry> entry = ReadJournalRecord(record);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->stage, Stage::kPrepared);
  EXPECT_EQ(entry->existedTargets, kUsersAndLastComb);
  EXPECT_EQ(entry->namesTag, kTag);
}

TEST(JournalRecordTest, NamesTagIgnoresLetterCase) {
  EXPECT_EQ(JournalNamesTag(""), 0x1CD9);
  EXPECT_EQ(JournalNamesTag("NEW"), 0x04E5);
  EXPECT_EQ(JournalNamesTag("new"), JournalNamesTag("NEW"));
}

struct DecodeCase {
  const char* name;
  Bytes journal;
  bool intact;
  std::optional<Stage> stage;
  std::uint8_t existed;
};

const Bytes kPrepared = Record(Stage::kPrepared);
const Bytes kCommitting = Record(Stage::kCommitting);
const Bytes kDone = Record(Stage::kDone);

const DecodeCase kDecodeCases[] = {
    {"Empty", {}, true, std::nullopt, 0},
    {"Prepared", kPrepared, true, Stage::kPrepared, kUsersAndLastComb},
    {"Committing", Join({kPrepared, kCommitting}), true, Stage::kCommitting, kUsersAndLastComb},
    {"Done", Join({kPrepared, kCommitting, kDone}), true, Stage::kDone, kUsersAndLastComb},
    {"NoTargetsExisted", Record(Stage::kPrepared, 0), true, Stage::kPrepared, 0},
    // A stop while a record was written: the stage before it holds.
    {"TornFirstRecord", Cut(kPrepared, 9), true, std::nullopt, 0},
    {"TornCommitRecord", Join({kPrepared, Cut(kCommitting, 4)}), true, Stage::kPrepared,
     kUsersAndLastComb},
    {"TornDoneRecord", Join({kPrepared, kCommitting, Cut(kDone, 15)}), true, Stage::kCommitting,
     kUsersAndLastComb},
    // A whole last record whose checksum does not fit was never made durable.
    {"WrongChecksumLast", Join({kPrepared, Flipped(kCommitting, 14)}), true, Stage::kPrepared,
     kUsersAndLastComb},
    {"WrongChecksumFirstOnly", Flipped(kPrepared, 3), true, std::nullopt, 0},
    // ... but one with records behind it is no torn record.
    {"WrongChecksumBeforeMore", Join({Flipped(kPrepared, 12), kCommitting}), false, std::nullopt,
     0},
    {"WrongChecksumMidway", Join({kPrepared, Flipped(kCommitting, 8), kDone}), false,
     Stage::kPrepared, kUsersAndLastComb},
    // Stages out of order, or a change of the targets, follow nothing.
    {"CommittingFirst", Join({kCommitting, kDone}), false, std::nullopt, 0},
    {"DoneWithoutCommitting", Join({kPrepared, kDone, kDone}), false, Stage::kPrepared,
     kUsersAndLastComb},
    {"PreparedTwice", Join({kPrepared, kPrepared, kCommitting}), false, Stage::kPrepared,
     kUsersAndLastComb},
    {"OtherTargetsMidway", Join({kPrepared, Record(Stage::kCommitting, 0b111), kDone}), false,
     Stage::kPrepared, kUsersAndLastComb},
    // A run on other names in the same directory explains nothing here, even
    // as its last record.
    {"OtherNames", Record(Stage::kPrepared, kUsersAndLastComb, kOtherTag), false, std::nullopt, 0},
    {"OtherNamesLast",
     Join({kPrepared, Record(Stage::kCommitting, kUsersAndLastComb, kOtherTag)}), false,
     Stage::kPrepared, kUsersAndLastComb},
    // Bytes that are no record at all.
    {"ForeignBytesAfterARecord", Join({Bytes(16, 'x'), Bytes(3, 'y')}), false, std::nullopt, 0},
    {"ForeignBytesAfterTheRun", Join({kPrepared, Bytes(16, 'x'), kCommitting}), false,
     Stage::kPrepared, kUsersAndLastComb},
    {"UnknownStageBeforeMore", Join({Resealed(kPrepared, 8, 'X'), kCommitting}), false,
     std::nullopt, 0},
    {"TooManyTargetsBeforeMore", Join({Resealed(kPrepared, 9, 8), kCommitting}), false,
     std::nullopt, 0},
};

void PrintTo(const DecodeCase& test, std::ostream* out) { *out << test.name; }

class DecodeJournalTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeJournalTest, SaysWhatTheRunGotTo) {
  const DecodeCase& test = GetParam();
  const JournalReading reading = DecodeJournal(test.journal, kTag);
  EXPECT_EQ(reading.intact, test.intact);
  EXPECT_EQ(reading.stage, test.stage);
  EXPECT_EQ(reading.existedTargets, test.existed);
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
  EXPECT_TRUE(TakeJournalRecord(reading, kPrepared, kTag, isLast));
  EXPECT_TRUE(TakeJournalRecord(reading, kCommitting, kTag, isLast));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(TakeJournalRecord(reading, Cut(kDone, 5), kTag, isLast));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(reading.intact);
  EXPECT_EQ(reading.stage, Stage::kCommitting);
}

}  // namespace
}  // namespace klv
