#include "convert/journal.h"

#include <algorithm>

#include "platform/platform.h"
#include "startup/startup.h"

namespace klv {
namespace {

// Record layout.
constexpr std::string_view kJournalMagic = "KLVUCONV";
constexpr std::size_t kStageOffset = 8;
constexpr std::size_t kExistedOffset = 9;
constexpr std::size_t kNamesTagOffset = 10;
constexpr std::size_t kChecksumOffset = 12;
constexpr std::uint8_t kAllTargets = 7;

// FNV-1a, over a record's bytes before its checksum so that a torn record
// is known, and over a name prefix for the names' tag.
constexpr std::uint32_t kFnvBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

std::uint32_t Checksum(const JournalRecord& record) {
  std::uint32_t hash = kFnvBasis;
  for (const std::uint8_t byte : std::span(record.bytes).first(kChecksumOffset)) {
    hash = (hash ^ byte) * kFnvPrime;
  }
  return hash;
}

int StageOrder(Stage stage) {
  switch (stage) {
    case Stage::kPrepared:
      return 0;
    case Stage::kCommitting:
      return 1;
    case Stage::kDone:
      return 2;
  }
  return 0;
}

}  // namespace

JournalRecord MakeJournalRecord(const JournalEntry& entry) {
  JournalRecord record;
  std::copy(kJournalMagic.begin(), kJournalMagic.end(), record.bytes.begin());
  record.bytes[kStageOffset] = static_cast<std::uint8_t>(entry.stage);
  record.bytes[kExistedOffset] = entry.existedTargets;
  WriteWord(record.bytes, kNamesTagOffset, entry.namesTag);
  WriteLong(record.bytes, kChecksumOffset, Checksum(record));
  return record;
}

std::optional<JournalEntry> ReadJournalRecord(const JournalRecord& record) {
  if (!std::equal(kJournalMagic.begin(), kJournalMagic.end(), record.bytes.begin())) return {};
  if (ReadLong(record.bytes, kChecksumOffset) != Checksum(record)) return {};
  if (record.bytes[kExistedOffset] > kAllTargets) return {};
  const std::uint8_t stage = record.bytes[kStageOffset];
  for (const Stage known : {Stage::kPrepared, Stage::kCommitting, Stage::kDone}) {
    if (stage == static_cast<std::uint8_t>(known)) {
      return JournalEntry{known, record.bytes[kExistedOffset],
                          ReadWord(record.bytes, kNamesTagOffset)};
    }
  }
  return {};
}

std::uint16_t JournalNamesTag(std::string_view namesPrefix) {
  // Upper case, as names are matched.
  std::uint32_t hash = kFnvBasis;
  for (const char c : namesPrefix) {
    hash = (hash ^ static_cast<std::uint8_t>(AsciiUpper(c))) * kFnvPrime;
  }
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

bool TakeJournalRecord(JournalReading& reading, std::span<const std::uint8_t> bytes,
                       std::uint16_t namesTag, const std::function<bool()>& isLast) {
  std::optional<JournalEntry> entry;
  if (bytes.size() == kJournalRecordSize) {
    JournalRecord record;
    std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
    entry = ReadJournalRecord(record);
  }
  if (entry && entry->namesTag != namesTag) {
    reading.intact = false;  // a run on other names in this directory
    return false;
  }
  // Stages follow each other in order, one whole record each. A torn last
  // record was never made durable, so the stage before it holds; a torn
  // first record means that the run had changed nothing yet.
  const bool follows =
      entry && (reading.stage ? entry->existedTargets == reading.existedTargets &&
                                    StageOrder(entry->stage) == StageOrder(*reading.stage) + 1
                              : entry->stage == Stage::kPrepared);
  if (!follows) {
    if (!isLast()) reading.intact = false;  // not torn: something else
    return false;
  }
  reading.stage = entry->stage;
  reading.existedTargets = entry->existedTargets;
  return true;
}

JournalReading DecodeJournal(std::span<const std::uint8_t> bytes, std::uint16_t namesTag) {
  JournalReading reading;
  while (!bytes.empty()) {
    const std::span<const std::uint8_t> record =
        bytes.first(std::min(bytes.size(), kJournalRecordSize));
    bytes = bytes.subspan(record.size());
    if (!TakeJournalRecord(reading, record, namesTag, [&bytes] { return bytes.empty(); })) break;
  }
  return reading;
}

}  // namespace klv
