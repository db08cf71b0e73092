// The run: banner, checks, the record loop (record_loop.h) and the
// replacement of the Kelvorn user base (replacement.h), which nothing can
// leave half done; a dry run of all but the writing; and the undo, which
// puts the kept user base back through the same replacement.
//
// Whether console lines could be written has no effect on the user base: the
// run converts, replaces and reports as it would with a working console, and
// StatusAfterConsole (convert/command.h) turns a lost console into the exit
// status. Error and warning lines reach standard error as well; a file is
// named as the operation on it resolved it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "convert/base_check.h"
#include "convert/convert.h"
#include "convert/generations.h"
#include "convert/outcome.h"
#include "convert/overlay_directory.h"
#include "convert/plausibility.h"
#include "convert/record_loop.h"
#include "convert/recovery.h"
#include "convert/replacement.h"
#include "convert/user_base.h"

namespace klv {
namespace {

constexpr std::uint8_t kFilesOnly = 0x2F;  // every attribute but the directory bit
constexpr int kFailureStatus = 1;

// Why a target that exists may not be replaced, if it may not: the board
// could not use it after a replacement (a link) or the user meant it to stay
// (read-only). A second name is refused apart (SecondNames).
std::optional<Refusal::Reason> TargetRefusal(const EntryFacts& facts) {
  if (facts.link) return Refusal::Reason::kLink;
  if (facts.kind != EntryKind::kRegularFile) return Refusal::Reason::kNotRegular;
  if (facts.readOnly) return Refusal::Reason::kReadOnly;
  return std::nullopt;
}

// Why a kept backup may not be replaced, if it may not: only a regular file
// of its own is one.
std::optional<Refusal::Reason> BackupRefusal(const EntryFacts& facts) {
  if (!facts.link && facts.kind == EntryKind::kRegularFile) return std::nullopt;
  return Refusal::Reason::kNoPlainBackup;
}

// Learns which targets and kept backups exist, and whether all may be
// replaced. True when they may; else the log says why. The targets with
// second names are refused together, so that one remedy gives them all names
// of their own.
bool CheckTargets(Directory& directory, UserBase& base, RunLog& log) {
  SecondNames linked;
  const auto refuseLinked = [&] {
    if (!linked.paths.empty()) log.Add(std::move(linked));
    return false;
  };
  for (TargetFile& target : base.targets) {
    for (const bool backup : {false, true}) {
      if (backup && target.backupName.empty()) continue;
      const Result<EntryFacts> facts = directory.Examine(backup ? target.backupName : target.name);
      (backup ? target.backupExisted : target.existed) = facts.ok();
      if (!facts && facts.failure().dosCode == kDosFileNotFound) continue;
      if (!facts) {
        refuseLinked();
        log.Add(FailureMet{InBase(base, facts.failure()), Attempt::kAsRecorded, Then::kUnchanged});
        return false;
      }
      std::optional<Refusal::Reason> refusal;
      if (backup) {
        target.backupIdentity = facts->identity;
        target.backupSize = facts->size;
        refusal = BackupRefusal(*facts);
      } else {
        target.identity = facts->identity;
        target.size = facts->size;
        refusal = TargetRefusal(*facts);
        if (!refusal && facts->otherNames) linked.paths.push_back(InBase(base, facts->path));
      }
      if (refusal) {
        refuseLinked();
        log.Add(Refusal{*refusal, InBase(base, facts->path), FoundIn(*facts)});
        return false;
      }
    }
  }
  if (!linked.paths.empty()) return refuseLinked();
  return true;
}

// Refuses a base that another program, perhaps the running board, has
// open: it would go on with the old files. True when none is.
bool CheckNotInUse(const Platform& platform, Directory& directory, const UserBase& base,
                   RunLog& log) {
  for (const TargetFile& target : base.targets) {
    if (!target.existed) continue;
    const Result<bool> elsewhere = directory.OpenElsewhere(target.name);
    if (!elsewhere) {
      log.Add(FailureMet{InBase(base, elsewhere.failure()), Attempt::kAsRecorded,
                         Then::kUnchanged});
      return false;
    }
    if (*elsewhere) {
      log.Add(InUse{{target.path, platform.files.Locate(target.path).hostPath}});
      return false;
    }
  }
  return true;
}

// Opens the source, a regular file. Nothing, with the log saying why, when
// it cannot be.
std::unique_ptr<RecordFile> OpenSource(const Platform& platform, std::string_view sourceName,
                                       RunLog& log) {
  const Result<EntryFacts> facts = platform.files.Examine(sourceName);
  if (!facts) {
    log.Add(FailureMet{facts.failure(), Attempt::kOpenSource, Then::kUnchanged});
    return nullptr;
  }
  if (facts->kind != EntryKind::kRegularFile) {
    log.Add(Refusal{Refusal::Reason::kSourceNotRegular, facts->path, FoundIn(*facts)});
    return nullptr;
  }
  Result<std::unique_ptr<RecordFile>> source =
      platform.files.OpenForReading(sourceName, kOpenReadCompatibility);
  if (!source) {
    log.Add(FailureMet{source.failure(), Attempt::kAsRecorded, Then::kUnchanged});
    return nullptr;
  }
  return std::move(*source);
}

// The user base directory, open and locked, with what a run found there.
struct LockedUserBase {
  UserBase base;
  std::unique_ptr<Directory> directory;
  std::unique_ptr<DirectoryLock> lock;
};

// Checks that the configuration's user base directory exists, opens and
// locks it, and finishes or undoes an interrupted run there. Nothing, with
// the log saying why, when the run may not go on.
std::optional<LockedUserBase> OpenUserBase(const Platform& platform, const ConfigRecord& config,
                                           RecoveryMode recovery, RunLog& log) {
  FileSystem& files = platform.files;
  const CountedString userBasePath = config.UserBasePath();
  if (const Status missing = FileExists(files, StripBackslash(userBasePath));
      missing && missing->dosCode == kDosPathNotFound) {
    log.Add(UserBaseDirectoryMissing{userBasePath});
    return std::nullopt;
  }

  LockedUserBase locked{DescribeUserBase(userBasePath), nullptr, nullptr};
  UserBase& base = locked.base;
  if (userBasePath.empty() || (userBasePath.back() != '\\' && userBasePath.back() != '/')) {
    const auto paths = TargetPaths(base);
    log.Add(OddUserBasePath{userBasePath, {paths.begin(), paths.end()}});
  }
  Result<std::unique_ptr<Directory>> opened = files.OpenDirectory(base.directory);
  if (!opened) {
    log.Add(FailureMet{opened.failure(), Attempt::kLockDirectory, Then::kUnchanged});
    return std::nullopt;
  }
  locked.directory = std::move(*opened);
  Directory& directory = *locked.directory;
  Result<std::unique_ptr<DirectoryLock>> lock = directory.Lock();
  if (!lock) {
    const Failure& failure = lock.failure();
    if (failure.dosCode == kDosLockViolation) {
      log.Add(InUseByAnotherRun{failure.path});
      return std::nullopt;
    }
    // Without the lock no journal is read: "unchanged" only when there is none.
    const Result<EntryFacts> journal = directory.Examine(base.journalName);
    const bool noJournal = !journal && journal.failure().dosCode == kDosFileNotFound;
    log.Add(FailureMet{failure, Attempt::kLockDirectory,
                       noJournal ? Then::kUnchanged : Then::kNothing});
    if (!noJournal) log.Add(Mixed(base, Remedy::kNextRun));
    return std::nullopt;
  }
  locked.lock = std::move(*lock);
  // A dry run changes nothing: it sees the directory as the run's recovery leaves it.
  if (recovery == RecoveryMode::kForesee) {
    locked.directory = std::make_unique<OverlayDirectory>(std::move(locked.directory));
  }
  if (!RecoverUserBase(*locked.directory, base, log, recovery)) return std::nullopt;
  return locked;
}

// The generation in `slot`: its files, in the directory of `base`.
KeptGeneration InSlot(const UserBase& base, const Generation& generation, std::size_t slot) {
  KeptGeneration kept{
      {}, base.directory, generation.files[kUsersFile].contents.size / kUserRecordSize};
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    if (generation.files[i].existed) kept.names.push_back(SlotPath(base.targets[i].name, slot));
  }
  return kept;
}

// Whether the generation in `slot` still holds the bytes it was kept with.
Result<bool> KeptAsRecorded(Directory& directory, const UserBase& base,
                            const Generation& generation, std::size_t slot) {
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    const BaseFile& file = generation.files[i];
    if (!file.existed) continue;
    if (!HasChecksum(file.contents)) return false;
    Result<std::unique_ptr<PendingFingerprint>> reading =
        directory.StartFingerprint(SlotPath(base.targets[i].name, slot), kWholeFile);
    if (!reading) return InBase(base, reading.failure());
    const Result<Fingerprint> found = (*reading)->Wait();
    if (!found) return InBase(base, found.failure());
    if (*found != file.contents) return false;
  }
  return true;
}

