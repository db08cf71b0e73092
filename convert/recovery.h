// Bringing the user base back to one generation after a replacement
// (replacement.h) that did not finish: the steps that undo or complete it,
// which a failing run takes itself, and the recovery by the next run of one
// that was stopped, as its journal describes it.
#pragma once

#include <functional>
#include <initializer_list>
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

// Removes a file; one that is not there is fine.
Status RemoveIfThere(FileSystem& files, std::string_view path);

// Adds the line that words `failure`, when there is one, to `problems`.
void AddProblem(std::vector<std::string>& problems, const Status& failure);

// Brings every target back to what it was before a run that reached `stage`
// (kPrepared or kCommitting), and removes the run's new files. Safe to
// repeat. Adds a line to `problems` for each file it could not deal with.
void RestoreOldFiles(FileSystem& files, const UserBase& base, Stage stage,
                     std::vector<std::string>& problems);

// After "done": the new files are in place under their names (the renames
// were durable before "done" was recorded); removes the backups.
void RemoveBackups(FileSystem& files, const UserBase& base, std::vector<std::string>& problems);

// Once the targets are one generation again: makes that durable, then
// removes the journal and makes its removal durable.
Status ForgetJournal(FileSystem& files, const UserBase& base);

// With the lock held, before anything else: finishes or undoes a run that
// was interrupted, saying in one line what it found and did, then makes sure
// that no file of an earlier or foreign run is left. True when the run may
// go on; otherwise the lines that say why have been printed.
[[nodiscard]] bool RecoverUserBase(const Platform& platform, UserBase& base);

}  // namespace klv
