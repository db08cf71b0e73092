/*
 * Plans, applies and records the moves of kept user bases between the base in place and the slots.
 * A planner reads the line of generations and names the slot to empty and the slot to fill. Once
 * the files have moved, RecordStep loads the stored record, lets AfterStep work out the new one
 * from the journal's account, and writes it only if it differs. ReadGenerations instead corrects
 * the stored record by what the slot files show, so its answer can differ from the raw record
 * RecordStep starts from. The encoder and decoder fix the byte format, and ReadRecord treats a
 * record the decoder refuses as empty.
 */
#include "convert/generations.h"

#include <algorithm>

#include "startup/startup.h"

namespace klv {
namespace {

constexpr std::string_view kMagic = "KLVGEN01";
// WriteGenerations builds the record under this name and then renames it, so a stop halfway leaves
// the old record under its own name.
constexpr std::string_view kNewRecordName = "KLVUCONV.GNN";  // the record while it is written
constexpr std::size_t kInPlaceOffset = 8;
constexpr std::size_t kInPlaceBecauseOffset = 9;
constexpr std::size_t kInPlaceFilesOffset = 16;
constexpr std::size_t kSlotsOffset = kInPlaceFilesOffset + kTargetCount * kBaseFileBlockSize;
constexpr std::size_t kChecksumOffset = kSlotsOffset + kGenerationSlots * kSlotBlockSize;
// The offsets here and the total in generation_record.h are added up separately; this stops the
// build when a change to one misses the other. The 8 is the 64-bit checksum that closes the
// record.
static_assert(kChecksumOffset + 8 == kGenerationsSize);

// Within a slot's block.
constexpr std::size_t kSideOffset = 1;
constexpr std::size_t kReplacedByOffset = 2;
constexpr std::size_t kBecauseOffset = 3;
constexpr std::size_t kPlaceOffset = 4;
constexpr std::size_t kReplacedAtOffset = 8;
constexpr std::size_t kSourceLengthOffset = 12;
constexpr std::size_t kSourceOffset = 16;
constexpr std::size_t kSlotFilesOffset = 96;
// The path starts at 16 and takes at most 80 bytes, so it ends exactly where the file blocks begin
// at 96. A larger kSourcePathMax needs the file blocks moved too.
static_assert(kSourceOffset + kSourcePathMax <= kSlotFilesOffset);

void WriteFiles(std::span<std::uint8_t> bytes, const BaseFiles& files) {
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    // Bytes 1 to 7 of each 32-byte block are left alone and stay zero from the caller's fresh
    // buffer; the fingerprint fills 8 to 31.
    bytes[i * kBaseFileBlockSize] = files[i].existed ? 1 : 0;
    WriteContents(bytes, i * kBaseFileBlockSize + 8, files[i].contents);
  }
}

bool ReadFiles(std::span<const std::uint8_t> bytes, BaseFiles& files) {
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    const std::uint8_t existed = bytes[i * kBaseFileBlockSize];
    // A flag that is neither 0 nor 1 rejects the record even though its checksum matched. Files
    // before this one are already filled in by then, so a caller must discard them on false.
    if (existed > 1) return false;
    files[i] = {existed == 1, ReadContents(bytes, i * kBaseFileBlockSize + 8)};
  }
  return true;
}

// Guards the cast to KeptBecause in DecodeGenerations. A new reason has to be added here as well,
// or records that carry it are refused whole and read as empty.
bool IsReason(std::uint8_t byte) {
  return byte == 'W' || byte == 'P' || byte == 'X' || byte == '?';
}

// The files of a base the journal's account describes: those it replaced,
// or those it put in place.
BaseFiles ReplacedFiles(const RunFiles& files) {
  BaseFiles base;
  for (std::size_t i = 0; i < kTargetCount; ++i) base[i] = {files[i].existed, files[i].oldContents};
  return base;
}