// Whether any target is there (or cannot be looked at: the checks say why).
bool AnyTargetThere(Directory& directory, const UserBase& base) {
  return std::any_of(base.targets.begin(), base.targets.end(), [&](const TargetFile& target) {
    const Result<EntryFacts> facts = directory.Examine(target.name);
    return facts || facts.failure().dosCode != kDosFileNotFound;
  });
}

// The kept generations as they stand, or nothing, with the log saying why.
std::optional<Generations> GenerationsOf(Directory& directory, const UserBase& base, RunLog& log) {
  Result<Generations> generations = ReadGenerations(directory, base);
  if (generations) return std::move(*generations);
  log.Add(FailureMet{InBase(base, generations.failure()), Attempt::kAsRecorded, Then::kUnchanged});
  return std::nullopt;
}

// The checks of the files a run replaces and of the generation it takes
// away, once its step is known. False, with the log saying why, when the
// run may not go on.
bool CheckUserBase(const Platform& platform, Directory& directory, UserBase& base, RunLog& log) {
  return CheckTargets(directory, base, log) && CheckNotInUse(platform, directory, base, log);
}

// Refuses, before anything is written, a run whose new files and journal
// (of `fileBytes` each), with the record of the generations it writes last,
// do not fit where they go: each takes its bytes rounded up to the file
// system's allocation unit. True when they do, or when the free space
// cannot be learnt (then the writing shows).
bool CheckRoom(Directory& directory, const UserBase& base, std::vector<std::uint64_t> fileBytes,
               RunLog& log) {
  const std::vector<std::uint64_t> record = RecordRoom(directory, base);
  fileBytes.insert(fileBytes.end(), record.begin(), record.end());
  const Result<DiskRoom> room = directory.FreeSpace();
  if (!room) {
    log.Add(FreeSpaceUnknown{room.failure()});
    return true;
  }
  std::uint64_t needed = 0;
  for (const std::uint64_t bytes : fileBytes) {
    needed += (bytes + room->unit - 1) / room->unit * room->unit;
  }
  const std::uint64_t free = room->freeBytes;
  if (free >= needed) return true;
  log.Add(TooLittleRoom{directory.Path(), needed, free});
  return false;
}

