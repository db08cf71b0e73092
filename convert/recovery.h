// Bringing the user base back to one generation after a replacement
// (replacement.h) that did not finish: the steps that undo or complete it,
// which a failing run takes itself, and the recovery by the next run of one
// that was stopped, as its journal describes it.
//
// Nothing is removed or renamed over on the journal's word alone: a file is
// acted on only when it is proven to be the one the journal records, by its
// identity where the file system has kept its numbers since the journal was
// made, else by its size and checksum (acting on a byte-identical file loses
// nothing); a backup goes only while its bytes stand under another name.
// Each file that is not proven gets a line and is not touched, nor is
// anything that would replace it.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/journal.h"
#include "convert/outcome.h"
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

// Removes an entry; one that is not there is fine.
Status RemoveIfThere(Directory& directory, std::string_view name);

// What the run knows of its files, target by target, as its journal records it.
using RunFiles = std::array<JournalTarget, kTargetCount>;

// Whether files found now are those a journal records. Identities prove a
// file while `numbersHold` (the file system kept the numbers it had when
// the journal was made) and it is on the directory's device `volume` as it
// is now; otherwise only a fingerprint does. A file's bytes are read only
// when its identity does not settle it, and once.
class FileProver {
 public:
  FileProver(Directory& directory, bool numbersHold, std::uint64_t volume)
      : directory_(directory), numbersHold_(numbersHold), volume_(volume) {}

  // A prover for the run's own files, in the run that made them.
  static Result<FileProver> ForThisRun(Directory& directory);

  bool NumbersHold() const { return numbersHold_; }

  // Whether the plain file `facts` is the one recorded as `identity`, with
  // `contents`: its size where `sized`, its checksum where it has one.
  Result<bool> Is(const EntryFacts& facts, const FileIdentity& identity,
                  const Fingerprint& contents, bool sized);
  // Whether two plain files found now are one file, or hold the same bytes:
  // removing either loses nothing while the other stays.
  Result<bool> Same(const EntryFacts& a, const EntryFacts& b);
  // Whether the plain file `part` holds the first bytes of `whole` and
  // fewer: a copy of it that a stop cut short. Removing it loses nothing.
  Result<bool> IsCutCopyOf(const EntryFacts& part, const EntryFacts& whole);
  // The fingerprint of the first `limit` bytes of the entry `facts`
  // describes, read through a descriptor of the very file found (else the
  // entry changed: a failure).
  Result<Fingerprint> ContentsOf(const EntryFacts& facts, std::uint64_t limit = kWholeFile);

 private:
  Directory& directory_;
  bool numbersHold_;
  std::uint64_t volume_;
  std::vector<std::pair<std::string, Fingerprint>> read_;  // by entry name
};

// What a clean-up could not do, and what it found that the run must tell.
struct CleanUpProblems {
  std::vector<Outcome> failures;         // operations that failed, and backups gone
  std::vector<FileMismatch> refusals;    // files that are not what the journal says: untouched
  std::vector<FileMismatch> notes;       // told, but no reason to stop
  bool empty() const { return failures.empty() && refusals.empty(); }
};

// Adds `failure`, when there is one.
void AddProblem(const UserBase& base, CleanUpProblems& problems, const Status& failure);

// Brings every target back to what it was before a run that reached
// `stage` (nothing: no record is whole; kPrepared or kCommitting), and
// removes the run's new files. Safe to repeat. True when it changed a
// target (put one back, or removed one the run had made).
bool RestoreOldFiles(Directory& directory, FileProver& prover, const UserBase& base,
                     const RunFiles& files, std::optional<Stage> stage,
                     CleanUpProblems& problems);

// After "done": the new files are in place under their names (the renames
// were durable before "done" was recorded). Each backup (.KVO) becomes its
// target's kept backup (.KVB), replacing the one the run found, and a kept
// backup of a target the run did not find goes: the kept generation is the
// user base as the run found it. Safe to repeat.
void KeepBackups(Directory& directory, FileProver& prover, const UserBase& base,
                 const RunFiles& files, CleanUpProblems& problems);

// Once the targets are one generation again: makes that durable, then
// removes the journal and makes its removal durable.
Status ForgetJournal(Directory& directory, const UserBase& base);

// Adds `problems` to the log: notes, failures, then each refused file and what to do.
void ReportProblems(RunLog& log, const UserBase& base, const CleanUpProblems& problems);

// The user base may be mixed: do not start the board; `remedy` puts it back.
MayBeMixed Mixed(const UserBase& base, Remedy remedy);

// Whether a recovery is the run's own, or a dry run's on an overlay of the
// directory (overlay_directory.h): it acts alike, and names what it did as
// what a run will do first.
enum class RecoveryMode { kAct, kForesee };

// With the lock held, before anything else: finishes or undoes a run that
// was interrupted, adding to the log in one outcome what it found and did,
// then makes sure that no file of an earlier or foreign run is left. True
// when the run may go on; otherwise the log says why.
[[nodiscard]] bool RecoverUserBase(Directory& directory, UserBase& base, RunLog& log,
                                   RecoveryMode mode = RecoveryMode::kAct);

}  // namespace klv