BaseFiles PutInPlace(const RunFiles& files) {
  BaseFiles base;
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    // A target the run removes is absent from the new base, so it gets an empty fingerprint
    // whatever the journal holds. Otherwise two equal bases could compare as different over a file
    // that does not exist.
    base[i] = {!files[i].removes, files[i].removes ? Fingerprint{} : files[i].newContents};
  }
  return base;
}

// Whether the record says already what the step did: a recovery repeats it.
bool Recorded(const Generations& before, const GenerationStep& step, const BaseFiles& replaced,
              const BaseFiles& placed) {
  // The base in place is compared first: while the record still shows other files there, the step
  // has not been recorded, whatever the slots say.
  if (!before.inPlace || before.inPlace->files != placed) return false;
  // For a step that kept a base, the kind, start time and files must all agree, so that an earlier
  // generation in the same slot is not mistaken for this step's.
  if (step.keepSlot) {
    const std::optional<Generation>& kept = before.slots[*step.keepSlot];
    return kept && kept->replacedBy == step.kind && kept->replacedAt == step.began &&
           kept->files == replaced;
  }
  // A step that kept nothing leaves only its taken slot to check, which must be empty by now. With
  // neither slot named, the matching base in place is enough.
  return !step.takenSlot || !before.slots[*step.takenSlot];
}

// The record as KLVUCONV.GEN holds it; empty where there is none, or where
// it is not one whole record of this format (then every slot file counts as
// unrecorded).
Result<Generations> ReadRecord(Directory& directory, const UserBase& base) {
  Result<std::unique_ptr<RecordFile>> opened = directory.OpenForReading(base.generationsName);
  if (!opened) {
    // No file is the ordinary state before a first record is written and counts as an empty one.
    // Another failure to open is passed on, so that it is not taken for an empty record.
    if (opened.failure().dosCode == kDosFileNotFound) return Generations{};
    return opened.failure();
  }
  // One byte more than a record is asked for so that a longer file shows itself: it yields
  // kGenerationsSize + 1 bytes and the decoder refuses it by length. A file of the right size
  // therefore ends in a short read, which is why the check below lets that failure pass.
  std::vector<std::uint8_t> bytes(kGenerationsSize + 1);
  const ReadResult read = (*opened)->Read(bytes);
  if (read.failure && read.failure->dosCode != kDosShortRead) return *read.failure;
  bytes.resize(read.bytes);
  return DecodeGenerations(bytes).value_or(Generations{});
}

// The files a slot holds now, by their sizes; nothing where it holds none.
Result<std::optional<BaseFiles>> SlotFiles(Directory& directory, const UserBase& base,
                                           std::size_t slot) {
  BaseFiles files;
  bool any = false;
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    const Result<EntryFacts> facts =
        directory.Examine(SlotPath(base.targets[i].name, slot));
    if (!facts) {
      // A missing target does not empty the slot: with one of its files there, the slot still
      // holds a generation, and the others are marked as not existing.
      if (facts.failure().dosCode == kDosFileNotFound) continue;
      return facts.failure();
    }
    // Only the size is known without reading the file, so both checksum halves are zero. Files
    // described here have to be compared with SameSizes, not with ==.
    files[i] = {true, {facts->size, 0, 0}};
    any = true;
  }
  if (!any) return std::optional<BaseFiles>{};
  return std::optional<BaseFiles>{files};
}

// Leaves the checksums out, because SlotFiles has none to offer. Contents changed at the same
// length show only when the bytes are read, which PlanConversion leaves to `unchanged`.
bool SameSizes(const BaseFiles& a, const BaseFiles& b) {
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    if (a[i].existed != b[i].existed || a[i].contents.size != b[i].contents.size) return false;
  }
  return true;
}