// What the journal of a replacement takes at most: its three stages.
constexpr std::uint64_t kJournalBytes = 3 * kJournalRecordSize;

// The users in a base whose USERS.BBS has `bytes`.
std::uint64_t UsersIn(std::uint64_t bytes) { return bytes / kUserRecordSize; }

// The generation a replacement of `base` keeps: the targets it found, of `users`.
KeptGeneration Replaced(const UserBase& base, std::uint64_t users) {
  KeptGeneration kept{{}, base.directory, users};
  for (const TargetFile& target : base.targets) {
    if (target.existed) kept.names.push_back(target.keepName);
  }
  return kept;
}

// A file the run writes that goes nowhere: a dry run converts into it.
class DiscardingFile final : public RecordFile {
 public:
  ReadResult Read(std::span<std::uint8_t>) override {
    return {0, Failure{FileAction::kRead, {}, {}, kDosAccessDenied, 0}};
  }
  Status Write(std::span<const std::uint8_t>) override { return {}; }
  bool AtEnd() override { return true; }
  Status Flush() override { return {}; }
  Status Close() override { return {}; }
  Result<FileIdentity> Identity() override { return FileIdentity{}; }
  Fingerprint Written() override { return {}; }
};

// How a replacement ended.
struct Completion {
  bool inPlace = false;  // the new user base is in place
  int status = 0;        // the exit status so far
  // A request to end the process that came once the commit had begun: it
  // waited until all was done.
  std::optional<TerminationRequest> lateStop;
};

