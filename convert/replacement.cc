#include "convert/replacement.h"

#include "convert/generations.h"

namespace klv {
namespace {

// What an entry that should be the run's file turned out to be.
Found FoundAt(const Result<EntryFacts>& facts) {
  return facts ? FoundIn(*facts) : Found::kMissing;
}

}  // namespace

// Once "done" is recorded, requests to end the process wait until it ends:
// the run has finished, and it ends with its own status.
Replacement::~Replacement() {
  if (stage_ != Stage::kDone) Release();
}

FilePath Replacement::EntryPath(std::string_view name) const {
  const std::string path = base_.directory + std::string(name);
  return {path, platform_.files.Locate(path).hostPath};
}

void Replacement::Release() {
  // A request to end the process that came meanwhile and was not taken
  // takes effect now.
  if (holding_) platform_.host.HoldTermination(false);
  holding_ = false;
}

Status Replacement::Record(Stage stage) {
  stage_ = stage;  // counted as written even when the write fails: it may be on disk
  const JournalRecord record = MakeJournalRecord({stage, base_.step, witness_, known_});
  if (Status failure = journal_->Write(record.bytes)) return failure;
  return journal_->Flush();
}

// The journal is named as such, and the run's first file stands for the
// whole directory.
Outcome Replacement::Cause(const Problem& problem) const {
  if (const auto* mismatch = std::get_if<FileMismatch>(&problem)) return *mismatch;
  Failure failure = InBase(base_, std::get<Failure>(problem));
  if (failure.path.dos != base_.journalPath) return FailureMet{failure};
  switch (failure.action) {
    case FileAction::kCreate:
      if (failure.dosCode == kDosAccessDenied || failure.dosCode == kDosWriteProtected) {
        failure.secondPath = EntryPath({});
        return FailureMet{failure, Attempt::kWriteDirectory};
      }
      return FailureMet{failure, Attempt::kCreateJournal};
    case FileAction::kWrite:
    case FileAction::kFlush:
      return FailureMet{failure, Attempt::kWriteJournal};
    case FileAction::kClose:
      return FailureMet{failure, Attempt::kCloseJournal};
    default:
      return FailureMet{failure};
  }
}

// A file that replaces nothing takes the owner of a sibling target, else of
// the directory.
Checked Replacement::CreateNewFile(std::size_t i) {
  const TargetFile& target = base_.targets[i];
  Ownership owner{Ownership::From::kDirectory, {}, {}};
  std::array<const TargetFile*, 1 + kTargetCount> likes{&target};
  for (std::size_t j = 0; j < kTargetCount; ++j) likes[1 + j] = &base_.targets[j];
  for (const TargetFile* like : likes) {
    if (!like->existed) continue;
    owner = {Ownership::From::kFile, like->name, like->identity};
    break;
  }
  Result<std::unique_ptr<RecordFile>> file = directory_.CreateNew(target.newName, owner);
  if (!file) {
    Failure failure = file.failure();
    // The owner is the likely cause only of a refusal.
    failure.secondPath = {};
    if (failure.dosCode == kDosAccessDenied) {
      failure.secondPath = owner.from == Ownership::From::kFile ? EntryPath(owner.likeName)
                                                                : directory_.Path();
    }
    return failure;
  }
  files_[i] = std::move(*file);
  files_[i]->FingerprintWrites();
  Result<FileIdentity> identity = files_[i]->Identity();
  if (!identity) return identity.failure();
  known_[i].newFile = *identity;
  return {};
}

Checked Replacement::Begin() {
  platform_.host.HoldTermination(true);
  holding_ = true;
  for (std::size_t i = 0; i < known_.size(); ++i) {
    const TargetFile& target = base_.targets[i];
    JournalTarget& known = known_[i];
    known = {};
    known.name = target.name;
    known.existed = target.existed;
    known.oldFile = target.identity;
    known.oldContents.size = target.size;
    if (target.backupExisted) {
      known.kept = target.backupIdentity;
      known.keptContents.size = target.backupSize;
    }
    known.removes = target.removes;
  }
  Result<std::unique_ptr<RecordFile>> journal =
      directory_.CreateNew(base_.journalName, {Ownership::From::kThisAccount, {}, {}});
  if (!journal) return journal.failure();
  journal_ = std::move(*journal);
  journalCreated_ = true;
  // The numbers of the directory and the journal witness whether the file
  // system keeps its numbers until a recovery reads them.
  const Result<FileIdentity> directory = directory_.Identity();
  if (!directory) return directory.failure();
  const Result<FileIdentity> journalIdentity = journal_->Identity();
  if (!journalIdentity) return journalIdentity.failure();
  witness_ = {directory->file, journalIdentity->file};
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (known_[i].removes) continue;
    if (Checked problem = CreateNewFile(i)) return problem;
  }
  if (Status failure = Record(Stage::kPrepared)) return failure;
  // The journal must be on disk before anything it explains changes.
  if (Status failure = directory_.Sync()) return failure;
  // The fingerprints of the files the run may replace are read while it
  // writes the new ones: they prove those files where the file system
  // numbers its files afresh at the next mount, and they tell the kept
  // generations whether the board changed a base since a run wrote it.
  for (std::size_t i = 0; i < known_.size(); ++i) {
    const TargetFile& target = base_.targets[i];
    if (target.existed) {
      if (Checked problem = StartReading(target.name, target.identity, oldReadings_[i])) {
        return problem;
      }
    }
    if (target.backupExisted && !KeptContentsKnown(target)) {
      if (Checked problem = StartReading(target.backupName, target.backupIdentity,
                                         keptReadings_[i])) {
        return problem;
      }
    }
  }
  return {};
}