// Gives one more than the greatest place in use, leaving out the slot about to be overwritten.
// With places 3 and 5 the answer is 6, or 4 when the slot holding 5 is `besides`; with no
// generations it is 1. An empty `besides` equals no slot number, so all slots count then.
std::uint32_t NextPlace(const Generations& generations, std::optional<std::size_t> besides) {
  std::uint32_t place = 0;
  for (std::size_t slot = 0; slot < kGenerationSlots; ++slot) {
    if (slot != besides && generations.slots[slot]) {
      place = std::max(place, generations.slots[slot]->place);
    }
  }
  return place + 1;
}

}  // namespace

std::vector<std::uint8_t> EncodeGenerations(const Generations& generations) {
  // The vector starts as zeros, so a missing base in place and empty slots need no writing: their
  // first byte, 0, is what the decoder reads as nothing there.
  std::vector<std::uint8_t> bytes(kGenerationsSize);
  const std::span<std::uint8_t> all(bytes);
  std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
  if (generations.inPlace) {
    bytes[kInPlaceOffset] = 1;
    bytes[kInPlaceBecauseOffset] = static_cast<std::uint8_t>(generations.inPlace->because);
    WriteFiles(all.subspan(kInPlaceFilesOffset), generations.inPlace->files);
  }
  for (std::size_t slot = 0; slot < kGenerationSlots; ++slot) {
    const std::optional<Generation>& generation = generations.slots[slot];
    if (!generation) continue;
    const std::span<std::uint8_t> block = all.subspan(kSlotsOffset + slot * kSlotBlockSize,
                                                      kSlotBlockSize);
    block[0] = 1;
    block[kSideOffset] = static_cast<std::uint8_t>(generation->side);
    // An unknown cause is stored as '?', which the decoder turns back into an empty replacedBy.
    block[kReplacedByOffset] =
        generation->replacedBy ? static_cast<std::uint8_t>(*generation->replacedBy) : '?';
    block[kBecauseOffset] = static_cast<std::uint8_t>(generation->because);
    WriteLong(block, kPlaceOffset, generation->place);
    WriteLong(block, kReplacedAtOffset, generation->replacedAt);
    // The path is cut to the 80 bytes of its field, a length that fits the one byte kept for it.
    // AfterStep cuts the same way, so the record it makes compares equal to its decoded copy.
    const std::size_t length = std::min(generation->source.size(), kSourcePathMax);
    block[kSourceLengthOffset] = static_cast<std::uint8_t>(length);
    std::copy_n(generation->source.begin(), length, block.begin() + kSourceOffset);
    WriteFiles(block.subspan(kSlotFilesOffset), generation->files);
  }
  // Comes last, since it covers every byte before it; a field written later would make the decoder
  // refuse the record.
  WriteQuad(all, kChecksumOffset, Fnv1a(all.first(kChecksumOffset)));
  return bytes;
}