// The status of a run that a request to end it waited for: it says what stands.
int AfterLateStop(const Completion& completion, bool undo, RunLog& log) {
  if (!completion.lateStop) return completion.status;
  log.Add(StoppedAfter{completion.lateStop->name, undo});
  return 128 + completion.lateStop->signal;
}

// The replacement's end, shared by a conversion and an undo: the syncs of
// the commit, then either the roll-back of what failed or was stopped, or
// the backups kept.
Completion Complete(Replacement& replacement, Checked failure,
                    std::unique_ptr<RecordFile>& source, RunLog& log) {
  // The syncs of the commit can take a while: the lines so far are out first.
  if (!failure && !replacement.Stopped()) log.listener().BeforeLongWait();
  if (!failure && !replacement.Stopped()) failure = replacement.Commit();
  if (failure) {
    source.reset();
    replacement.RollBack(*failure);
    return {false, kFailureStatus, {}};
  }
  if (replacement.Stopped()) {
    source.reset();
    return {false, replacement.Stop(), {}};
  }
  // The new user base is in place; what follows cannot lose it.
  const int status = replacement.Finish() ? 0 : kFailureStatus;
  return {true, status, replacement.LateStop()};
}

// "2026-12-14 10:02" of a DOS packed date and time (the date in the high word).
std::string DateTimeText(std::uint32_t packed) {
  const auto field = [packed](int shift, std::uint32_t mask) {
    return static_cast<int>((packed >> shift) & mask);
  };
  std::array<char, 20> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d", 1980 + field(25, 0x7F),
                field(21, 0x0F), field(16, 0x1F), field(11, 0x1F), field(5, 0x3F));
  return text.data();
}

// AddBackslash(argument) + "USERS.DAT", whole: where that passes the 255
// characters of the DOS view's texts, the path is taken as the host takes
// it rather than cut.
std::string SourcePath(std::string_view argument) {
  while (!argument.empty() && argument.back() == ' ') argument.remove_suffix(1);
  std::string path(argument);
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path + "USERS.DAT";
}

