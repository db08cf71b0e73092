// The journal's bytes: the record a run appends at each stage of its
// replacement of the user base (replacement.h), and what a journal's records
// say when they are read back. Pure functions of their arguments; reading
// and writing the file is the replacement's and the recovery's.
//
// Format 5. Every record is kJournalRecordSize bytes, all numbers
// little-endian:
//   0  "KLVJNL05"
//   8  the stage: 'P', 'C' or 'D'
//   9  the slot (kKeptExtensions) that keeps the base the run replaces, plus 1 (0: none)
//  10  the slot of the generation the run takes away, plus 1 (0: none)
//  11  what the run is: 'C' a conversion, 'U' an undo, 'R' a redo
//  12  when the run began, a DOS packed date-time
//  16  the file numbers, when the journal was made, of the user-base
//      directory and of the journal itself (8 bytes each): while both are
//      the same, the file system has kept its numbers
//  32  a block of kTargetBlockSize bytes for each of the three targets, in
//      the order of kTargetKinds (targets.h):
//        0  1 when the target existed, else 0
//        1  the length of the target's name, 1 to 255
//        2  its name ("USERS.BBS", "NEWUSERS.BBS"), padded with zeros to 255 bytes
//      257  1 when the run removes the target and writes none in its place, else 0
//      258  zero (6 bytes)
//      264  the old target's identity: volume, file (8 bytes each)
//      280  the old target's size, then its checksum (16 bytes; 0 before "committing")
//      304  the new file's identity
//      320  the new file's size and checksum (0 before "committing")
//      344  the backup's identity (0 before "committing")
//      360  the identity of the file of the generation the run takes away (0: none)
//      376  its size, and its checksum (0 before "committing")
//  1232  FNV-1a (64 bits) of the bytes before it
// A checksum is XXH3 (128 bits) of a file's bytes: with the size, the
// fingerprint that proves a file where its identity cannot (a file system
// that numbers its files afresh at each mount).
// A last record that is cut off, or whose checksum does not fit, counts as
// never written when it begins as a record does (or is zeros); anything
// else makes the journal foreign. Each record holds all that is known at
// its stage; what it holds of an earlier stage must equal what that stage
// recorded. A journal of an earlier format (1: 16-byte records beginning
// "KLVUCONV", which named no identities; 2: 1008-byte records beginning
// "KLVJNL02", which kept no backups; 3: 1056-byte records beginning
// "KLVJNL03", which held no fingerprints; 4: records beginning "KLVJNL04",
// which kept one generation) is only recognised, never acted on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "convert/targets.h"
#include "platform/platform.h"

namespace klv {

// How far a run got, as its journal records it.
enum class Stage : std::uint8_t { kPrepared = 'P', kCommitting = 'C', kDone = 'D' };

inline constexpr std::size_t kTargetBlockSize = 400;
inline constexpr std::size_t kJournalRecordSize = 32 + kTargetCount * kTargetBlockSize + 8;
inline constexpr std::size_t kJournalNameMax = 255;
// Another count of targets is another format; only the test build with a
// fourth target writes one, under this format's name.
static_assert(kExtraTestTarget || kJournalRecordSize == 1240);

struct JournalRecord {
  std::array<std::uint8_t, kJournalRecordSize> bytes{};
};

// What a journal records about one target and the run's files for it. A
// fingerprint's size is known from "prepared" where the file existed then,
// its checksum from "committing"; a checksum of zeros is none.
struct JournalTarget {
  std::string name;  // the target's full name in the directory
  bool existed = false;
  FileIdentity oldFile;  // the target as it was, when it existed
  Fingerprint oldContents;
  FileIdentity newFile;     // the .KVN file
  Fingerprint newContents;  // from "committing"
  FileIdentity backup;      // the .KVO name, from "committing"
  FileIdentity kept;        // the file of the generation the run takes away, removed after "done"
  Fingerprint keptContents;
  bool removes = false;  // no new file: the target is removed (an undo of a base without it)

  bool operator==(const JournalTarget&) const = default;
};

// The file numbers of the directory and of the journal when the journal
// was made. Where a file system numbers its files afresh at each mount,
// they differ afterwards, and no recorded identity proves anything.
struct JournalWitness {
  std::uint64_t directory = 0;
  std::uint64_t journal = 0;

  bool operator==(const JournalWitness&) const = default;
};

// What a run is, as the kept generations record what replaced each.
enum class RunKind : std::uint8_t { kConversion = 'C', kUndo = 'U', kRedo = 'R' };

// What a run does to the kept generations once its new base is in place:
// the slot that keeps the base it replaced, and the generation it takes
// away (the one an undo or redo puts back, or the one a conversion drops).
// The two are one slot when the base replaced takes the place of the one
// taken away.
struct GenerationStep {
  std::optional<std::size_t> keepSlot;
  std::optional<std::size_t> takenSlot;
  RunKind kind = RunKind::kConversion;
  std::uint32_t began = 0;  // a DOS packed date-time

  bool operator==(const GenerationStep&) const = default;
};

// What one record holds.
struct JournalEntry {
  Stage stage = Stage::kPrepared;
  GenerationStep step;
  JournalWitness witness;
  std::array<JournalTarget, kTargetCount> targets;

  bool operator==(const JournalEntry&) const = default;
};

// Whether a fingerprint holds a checksum.
inline bool HasChecksum(const Fingerprint& contents) {
  return contents.low != 0 || contents.high != 0;
}

// A fingerprint at `offset`, 24 bytes: the size, then the checksum's low
// and high halves.
Fingerprint ReadContents(std::span<const std::uint8_t> bytes, std::size_t offset);
void WriteContents(std::span<std::uint8_t> bytes, std::size_t offset, const Fingerprint& contents);

// FNV-1a (64 bits): the check of a record's own bytes, which tells a torn one.
std::uint64_t Fnv1a(std::span<const std::uint8_t> bytes);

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
  GenerationStep step;
  JournalWitness witness;
  std::array<JournalTarget, kTargetCount> targets;  // as the last stage recorded them
};

// The names a journal must be about: the targets' names.
using JournalNames = std::array<std::string_view, kTargetCount>;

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
