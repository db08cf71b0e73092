/*
 * Turns a run's progress into fixed-size journal records and reads a journal back to the last
 * stage it proves. MakeJournalRecord lays an entry out and seals it with a checksum;
 * ReadJournalRecord undoes that and refuses bytes that do not fit the format. DecodeJournal cuts a
 * journal into records and hands them to TakeJournalRecord, which moves a JournalReading forward
 * only when a record continues the one before. That reading is the state carried between records,
 * so they must be given from the start and in order. The hash and fingerprint helpers also serve
 * the record of the generations.
 */
#include "convert/journal.h"

#include <algorithm>

#include "startup/startup.h"

namespace klv {
namespace {

// Record layout (journal.h).
constexpr std::string_view kJournalMagic = "KLVJNL05";
// The magics and sizes of the earlier formats serve only IsFormerJournal, which recognises such a
// journal without decoding its fields.
constexpr std::string_view kFormat1Magic = "KLVUCONV";
constexpr std::string_view kFormat2Magic = "KLVJNL02";
constexpr std::size_t kFormat2RecordSize = 1008;
constexpr std::string_view kFormat3Magic = "KLVJNL03";
constexpr std::size_t kFormat3RecordSize = 1056;
constexpr std::string_view kFormat4Magic = "KLVJNL04";
constexpr std::size_t kFormat4RecordSize = 1240;
constexpr std::size_t kStageOffset = 8;
constexpr std::size_t kKeepSlotOffset = 9;
constexpr std::size_t kTakenSlotOffset = 10;
constexpr std::size_t kKindOffset = 11;
constexpr std::size_t kBeganOffset = 12;
constexpr std::size_t kWitnessOffset = 16;
constexpr std::size_t kTargetsOffset = 32;
constexpr std::size_t kChecksumOffset = kTargetsOffset + kTargetCount * kTargetBlockSize;
// Ties the offsets to the record size declared elsewhere; the last 8 bytes are the checksum.
static_assert(kChecksumOffset + 8 == kJournalRecordSize);

// Within a target block.
constexpr std::size_t kExistedOffset = 0;
constexpr std::size_t kNameLengthOffset = 1;
constexpr std::size_t kNameOffset = 2;
constexpr std::size_t kRemovesOffset = 257;
constexpr std::size_t kOldFileOffset = 264;
constexpr std::size_t kOldContentsOffset = 280;
constexpr std::size_t kNewFileOffset = 304;
constexpr std::size_t kNewContentsOffset = 320;
constexpr std::size_t kBackupOffset = 344;
constexpr std::size_t kKeptOffset = 360;
constexpr std::size_t kKeptContentsOffset = 376;
// The name starts at 2 and must end before the flag at 257, which leaves 255 bytes, as many as the
// single length byte can count.
static_assert(kNameOffset + kJournalNameMax <= kRemovesOffset);
// The last fingerprint fills bytes 376 to 399, so a target block is exactly 400 bytes.
static_assert(kKeptContentsOffset + 24 == kTargetBlockSize);

FileIdentity ReadIdentity(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return {ReadQuad(bytes, offset), ReadQuad(bytes, offset + 8)};
}

void WriteIdentity(std::span<std::uint8_t> bytes, std::size_t offset, const FileIdentity& id) {
  WriteQuad(bytes, offset, id.volume);
  WriteQuad(bytes, offset + 8, id.file);
}

// FNV-1a over a record's bytes before its checksum, so that a torn record is known.
std::uint64_t Checksum(std::span<const std::uint8_t> record,
                       std::size_t checksumOffset = kChecksumOffset) {
  return Fnv1a(record.first(checksumOffset));
}

// Numbers the stages so that TakeJournalRecord can ask for exactly one step forward: a repeated or
// skipped stage fails that test.
int StageOrder(Stage stage) {
  switch (stage) {
    case Stage::kPrepared:
      return 0;
    case Stage::kCommitting:
      return 1;
    case Stage::kDone:
      return 2;
  }
  // Reached only by a value outside the three cases, which ReadJournalRecord does not let through.
  return 0;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
  // The length goes first, because std::equal reads as many bytes as the magic has.
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Whether the last bytes of a journal can be a record that a stop cut off,
// or whose bytes never reached the disk: this format's magic, as far as
// there are bytes, or zeros where the file grew before its data was written.
bool LooksTorn(std::span<const std::uint8_t> bytes) {
  // A tail shorter than the magic is compared only as far as it goes, so "KLVJ" counts as torn
  // while "KLVX" does not. A full-length record with the right magic but a bad checksum counts
  // too.
  const std::size_t head = std::min(bytes.size(), kJournalMagic.size());
  return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head),
                    kJournalMagic.begin()) ||
         std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Whether `later` repeats what `earlier`, the record of the stage before,
// recorded: "committing" adds the checksums, the new file's size and the
// backup; "done" adds nothing.
bool Repeats(const JournalTarget& later, const JournalTarget& earlier, Stage earlierStage) {
  // After "prepared", the old and kept files must keep their sizes, but their checksums, all of
  // newContents and the backup may change. From "committing" on, the whole target must stay equal.
  if (earlierStage != Stage::kPrepared) return later == earlier;
  return later.name == earlier.name && later.existed == earlier.existed &&
         later.oldFile == earlier.oldFile && later.oldContents.size == earlier.oldContents.size &&
         later.newFile == earlier.newFile && later.kept == earlier.kept &&
         later.keptContents.size == earlier.keptContents.size && later.removes == earlier.removes;
}

}  // namespace

// The order is size, low half, high half, 24 bytes in all. Both the journal and KLVUCONV.GEN use
// it, so a change here changes both formats.
Fingerprint ReadContents(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return {ReadQuad(bytes, offset), ReadQuad(bytes, offset + 8), ReadQuad(bytes, offset + 16)};
}

void WriteContents(std::span<std::uint8_t> bytes, std::size_t offset, const Fingerprint& contents) {
  WriteQuad(bytes, offset, contents.size);
  WriteQuad(bytes, offset + 8, contents.low);
  WriteQuad(bytes, offset + 16, contents.high);
}

// The 64-bit FNV-1a hash: xor first, then multiply, with the product wrapping modulo 2^64 as
// unsigned arithmetic does. An empty span gives the start value. Stored journals and generation
// records depend on both constants.
std::uint64_t Fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211u;
  return hash;
}

