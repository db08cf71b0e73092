#include "convert/recovery.h"

#include "convert/messages.h"
#include "startup/diagnostics.h"

namespace klv {
namespace {

// The facts of the entry `name`; nothing when there is none.
Result<std::optional<EntryFacts>> LookFor(Directory& directory, std::string_view name) {
  Result<EntryFacts> facts = directory.Examine(name);
  if (facts) return std::optional<EntryFacts>(std::move(*facts));
  if (facts.failure().dosCode == kDosFileNotFound) return std::optional<EntryFacts>();
  return facts.failure();
}

// A regular file of this identity, never a link. A zero identity is no record.
bool IsFile(const std::optional<EntryFacts>& facts, const FileIdentity& identity) {
  return facts && !facts->link && facts->kind == EntryKind::kRegularFile &&
         identity != FileIdentity{} && facts->identity == identity;
}

// Whether `facts` is the new file the journal records: by identity, and by
// size once recorded; with no identity recorded (the first record was not
// whole), only an empty regular file of this account, which holds nothing.
bool IsNewFile(const std::optional<EntryFacts>& facts, const JournalTarget& target,
               std::optional<Stage> stage) {
  if (target.newFile == FileIdentity{}) {
    return facts && !facts->link && facts->kind == EntryKind::kRegularFile &&
           facts->size == 0 && !facts->ownerOutside && !facts->outsidersMayWrite;
  }
  const bool sized = stage && *stage != Stage::kPrepared;
  return IsFile(facts, target.newFile) && (!sized || facts->size == target.newSize);
}


// The removals and renames a clean-up makes once every file it looked at is
// what the journal says.
class CleanUp {
 public:
  CleanUp(Directory& directory, const UserBase& base, CleanUpProblems& problems)
      : directory_(directory), base_(base), problems_(problems) {}

  // The entry `name`, looked for; a failed look-up is a problem.
  std::optional<EntryFacts> Find(std::string_view name) {
    Result<std::optional<EntryFacts>> found = LookFor(directory_, name);
    if (found) return std::move(*found);
    problems_.failures.push_back(CouldNot(InBase(base_, found.failure())));
    return std::nullopt;
  }

  void Refuse(const EntryFacts& facts) {
    problems_.refusals.push_back(Named(InBase(base_, facts.path)) +
                                 " is not the file the journal " +
                                 Named(InBase(base_, {base_.journalName, {}})) +
                                 " records (it is " + WhatItIs(facts) + ") and was not touched.");
  }

  // The target was replaced, and its backup is gone.
  void Lost(const TargetFile& target) {
    problems_.failures.push_back("Could not put back " + Named({target.path, {}}) + " from " +
                                 Named({target.oldPath, {}}) + ": it is not there.");
  }

  void Remove(std::string name) { steps_.push_back({Step::kRemove, std::move(name), {}}); }
  void PutBack(std::string backup, std::string target) {
    steps_.push_back({Step::kPutBack, std::move(backup), std::move(target)});
  }
  // A second name for the backup of a finished run: the kept one.
  void Keep(std::string backup, std::string kept) {
    steps_.push_back({Step::kKeep, std::move(backup), std::move(kept)});
  }
  // Makes the steps before durable before those after it.
  void Sync() { steps_.push_back({Step::kSync, {}, {}}); }

  // Acts on the files it proved to be the journal's, unless a look-up
  // failed: then what is there is not known, and nothing is done. Stops at
  // the first step that fails.
  void Finish() {
    if (!problems_.failures.empty()) return;
    for (const Step& step : steps_) {
      const Status failure = Take(step);
      if (!failure) continue;
      const Failure located = InBase(base_, *failure);
      switch (step.kind) {
        case Step::kPutBack:
          problems_.failures.push_back(CouldNot(
              "put back " + Named(located.secondPath) + " from " + Named(located.path), located));
          break;
        case Step::kKeep:
          problems_.failures.push_back(CouldNot(
              "keep " + Named(located.path) + " as " + Named(located.secondPath), located));
          break;
        default:
          AddProblem(base_, problems_, located);
      }
      return;
    }
  }