int Convert(const Platform& platform, const SystemConfig& system, const Invocation& invocation,
            RunLog& log) {
  const std::string& argument = *invocation.directory;
  const bool dryRun = invocation.mode == RunMode::kDryRun;
  FileSystem& files = platform.files;
  const std::uint64_t started = platform.host.Milliseconds();
  if (argument.empty()) log.Add(EmptyDirectoryArgument{files.CurrentDirectory()});
  const std::string sourceName = SourcePath(argument);
  if (files.Search(sourceName, kFilesOnly)) {
    log.Add(SourceNotFound{argument, sourceName});
    return kFailureStatus;
  }
  std::optional<LockedUserBase> locked = OpenUserBase(
      platform, system.config, dryRun ? RecoveryMode::kForesee : RecoveryMode::kAct, log);
  if (!locked) return kFailureStatus;
  UserBase& base = locked->base;
  Directory& directory = *locked->directory;
  const std::optional<Generations> generations = GenerationsOf(directory, base, log);
  if (!generations) return kFailureStatus;
  const Result<std::optional<ConversionPlan>> plan = PlanConversion(
      *generations, AnyTargetThere(directory, base), PackDosDateTime(platform.host.Now()),
      [&](std::size_t slot) {
        return KeptAsRecorded(directory, base, *generations->slots[slot], slot);
      });
  if (!plan) {
    log.Add(FailureMet{plan.failure(), Attempt::kAsRecorded, Then::kUnchanged});
    return kFailureStatus;
  }
  if (!*plan) {
    log.Add(NoGenerationSlot{base.directory});
    return kFailureStatus;
  }
  TakeStep(base, (*plan)->step);
  base.convertedFrom = sourceName;
  if (!CheckUserBase(platform, directory, base, log)) return kFailureStatus;
  std::optional<GenerationDropped> dropped;
  if (const std::optional<std::size_t> slot = (*plan)->dropped) {
    const Generation& generation = *generations->slots[*slot];
    for (std::size_t i = 0; i < kTargetCount; ++i) {
      base.targets[i].backupContents = generation.files[i].contents;
    }
    dropped = GenerationDropped{dryRun, InSlot(base, generation, *slot),
                                generation.replacedAt ? DateTimeText(generation.replacedAt) : ""};
  }

  std::unique_ptr<RecordFile> source = OpenSource(platform, sourceName, log);
  if (source == nullptr) return kFailureStatus;
  // Every record is counted as converted: skipped ones are known only once read.
  const std::int64_t sourceBytes = files.FileSize(sourceName);
  const std::uint64_t records =
      sourceBytes > 0 ? static_cast<std::uint64_t>(sourceBytes) / kSourceUserRecordSize : 0;
  if (!CheckRoom(directory, base,
                 {records * kUserRecordSize, records * kUserExtRecordSize, kJournalBytes}, log)) {
    return kFailureStatus;
  }

  const TargetFile& users = base.targets[kUsersFile];
  const bool replacing = users.existed;
  const std::uint64_t replacedUsers = UsersIn(users.size);
  const FilePath sourcePath{sourceName, files.Locate(sourceName).hostPath};
  Converted converted{{}, system.configurationFile, {}, {}, 0, sourcePath};
  Tally& tally = converted.tally;
  tally.namesAll = invocation.report.has_value();  // the report names every one
  // Said once the records are read and before anything is replaced.
  const auto warnIfImplausible = [&] {
    std::optional<Implausible> implausible = Implausibility(
        tally, sourcePath,
        replacing ? std::optional<std::uint64_t>(replacedUsers) : std::nullopt, dryRun);
    if (implausible) log.Add(std::move(*implausible));
  };
  int status = 0;
  Completion completion;
  if (dryRun) {
    DiscardingFile newUsers;
    DiscardingFile newUsersExt;
    const Status failure =
        ConvertRecords(platform, system.config, sourceName, *source, newUsers,
                       newUsersExt, tally, log, [](const SecondsLeftFunction&) { return true; });
    if (failure) {
      log.Add(FailureMet{*failure, Attempt::kAsRecorded, Then::kUnchanged});
      return kFailureStatus;
    }
    warnIfImplausible();
  } else {
    Replacement replacement(platform, directory, base, log, false);
    Checked failure = replacement.Begin();
    if (!failure) {
      const auto goOn = [&](const SecondsLeftFunction& secondsLeft) {
        return !replacement.StopRequested(secondsLeft);
      };
      failure = ConvertRecords(platform, system.config, sourceName, *source,
                               replacement.NewFile(kUsersFile),
                               replacement.NewFile(kUsersExtFile), tally, log, goOn);
    }
    if (!failure && !replacement.Stopped()) warnIfImplausible();
    completion = Complete(replacement, failure, source, log);
    if (!completion.inPlace) return completion.status;
    status = completion.status;  // 1 when something of the run is left
    converted.written = directory.Path();
    // Only once kept: until then the replaced base is the run's backup.
    if (replacing && status == 0) converted.kept = Replaced(base, replacedUsers);
  }
  const std::uint64_t convertedUsers = tally.converted;
  converted.elapsedMilliseconds = platform.host.Milliseconds() - started;
  log.Add(std::move(converted));
  if (replacing && FarFewerUsers(convertedUsers, replacedUsers)) {
    log.Add(Shrinking{dryRun, convertedUsers, replacedUsers,
                      dryRun ? std::nullopt
                             : std::optional<KeptGeneration>(Replaced(base, replacedUsers))});
  }
  if (dropped && (dryRun || status == 0)) log.Add(std::move(*dropped));
  if (dryRun) {
    log.Add(DryRunForeseen{convertedUsers, directory.Path(),
                           replacing ? std::optional<std::uint64_t>(replacedUsers)
                                     : std::nullopt});
  }
  completion.status = status;
  return AfterLateStop(completion, false, log);
}