// Builds the whole record in memory and puts the checksum in last, since it covers the fields
// before it. ReadJournalRecord reads the same offsets and has to change along with it.
JournalRecord MakeJournalRecord(const JournalEntry& entry) {
  JournalRecord record;
  std::span<std::uint8_t> bytes(record.bytes);
  std::copy(kJournalMagic.begin(), kJournalMagic.end(), bytes.begin());
  bytes[kStageOffset] = static_cast<std::uint8_t>(entry.stage);
  // Slots are stored one higher so that 0 can mean no slot: slot 0 becomes 1 and slot 2 becomes 3.
  const auto slotByte = [](const std::optional<std::size_t>& slot) {
    return static_cast<std::uint8_t>(slot ? *slot + 1 : 0);
  };
  bytes[kKeepSlotOffset] = slotByte(entry.step.keepSlot);
  bytes[kTakenSlotOffset] = slotByte(entry.step.takenSlot);
  bytes[kKindOffset] = static_cast<std::uint8_t>(entry.step.kind);
  WriteLong(bytes, kBeganOffset, entry.step.began);
  WriteQuad(bytes, kWitnessOffset, entry.witness.directory);
  WriteQuad(bytes, kWitnessOffset + 8, entry.witness.journal);
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    const JournalTarget& target = entry.targets[i];
    const std::span<std::uint8_t> block = bytes.subspan(kTargetsOffset + i * kTargetBlockSize,
                                                        kTargetBlockSize);
    // Keeps the copy within the name field, and the length within its one byte.
    const std::size_t length = std::min(target.name.size(), kJournalNameMax);
    block[kExistedOffset] = target.existed ? 1 : 0;
    block[kRemovesOffset] = target.removes ? 1 : 0;
    block[kNameLengthOffset] = static_cast<std::uint8_t>(length);
    std::copy_n(target.name.begin(), length, block.begin() + kNameOffset);
    WriteIdentity(block, kOldFileOffset, target.oldFile);
    WriteContents(block, kOldContentsOffset, target.oldContents);
    WriteIdentity(block, kNewFileOffset, target.newFile);
    WriteContents(block, kNewContentsOffset, target.newContents);
    WriteIdentity(block, kBackupOffset, target.backup);
    WriteIdentity(block, kKeptOffset, target.kept);
    WriteContents(block, kKeptContentsOffset, target.keptContents);
  }
  WriteQuad(bytes, kChecksumOffset, Checksum(bytes));
  return record;
}

