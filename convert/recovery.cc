#include "convert/recovery.h"

#include <algorithm>

#include "convert/generations.h"

namespace klv {
namespace {

// The facts of the entry `name`; nothing when there is none.
Result<std::optional<EntryFacts>> LookFor(Directory& directory, std::string_view name) {
  Result<EntryFacts> facts = directory.Examine(name);
  if (facts) return std::optional<EntryFacts>(std::move(*facts));
  if (facts.failure().dosCode == kDosFileNotFound) return std::optional<EntryFacts>();
  return facts.failure();
}

// A plain file: a regular file, never a link.
bool IsPlain(const std::optional<EntryFacts>& facts) {
  return facts && !facts->link && facts->kind == EntryKind::kRegularFile;
}

// A plain file of one name that only accounts that may write the directory
// could have made or written.
bool IsOwnPlainFile(const std::optional<EntryFacts>& facts) {
  return IsPlain(facts) && !facts->otherNames && !facts->ownerOutside &&
         !facts->outsidersMayWrite;
}

// An empty one holds nothing: a power cut can keep it and lose the journal
// created before it.
bool IsEmptyOwnFile(const std::optional<EntryFacts>& facts) {
  return IsOwnPlainFile(facts) && facts->size == 0;
}

// What proves a file at a run's new name to be the new file its journal records.
enum class NewFileProof {
  // With no record whole, only an empty file of the directory's own accounts
  // holds nothing at all.
  kEmptyOwnFile,
  // Its identity; where the numbers did not hold, a plain file of the
  // directory's own accounts counts as the run's: the old base stands
  // whole, and the file holds only the part written of the new one.
  kIdentity,
  kFingerprint,  // its size and checksum, recorded from "committing" on
};

// What a recovery does to the targets.
enum class TargetWork {
  kPutBackOld,  // each old target back from its backup where it was replaced
  kKeepNew,     // the new ones stay; each backup becomes the kept generation
};

// What the recovery of a run does, by the last stage its journal records,
// and what it then did. The backups, the renames and the new files' proof
// are those of a recovery that puts the old targets back.
struct StageRecovery {
  std::optional<Stage> stage;  // nothing: no record is whole
  TargetWork work;
  bool backupsMayBeThere;    // the targets and their backups are looked at
  bool renamesMayHaveBegun;  // a target may be a new file, or another program's
  NewFileProof newFileProof;
  Recovered::Action changedTarget;     // what it did, when it changed a target
  Recovered::Action unchangedTargets;  // and when it changed none
  bool mayBeMixed;  // a recovery that cannot finish may leave a mix of old and new files
};

using enum Recovered::Action;

constexpr std::array<StageRecovery, 4> kStageRecoveries{{
    {std::nullopt, TargetWork::kPutBackOld, false, false, NewFileProof::kEmptyOwnFile,
     kChangedNothing, kChangedNothing, true},
    {Stage::kPrepared, TargetWork::kPutBackOld, true, false, NewFileProof::kIdentity,
     kPutBackOld, kRemovedWritten, true},
    {Stage::kCommitting, TargetWork::kPutBackOld, true, true, NewFileProof::kFingerprint,
     kPutBackOld, kRemovedWritten, true},
    {Stage::kDone, TargetWork::kKeepNew, true, false, NewFileProof::kFingerprint,
     kKeptNew, kKeptNew, false},
}};

// The row of `stage`; every stage has one.
const StageRecovery& RecoveryAt(std::optional<Stage> stage) {
  return *std::find_if(kStageRecoveries.begin(), kStageRecoveries.end(),
                       [stage](const StageRecovery& row) { return row.stage == stage; });
}
static_assert(std::ranges::all_of(
    std::array<std::optional<Stage>, 4>{std::nullopt, Stage::kPrepared, Stage::kCommitting,
                                        Stage::kDone},
    [](std::optional<Stage> stage) {
      return std::ranges::any_of(kStageRecoveries,
                                 [stage](const StageRecovery& row) { return row.stage == stage; });
    }));

// The removals and renames a clean-up makes once every file it looked at is
// proven what the journal says.
class CleanUp {
 public:
  CleanUp(Directory& directory, FileProver& prover, const UserBase& base,
          CleanUpProblems& problems)
      : directory_(directory), prover_(prover), base_(base), problems_(problems) {}