bool Replacement::KeptContentsKnown(const TargetFile& target) const {
  // An undo's new file is a copy of the file taken away: its fingerprint is that file's.
  return undo_ || (HasChecksum(target.backupContents) &&
                   target.backupContents.size == target.backupSize);
}

Checked Replacement::StartReading(const std::string& name, const FileIdentity& identity,
                                  std::unique_ptr<PendingFingerprint>& reading) {
  Result<std::unique_ptr<PendingFingerprint>> started =
      directory_.StartFingerprint(name, kWholeFile);
  if (!started) return started.failure();
  reading = std::move(*started);
  if (reading->Identity() == identity) return {};
  return FileMismatch{FileMismatch::Kind::kNoLongerFound, EntryPath(name), Found::kAnotherFile};
}

Checked Replacement::Finished(std::unique_ptr<PendingFingerprint>& reading,
                              const std::string& name, std::uint64_t size,
                              Fingerprint& contents) {
  Result<Fingerprint> read = reading->Wait();
  reading.reset();
  if (!read) return read.failure();
  if (read->size != size) {
    return FileMismatch{FileMismatch::Kind::kChangedWhileRan, EntryPath(name), Found::kAnotherFile};
  }
  contents = *read;
  return {};
}

bool Replacement::StopRequested(const std::function<std::uint64_t()>& secondsLeft) {
  Host& host = platform_.host;
  if (host.TakeInterrupt() && !toldOfCtrlC_) {
    toldOfCtrlC_ = true;
    log_.Add(CtrlCIgnored{secondsLeft(), undo_});
  }
  if (!stop_) stop_ = host.TakeTerminationRequest();
  return stop_.has_value();
}

// The path of what was looked at: as the look-up found it, or as it asked.
FilePath Replacement::Looked(const Result<EntryFacts>& facts) const {
  return InBase(base_, facts ? facts->path : facts.failure().path);
}

Checked Replacement::CheckIsNewFile(std::size_t i, const std::string& name) {
  const Result<EntryFacts> facts = directory_.Examine(name);
  if (facts && !facts->link && facts->identity == known_[i].newFile) return {};
  return FileMismatch{name == base_.targets[i].newName ? FileMismatch::Kind::kNoLongerWritten
                                                       : FileMismatch::Kind::kNotPutInPlace,
                      Looked(facts), FoundAt(facts)};
}

Checked Replacement::CheckIsOldFile(std::size_t i) {
  const TargetFile& target = base_.targets[i];
  const Result<EntryFacts> facts = directory_.Examine(target.name);
  if (facts && !facts->link && facts->identity == known_[i].oldFile) return {};
  return FileMismatch{FileMismatch::Kind::kNoLongerFoundNotRemoved, Looked(facts),
                      FoundAt(facts)};
}

Checked Replacement::CheckStillThere() {
  if (!directory_.StillAtItsPath()) return {};
  return FileMismatch{FileMismatch::Kind::kDirectoryMoved, directory_.Path(), Found::kAnotherFile};
}

