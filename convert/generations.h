// The kept generations of the user base: each base a run replaced, kept in
// a slot (kKeptExtensions) until an undo puts it back or a later run drops
// it, and what the file KLVUCONV.GEN records of each: when it was replaced
// and by what, why it must be kept, and the fingerprints of its files as
// they were kept. It also records the fingerprints of the base the last run
// put in place, which tell whether the board changed that base since.
//
// The generations form a line: the base in place stands between those
// behind it (replaced by conversions and redos) and those ahead of it
// (replaced by undos). --undo puts back the newest one behind, --redo the
// newest one ahead, and each keeps the base it replaces on the other side.
//
// The record is metadata: the slots' files are the generations. A slot file
// that no record explains is kept as a generation of its own that no run
// may drop, so that a lost or foreign KLVUCONV.GEN loses nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/generation_record.h"
#include "convert/journal.h"
#include "convert/recovery.h"
#include "convert/targets.h"
#include "convert/user_base.h"
#include "platform/platform.h"

namespace klv {

// The kept generations of `base` as they stand: the record, with each slot
// checked against its files by their sizes. A slot whose files are gone is
// no generation; one whose files no record explains, or whose sizes differ
// from the record, is one that no run may drop. Fails where the record or a
// slot cannot be looked at.
Result<Generations> ReadGenerations(Directory& directory, const UserBase& base);

// The generations after a run that put `files` (the journal's account) in
// place and took `step`. The same when given what it gives: a recovery
// that repeats it after a stop changes nothing more. `source` is the path
// a conversion read, where it is known.
Generations AfterStep(const Generations& before, const GenerationStep& step,
                      const RunFiles& files, const std::string& source);

// Writes `generations` as KLVUCONV.GEN, the run's own file, replacing the
// record there, and makes it durable.
Status WriteGenerations(Directory& directory, const UserBase& base,
                        const Generations& generations);

// What writing the record takes, for each file it may make: its temporary
// name, and the record itself where there is none yet.
std::vector<std::uint64_t> RecordRoom(Directory& directory, const UserBase& base);

// After the files of a run's step are in place (KeepBackups): records them.
// Nothing is written when the record already says so.
Status RecordStep(Directory& directory, const UserBase& base, const RunFiles& files);

// What a conversion will do to the generations: keep the base it replaces
// (`replacing`) in a free slot, or, once more than kKeptGenerations would be
// kept, in the slot of the oldest one it may drop that `unchanged` (which
// reads its bytes) finds as it was kept. Nothing when every slot holds a
// generation that must be kept.
struct ConversionPlan {
  GenerationStep step;
  std::optional<std::size_t> dropped;  // the slot of the generation it drops
};
Result<std::optional<ConversionPlan>> PlanConversion(
    const Generations& generations, bool replacing, std::uint32_t began,
    const std::function<Result<bool>(std::size_t slot)>& unchanged);

// The step of an undo (kUndo) or redo (kRedo): the newest generation on its
// side goes back in place, and the base it replaces, where there is one,
// takes its slot. Nothing when that side has no generation.
std::optional<GenerationStep> PlanStepThrough(const Generations& generations, RunKind kind,
                                              bool replacing, std::uint32_t began);

// The slots in the order a listing gives them: ahead of the base in place,
// nearest last, then behind it, nearest first.
std::vector<std::size_t> SlotsInLineOrder(const Generations& generations);

}  // namespace klv