// Gives nothing unless the magic, the checksum and the stage, slot, kind, flag and length bytes
// pass. A damaged record and one of another format look the same to the caller.
std::optional<JournalEntry> ReadJournalRecord(const JournalRecord& record) {
  const std::span<const std::uint8_t> bytes(record.bytes);
  if (!StartsWith(bytes, kJournalMagic)) return {};
  // Tested before the fields, so that torn bytes are not interpreted.
  if (ReadQuad(bytes, kChecksumOffset) != Checksum(bytes)) return {};
  JournalEntry entry;
  const std::uint8_t stage = bytes[kStageOffset];
  if (stage != 'P' && stage != 'C' && stage != 'D') return {};
  entry.stage = static_cast<Stage>(stage);
  // Undoes the shift of slotByte: 0 leaves the slot empty, 1 gives slot 0, and kGenerationSlots
  // gives the last slot. A larger byte would name a slot that does not exist.
  const auto slotOf = [&](std::size_t offset, std::optional<std::size_t>& slot) {
    if (bytes[offset] > kGenerationSlots) return false;
    if (bytes[offset] != 0) slot = std::size_t{bytes[offset]} - 1;
    return true;
  };
  const std::uint8_t kind = bytes[kKindOffset];
  if (!slotOf(kKeepSlotOffset, entry.step.keepSlot) ||
      !slotOf(kTakenSlotOffset, entry.step.takenSlot) ||
      (kind != 'C' && kind != 'U' && kind != 'R')) {
    return {};
  }
  entry.step.kind = static_cast<RunKind>(kind);
  entry.step.began = ReadLong(bytes, kBeganOffset);
  entry.witness = {ReadQuad(bytes, kWitnessOffset), ReadQuad(bytes, kWitnessOffset + 8)};
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    const std::span<const std::uint8_t> block =
        bytes.subspan(kTargetsOffset + i * kTargetBlockSize, kTargetBlockSize);
    const std::uint8_t existed = block[kExistedOffset];
    const std::size_t length = block[kNameLengthOffset];
    const std::uint8_t removes = block[kRemovesOffset];
    // An empty name is refused, since TakeJournalRecord matches targets by name. The length needs
    // no upper test for the read below: even 255 bytes from offset 2 stay inside the block.
    if (existed > 1 || removes > 1 || length == 0) return {};
    JournalTarget& target = entry.targets[i];
    target.existed = existed == 1;
    target.removes = removes == 1;
    const std::span<const std::uint8_t> name = block.subspan(kNameOffset, length);
    target.name.assign(name.begin(), name.end());
    target.oldFile = ReadIdentity(block, kOldFileOffset);
    target.oldContents = ReadContents(block, kOldContentsOffset);
    target.newFile = ReadIdentity(block, kNewFileOffset);
    target.newContents = ReadContents(block, kNewContentsOffset);
    target.backup = ReadIdentity(block, kBackupOffset);
    target.kept = ReadIdentity(block, kKeptOffset);
    target.keptContents = ReadContents(block, kKeptContentsOffset);
  }
  return entry;
}