Checked Replacement::Commit() {
  // Sets every file's writeback going before waiting for any: a journalling
  // file system then commits them together.
  for (const auto& file : files_) {
    if (file) file->StartFlush();
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i]) continue;
    if (Status failure = files_[i]->Flush()) return failure;
    if (Status failure = files_[i]->Close()) return failure;
    known_[i].newContents = files_[i]->Written();
  }
  for (std::size_t i = 0; i < known_.size(); ++i) {
    const TargetFile& target = base_.targets[i];
    JournalTarget& known = known_[i];
    if (target.existed) {
      if (oldReadings_[i]) {
        if (Checked problem = Finished(oldReadings_[i], target.name, target.size,
                                       known.oldContents)) {
          return problem;
        }
      }
      if (Status failure = directory_.Duplicate(target.name, target.oldName)) return failure;
      const Result<EntryFacts> backup = directory_.Examine(target.oldName);
      if (!backup) return backup.failure();
      known.backup = backup->identity;
      // A copy (no second link) must hold what the target held.
      if (backup->identity != target.identity) {
        if (!HasChecksum(known.oldContents)) {
          if (Checked problem = StartReading(target.name, target.identity, oldReadings_[i])) {
            return problem;
          }
          if (Checked problem = Finished(oldReadings_[i], target.name, target.size,
                                         known.oldContents)) {
            return problem;
          }
        }
        Result<std::unique_ptr<PendingFingerprint>> copy =
            directory_.StartFingerprint(target.oldName, kWholeFile);
        if (!copy) return copy.failure();
        Fingerprint copied;
        if (Checked problem = Finished(*copy, target.oldName, target.size, copied)) {
          return problem;
        }
        if (copied != known.oldContents) {
          return FileMismatch{FileMismatch::Kind::kCopyDiffers, InBase(base_, backup->path),
                              Found::kAnotherFile, {target.path, {}}};
        }
      }
    }
    if (keptReadings_[i]) {
      if (Checked problem = Finished(keptReadings_[i], target.backupName, target.backupSize,
                                     known.keptContents)) {
        return problem;
      }
    } else if (target.backupExisted) {
      known.keptContents = undo_ ? known.newContents : target.backupContents;
    }
    if (target.removes) continue;
    const Result<EntryFacts> written = directory_.Examine(target.newName);
    if (!written) return written.failure();
    if (written->link || written->identity != known.newFile) {
      return FileMismatch{FileMismatch::Kind::kNoLongerWritten, InBase(base_, written->path),
                          FoundIn(*written)};
    }
    if (written->size != known.newContents.size) {
      return Failure{FileAction::kWrite, written->path, {}, kDosWriteFault, 0};
    }
  }
  if (Status failure = directory_.Sync()) return failure;
  if (Checked problem = CheckStillThere()) return problem;
  if (StopRequested([] { return std::uint64_t{1}; })) return {};

  // From here until "done" is recorded, a request to end the process waits.
  if (Status failure = Record(Stage::kCommitting)) return failure;
  for (std::size_t i = 0; i < known_.size(); ++i) {
    const TargetFile& target = base_.targets[i];
    if (target.removes) {
      if (!target.existed) continue;
      if (Checked problem = CheckIsOldFile(i)) return problem;
      if (Status failure = directory_.Remove(target.name)) return failure;
      continue;
    }
    if (Checked problem = CheckIsNewFile(i, target.newName)) return problem;
    if (target.existed) {
      // Swapped in one step, whatever stands at the target's name comes out
      // under the new file's, and nothing another program saved there in
      // the meantime is lost.
      const Result<bool> exchanged = directory_.Exchange(target.newName, target.name);
      if (!exchanged) return exchanged.failure();
      if (*exchanged) {
        if (Checked problem = TakeExchanged(i)) return problem;
        continue;
      }
      // Where names cannot be exchanged but the backup is the target's
      // second name: one step each that never replaces anything.
      if (known_[i].backup == known_[i].oldFile) {
        bool placed = false;
        if (Checked problem = PutInPlaceWithoutReplacing(i, placed)) return problem;
        if (placed) continue;
      }
    }
    if (Status failure = directory_.Rename(target.newName, target.name)) return failure;
    if (Checked problem = CheckIsNewFile(i, target.name)) {
      // What the rename put there goes back to where it was found, so that
      // the old target can be put back without destroying it.
      const Result<EntryFacts> vacated = directory_.Examine(target.newName);
      if (!vacated && vacated.failure().dosCode == kDosFileNotFound) {
        static_cast<void>(directory_.Rename(target.name, target.newName));
      }
      return problem;
    }
  }
  if (Status failure = directory_.Sync()) return failure;
  // A request to end the process waits until the run has finished all it
  // recorded, and the run says what then stands.
  return Record(Stage::kDone);
}

