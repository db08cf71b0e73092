// The journal's bytes: the record a run appends at each stage of its
// replacement of the user base (replacement.h), and what a journal's records
// say when they are read back. Pure functions of their arguments; reading
// and writing the file is the replacement's and the recovery's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace klv {

// How far a run got, as its journal records it.
enum class Stage : std::uint8_t { kPrepared = 'P', kCommitting = 'C', kDone = 'D' };

// The journal's records: 16 bytes each, appended one per stage.
inline constexpr std::size_t kJournalRecordSize = 16;
struct JournalRecord {
  std::array<std::uint8_t, kJournalRecordSize> bytes{};
};

// What one record holds.
struct JournalEntry {
  Stage stage = Stage::kPrepared;
  std::uint8_t existedTargets = 0;  // one bit per target that existed, from bit 0
  std::uint16_t namesTag = 0;       // JournalNamesTag of the names the run wrote
};

JournalRecord MakeJournalRecord(const JournalEntry& entry);
// The entry of an intact record; nothing for a torn or foreign one.
std::optional<JournalEntry> ReadJournalRecord(const JournalRecord& record);

// The tag of the names a run writes in its directory, from the prefix that
// comes before each name there ("" for a user-base path that ends in a
// backslash, "NEW" for one that ends in "\NEW"), in any letter case.
std::uint16_t JournalNamesTag(std::string_view namesPrefix);

// What a journal says about the run that wrote it.
struct JournalReading {
  bool intact = true;          // false: not a journal of this program about these names
  std::optional<Stage> stage;  // the last stage recorded; nothing: the run had not started
  std::uint8_t existedTargets = 0;
};

// Takes the next record of a journal about the names `namesTag` stands for
// into `reading`. `bytes` is what was read of it: fewer than
// kJournalRecordSize where the journal ends inside it. `isLast` tells whether
// nothing follows the record; it is asked only of a record that does not
// follow the ones before. False when the reading is settled, and what
// follows does not matter.
bool TakeJournalRecord(JournalReading& reading, std::span<const std::uint8_t> bytes,
                       std::uint16_t namesTag, const std::function<bool()>& isLast);

// A whole journal's bytes read as TakeJournalRecord reads them, record by record.
JournalReading DecodeJournal(std::span<const std::uint8_t> bytes, std::uint16_t namesTag);

}  // namespace klv