 private:
  struct Step {
    enum Kind { kRemove, kPutBack, kKeep, kSync } kind;
    std::string from;
    std::string to;
  };

  Status Take(const Step& step) {
    switch (step.kind) {
      case Step::kRemove:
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
  const UserBase& base_;
  CleanUpProblems& problems_;
  std::vector<Step> steps_;
};

// The run's new file of `target`: removed when it is the one recorded.
void TakeNewFile(CleanUp& cleanUp, const TargetFile& target, const JournalTarget& recorded,
                 std::optional<Stage> stage) {
  const std::optional<EntryFacts> newFile = cleanUp.Find(target.newName);
  if (!newFile) return;
  if (IsNewFile(newFile, recorded, stage)) {
    cleanUp.Remove(target.newName);
  } else {
    cleanUp.Refuse(*newFile);
  }
}

// Anything at a target's backup name when it had no target: nothing of this run.
void RefuseAny(CleanUp& cleanUp, std::string_view name) {
  if (const std::optional<EntryFacts> facts = cleanUp.Find(name)) cleanUp.Refuse(*facts);
}

// What the base's journal says about its targets.
Result<JournalReading> ReadJournal(Directory& directory, const UserBase& base) {
  Result<std::unique_ptr<RecordFile>> opened = directory.OpenForReading(base.journalName);
  if (!opened) return opened.failure();
  RecordFile& file = **opened;
  const JournalNames names{base.targets[0].name, base.targets[1].name, base.targets[2].name};
  JournalReading reading;
  for (bool more = true; more && !file.AtEnd();) {
    JournalRecord record;
    const ReadResult read = file.Read(record.bytes);
    if (read.failure && read.failure->dosCode != kDosShortRead) return *read.failure;
    more = TakeJournalRecord(reading, std::span(record.bytes).first(read.bytes), names,
                             [&file] { return file.AtEnd(); });
  }
  if (Status closed = file.Close()) return *closed;
  return reading;
}

const char* OutcomeOf(Stage stage) {
  return stage == Stage::kDone ? "kept the new user base it had put in place"
                               : "put back the old user base";
}

// Why the journal `facts` describes is not acted on, or "".
std::string Distrust(const EntryFacts& facts, const std::string& named) {
  if (facts.ownerOutside) {
    return "The journal " + named +
           " belongs to another account and is not acted on. Check the user base, then remove "
           "the journal.";
  }
  if (facts.outsidersMayWrite) {
    return "The journal " + named +
           " may be written by other accounts and is not acted on. Check the user base, then "
           "remove the journal.";
  }
  return {};
}

}  // namespace

std::string WhatItIs(const EntryFacts& facts) {
  if (facts.link) return "a symbolic link";
  switch (facts.kind) {
    case EntryKind::kDirectory:
      return "a directory";
    case EntryKind::kOther:
      return "a FIFO, a device or a socket";
    default:
      return "another file";
  }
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
  if (failure) problems.failures.push_back(CouldNot(InBase(base, *failure)));
}

void RestoreOldFiles(Directory& directory, const UserBase& base, const RunFiles& files,
                     std::optional<Stage> stage, CleanUpProblems& problems) {
  CleanUp cleanUp(directory, base, problems);
  for (std::size_t i = 0; i < base.targets.size(); ++i) {
    const TargetFile& target = base.targets[i];
    const JournalTarget& recorded = files[i];
    if (stage) {
      const std::optional<EntryFacts> now = cleanUp.Find(target.name);
      const std::optional<EntryFacts> backup = cleanUp.Find(target.oldName);
      const bool isNew = IsFile(now, recorded.newFile);
      if (!recorded.existed) {
        // There was none before: once renames may have begun, a target is
        // this run's, or nobody's to touch.
        if (*stage == Stage::kCommitting && isNew) {
          cleanUp.Remove(target.name);
        } else if (*stage == Stage::kCommitting && now) {
          cleanUp.Refuse(*now);
        }
        if (backup) cleanUp.Refuse(*backup);
      } else if (backup) {
        // The backup is the old target itself (a second name) or the copy recorded.
        const bool isBackup = backup->identity == recorded.oldFile
                                  ? IsFile(backup, recorded.oldFile)
                                  : IsFile(backup, recorded.backup) &&
                                        backup->size == recorded.oldSize;
        if (!isBackup) {
          cleanUp.Refuse(*backup);
        } else if (now && IsFile(now, recorded.oldFile)) {
          cleanUp.Remove(target.oldName);  // the target was never replaced
        } else if (!now || (isNew && *stage == Stage::kCommitting)) {
          cleanUp.PutBack(target.oldName, target.name);
        } else {
          cleanUp.Refuse(*now);
        }
      } else if (*stage == Stage::kCommitting && isNew) {
        cleanUp.Lost(target);
      } else if (*stage == Stage::kCommitting && now && !IsFile(now, recorded.oldFile)) {
        // Without its backup only the old target itself may stand there.
        cleanUp.Refuse(*now);
      }
    }
    TakeNewFile(cleanUp, target, recorded, stage);
  }
  cleanUp.Finish();
}

void KeepBackups(Directory& directory, const UserBase& base, const RunFiles& files,
                 CleanUpProblems& problems) {
  CleanUp cleanUp(directory, base, problems);
  // A rename that a power cut half keeps could lose both names, so a backup
  // gets its kept name as a second link, made durable before the first goes.
  std::vector<std::string> replaced;                        // kept backups that go
  std::vector<std::pair<std::string, std::string>> keeps;  // backup, kept name
  std::vector<std::string> backups;                         // backups kept meanwhile
  for (std::size_t i = 0; i < base.targets.size(); ++i) {
    const TargetFile& target = base.targets[i];
    const JournalTarget& recorded = files[i];
    const std::optional<EntryFacts> kept = cleanUp.Find(target.backupName);
    // Only the kept backup the run found may be replaced or removed.
    const bool keptIsFound = kept && IsFile(kept, recorded.kept);
    if (!recorded.existed) {
      RefuseAny(cleanUp, target.oldName);
      if (keptIsFound) {
        replaced.push_back(target.backupName);  // of a target the replaced base had not
      } else if (kept) {
        cleanUp.Refuse(*kept);
      }
      continue;
    }
    const std::optional<EntryFacts> backup = cleanUp.Find(target.oldName);
    if (!backup) continue;  // kept already, by an earlier attempt
    if (!IsFile(backup, recorded.backup)) {
      cleanUp.Refuse(*backup);
    } else if (kept && IsFile(kept, recorded.backup)) {
      backups.push_back(target.oldName);  // it has its kept name already
    } else if (kept && !keptIsFound) {
      cleanUp.Refuse(*kept);
    } else {
      if (keptIsFound) replaced.push_back(target.backupName);
      keeps.emplace_back(target.oldName, target.backupName);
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

void ReportProblems(const Platform& platform, const UserBase& base,
                    const CleanUpProblems& problems) {
  Console& console = platform.console;
  for (const std::string& line : problems.failures) Alert(console, line);
  for (const std::string& line : problems.refusals) Alert(console, line);
  if (!problems.refusals.empty()) {
    Alert(console, "Move " + std::string(problems.refusals.size() == 1 ? "it" : "them") +
                       " out of " + BothForms(platform.files, base.directory) +
                       " and keep " + (problems.refusals.size() == 1 ? "it" : "them") +
                       " until you have checked " +
                       (problems.refusals.size() == 1 ? "it" : "them") + ", then run again.");
  }
}

std::string MayBeMixed(const Platform& platform, const UserBase& base) {
  return "The user base in " + BothForms(platform.files, base.directory) +
         " may be a mix of old and new files: do not start the board. The next run of klvuconv "
         "that can read the journal " +
         BothForms(platform.files, base.journalPath) + " puts it back.";
}

bool RecoverUserBase(const Platform& platform, Directory& directory, UserBase& base,
                     RecoveryMode mode) {
  FileSystem& files = platform.files;
  Console& console = platform.console;
  const auto notActedOn = [&](const std::string& line) {
    Alert(console, line);
    Alert(console, MayBeMixed(platform, base));
    return false;
  };
  const Result<std::optional<EntryFacts>> journalThere = LookFor(directory, base.journalName);
  if (!journalThere) return notActedOn(CouldNot(InBase(base, journalThere.failure())));
  if (*journalThere && !(*journalThere)->link &&
      (*journalThere)->kind == EntryKind::kRegularFile) {
    const std::string named = Named(InBase(base, (*journalThere)->path));
    if (const std::string distrust = Distrust(**journalThere, named); !distrust.empty()) {
      return notActedOn(distrust);
    }
    const Result<JournalReading> journal = ReadJournal(directory, base);
    if (!journal) {
      const Failure failure = InBase(base, journal.failure());
      return notActedOn(CouldNot("read the journal " + Named(failure.path), failure));
    }
    if (journal->former) {
      return notActedOn("The journal " + named +
                        " was written by an earlier version of klvuconv and is not acted on: run "
                        "that version to finish its run, or check the user base, then remove "
                        "the journal.");
    }
    if (journal->intact && mode == RecoveryMode::kReportOnly) {
      const std::string_view firstStep =
          journal->stage == Stage::kDone ? "keeps the new user base it had put in place"
          : journal->stage.has_value()   ? "puts back the old user base"
                                         : "removes what it left";
      Alert(console, "Found an interrupted run of klvuconv in " + BothForms(files, base.directory) +
                         ": a run first " + std::string(firstStep) +
                         "; a dry run leaves it as it is.");
      return true;
    }
    if (journal->intact) {
      CleanUpProblems problems;
      if (journal->stage == Stage::kDone) {
        KeepBackups(directory, base, journal->targets, problems);
      } else {
        RestoreOldFiles(directory, base, journal->targets, journal->stage, problems);
      }
      if (problems.empty()) AddProblem(base, problems, ForgetJournal(directory, base));
      if (!problems.empty()) {
        ReportProblems(platform, base, problems);
        if (problems.refusals.empty()) {
          Alert(console, "An interrupted run of klvuconv in " + BothForms(files, base.directory) +
                             " could not be finished. Run again once the cause is mended.");
        } else {
          Alert(console, MayBeMixed(platform, base));
        }
        return false;
      }
      Alert(console,
            "Found an interrupted run of klvuconv in " + BothForms(files, base.directory) + ": " +
                (journal->stage ? OutcomeOf(*journal->stage) : "it had changed nothing") + ".");
    }
  }

  // Anything still there at the run's names was left by a run this journal
  // does not explain, and may be the only copy of an old user base; but an
  // empty new file of this account holds nothing (a power cut can keep it
  // and lose the journal that was created before it).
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
    if (found && *found && newName && IsNewFile(*found, {}, std::nullopt)) {
      if (mode == RecoveryMode::kReportOnly) continue;
      failure = directory.Remove(entry);
      if (!failure) continue;
    }
    if (failure) {
      Alert(console, CouldNot(InBase(base, *failure)) + std::string(kUnchanged));
      return false;
    }
    if (*found) {
      Alert(console, Named(InBase(base, (*found)->path)) +
                         " is left from an earlier or foreign run and may hold the only copy "
                         "of an old user base.");
      left = true;
    }
  }
  if (left) {
    Alert(console, "Move these files out of " + BothForms(files, base.directory) +
                       " and keep them until you have checked them, then run again. Nothing was "
                       "changed.");
  }
  return !left;
}

}  // namespace klv