// After the new file of target `i` and the target swapped names: the target
// is the new file, and what came out is the old target, a second name of
// the backup's bytes; else it is a file that another program put there
// meanwhile, which goes back to its name, and the replacement stops.
Checked Replacement::TakeExchanged(std::size_t i) {
  const TargetFile& target = base_.targets[i];
  const Checked notNew = CheckIsNewFile(i, target.name);
  const Result<EntryFacts> out = directory_.Examine(target.newName);
  if (!out) return out.failure();
  const bool outIsOld = !out->link && out->identity == known_[i].oldFile;
  // The name goes with the backups, once "done" is recorded.
  if (!notNew && outIsOld) return {};
  // A plain file goes back to the name it stood at; a link or anything else
  // is never swapped into the target's name: the roll-back puts the backup
  // in its place instead.
  const Result<EntryFacts> in = directory_.Examine(target.name);
  if (!in) return in.failure();
  const EntryFacts& foreign = notNew ? *in : *out;
  const bool plain = !foreign.link && foreign.kind == EntryKind::kRegularFile;
  if (plain) {
    const Result<bool> back = directory_.Exchange(target.newName, target.name);
    if (!back) return back.failure();
  }
  if (notNew) return notNew;
  if (plain) {
    return FileMismatch{FileMismatch::Kind::kReplacedWhilePlacing, EntryPath(target.name),
                        Found::kAnotherFile};
  }
  return FileMismatch{FileMismatch::Kind::kStrangeAtBackup, InBase(base_, out->path),
                      FoundIn(*out)};
}

// The old target goes to the backup's name, which is its second name, and
// the new file to the target's name, each moved only where nothing stands:
// a file another program saved at the target's name meanwhile is never
// renamed over. False, with the backup's second name given back, where the
// file system has no such step.
Checked Replacement::PutInPlaceWithoutReplacing(std::size_t i, bool& placed) {
  const TargetFile& target = base_.targets[i];
  const FileMismatch replacedMeanwhile{FileMismatch::Kind::kReplacedWhilePlacing,
                                       EntryPath(target.name), Found::kAnotherFile};
  // Its bytes stay at the target's name meanwhile.
  if (Status failure = directory_.Remove(target.oldName)) return failure;
  const Result<bool> aside = directory_.RenameNoReplace(target.name, target.oldName);
  if (!aside && aside.failure().dosCode == kDosInvalidFunction) {
    return directory_.Duplicate(target.name, target.oldName);
  }
  if (!aside) return aside.failure();
  if (!*aside) {
    return FileMismatch{FileMismatch::Kind::kMadeWhilePlacing, EntryPath(target.oldName),
                        Found::kAnotherFile};
  }
  // What stood at the target's name now stands at the backup's.
  const Result<EntryFacts> out = directory_.Examine(target.oldName);
  if (!out) return out.failure();
  if (out->link || out->identity != known_[i].oldFile) {
    if (!out->link && out->kind == EntryKind::kRegularFile) {
      static_cast<void>(directory_.RenameNoReplace(target.oldName, target.name));
    }
    return replacedMeanwhile;
  }
  const Result<bool> moved = directory_.RenameNoReplace(target.newName, target.name);
  if (!moved) return moved.failure();
  if (!*moved) return replacedMeanwhile;
  if (Checked problem = CheckIsNewFile(i, target.name)) return problem;
  placed = true;
  return {};
}

void Replacement::RollBack(const Problem& problem) { Undo(Cause(problem)); }

int Replacement::Stop() {
  Undo(std::nullopt);
  return 128 + stop_->signal;
}

std::optional<TerminationRequest> Replacement::LateStop() {
  if (!stop_) stop_ = platform_.host.TakeTerminationRequest();
  return stop_;
}