std::optional<Generations> DecodeGenerations(std::span<const std::uint8_t> bytes) {
  // The length is tested first because the comparisons after it read at fixed offsets. The
  // checksum then catches torn bytes before a field is looked at.
  if (bytes.size() != kGenerationsSize ||
      !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) ||
      ReadQuad(bytes, kChecksumOffset) != Fnv1a(bytes.first(kChecksumOffset))) {
    return std::nullopt;
  }
  Generations generations;
  if (bytes[kInPlaceOffset] > 1) return std::nullopt;
  if (bytes[kInPlaceOffset] == 1) {
    if (!IsReason(bytes[kInPlaceBecauseOffset])) return std::nullopt;
    BaseInPlace inPlace{static_cast<KeptBecause>(bytes[kInPlaceBecauseOffset]), {}};
    if (!ReadFiles(bytes.subspan(kInPlaceFilesOffset), inPlace.files)) return std::nullopt;
    generations.inPlace = inPlace;
  }
  for (std::size_t slot = 0; slot < kGenerationSlots; ++slot) {
    const std::span<const std::uint8_t> block =
        bytes.subspan(kSlotsOffset + slot * kSlotBlockSize, kSlotBlockSize);
    if (block[0] > 1) return std::nullopt;
    // The rest of an empty slot's block is not examined; only the checksum covers it.
    if (block[0] == 0) continue;
    Generation generation;
    const std::uint8_t side = block[kSideOffset];
    const std::uint8_t by = block[kReplacedByOffset];
    const std::size_t length = block[kSourceLengthOffset];
    // These bytes are cast to enums and the length sizes a subspan below, so they must be in range
    // first. A path length of 81 would run past its field into the first file block.
    if ((side != 'B' && side != 'F') || (by != 'C' && by != 'U' && by != 'R' && by != '?') ||
        !IsReason(block[kBecauseOffset]) || length > kSourcePathMax) {
      return std::nullopt;
    }
    generation.side = static_cast<GenerationSide>(side);
    if (by != '?') generation.replacedBy = static_cast<RunKind>(by);
    generation.because = static_cast<KeptBecause>(block[kBecauseOffset]);
    generation.place = ReadLong(block, kPlaceOffset);
    generation.replacedAt = ReadLong(block, kReplacedAtOffset);
    const std::span<const std::uint8_t> source = block.subspan(kSourceOffset, length);
    generation.source.assign(source.begin(), source.end());
    if (!ReadFiles(block.subspan(kSlotFilesOffset), generation.files)) return std::nullopt;
    generations.slots[slot] = std::move(generation);
  }
  return generations;
}

// Corrects the record slot by slot in memory only; nothing is written back. One slot that cannot
// be examined fails the whole call rather than giving a partial view.
Result<Generations> ReadGenerations(Directory& directory, const UserBase& base) {
  Result<Generations> record = ReadRecord(directory, base);
  if (!record) return record;
  Generations& generations = *record;
  for (std::size_t slot = 0; slot < kGenerationSlots; ++slot) {
    const Result<std::optional<BaseFiles>> found = SlotFiles(directory, base, slot);
    if (!found) return found.failure();
    std::optional<Generation>& generation = generations.slots[slot];
    if (!*found) {
      generation.reset();  // removed by hand: no generation
    } else if (!generation) {
      // AfterStep numbers its generations from 1, so place 0 makes this the oldest one behind, and
      // an undo reaches it last.
      generation = Generation{GenerationSide::kBehind, {}, KeptBecause::kUnrecorded, 0, 0, {},
                              **found};
    } else if (!SameSizes(generation->files, **found)) {
      // Side, place and time stay as recorded, so the generation keeps its position in the line.
      // The files taken over from the slot carry zero checksums.
      generation->because = KeptBecause::kUnrecorded;  // not as it was kept
      generation->files = **found;
    }
  }
  return record;
}