// Copies the kept backup `target` holds into `into`, the file that is to replace the target.
Checked CopyKeptFile(Directory& directory, const TargetFile& target, RecordFile& into,
                     const FilePath& keptPath) {
  Result<std::unique_ptr<RecordFile>> opened = directory.OpenForReading(target.backupName);
  if (!opened) return opened.failure();
  RecordFile& kept = **opened;
  const Result<FileIdentity> identity = kept.Identity();
  if (!identity) return identity.failure();
  if (*identity != target.backupIdentity) {
    // Another file was put at the kept one's name since the run looked.
    return FileMismatch{FileMismatch::Kind::kNoLongerFound, keptPath, Found::kAnotherFile};
  }
  std::vector<std::uint8_t> chunk(64 * 1024);
  while (!kept.AtEnd()) {
    const ReadResult read = kept.Read(chunk);
    if (read.failure && !(read.failure->dosCode == kDosShortRead && kept.AtEnd())) {
      return read.failure;
    }
    if (Status failure = into.Write(std::span(chunk).first(read.bytes))) return failure;
  }
  return kept.Close();
}

// The moment the kept user base was converted, as its first user records it.
std::string ConvertedWhen(Directory& directory, const TargetFile& usersExt) {
  if (!usersExt.backupExisted || usersExt.backupSize < kUserExtRecordSize) return {};
  Result<std::unique_ptr<RecordFile>> opened = directory.OpenForReading(usersExt.backupName);
  if (!opened) return {};
  UserExtRecord first;
  if ((*opened)->Read(first.bytes).failure) return {};
  // A conversion stamps both with its day; a base of the board's own making need not.
  const std::uint32_t stamp = first.Stamp26();
  const std::int16_t day = PackDate(static_cast<std::uint16_t>(1980 + (stamp >> 25)),
                                    static_cast<std::uint16_t>((stamp >> 21) & 0x0F),
                                    static_cast<std::uint16_t>((stamp >> 16) & 0x1F));
  if (day < 0 || static_cast<std::uint16_t>(day) != first.Date130()) return {};
  return DateTimeText(first.Stamp26());
}

// The kept generation as the board would read it once put back. True when
// it may be put back; else the log names every flaw, then the refusal.
bool CheckKeptGeneration(const Platform& platform, const UserBase& base, RunLog& log) {
  FoundFiles found;
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    const TargetFile& target = base.targets[i];
    // The checks of the targets refused anything at a kept name but a plain file.
    if (target.backupExisted) found[i] = {FoundFile::State::kSized, target.backupSize};
  }
  const std::vector<BaseProblem> problems = CheckFiles(found, Required::kUserFiles);
  if (problems.empty()) return true;
  const auto kept = [&](std::size_t target) {
    const std::string& path = base.targets[target].backupPath;
    return FilePath{path, platform.files.Locate(path).hostPath};
  };
  for (const BaseProblem& problem : problems) {
    log.Add(KeptBaseFlawed{problem, kept(TargetOf(problem)),
                           std::holds_alternative<UserCountsDiffer>(problem) ? kept(kUsersExtFile)
                                                                             : FilePath{}});
  }
  log.Add(KeptBaseRefused{base.directory});
  return false;
}