void Replacement::Undo(std::optional<Outcome> cause) {
  for (auto& file : files_) file.reset();  // closes, ignoring failures
  journal_.reset();
  if (stage_ == Stage::kDone) {
    KeepNewFiles(std::move(*cause));
  } else {
    PutBackOldFiles(std::move(cause));
  }
  // A request to end the process that came meanwhile waited for this.
  Release();
}

namespace {

// The cause with what its line adds after it.
Outcome Ending(Outcome cause, Then then) {
  std::visit(
      [then](auto& m) {
        if constexpr (requires { m.then; }) m.then = then;
      },
      cause);
  return cause;
}

}  // namespace

// A stop (no cause) says so in a line of its own.
void Replacement::PutBackOldFiles(std::optional<Outcome> cause) {
  CleanUpProblems problems;
  if (journalCreated_) {
    Result<FileProver> prover = FileProver::ForThisRun(directory_);
    if (prover) {
      RestoreOldFiles(directory_, *prover, base_, known_, stage_, problems);
    } else {
      AddProblem(base_, problems, prover.failure());
    }
    if (problems.empty()) AddProblem(base_, problems, ForgetJournal(directory_, base_));
  }
  const bool undone = problems.empty();
  // A target another program replaced meanwhile stays: the base is not unchanged.
  const bool unchanged = undone && problems.notes.empty();
  if (cause) {
    log_.Add(Ending(std::move(*cause), unchanged ? Then::kUnchanged : Then::kNothing));
  } else {
    log_.Add(klv::Stopped{stop_->name, unchanged});
  }
  if (undone) {
    for (const FileMismatch& note : problems.notes) log_.Add(note);
    return;
  }
  ReportProblems(log_, base_, problems);
  if (stage_ == Stage::kCommitting) {
    // Some targets may be new and others old.
    log_.Add(Mixed(base_, problems.refusals.empty() ? Remedy::kNextRun : Remedy::kNone));
  } else {
    log_.Add(JournalKept{base_.journalPath, JournalKept::Because::kLeftovers});
  }
}

// "Done" could not be recorded, or not surely, but the renames are durable.
// Undoing now could leave old and new files side by side were this process
// stopped half-way; so the new files stand, and the journal goes before the
// backups, so that nothing can bring the old ones back.
void Replacement::KeepNewFiles(Outcome cause) {
  CleanUpProblems problems;
  AddProblem(base_, problems, FirstFailure({
                                  [&] { return RemoveIfThere(directory_, base_.journalName); },
                                  [&] { return directory_.Sync(); },
                              }));
  if (!problems.empty()) {
    log_.Add(Ending(std::move(cause), Then::kNewInPlace));
    ReportProblems(log_, base_, problems);
    log_.Add(JournalKept{base_.journalPath, JournalKept::Because::kMayPutBack});
    return;
  }
  KeepTheReplaced(problems);
  // Backups that come back after a power cut are reported by the next run.
  if (problems.empty()) static_cast<void>(directory_.Sync());
  log_.Add(Ending(std::move(cause), Then::kNewInPlace));
  ReportProblems(log_, base_, problems);
}

void Replacement::KeepTheReplaced(CleanUpProblems& problems) {
  Result<FileProver> prover = FileProver::ForThisRun(directory_);
  if (!prover) {
    AddProblem(base_, problems, prover.failure());
    return;
  }
  KeepBackups(directory_, *prover, base_, known_, problems);
  if (problems.empty()) AddProblem(base_, problems, RecordStep(directory_, base_, known_));
}

bool Replacement::Finish() {
  CleanUpProblems problems;
  KeepTheReplaced(problems);
  if (problems.empty()) {
    const Status failure = FirstFailure({
        // The journal goes last: were it gone and a backup back after a power
        // cut, the backup would be a file that nothing explains.
        [&] { return directory_.Sync(); },
        [&] { return journal_->Close(); },
        // Its removal is not made durable: a power cut that undoes it leaves
        // the journal of a finished run, and the next run only removes it and
        // says that it kept the new user base.
        [&] { return RemoveIfThere(directory_, base_.journalName); },
    });
    if (failure) problems.failures.push_back(Cause(*failure));
  }
  if (!problems.empty()) {
    ReportProblems(log_, base_, problems);
    log_.Add(CompleteWithLeftovers{});
    return false;
  }
  if (const Checked moved = CheckStillThere()) {
    log_.Add(Ending(Cause(*moved), Then::kInMovedDirectory));
    return false;
  }
  return true;
}

}  // namespace klv