// Works out the reason of the base replaced, then the reason of the base put in place, and only
// then changes the two slots the step names. It touches no files and edits a copy, so that
// `before` still holds the reasons and places it needs along the way.
Generations AfterStep(const Generations& before, const GenerationStep& step,
                      const RunFiles& files, const std::string& source) {
  const BaseFiles replaced = ReplacedFiles(files);
  const BaseFiles placed = PutInPlace(files);
  // Without this test a repeated step would compare the old base with the new one already
  // recorded, and where they differ mark the kept generation as changed by the board.
  if (Recorded(before, step, replaced, placed)) return before;
  Generations after = before;
  // Stands only when the record has neither a base in place nor a slot in use. Slots without a
  // recorded base in place leave the origin open, hence kUnrecorded. A recorded base passes on its
  // own reason only while its fingerprints match the replaced files.
  KeptBecause replacedBecause = KeptBecause::kBeforeFirstRun;
  if (before.inPlace) {
    replacedBecause = before.inPlace->files == replaced ? before.inPlace->because
                                                         : KeptBecause::kChangedByBoard;
  } else if (std::any_of(before.slots.begin(), before.slots.end(),
                         [](const std::optional<Generation>& slot) { return slot.has_value(); })) {
    replacedBecause = KeptBecause::kUnrecorded;
  }
  // A base put back keeps the reason its generation had: the base that stood
  // before the first conversion is kept for good, wherever it goes.
  KeptBecause placedBecause = KeptBecause::kWrittenByRun;
  if (step.kind != RunKind::kConversion) {
    // Read from `before`, since the slot is emptied in `after` below. For example, a conversion
    // keeps the first base with reason 'P'; an undo puts it back, and the 'P' moves with it to the
    // base in place.
    const std::optional<Generation>& taken =
        step.takenSlot ? before.slots[*step.takenSlot] : std::nullopt;
    placedBecause = taken ? taken->because : KeptBecause::kUnrecorded;
  }
  // The taken slot must be emptied before the kept one is filled: the planners can name the same
  // slot for both, and the other order would erase the generation just stored.
  if (step.takenSlot) after.slots[*step.takenSlot].reset();
  if (step.keepSlot) {
    // Its new place is greater than those left in the other slots, so it stands nearest the base
    // in place on its side, and the opposite step finds it first.
    after.slots[*step.keepSlot] = Generation{
        step.kind == RunKind::kUndo ? GenerationSide::kAhead : GenerationSide::kBehind,
        step.kind,
        replacedBecause,
        NextPlace(before, step.keepSlot),
        step.began,
        step.kind == RunKind::kConversion ? source.substr(0, kSourcePathMax) : std::string(),
        replaced};
  }
  after.inPlace = BaseInPlace{placedBecause, placed};
  return after;
}

// The first entry is for the new record under its temporary name. The second is added whenever the
// present record cannot be examined, for whatever reason, not only when it is missing.
std::vector<std::uint64_t> RecordRoom(Directory& directory, const UserBase& base) {
  std::vector<std::uint64_t> files{kGenerationsSize};
  if (!directory.Examine(base.generationsName)) files.push_back(kGenerationsSize);
  return files;
}

Status WriteGenerations(Directory& directory, const UserBase& base,
                        const Generations& generations) {
  const std::vector<std::uint8_t> bytes = EncodeGenerations(generations);
  // Clears what a stopped run may have left under the temporary name before that name is created
  // anew.
  if (Status failure = RemoveIfThere(directory, kNewRecordName)) return failure;
  Result<std::unique_ptr<RecordFile>> file =
      directory.CreateNew(kNewRecordName, {Ownership::From::kThisAccount, {}, {}});
  if (!file) return file.failure();
  // The order carries the durability: the bytes are flushed and the file closed before the rename
  // gives them the record's name, and the directory is synced last so that the rename lasts too.
  return FirstFailure({
      [&] { return (*file)->Write(bytes); },
      [&] { return (*file)->Flush(); },
      [&] { return (*file)->Close(); },
      [&] { return directory.Rename(kNewRecordName, base.generationsName); },
      [&] { return directory.Sync(); },
  });
}

// Fails without writing when the old record cannot be read, because a fresh one would forget the
// other generations.
Status RecordStep(Directory& directory, const UserBase& base, const RunFiles& files) {
  // The record as it was, not as the slots now read: the generation taken
  // away is gone already, and the one kept is not yet recorded.
  const Result<Generations> before = ReadRecord(directory, base);
  if (!before) return before.failure();
  const Generations after = AfterStep(*before, base.step, files, base.convertedFrom);
  if (after == *before) return {};
  return WriteGenerations(directory, base, after);
}

