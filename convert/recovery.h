// Bringing the user base back to one generation after a replacement
// (replacement.h) that did not finish: the steps that undo or complete it,
// which a failing run takes itself, and the recovery by the next run of one
// that was stopped, as its journal describes it.
//
// Nothing is removed or renamed over on the journal's word alone: a file is
// acted on only when its identity (and size, where recorded) is the one the
// journal gives it; each file that is not gets a line and is not touched,
// nor is anything that would replace it.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/journal.h"
#include "convert/user_base.h"
#include "platform/platform.h"

namespace klv {

// One step of a clean-up: an operation that may fail.
using Step = std::function<Status()>;

// Takes `steps` in order up to the first that fails; gives its failure.
Status FirstFailure(std::initializer_list<Step> steps);

// A failure of an operation of the user-base directory, its entries named
// by their DOS paths in the base, as the run formed them.
Failure InBase(const UserBase& base, Failure failure);
FilePath InBase(const UserBase& base, FilePath path);

// What stands where a file was expected, for the lines that say so: "a
// symbolic link", "a directory", "a FIFO, a device or a socket", "another file".
std::string WhatItIs(const EntryFacts& facts);

// Removes an entry; one that is not there is fine.
Status RemoveIfThere(Directory& directory, std::string_view name);

// What the run knows of its files, target by target, as its journal records it.
using RunFiles = std::array<JournalTarget, kJournalTargets>;

// What a clean-up could not do.
struct CleanUpProblems {
  std::vector<std::string> failures;  // operations that failed, worded
  std::vector<std::string> refusals;  // files that are not what the journal says: untouched
  bool empty() const { return failures.empty() && refusals.empty(); }
};

// Adds the line that words `failure`, when there is one.
void AddProblem(const UserBase& base, CleanUpProblems& problems, const Status& failure);

// Brings every target back to what it was before a run that reached
// `stage` (nothing: no record is whole; kPrepared or kCommitting), and
// removes the run's new files. Safe to repeat.
void RestoreOldFiles(Directory& directory, const UserBase& base, const RunFiles& files,
                     std::optional<Stage> stage, CleanUpProblems& problems);

// After "done": the new files are in place under their names (the renames
// were durable before "done" was recorded). Each backup (.KVO) becomes its
// target's kept backup (.KVB), replacing the one the run found, and a kept
// backup of a target the run did not find goes: the kept generation is the
// user base as the run found it. Safe to repeat.
void KeepBackups(Directory& directory, const UserBase& base, const RunFiles& files,
                 CleanUpProblems& problems);

// Once the targets are one generation again: makes that durable, then
// removes the journal and makes its removal durable.
Status ForgetJournal(Directory& directory, const UserBase& base);

// The lines of `problems`: failures first, then each refused file and what to do.
void ReportProblems(const Platform& platform, const UserBase& base,
                    const CleanUpProblems& problems);

// The line that says a journal could not be acted on: the user base may be
// mixed, and what to do.
std::string MayBeMixed(const Platform& platform, const UserBase& base);

// Whether a recovery acts, or only says what it found (a dry run).
enum class RecoveryMode { kAct, kReportOnly };

// With the lock held, before anything else: finishes or undoes a run that
// was interrupted, saying in one line what it found and did, then makes sure
// that no file of an earlier or foreign run is left. True when the run may
// go on; otherwise the lines that say why have been printed. Reporting only,
// it changes nothing and says what a run would do with a journal it can act
// on, and then goes on as if that were done.
[[nodiscard]] bool RecoverUserBase(const Platform& platform, Directory& directory,
                                   UserBase& base, RecoveryMode mode = RecoveryMode::kAct);

}  // namespace klv
