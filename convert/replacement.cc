#include "convert/replacement.h"

#include <vector>

#include "convert/messages.h"
#include "convert/recovery.h"
#include "startup/diagnostics.h"

namespace klv {
namespace {

std::uint8_t ExistedTargets(const UserBase& base) {
  std::uint8_t existed = 0;
  for (std::size_t i = 0; i < base.targets.size(); ++i) {
    if (base.targets[i].existed) existed = static_cast<std::uint8_t>(existed | 1u << i);
  }
  return existed;
}

constexpr std::string_view kNewInPlace = " The new user base is in place.";

}  // namespace

Replacement::~Replacement() {
  if (holding_) platform_.host.HoldTermination(false);
}

Status Replacement::Record(Stage stage) {
  stage_ = stage;  // counted as written even when the write fails: it may be on disk
  const JournalRecord record = MakeJournalRecord({stage, ExistedTargets(base_), base_.namesTag});
  if (Status failure = journal_->Write(record.bytes)) return failure;
  return journal_->Flush();
}

// The journal is named as such, and the run's first file stands for the
// whole directory.
std::string Replacement::Worded(const Failure& failure) const {
  if (failure.path.dos != base_.journalPath) return CouldNot(failure);
  switch (failure.action) {
    case FileAction::kCreate:
      if (failure.dosCode == kDosAccessDenied || failure.dosCode == kDosWriteProtected) {
        return CouldNot(
            "write into the user base directory " + BothForms(platform_.files, base_.directory),
            failure);
      }
      return CouldNot("create the journal " + Named(failure.path), failure);
    case FileAction::kWrite:
    case FileAction::kFlush:
      return CouldNot("write the journal " + Named(failure.path), failure);
    case FileAction::kClose:
      return CouldNot("close the journal " + Named(failure.path), failure);
    default:
      return CouldNot(failure);
  }
}

Status Replacement::Begin() {
  FileSystem& files = platform_.files;
  Result<std::unique_ptr<RecordFile>> journal = files.CreateNew(base_.journalPath, {});
  if (!journal) return journal.failure();
  journal_ = std::move(*journal);
  journalCreated_ = true;
  if (Status failure = Record(Stage::kPrepared)) return failure;
  // The journal must be on disk before any file it explains is.
  if (Status failure = files.SyncDirectory(base_.directory)) return failure;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const TargetFile& target = base_.targets[i];
    const std::string_view like = target.existed ? std::string_view(target.path) : "";
    Result<std::unique_ptr<RecordFile>> file = files.CreateNew(target.newPath, like);
    if (!file) return file.failure();
    files_[i] = std::move(*file);
  }
  return {};
}

Status Replacement::Commit() {
  FileSystem& files = platform_.files;
  // Sets every file's writeback going before waiting for any: a journalling
  // file system then commits them together.
  for (const auto& file : files_) file->StartFlush();
  for (const auto& file : files_) {
    if (Status failure = file->Flush()) return failure;
    if (Status failure = file->Close()) return failure;
  }
  for (const TargetFile& target : base_.targets) {
    if (!target.existed) continue;
    if (Status failure = files.Duplicate(target.path, target.oldPath)) return failure;
  }
  if (Status failure = files.SyncDirectory(base_.directory)) return failure;

  // From here until "done" is recorded, a request to end the process waits.
  platform_.host.HoldTermination(true);
  holding_ = true;
  if (Status failure = Record(Stage::kCommitting)) return failure;
  for (const TargetFile& target : base_.targets) {
    if (Status failure = files.Rename(target.newPath, target.path)) return failure;
  }
  if (Status failure = files.SyncDirectory(base_.directory)) return failure;
  if (Status failure = Record(Stage::kDone)) return failure;
  platform_.host.HoldTermination(false);
  holding_ = false;
  return {};
}

void Replacement::RollBack(const Failure& failure) {
  const std::string line = Worded(failure);
  for (auto& file : files_) file.reset();  // closes, ignoring failures
  journal_.reset();
  if (stage_ == Stage::kDone) {
    KeepNewFiles(line);
  } else {
    PutBackOldFiles(line);
  }
  // A request to end the process that came meanwhile waited for this.
  if (holding_) {
    platform_.host.HoldTermination(false);
    holding_ = false;
  }
}

void Replacement::PutBackOldFiles(const std::string& failure) {
  Console& console = platform_.console;
  std::vector<std::string> problems;
  if (stage_) RestoreOldFiles(platform_.files, base_, *stage_, problems);
  if (problems.empty() && journalCreated_) {
    AddProblem(problems, ForgetJournal(platform_.files, base_));
  }
  if (problems.empty()) {
    Alert(console, failure + std::string(kUnchanged));
    return;
  }
  Alert(console, failure);
  for (const std::string& problem : problems) Alert(console, problem);
  Alert(console, "The journal " + BothForms(platform_.files, base_.journalPath) +
                     " is kept: the next run of klvuconv puts back the old user base.");
}

// "Done" could not be recorded, or not surely, but the renames are durable.
// Undoing now could leave old and new files side by side were this process
// stopped half-way; so the new files stand, and the journal goes before the
// backups, so that nothing can bring the old ones back.
void Replacement::KeepNewFiles(const std::string& failure) {
  FileSystem& files = platform_.files;
  Console& console = platform_.console;
  std::vector<std::string> problems;
  AddProblem(problems, FirstFailure({
                           [&] { return RemoveIfThere(files, base_.journalPath); },
                           [&] { return files.SyncDirectory(base_.directory); },
                       }));
  if (!problems.empty()) {
    Alert(console, failure + std::string(kNewInPlace));
    for (const std::string& problem : problems) Alert(console, problem);
    Alert(console, "The journal " + BothForms(files, base_.journalPath) +
                       " is kept, and the next run of klvuconv may put back the old user base "
                       "before it converts: do not start the board before that run.");
    return;
  }
  RemoveBackups(files, base_, problems);
  // Backups that come back after a power cut are reported by the next run.
  if (problems.empty()) static_cast<void>(files.SyncDirectory(base_.directory));
  Alert(console, failure + std::string(kNewInPlace));
  for (const std::string& problem : problems) Alert(console, problem);
}

bool Replacement::Finish() {
  FileSystem& files = platform_.files;
  std::vector<std::string> problems;
  RemoveBackups(files, base_, problems);
  if (problems.empty()) {
    const Status failure = FirstFailure({
        // The journal goes last: were it gone and a backup back after a power
        // cut, the backup would be a file that nothing explains.
        [&] { return files.SyncDirectory(base_.directory); },
        [&] { return journal_->Close(); },
        // Its removal is not made durable: a power cut that undoes it leaves
        // the journal of a finished run, and the next run only removes it and
        // says that it kept the new user base.
        [&] { return RemoveIfThere(files, base_.journalPath); },
    });
    if (failure) problems.push_back(Worded(*failure));
  }
  if (problems.empty()) return true;
  for (const std::string& problem : problems) Alert(platform_.console, problem);
  Alert(platform_.console,
        "The new user base is complete. The next run of klvuconv removes what is left "
        "of this one, or remove it yourself.");
  return false;
}

}  // namespace klv