// Puts the newest generation behind the base in place back (an undo), or
// the newest ahead of it (a redo), the base in place kept on the other
// side, after checking that the board can use it; a dry run (`rehearse`)
// checks all and says what it would do, and writes nothing.
int Undo(const Platform& platform, const SystemConfig& system, RunKind kind, bool rehearse,
         RunLog& log) {
  std::optional<LockedUserBase> locked = OpenUserBase(
      platform, system.config, rehearse ? RecoveryMode::kForesee : RecoveryMode::kAct, log);
  if (!locked) return kFailureStatus;
  UserBase& base = locked->base;
  Directory& directory = *locked->directory;
  const std::optional<Generations> generations = GenerationsOf(directory, base, log);
  if (!generations) return kFailureStatus;
  const std::optional<GenerationStep> step = PlanStepThrough(
      *generations, kind, AnyTargetThere(directory, base), PackDosDateTime(platform.host.Now()));
  if (!step) {
    log.Add(NoKeptBase{base.directory, kind == RunKind::kRedo});
    return kFailureStatus;
  }
  TakeStep(base, *step);
  if (!CheckUserBase(platform, directory, base, log)) return kFailureStatus;
  if (!CheckKeptGeneration(platform, base, log)) return kFailureStatus;
  std::vector<std::uint64_t> needed{kJournalBytes};
  KeptGeneration putBackFrom{{}, base.directory, UsersIn(base.targets[kUsersFile].backupSize)};
  for (TargetFile& target : base.targets) {
    // A file the kept generation lacks goes, so that it is put back exactly.
    target.removes = !target.backupExisted;
    needed.push_back(target.backupSize);
    if (target.backupExisted) putBackFrom.names.push_back(target.backupName);
  }
  if (!CheckRoom(directory, base, std::move(needed), log)) return kFailureStatus;

  const TargetFile& users = base.targets[kUsersFile];
  const std::uint64_t replacedUsers = UsersIn(users.size);
  PutBack putBack{putBackFrom.users, ConvertedWhen(directory, base.targets[kUsersExtFile]),
                  users.existed ? std::optional<std::uint64_t>(replacedUsers) : std::nullopt,
                  Replaced(base, replacedUsers), kind == RunKind::kRedo};
  const bool shrinking = users.existed && FarFewerUsers(putBack.users, replacedUsers);
  if (rehearse) {
    if (shrinking) log.Add(PutBackShrinking{{true, putBack.users, replacedUsers, std::nullopt}});
    log.Add(UndoForeseen{std::move(putBack), std::move(putBackFrom)});
    return 0;
  }
  Replacement replacement(platform, directory, base, log, true);
  Checked failure = replacement.Begin();
  for (std::size_t i = 0; !failure && i < base.targets.size(); ++i) {
    const TargetFile& target = base.targets[i];
    if (target.removes) continue;
    failure = CopyKeptFile(directory, target, replacement.NewFile(i),
                           replacement.EntryPath(target.backupName));
  }
  std::unique_ptr<RecordFile> noSource;
  const Completion completion = Complete(replacement, failure, noSource, log);
  if (!completion.inPlace) return completion.status;
  std::optional<KeptGeneration> replaced = putBack.kept;
  log.Add(std::move(putBack));
  if (shrinking) {
    log.Add(PutBackShrinking{{false, putBackFrom.users, replacedUsers, std::move(replaced)}});
  }
  return AfterLateStop(completion, true, log);
}

// Lists the kept generations, changing nothing.
int ListGenerations(const Platform& platform, const SystemConfig& system, RunLog& log) {
  std::optional<LockedUserBase> locked =
      OpenUserBase(platform, system.config, RecoveryMode::kForesee, log);
  if (!locked) return kFailureStatus;
  const UserBase& base = locked->base;
  const std::optional<Generations> generations = GenerationsOf(*locked->directory, base, log);
  if (!generations) return kFailureStatus;
  GenerationsListed listed{base.directory, {}};
  const std::vector<std::size_t> order = SlotsInLineOrder(*generations);
  const std::size_t ahead = static_cast<std::size_t>(
      std::count_if(order.begin(), order.end(), [&](std::size_t slot) {
        return generations->slots[slot]->side == GenerationSide::kAhead;
      }));
  for (std::size_t n = 0; n < order.size(); ++n) {
    const Generation& generation = *generations->slots[order[n]];
    listed.generations.push_back(
        {InSlot(base, generation, order[n]), generation, n < ahead ? ahead - n : n - ahead + 1,
         generation.replacedAt ? DateTimeText(generation.replacedAt) : ""});
  }
  log.Add(std::move(listed));
  return 0;
}

}  // namespace

int RunConversion(const Platform& platform, const SystemConfig& system,
                  const Invocation& invocation, RunLog& log) {
  log.Add(Banner{system.config.Version()});
  switch (invocation.mode) {
    case RunMode::kUndo:
    case RunMode::kUndoDryRun:
      return Undo(platform, system, RunKind::kUndo, invocation.mode == RunMode::kUndoDryRun, log);
    case RunMode::kRedo:
    case RunMode::kRedoDryRun:
      return Undo(platform, system, RunKind::kRedo, invocation.mode == RunMode::kRedoDryRun, log);
    case RunMode::kGenerations:
      return ListGenerations(platform, system, log);
    default:
      break;
  }
  if (!invocation.directory) {
    log.Add(InvalidCommandLine{invocation.arguments});
    return kFailureStatus;
  }
  return Convert(platform, system, invocation, log);
}

}  // namespace klv