  // The entry `name`, looked for; a failed look-up is a problem.
  std::optional<EntryFacts> Find(std::string_view name) {
    Result<std::optional<EntryFacts>> found = LookFor(directory_, name);
    if (found) return std::move(*found);
    problems_.failures.push_back(FailureMet{InBase(base_, found.failure())});
    return std::nullopt;
  }

  // Whether `facts` is a plain file proven to be `identity` with
  // `contents`; a file that cannot be read for the proof is a problem.
  bool Is(const std::optional<EntryFacts>& facts, const FileIdentity& identity,
          const Fingerprint& contents, bool sized) {
    if (!IsPlain(facts) || identity == FileIdentity{}) return false;
    return Proven(prover_.Is(*facts, identity, contents, sized));
  }

  // Whether two plain files are one, or hold the same bytes.
  bool Same(const std::optional<EntryFacts>& a, const std::optional<EntryFacts>& b) {
    return IsPlain(a) && IsPlain(b) && Proven(prover_.Same(*a, *b));
  }

  // Whether `part` is a copy of `whole` that a stop cut short.
  bool CutCopy(const std::optional<EntryFacts>& part, const std::optional<EntryFacts>& whole) {
    return IsPlain(part) && IsPlain(whole) && Proven(prover_.IsCutCopyOf(*part, *whole));
  }

  void Refuse(const EntryFacts& facts) {
    problems_.refusals.push_back({FileMismatch::Kind::kNotRecorded, InBase(base_, facts.path),
                                  FoundIn(facts), InBase(base_, {base_.journalName, {}})});
  }

  // Another program replaced the target while the run's new file never
  // left its own name: the target is that program's, and stays.
  void ReplacedMeanwhile(const EntryFacts& facts) {
    problems_.notes.push_back(
        {FileMismatch::Kind::kReplacedWhileRan, InBase(base_, facts.path), FoundIn(facts), {}});
  }

  // The target was replaced, and its backup is gone.
  void Lost(const TargetFile& target) {
    problems_.failures.push_back(FileMismatch{FileMismatch::Kind::kBackupMissing,
                                              {target.path, {}}, Found::kMissing,
                                              {target.oldPath, {}}});
  }

  void Remove(std::string name) { steps_.push_back({Step::kRemove, std::move(name), {}}); }
  // Removes a target the run had made where there was none.
  void RemoveTarget(std::string name) {
    steps_.push_back({Step::kRemoveTarget, std::move(name), {}});
  }
  void PutBack(std::string backup, std::string target) {
    steps_.push_back({Step::kPutBack, std::move(backup), std::move(target)});
  }
  // A second name for the backup of a finished run: the kept one.
  void Keep(std::string backup, std::string kept) {
    steps_.push_back({Step::kKeep, std::move(backup), std::move(kept)});
  }
  // Makes the steps before durable before those after it.
  void Sync() { steps_.push_back({Step::kSync, {}, {}}); }

  // Acts on the files it proved to be the journal's, unless a look-up or
  // a proof failed: then what is there is not known, and nothing is done.
  // Stops at the first step that fails. True when it changed a target.
  bool Finish() {
    if (!problems_.failures.empty()) return false;
    bool changedTarget = false;
    for (const Step& step : steps_) {
      const Status failure = Take(step);
      if (!failure) {
        changedTarget = changedTarget || step.kind == Step::kPutBack ||
                        step.kind == Step::kRemoveTarget;
        continue;
      }
      const Failure located = InBase(base_, *failure);
      switch (step.kind) {
        case Step::kPutBack:
          problems_.failures.push_back(FailureMet{located, Attempt::kPutBack});
          break;
        case Step::kKeep:
          problems_.failures.push_back(FailureMet{located, Attempt::kKeep});
          break;
        default:
          AddProblem(base_, problems_, located);
      }
      return changedTarget;
    }
    return changedTarget;
  }

 private:
  struct Step {
    enum Kind { kRemove, kRemoveTarget, kPutBack, kKeep, kSync } kind;
    std::string from;
    std::string to;
  };

  bool Proven(const Result<bool>& proven) {
    if (proven) return *proven;
    problems_.failures.push_back(FailureMet{InBase(base_, proven.failure())});
    return false;
  }