// Has three outcomes: a failure from `unchanged`, an empty optional when no slot can take the
// base, or a plan. It only decides, and changes neither files nor record.
Result<std::optional<ConversionPlan>> PlanConversion(
    const Generations& generations, bool replacing, std::uint32_t began,
    const std::function<Result<bool>(std::size_t slot)>& unchanged) {
  ConversionPlan plan{{std::nullopt, std::nullopt, RunKind::kConversion, began}, std::nullopt};
  // With no base to replace nothing has to be kept, so the plan names no slot and drops nothing,
  // even when the slots are full.
  if (!replacing) return std::optional<ConversionPlan>{plan};
  std::vector<std::size_t> held;
  for (std::size_t slot = 0; slot < kGenerationSlots; ++slot) {
    if (generations.slots[slot]) held.push_back(slot);
  }
  // Counts the base about to be kept as well. Were the limit 3, two held generations would give 2
  // + 1 = 3 and drop nothing, while three would give 4 and start the search.
  if (held.size() + 1 > kKeptGenerations) {
    std::sort(held.begin(), held.end(), [&](std::size_t a, std::size_t b) {
      return generations.slots[a]->place < generations.slots[b]->place;
    });
    for (const std::size_t slot : held) {
      // The reason is tested before `unchanged`, which has to read the files. A generation that
      // must stay is passed over, so a newer one can go while an older one remains.
      if (!MayBeDropped(generations.slots[slot]->because)) continue;
      const Result<bool> asKept = unchanged(slot);
      if (!asKept) return asKept.failure();
      if (!*asKept) continue;
      plan.dropped = slot;
      break;
    }
  }
  // The dropped generation's slot is used again, otherwise the first free one. A free slot also
  // serves when nothing may be dropped, so more than kKeptGenerations can be held until the slots
  // run out.
  plan.step.keepSlot = plan.dropped;
  for (std::size_t slot = 0; !plan.step.keepSlot && slot < kGenerationSlots; ++slot) {
    if (!generations.slots[slot]) plan.step.keepSlot = slot;
  }
  if (!plan.step.keepSlot) return std::optional<ConversionPlan>{};
  // With a generation dropped, taken and kept name the same slot, which tells AfterStep to clear
  // it and then store the new generation there.
  plan.step.takenSlot = plan.dropped;
  return std::optional<ConversionPlan>{plan};
}

// With a base in place the two change places, so the slot is both taken and kept; without one it
// is only emptied.
std::optional<GenerationStep> PlanStepThrough(const Generations& generations, RunKind kind,
                                              bool replacing, std::uint32_t began) {
  const GenerationSide side = kind == RunKind::kUndo ? GenerationSide::kBehind
                                                     : GenerationSide::kAhead;
  std::optional<std::size_t> nearest;
  for (std::size_t slot = 0; slot < kGenerationSlots; ++slot) {
    const std::optional<Generation>& generation = generations.slots[slot];
    if (!generation || generation->side != side) continue;
    // The greatest place is the nearest on either side. With places 2 and 4 behind, an undo takes
    // 4; on equal places the lower slot number stays.
    if (!nearest || generation->place > generations.slots[*nearest]->place) nearest = slot;
  }
  if (!nearest) return std::nullopt;
  return GenerationStep{replacing ? nearest : std::nullopt, nearest, kind, began};
}

// With places 5 and 7 ahead and 2 and 4 behind, the order is 5, 7, 4, 2, and the base in place
// belongs between 7 and 4. Empty slots are left out, so the list can be shorter than
// kGenerationSlots.
std::vector<std::size_t> SlotsInLineOrder(const Generations& generations) {
  std::vector<std::size_t> ahead;
  std::vector<std::size_t> behind;
  for (std::size_t slot = 0; slot < kGenerationSlots; ++slot) {
    const std::optional<Generation>& generation = generations.slots[slot];
    if (generation) (generation->side == GenerationSide::kAhead ? ahead : behind).push_back(slot);
  }
  const auto place = [&](std::size_t slot) { return generations.slots[slot]->place; };
  std::sort(ahead.begin(), ahead.end(),
            [&](std::size_t a, std::size_t b) { return place(a) < place(b); });
  std::sort(behind.begin(), behind.end(),
            [&](std::size_t a, std::size_t b) { return place(a) > place(b); });
  ahead.insert(ahead.end(), behind.begin(), behind.end());
  return ahead;
}

}  // namespace klv
