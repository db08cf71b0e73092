// The journal's bytes: the record a run appends at each stage of its
// replacement of the user base (replacement.h), and what a journal's records
// say when they are read back. Pure functions of their arguments; reading
// and writing the file is the replacement's and the recovery's.
//
// Format 3. Every record is kJournalRecordSize bytes, all numbers
// little-endian:
//   0  "KLVJNL03"
//   8  the stage: 'P', 'C' or 'D'
//   9  zero (7 bytes)
//  16  three target blocks of kTargetBlockSize bytes, in the order of the targets:
//        0  1 when the target existed, else 0
//        1  the length of the target's name, 1 to 255
//        2  its name ("USERS.BBS", "NEWUSERS.BBS"), padded with zeros to 255 bytes
//      257  1 when the run removes the target and writes none in its place, else 0
//      258  zero (6 bytes)
//      264  the old target's identity: volume, file (8 bytes each)
//      280  the old target's size
//      288  the new file's identity: volume, file
//      304  the new file's size (0 before "committing")
//      312  the backup's identity: volume, file (0 before "committing")
//      328  the identity of the kept backup (.KVB) the run found: volume, file (0: none)
//  1048  FNV-1a (64 bits) of the bytes before it
// A last record that is cut off, or whose checksum does not fit, counts as
// never written when it begins as a record does (or is zeros); anything
// else makes the journal foreign. Each record holds all that is known at
// its stage; what it holds of an earlier stage must equal what that stage
// recorded. A journal of an earlier format (1: 16-byte records beginning
// "KLVUCONV", which named no identities; 2: 1008-byte records beginning
// "KLVJNL02", which kept no backups) is only recognised, never acted on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace klv {

// How far a run got, as its journal records it.
enum class Stage : std::uint8_t { kPrepared = 'P', kCommitting = 'C', kDone = 'D' };

inline constexpr std::size_t kJournalTargets = 3;
inline constexpr std::size_t kTargetBlockSize = 344;
inline constexpr std::size_t kJournalRecordSize = 16 + kJournalTargets * kTargetBlockSize + 8;
inline constexpr std::size_t kJournalNameMax = 255;

struct JournalRecord {
  std::array<std::uint8_t, kJournalRecordSize> bytes{};
};

// What a journal records about one target and the run's files for it.
struct JournalTarget {
  std::string name;  // the target's full name in the directory
  bool existed = false;
  FileIdentity oldFile;  // the target as it was, when it existed
  std::uint64_t oldSize = 0;
  FileIdentity newFile;  // the .KVN file
  std::uint64_t newSize = 0;  // from "committing"
  FileIdentity backup;        // the .KVO name, from "committing"
  FileIdentity kept;          // the .KVB file the run found, replaced or removed after "done"
  bool removes = false;       // no new file: the target is removed (an undo of a base without it)

  bool operator==(const JournalTarget&) const = default;
};

// What one record holds.
struct JournalEntry {
  Stage stage = Stage::kPrepared;
  std::array<JournalTarget, kJournalTargets> targets;

  bool operator==(const JournalEntry&) const = default;
};

// A name longer than kJournalNameMax is cut; the run never makes one.
JournalRecord MakeJournalRecord(const JournalEntry& entry);
// The entry of an intact record; nothing for a torn or foreign one.
std::optional<JournalEntry> ReadJournalRecord(const JournalRecord& record);

// True when `bytes` begin with a whole record of an earlier format.
bool IsFormerJournal(std::span<const std::uint8_t> bytes);

// What a journal says about the run that wrote it.
struct JournalReading {
  bool intact = true;   // false: not a journal of this program about these names
  bool former = false;  // a journal of an earlier format: not read at all (intact is false)
  std::optional<Stage> stage;  // the last stage recorded; nothing: the run had not started
  std::array<JournalTarget, kJournalTargets> targets;  // as the last stage recorded them
};

// The names a journal must be about: the three targets' names.
using JournalNames = std::array<std::string_view, kJournalTargets>;

// Takes the next record of a journal about the targets `names` into
// `reading`. `bytes` is what was read of it: fewer than kJournalRecordSize
// where the journal ends inside it. `isLast` tells whether nothing follows
// the record; it is asked only of a record that does not follow the ones
// before. False when the reading is settled, and what follows does not matter.
bool TakeJournalRecord(JournalReading& reading, std::span<const std::uint8_t> bytes,
                       const JournalNames& names, const std::function<bool()>& isLast);

// A whole journal's bytes read as TakeJournalRecord reads them, record by record.
JournalReading DecodeJournal(std::span<const std::uint8_t> bytes, const JournalNames& names);

}  // namespace klv
