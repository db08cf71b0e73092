// The replacement of the Kelvorn user base by one run, which a killed
// process or a power cut cannot leave half done. A run, holding the lock on
// the user-base directory and doing everything through that one open
// directory (a directory moved or replaced under its path cannot redirect it):
//  1. creates the journal KLVUCONV.JNL (the run's own, 0600) and the new
//     files under their temporary names (USERS.KVN, USERSEXT.KVN,
//     LASTCOMB.KVN), and records "prepared" with the targets' names, the
//     identities and sizes of those that exist and the new files'
//     identities; makes that durable;
//  2. writes the new files and makes them durable;
//  3. keeps each existing target under its backup name (USERS.KVO, ...), a
//     second link to the same file or a copy, and makes the names durable;
//  4. records "committing" with the new files' sizes and the backups'
//     identities, renames each new file over its target (checking before
//     and after that the entry is the file it wrote), makes the renames
//     durable, and records "done";
//  5. takes away the generation the journal names (the one an undo puts
//     back, or the oldest a conversion drops), gives each backup its name
//     in the slot that keeps the base replaced (USERS.KVB, USERS.KV1, ...),
//     records the step in KLVUCONV.GEN (generations.h), and removes the
//     journal.
// An undo (or a redo) is the same replacement, with new files copied from
// the kept generation it puts back; a target that generation lacks is
// removed (kept as well) instead of replaced.
// Whatever stops a run, the journal tells the next run what to do
// (recovery.h): before "committing" or during it, put the old files back; at
// "done", finish keeping the generations. So the user base is always one
// generation, old or new, and every kept generation stays. A request to end
// the process waits from Begin to "done"; before "committing" the run takes
// it and rolls back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "convert/journal.h"
#include "convert/recovery.h"
#include "convert/user_base.h"
#include "platform/platform.h"

namespace klv {

// Why a step of a replacement stopped: an operation that failed, or a file
// that is not the one the run recorded (no operation failed then).
using Problem = std::variant<Failure, FileMismatch>;
// Nothing when the step did what it should.
using Checked = std::optional<Problem>;

// It owns the journal and the new files while they are open.
class Replacement {
 public:
  // `undo`: the new files are the kept generation (klvuconv --undo).
  Replacement(const Platform& platform, Directory& directory, UserBase& base, RunLog& log,
              bool undo)
      : platform_(platform), directory_(directory), base_(base), log_(log), undo_(undo) {}
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Creates the journal and the new files, each with the owner and
  // permissions of its target (or a sibling's, or the directory's), and
  // records the stage "prepared".
  [[nodiscard]] Checked Begin();
  // After Begin: where the run writes the target's records (not for a
  // target the run removes).
  RecordFile& NewFile(std::size_t target) { return *files_[target]; }
  // Before "committing": takes a request to end the process, and says once
  // that Ctrl-C is ignored and the run finishes in about `secondsLeft` s.
  // True when a request came: the run then calls Stop.
  bool StopRequested(const std::function<std::uint64_t()>& secondsLeft);
  // Makes the new files durable and puts them in place. Afterwards, when
  // StopRequested, nothing was committed.
  [[nodiscard]] Checked Commit();
  bool Stopped() const { return stop_.has_value(); }
  // After a failure of Begin, the writing or Commit: puts the old user base
  // back (or, once "done" may be on disk, keeps the new one), removes the
  // run's files and adds `problem` and what could not be undone to the log.
  void RollBack(const Problem& problem);
  // The entry `name` of the user base directory, in both forms.
  FilePath EntryPath(std::string_view name) const;
  // After a request to end the process: rolls back as RollBack does and
  // gives the exit status the request asks for, 128 + its signal.
  int Stop();
  // After Commit: keeps the backups as the kept generation and removes the
  // journal. False, with the log saying why, when something is left.
  [[nodiscard]] bool Finish();
  // After Finish: the request to end the process that came from the
  // commit on, if any. Requests wait from Begin until the process ends, so
  // that a finished run ends with its own status and says what stands.
  std::optional<TerminationRequest> LateStop();

 private:
  Status Record(Stage stage);
  Checked CreateNewFile(std::size_t target);
  // What stands there, unless `name` is the new file of `target`.
  Checked CheckIsNewFile(std::size_t target, const std::string& name);
  // What stands there, unless the target is the one the run found.
  Checked CheckIsOldFile(std::size_t target);
  Checked CheckStillThere();
  Checked TakeExchanged(std::size_t target);
  // `placed` false, with the backup's second name given back, where the file
  // system has no rename that never replaces.
  Checked PutInPlaceWithoutReplacing(std::size_t target, bool& placed);
  FilePath Looked(const Result<EntryFacts>& facts) const;
  // Whether the fingerprint of the file the run takes away from `target`
  // is known without reading that file again.
  bool KeptContentsKnown(const TargetFile& target) const;
  // Starts reading the fingerprint of `name`, which must be `identity`.
  Checked StartReading(const std::string& name, const FileIdentity& identity,
                       std::unique_ptr<PendingFingerprint>& reading);
  // The fingerprint read into `contents`, of a file that must still have `size` bytes.
  Checked Finished(std::unique_ptr<PendingFingerprint>& reading, const std::string& name,
                   std::uint64_t size, Fingerprint& contents);
  void KeepTheReplaced(CleanUpProblems& problems);
  Outcome Cause(const Problem& problem) const;
  // `cause`: what ended the run, or nothing for a stop.
  void Undo(std::optional<Outcome> cause);
  void PutBackOldFiles(std::optional<Outcome> cause);
  void KeepNewFiles(Outcome cause);
  void Release();

  Platform platform_;
  Directory& directory_;
  UserBase& base_;
  std::unique_ptr<RecordFile> journal_;
  bool journalCreated_ = false;
  std::optional<Stage> stage_;  // the last stage recorded, or attempted
  bool holding_ = false;        // termination held
  bool toldOfCtrlC_ = false;
  std::optional<TerminationRequest> stop_;
  RunLog& log_;
  bool undo_ = false;
  std::array<std::unique_ptr<RecordFile>, kTargetCount> files_;
  // The fingerprints being read of the targets and of the kept backups found.
  std::array<std::unique_ptr<PendingFingerprint>, kTargetCount> oldReadings_;
  std::array<std::unique_ptr<PendingFingerprint>, kTargetCount> keptReadings_;
  JournalWitness witness_;
  RunFiles known_;  // what the journal records, and what it is about to
};

}  // namespace klv