// Takes magic and checksum together, so that stray bytes that merely begin like an old journal do
// not count. The span may run past the first record, as only its leading bytes are looked at.
bool IsFormerJournal(std::span<const std::uint8_t> bytes) {
  // Formats 2 to 4: their magic, and FNV-1a (64 bits) of the bytes before
  // it in the last 8.
  for (const auto& [magic, size] : {std::pair{kFormat2Magic, kFormat2RecordSize},
                                    std::pair{kFormat3Magic, kFormat3RecordSize},
                                    std::pair{kFormat4Magic, kFormat4RecordSize}}) {
    if (bytes.size() >= size && StartsWith(bytes, magic)) {
      // The checksum's place depends on the format's size: in format 2 it covers bytes 0 to 999
      // and sits at 1000.
      return ReadQuad(bytes, size - 8) == Checksum(bytes, size - 8);
    }
  }
  // Format 1: its magic, and FNV-1a (32 bits) of its first 12 bytes in the last 4.
  constexpr std::size_t kFormat1ChecksumOffset = 12;
  // Needs 16 bytes: the 12 that are hashed and the 4 of the checksum.
  if (bytes.size() < kFormat1ChecksumOffset + 4 || !StartsWith(bytes, kFormat1Magic)) {
    return false;
  }
  // The 32-bit FNV-1a has its own start value and multiplier, so the 64-bit Fnv1a cannot stand in
  // for it.
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t byte : bytes.first(kFormat1ChecksumOffset)) {
    hash = (hash ^ byte) * 16777619u;
  }
  return ReadLong(bytes, kFormat1ChecksumOffset) == hash;
}

// Takes one piece of the journal; true means go on to the next. False ends the reading, and
// `intact` then tells a merely torn end from content that does not belong. The same `reading` must
// be passed for the whole journal.
bool TakeJournalRecord(JournalReading& reading, std::span<const std::uint8_t> bytes,
                       const JournalNames& names, const std::function<bool()>& isLast) {
  // Asked only before a stage is known: a former journal shows itself by its first record. One
  // that appears after a current record falls through to the checks below.
  if (!reading.stage && IsFormerJournal(bytes)) {
    reading.former = true;
    reading.intact = false;
    return false;
  }
  std::optional<JournalEntry> entry;
  // A shorter piece leaves the entry empty and so is judged further down as possibly torn.
  if (bytes.size() == kJournalRecordSize) {
    JournalRecord record;
    std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
    entry = ReadJournalRecord(record);
  }
  if (entry) {
    for (std::size_t i = 0; i < kTargetCount; ++i) {
      if (!EqualIgnoringAsciiCase(entry->targets[i].name, names[i])) {
        reading.intact = false;  // a run on other names in this directory
        return false;
      }
    }
  }
  // Stages follow each other in order, one whole record each. A torn last
  // record was never made durable, so the stage before it holds; a torn
  // first record means that the run had changed nothing yet.
  bool follows = entry && (reading.stage
                               ? StageOrder(entry->stage) == StageOrder(*reading.stage) + 1
                               : entry->stage == Stage::kPrepared);
  if (follows && reading.stage) {
    // Later records must carry the same witness and step as the first, or records of two runs
    // could be joined into one.
    follows = entry->witness == reading.witness && entry->step == reading.step;
  }
  for (std::size_t i = 0; follows && reading.stage && i < kTargetCount; ++i) {
    follows = Repeats(entry->targets[i], reading.targets[i], *reading.stage);
  }
  if (!follows) {
    // A failed record with more after it cannot be a cut-off end, so it spoils the journal even
    // when its bytes look torn.
    if (!isLast() || !LooksTorn(bytes)) reading.intact = false;  // not torn: something else
    return false;
  }
  // Reached only after all the checks, so a refused record leaves the last good stage and its data
  // in place.
  reading.stage = entry->stage;
  reading.step = entry->step;
  reading.witness = entry->witness;
  reading.targets = entry->targets;
  return true;
}

// An empty journal gives a reading without a stage. When the loop breaks off, what earlier records
// established stays in the result.
JournalReading DecodeJournal(std::span<const std::uint8_t> bytes, const JournalNames& names) {
  JournalReading reading;
  while (!bytes.empty()) {
    // The last piece may be shorter than a record: from one and a half records of bytes, the
    // second piece is the half.
    const std::span<const std::uint8_t> record =
        bytes.first(std::min(bytes.size(), kJournalRecordSize));
    // Moves on before the call, because the lambda looks at this same `bytes` and reports the last
    // record when nothing is left after it.
    bytes = bytes.subspan(record.size());
    if (!TakeJournalRecord(reading, record, names, [&bytes] { return bytes.empty(); })) break;
  }
  return reading;
}

}  // namespace klv
