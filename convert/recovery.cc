#include "convert/recovery.h"

#include <optional>

#include "convert/messages.h"
#include "startup/diagnostics.h"

namespace klv {
namespace {

// The facts of the entry `path` names; nothing when there is none, or no
// directory on the way to it.
Result<std::optional<EntryFacts>> LookFor(FileSystem& files, const std::string& path) {
  Result<EntryFacts> facts = files.Examine(path);
  if (facts) return std::optional<EntryFacts>(std::move(*facts));
  const int code = facts.failure().dosCode;
  if (code == kDosFileNotFound || code == kDosPathNotFound) return std::optional<EntryFacts>();
  return facts.failure();
}

// What the journal at `path` says about the names `namesTag` stands for.
Result<JournalReading> ReadJournal(FileSystem& files, const std::string& path,
                                   std::uint16_t namesTag) {
  const Result<EntryFacts> facts = files.Examine(path);
  if (!facts) return facts.failure();
  JournalReading reading;
  if (facts->link || facts->kind != EntryKind::kRegularFile) {
    reading.intact = false;
    return reading;
  }
  Result<std::unique_ptr<RecordFile>> opened = files.OpenForReading(path, kOpenReadDenyNone);
  if (!opened) return opened.failure();
  RecordFile& file = **opened;
  for (bool more = true; more && !file.AtEnd();) {
    JournalRecord record;
    const ReadResult read = file.Read(record.bytes);
    if (read.failure && read.failure->dosCode != kDosShortRead) return *read.failure;
    more = TakeJournalRecord(reading, std::span(record.bytes).first(read.bytes), namesTag,
                             [&file] { return file.AtEnd(); });
  }
  if (Status closed = file.Close()) return *closed;
  return reading;
}

const char* OutcomeOf(Stage stage) {
  return stage == Stage::kDone ? "kept the new user base it had put in place"
                               : "put back the old user base";
}

}  // namespace

Status FirstFailure(std::initializer_list<Step> steps) {
  for (const Step& step : steps) {
    if (Status failure = step()) return failure;
  }
  return {};
}

Status RemoveIfThere(FileSystem& files, std::string_view path) {
  Status failure = files.Remove(path);
  if (failure && failure->dosCode == kDosFileNotFound) return {};
  return failure;
}

void AddProblem(std::vector<std::string>& problems, const Status& failure) {
  if (failure) problems.push_back(CouldNot(*failure));
}

void RestoreOldFiles(FileSystem& files, const UserBase& base, Stage stage,
                     std::vector<std::string>& problems) {
  for (const TargetFile& target : base.targets) {
    if (target.existed) {
      const Result<std::optional<EntryFacts>> backup = LookFor(files, target.oldPath);
      if (!backup) {
        problems.push_back(CouldNot(backup.failure()));
      } else if (*backup) {
        const FilePath& backupName = (*backup)->path;
        // Before the commit the target itself is untouched, and the backup is
        // one more name for it; only a lost target is put back.
        Result<std::optional<EntryFacts>> kept = std::optional<EntryFacts>();
        if (stage == Stage::kPrepared) kept = LookFor(files, target.path);
        if (!kept) {
          // Either look-up failing leaves the backup as it is: the line names it.
          problems.push_back(CouldNot("look for " + Named(backupName), kept.failure()));
        } else if (const Status undone = *kept ? files.Remove(target.oldPath)
                                               : files.Rename(target.oldPath, target.path)) {
          const FilePath& targetName = *kept ? (*kept)->path : undone->secondPath;
          problems.push_back(
              CouldNot("put back " + Named(targetName) + " from " + Named(undone->path), *undone));
        }
      }
    } else if (stage == Stage::kCommitting) {
      // This run's: there was none before.
      AddProblem(problems, RemoveIfThere(files, target.path));
    }
    AddProblem(problems, RemoveIfThere(files, target.newPath));
  }
}

void RemoveBackups(FileSystem& files, const UserBase& base, std::vector<std::string>& problems) {
  for (const TargetFile& target : base.targets) {
    if (target.existed) AddProblem(problems, RemoveIfThere(files, target.oldPath));
  }
}

Status ForgetJournal(FileSystem& files, const UserBase& base) {
  return FirstFailure({
      [&] { return files.SyncDirectory(base.directory); },
      [&] { return RemoveIfThere(files, base.journalPath); },
      [&] { return files.SyncDirectory(base.directory); },
  });
}

bool RecoverUserBase(const Platform& platform, UserBase& base) {
  FileSystem& files = platform.files;
  Console& console = platform.console;
  const Result<std::optional<EntryFacts>> journalThere = LookFor(files, base.journalPath);
  if (!journalThere) {
    Alert(console, CouldNot(journalThere.failure()) + std::string(kUnchanged));
    return false;
  }
  if (*journalThere) {
    const Result<JournalReading> journal = ReadJournal(files, base.journalPath, base.namesTag);
    if (!journal) {
      Alert(console, CouldNot("read the journal " + Named(journal.failure().path),
                              journal.failure()) +
                         std::string(kUnchanged));
      return false;
    }
    if (journal->intact) {
      for (std::size_t i = 0; i < base.targets.size(); ++i) {
        base.targets[i].existed = (journal->existedTargets >> i & 1) != 0;
      }
      std::vector<std::string> problems;
      if (journal->stage == Stage::kDone) {
        RemoveBackups(files, base, problems);
      } else if (journal->stage) {
        RestoreOldFiles(files, base, *journal->stage, problems);
      }
      if (problems.empty()) AddProblem(problems, ForgetJournal(files, base));
      if (!problems.empty()) {
        for (const std::string& problem : problems) Alert(console, problem);
        Alert(console, "An interrupted run of klvuconv in " + BothForms(files, base.directory) +
                           " could not be finished. Run again once the cause is mended.");
        return false;
      }
      Alert(console,
            "Found an interrupted run of klvuconv in " + BothForms(files, base.directory) + ": " +
                (journal->stage ? OutcomeOf(*journal->stage) : "it had changed nothing") + ".");
      for (TargetFile& target : base.targets) target.existed = false;
    }
  }

  // Anything still there at the run's names was left by a run this journal
  // does not explain, and may be the only copy of an old user base.
  std::vector<std::string> names{base.journalPath};
  for (const TargetFile& target : base.targets) {
    names.push_back(target.newPath);
    names.push_back(target.oldPath);
  }
  names.insert(names.end(), base.olderRunNames.begin(), base.olderRunNames.end());
  bool left = false;
  for (const std::string& name : names) {
    const Result<std::optional<EntryFacts>> found = LookFor(files, name);
    if (!found) {
      Alert(console, CouldNot(found.failure()) + std::string(kUnchanged));
      return false;
    }
    if (*found) {
      Alert(console, Named((*found)->path) +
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