  Status Take(const Step& step) {
    switch (step.kind) {
      case Step::kRemove:
      case Step::kRemoveTarget:
        return RemoveIfThere(directory_, step.from);
      case Step::kPutBack:
        return directory_.Rename(step.from, step.to);
      case Step::kKeep:
        return directory_.Duplicate(step.from, step.to);
      case Step::kSync:
        return directory_.Sync();
    }
    return {};
  }

  Directory& directory_;
  FileProver& prover_;
  const UserBase& base_;
  CleanUpProblems& problems_;
  std::vector<Step> steps_;
};

// Whether `facts` is the new file the journal records for `target`, as the
// stage's row proves it.
bool IsNewFile(CleanUp& cleanUp, const std::optional<EntryFacts>& facts,
               const JournalTarget& target, std::optional<Stage> stage, bool numbersHold) {
  switch (RecoveryAt(stage).newFileProof) {
    case NewFileProof::kEmptyOwnFile:
      return IsEmptyOwnFile(facts);
    case NewFileProof::kIdentity:
      if (numbersHold) return cleanUp.Is(facts, target.newFile, {}, false);
      return IsOwnPlainFile(facts);
    case NewFileProof::kFingerprint:
      return cleanUp.Is(facts, target.newFile, target.newContents, true);
  }
  return false;
}

// The run's new file of `target`: removed when it is the one recorded, or,
// during the commit, when it is the old target that an exchange of names
// left there (its bytes stand under the backup's name as well).
void TakeNewFile(CleanUp& cleanUp, const TargetFile& target, const JournalTarget& recorded,
                 std::optional<Stage> stage, bool numbersHold,
                 const std::optional<EntryFacts>& newFile,
                 const std::optional<EntryFacts>& backup) {
  if (!newFile) return;
  if (IsNewFile(cleanUp, newFile, recorded, stage, numbersHold) ||
      (RecoveryAt(stage).renamesMayHaveBegun && recorded.existed &&
       cleanUp.Same(newFile, backup))) {
    cleanUp.Remove(target.newName);
  } else {
    cleanUp.Refuse(*newFile);
  }
}

// Anything at a target's backup name when it had no target: nothing of this run.
void RefuseAny(CleanUp& cleanUp, std::string_view name) {
  if (const std::optional<EntryFacts> facts = cleanUp.Find(name)) cleanUp.Refuse(*facts);
}

// A journal as read: what it says, and the identity of the file read.
struct ReadJournalFile {
  JournalReading reading;
  FileIdentity identity;
};

// What the base's journal says about its targets, read through a
// descriptor that never followed a link.
Result<ReadJournalFile> ReadJournal(Directory& directory, const UserBase& base) {
  Result<std::unique_ptr<RecordFile>> opened = directory.OpenForReading(base.journalName);
  if (!opened) return opened.failure();
  RecordFile& file = **opened;
  Result<FileIdentity> identity = file.Identity();
  if (!identity) return identity.failure();
  JournalNames names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = base.targets[i].name;
  ReadJournalFile journal{{}, *identity};
  for (bool more = true; more && !file.AtEnd();) {
    JournalRecord record;
    const ReadResult read = file.Read(record.bytes);
    if (read.failure && read.failure->dosCode != kDosShortRead) return *read.failure;
    more = TakeJournalRecord(journal.reading, std::span(record.bytes).first(read.bytes), names,
                             [&file] { return file.AtEnd(); });
  }
  if (Status closed = file.Close()) return *closed;
  return journal;
}

// Why the journal `facts` describes is not acted on, if it is not.
std::optional<JournalDistrusted::Why> Distrust(const EntryFacts& facts) {
  if (facts.ownerOutside) return JournalDistrusted::Why::kOwnerOutside;
  if (facts.outsidersMayWrite) return JournalDistrusted::Why::kOutsidersMayWrite;
  return std::nullopt;
}

// What a recovery that acted did.
Recovered::Action Action(std::optional<Stage> stage, bool changedTarget) {
  const StageRecovery& recovery = RecoveryAt(stage);
  return changedTarget ? recovery.changedTarget : recovery.unchangedTargets;
}

}  // namespace

Result<FileProver> FileProver::ForThisRun(Directory& directory) {
  const Result<FileIdentity> identity = directory.Identity();
  if (!identity) return identity.failure();
  return FileProver(directory, true, identity->volume);
}

Result<Fingerprint> FileProver::ContentsOf(const EntryFacts& facts, std::uint64_t limit) {
  const std::string& name = facts.path.dos;
  const bool whole = limit >= facts.size;
  for (const auto& [read, contents] : read_) {
    if (whole && read == name) return contents;
  }
  Result<std::unique_ptr<PendingFingerprint>> pending = directory_.StartFingerprint(name, limit);
  if (!pending) return pending.failure();
  Result<Fingerprint> contents = (*pending)->Wait();
  if (!contents) return contents;
  // What was read must be what was examined, or the entry changed meanwhile.
  if ((*pending)->Identity() != facts.identity || contents->size != std::min(limit, facts.size)) {
    return Failure{FileAction::kRead, facts.path, {}, kDosAccessDenied, 0};
  }
  if (whole) read_.emplace_back(name, *contents);
  return contents;
}

Result<bool> FileProver::IsCutCopyOf(const EntryFacts& part, const EntryFacts& whole) {
  if (part.size >= whole.size || part.otherNames || part.ownerOutside || part.outsidersMayWrite) {
    return false;
  }
  if (part.size == 0) return true;
  const Result<Fingerprint> cut = ContentsOf(part);
  if (!cut) return cut.failure();
  const Result<Fingerprint> start = ContentsOf(whole, part.size);
  if (!start) return start.failure();
  return *cut == *start;
}

Result<bool> FileProver::Is(const EntryFacts& facts, const FileIdentity& identity,
                            const Fingerprint& contents, bool sized) {
  if (sized && facts.size != contents.size) return false;
  if (numbersHold_ && facts.identity.volume == volume_ && facts.identity.file == identity.file) {
    return true;
  }
  if (!HasChecksum(contents) || facts.size != contents.size) return false;
  const Result<Fingerprint> found = ContentsOf(facts);
  if (!found) return found.failure();
  return *found == contents;
}

Result<bool> FileProver::Same(const EntryFacts& a, const EntryFacts& b) {
  // Two names of one file share its number, whatever numbering holds now.
  if (a.identity == b.identity) return true;
  if (a.size != b.size) return false;
  const Result<Fingerprint> first = ContentsOf(a);
  if (!first) return first.failure();
  const Result<Fingerprint> second = ContentsOf(b);
  if (!second) return second.failure();
  return *first == *second;
}

Status FirstFailure(std::initializer_list<Step> steps) {
  for (const Step& step : steps) {
    if (Status failure = step()) return failure;
  }
  return {};
}

FilePath InBase(const UserBase& base, FilePath path) {
  // A bare entry name, as a Directory gives it; a path already has a separator.
  if (!path.dos.empty() && path.dos.find_first_of("\\/:") == std::string::npos) {
    path.dos = base.directory + path.dos;
  }
  return path;
}

Failure InBase(const UserBase& base, Failure failure) {
  failure.path = InBase(base, std::move(failure.path));
  failure.secondPath = InBase(base, std::move(failure.secondPath));
  return failure;
}

Status RemoveIfThere(Directory& directory, std::string_view name) {
  Status failure = directory.Remove(name);
  if (failure && failure->dosCode == kDosFileNotFound) return {};
  return failure;
}

void AddProblem(const UserBase& base, CleanUpProblems& problems, const Status& failure) {
  if (failure) problems.failures.push_back(FailureMet{InBase(base, *failure)});
}

bool RestoreOldFiles(Directory& directory, FileProver& prover, const UserBase& base,
                     const RunFiles& files, std::optional<Stage> stage,
                     CleanUpProblems& problems) {
  CleanUp cleanUp(directory, prover, base, problems);
  for (std::size_t i = 0; i < base.targets.size(); ++i) {
    const TargetFile& target = base.targets[i];
    const JournalTarget& recorded = files[i];
    const std::optional<EntryFacts> newFile = cleanUp.Find(target.newName);
    // Whatever stands at the target's name, the run did not put there while
    // its new file is still at its own.
    const auto newFileStayed = [&] {
      return IsNewFile(cleanUp, newFile, recorded, stage, prover.NumbersHold());
    };
    std::optional<EntryFacts> backup;
    if (RecoveryAt(stage).backupsMayBeThere) {
      const bool committing = RecoveryAt(stage).renamesMayHaveBegun;
      const std::optional<EntryFacts> now = cleanUp.Find(target.name);
      backup = cleanUp.Find(target.oldName);
      const bool isNew =
          committing && cleanUp.Is(now, recorded.newFile, recorded.newContents, true);
      if (!recorded.existed) {
        // There was none before: once renames may have begun, a target is
        // this run's, or nobody's to touch.
        if (isNew) {
          cleanUp.RemoveTarget(target.name);
        } else if (committing && now) {
          cleanUp.Refuse(*now);
        }
        if (backup) cleanUp.Refuse(*backup);
      } else if (backup) {
        // The backup is the old target itself (a second name) or its copy;
        // its checksum is known from "committing", before which its bytes
        // are those of the target it was made from, untouched.
        const bool isBackup = cleanUp.Is(backup, recorded.oldFile, recorded.oldContents, true) ||
                              cleanUp.Is(backup, recorded.backup, recorded.oldContents, true) ||
                              (!committing && cleanUp.Same(backup, now));
        // Before "committing", the copy that makes a backup (where the file
        // system has no second names) may have been cut short.
        if (!isBackup && !committing && now && cleanUp.CutCopy(backup, now)) {
          cleanUp.Remove(target.oldName);
        } else if (!isBackup) {
          cleanUp.Refuse(*backup);
        } else if (now && !isNew && cleanUp.Same(backup, now)) {
          cleanUp.Remove(target.oldName);  // the target was never replaced
        } else if (!now || isNew || (committing && now->link)) {
          // A link put at the target's name is no data of anybody's.
          cleanUp.PutBack(target.oldName, target.name);
        } else if (committing && IsPlain(now) && newFileStayed()) {
          // The new file never left its name: what stands at the target was
          // put there by another program, which replaced the old one.
          cleanUp.ReplacedMeanwhile(*now);
          cleanUp.Remove(target.oldName);
        } else {
          cleanUp.Refuse(*now);
        }
      } else if (committing && now &&
                 cleanUp.Is(now, recorded.oldFile, recorded.oldContents, true)) {
        // The old target itself (or its very bytes, as an empty file and its
        // new one are): never replaced.
      } else if (isNew) {
        cleanUp.Lost(target);
      } else if (committing && now) {
        // Without its backup only the old target itself may stand there, or
        // a file another program put there while the new file never left
        // its own name.
        if (IsPlain(now) && newFileStayed()) {
          cleanUp.ReplacedMeanwhile(*now);
        } else {
          cleanUp.Refuse(*now);
        }
      }
    }
    TakeNewFile(cleanUp, target, recorded, stage, prover.NumbersHold(), newFile, backup);
  }
  return cleanUp.Finish();
}

void KeepBackups(Directory& directory, FileProver& prover, const UserBase& base,
                 const RunFiles& files, CleanUpProblems& problems) {
  CleanUp cleanUp(directory, prover, base, problems);
  // A rename that a power cut half keeps could lose both names, so a backup
  // gets its kept name as a second link, made durable before the first goes.
  std::vector<std::string> replaced;  // what goes first: the generation taken away, extra names
  std::vector<std::pair<std::string, std::string>> keeps;  // backup, kept name
  std::vector<std::string> backups;                         // backups kept meanwhile
  for (std::size_t i = 0; i < base.targets.size(); ++i) {
    const TargetFile& target = base.targets[i];
    const JournalTarget& recorded = files[i];
    // The file of the generation taken away goes once proven, so that the
    // generation goes whole; where the replaced base takes its slot, the
    // backup takes its name.
    const std::optional<EntryFacts> taken =
        target.backupName.empty() ? std::nullopt : cleanUp.Find(target.backupName);
    const bool takenIsFound =
        taken && cleanUp.Is(taken, recorded.kept, recorded.keptContents, true);
    const bool oneSlot = target.keepName == target.backupName;
    if (!oneSlot && takenIsFound) {
      replaced.push_back(target.backupName);
    } else if (!oneSlot && taken) {
      cleanUp.Refuse(*taken);
    }
    // What stands at the kept name: the file taken away, or else nothing the run knows of.
    const std::optional<EntryFacts> kept =
        oneSlot ? taken : target.keepName.empty() ? std::nullopt : cleanUp.Find(target.keepName);
    const bool keptIsFound = oneSlot && takenIsFound;
    if (!recorded.existed) {
      RefuseAny(cleanUp, target.oldName);
      if (keptIsFound) {
        replaced.push_back(target.keepName);  // of a target the replaced base had not
      } else if (kept) {
        cleanUp.Refuse(*kept);
      }
      continue;
    }
    const std::optional<EntryFacts> backup = cleanUp.Find(target.oldName);
    // The old target that an exchange of names left at the new file's name
    // goes first, while the backup (or the kept file made of it) holds its bytes.
    // A link there is named; anything else is left to the look for leftovers.
    const std::optional<EntryFacts> outgoing = cleanUp.Find(target.newName);
    if (outgoing && cleanUp.Same(outgoing, backup ? backup : kept)) {
      replaced.push_back(target.newName);
    } else if (outgoing && outgoing->link) {
      cleanUp.Refuse(*outgoing);
    }
    if (!backup) continue;  // kept already, by an earlier attempt
    // The file taken away is told by its identity first, so that a plain
    // run reads no bytes; the backup's own second name (or copy) by
    // identity or bytes.
    if (!cleanUp.Is(backup, recorded.oldFile, recorded.oldContents, true) &&
        !cleanUp.Is(backup, recorded.backup, recorded.oldContents, true)) {
      cleanUp.Refuse(*backup);
    } else if (kept && !keptIsFound && cleanUp.Same(kept, backup)) {
      backups.push_back(target.oldName);  // it has its kept name already
    } else if (kept && !keptIsFound && cleanUp.CutCopy(kept, backup)) {
      // The copy that gave it its kept name was cut short: made again.
      replaced.push_back(target.keepName);
      keeps.emplace_back(target.oldName, target.keepName);
      backups.push_back(target.oldName);
    } else if (kept && !keptIsFound) {
      cleanUp.Refuse(*kept);
    } else {
      if (kept) replaced.push_back(target.keepName);
      keeps.emplace_back(target.oldName, target.keepName);
      backups.push_back(target.oldName);
    }
  }
  for (std::string& name : replaced) cleanUp.Remove(std::move(name));
  for (auto& [from, to] : keeps) cleanUp.Keep(std::move(from), std::move(to));
  if (!keeps.empty()) cleanUp.Sync();
  for (std::string& name : backups) cleanUp.Remove(std::move(name));
  cleanUp.Finish();
}

Status ForgetJournal(Directory& directory, const UserBase& base) {
  return FirstFailure({
      [&] { return directory.Sync(); },
      [&] { return RemoveIfThere(directory, base.journalName); },
      [&] { return directory.Sync(); },
  });
}

void ReportProblems(RunLog& log, const UserBase& base, const CleanUpProblems& problems) {
  for (const FileMismatch& note : problems.notes) log.Add(note);
  for (const Outcome& failure : problems.failures) log.Add(failure);
  for (const FileMismatch& refusal : problems.refusals) log.Add(refusal);
  if (!problems.refusals.empty()) log.Add(MoveRefused{base.directory, problems.refusals.size()});
}

MayBeMixed Mixed(const UserBase& base, Remedy remedy) {
  return {base.directory, base.journalPath, remedy};
}

bool RecoverUserBase(Directory& directory, UserBase& base, RunLog& log, RecoveryMode mode) {
  const auto notActedOn = [&](Outcome why, Remedy remedy) {
    log.Add(std::move(why));
    log.Add(Mixed(base, remedy));
    return false;
  };
  const auto distrusted = [&](JournalDistrusted::Why why, const EntryFacts& facts) {
    return Outcome(JournalDistrusted{why, InBase(base, facts.path), FoundIn(facts)});
  };
  bool changed = false;  // by the recovery below
  const Result<std::optional<EntryFacts>> journalThere = LookFor(directory, base.journalName);
  if (!journalThere) {
    return notActedOn(FailureMet{InBase(base, journalThere.failure())}, Remedy::kNextRun);
  }
  // Something else at the journal's name beside a run's files may stand
  // for the journal of a run that stopped: the base may be mixed. Alone it
  // is a leftover like any other.
  if (*journalThere && ((*journalThere)->link ||
                        (*journalThere)->kind != EntryKind::kRegularFile)) {
    for (const TargetFile& target : base.targets) {
      for (const std::string* name : {&target.newName, &target.oldName}) {
        const Result<std::optional<EntryFacts>> runFile = LookFor(directory, *name);
        if (runFile && !*runFile) continue;
        return notActedOn(distrusted(JournalDistrusted::Why::kNotAFile, **journalThere),
                          Remedy::kNone);
      }
    }
  }
  if (*journalThere && !(*journalThere)->link &&
      (*journalThere)->kind == EntryKind::kRegularFile) {
    const EntryFacts& facts = **journalThere;
    if (const auto why = Distrust(facts)) return notActedOn(distrusted(*why, facts), Remedy::kNone);
    const Result<ReadJournalFile> read = ReadJournal(directory, base);
    if (!read) {
      const Failure failure = InBase(base, read.failure());
      return notActedOn(FailureMet{failure, Attempt::kReadJournal}, Remedy::kNextRun);
    }
    // The facts judged must be those of the file read.
    if (read->identity != facts.identity) {
      return notActedOn(distrusted(JournalDistrusted::Why::kReplacedWhileRead, facts),
                        Remedy::kNextRun);
    }
    const JournalReading& journal = read->reading;
    if (journal.former) {
      return notActedOn(distrusted(JournalDistrusted::Why::kFormerVersion, facts),
                        Remedy::kFormerVersion);
    }
    if (journal.intact) {
      const Result<FileIdentity> here = directory.Identity();
      if (!here) return notActedOn(FailureMet{InBase(base, here.failure())}, Remedy::kNextRun);
      // The numbers the journal recorded prove files only where the file
      // system kept them: the directory and the journal still have theirs.
      const bool numbersHold = journal.witness.directory == here->file &&
                               journal.witness.journal == facts.identity.file &&
                               facts.identity.volume == here->volume;
      FileProver prover(directory, numbersHold, here->volume);
      CleanUpProblems problems;
      bool changedTarget = false;
      TakeStep(base, journal.step);
      if (RecoveryAt(journal.stage).work == TargetWork::kKeepNew) {
        KeepBackups(directory, prover, base, journal.targets, problems);
        if (problems.empty()) {
          AddProblem(base, problems, RecordStep(directory, base, journal.targets));
        }
      } else {
        changedTarget = RestoreOldFiles(directory, prover, base, journal.targets, journal.stage,
                                        problems);
      }
      if (problems.empty()) AddProblem(base, problems, ForgetJournal(directory, base));
      if (!problems.empty()) {
        ReportProblems(log, base, problems);
        if (problems.refusals.empty()) log.Add(RecoveryUnfinished{base.directory});
        if (RecoveryAt(journal.stage).mayBeMixed) {
          log.Add(Mixed(base, problems.refusals.empty() ? Remedy::kNextRun : Remedy::kNone));
        }
        return false;
      }
      changed = true;
      const Recovered recovered{base.directory, journal.stage,
                                Action(journal.stage, changedTarget), numbersHold};
      if (mode == RecoveryMode::kForesee) {
        log.Add(RecoveryForeseen{recovered});
      } else {
        log.Add(recovered);
      }
      for (const FileMismatch& note : problems.notes) log.Add(note);
    }
  }

  // Anything still there at the run's names was left by a run this journal
  // does not explain, and may be the only copy of an old user base; but an
  // empty new file of the directory's own accounts holds nothing (a power
  // cut can keep it and lose the journal that was created before it).
  std::vector<std::string> names{base.journalPath};
  for (const TargetFile& target : base.targets) {
    names.push_back(target.newPath);
    names.push_back(target.oldPath);
  }
  names.insert(names.end(), base.olderRunNames.begin(), base.olderRunNames.end());
  bool left = false;
  for (const std::string& name : names) {
    const std::string_view entry = base.EntryOf(name);
    const Result<std::optional<EntryFacts>> found = LookFor(directory, entry);
    const bool newName = name.ends_with(".KVN");
    Status failure = found.status();
    if (found && *found && newName && IsEmptyOwnFile(*found)) {
      failure = directory.Remove(entry);
      if (!failure) {
        changed = true;
        continue;
      }
    }
    if (failure) {
      log.Add(FailureMet{InBase(base, *failure), Attempt::kAsRecorded,
                         changed ? Then::kNothing : Then::kUnchanged});
      return false;
    }
    if (*found) {
      log.Add(LeftBehind{InBase(base, (*found)->path)});
      left = true;
    }
  }
  if (left) log.Add(MoveLeftBehind{base.directory, changed});
  return !left;
}

}  // namespace klv
