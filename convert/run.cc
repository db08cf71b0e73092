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
#include <vector>

#include "convert/convert.h"
#include "convert/messages.h"
#include "convert/record_loop.h"
#include "convert/recovery.h"
#include "convert/replacement.h"
#include "convert/user_base.h"
#include "startup/diagnostics.h"

namespace klv {
namespace {

constexpr std::uint8_t kFilesOnly = 0x2F;  // every attribute but the directory bit
constexpr int kFailureStatus = 1;

// Why a target that exists may not be replaced, or "": the board could not
// use it after a replacement (a link, a second name) or the user meant it
// to stay (read-only).
std::string Refusal(const EntryFacts& facts, const UserBase& base) {
  const std::string named = Named(InBase(base, facts.path));
  if (facts.link) {
    return named +
           " is a symbolic link and is not replaced. Put the file it names in its place, or set "
           "the user base path to the directory it is in.";
  }
  if (facts.kind != EntryKind::kRegularFile) {
    return named + " is not a regular file and is not replaced.";
  }
  if (facts.otherNames) {
    return named +
           " has more than one name (a hard link) and is not replaced. Give it a name of its own "
           "(copy it over itself), then run again.";
  }
  if (facts.readOnly) {
    return named + " is read-only and is not replaced. Make it writable, then run again.";
  }
  return {};
}

// Why a kept backup may not be replaced, or "": only a regular file of its
// own is one.
std::string BackupRefusal(const EntryFacts& facts, const UserBase& base) {
  if (!facts.link && facts.kind == EntryKind::kRegularFile) return {};
  return Named(InBase(base, facts.path)) + " is " + WhatItIs(facts) +
         ", where klvuconv keeps the user base it replaces: move it away, then run again." +
         std::string(kUnchanged);
}

// Learns which targets and kept backups exist, and whether all may be
// replaced. True when they may; else the line is printed.
bool CheckTargets(const Platform& platform, Directory& directory, UserBase& base) {
  for (TargetFile& target : base.targets) {
    for (const bool backup : {false, true}) {
      const Result<EntryFacts> facts = directory.Examine(backup ? target.backupName : target.name);
      (backup ? target.backupExisted : target.existed) = facts.ok();
      if (!facts && facts.failure().dosCode == kDosFileNotFound) continue;
      std::string refusal;
      if (!facts) {
        refusal = CouldNot(InBase(base, facts.failure())) + std::string(kUnchanged);
      } else if (backup) {
        target.backupIdentity = facts->identity;
        target.backupSize = facts->size;
        refusal = BackupRefusal(*facts, base);
      } else {
        target.identity = facts->identity;
        target.size = facts->size;
        refusal = Refusal(*facts, base);
      }
      if (!refusal.empty()) {
        Alert(platform.console, refusal);
        return false;
      }
    }
  }
  return true;
}

// Refuses a base that another program, perhaps the running board, has
// open: it would go on with the old files. True when none is.
bool CheckNotInUse(const Platform& platform, Directory& directory, const UserBase& base) {
  for (const TargetFile& target : base.targets) {
    if (!target.existed) continue;
    const Result<bool> elsewhere = directory.OpenElsewhere(target.name);
    if (!elsewhere) {
      Alert(platform.console,
            CouldNot(InBase(base, elsewhere.failure())) + std::string(kUnchanged));
      return false;
    }
    if (*elsewhere) {
      Alert(platform.console,
            Named({target.path, platform.files.Locate(target.path).hostPath}) +
                " is open in another program, perhaps the board: close it and run again. "
                "Nothing was changed.");
      return false;
    }
  }
  return true;
}

// Opens the source, a regular file. Nothing, with the line printed, when it
// cannot be.
std::unique_ptr<RecordFile> OpenSource(const Platform& platform, std::string_view sourceName) {
  const Result<EntryFacts> facts = platform.files.Examine(sourceName);
  if (!facts) {
    Alert(platform.console, CouldNot("open " + Named(facts.failure().path), facts.failure()) +
                                std::string(kUnchanged));
    return nullptr;
  }
  if (facts->kind != EntryKind::kRegularFile) {
    Alert(platform.console, Named(facts->path) +
                                " is not a regular file (it is a FIFO, a device or a directory) "
                                "and cannot be converted." +
                                std::string(kUnchanged));
    return nullptr;
  }
  Result<std::unique_ptr<RecordFile>> source =
      platform.files.OpenForReading(sourceName, kOpenReadCompatibility);
  if (!source) {
    Alert(platform.console, CouldNot(source.failure()) + std::string(kUnchanged));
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
// locks it, finishes or undoes an interrupted run there, and checks its
// files. Nothing, with the lines printed, when the run may not go on.
std::optional<LockedUserBase> OpenUserBase(const Platform& platform, const ConfigRecord& config,
                                           RecoveryMode recovery) {
  FileSystem& files = platform.files;
  Console& console = platform.console;
  const CountedString userBasePath = config.UserBasePath();
  if (const Status missing = FileExists(files, StripBackslash(userBasePath));
      missing && missing->dosCode == kDosPathNotFound) {
    Alert(console, "UserBase Path for the Kelvorn UserBase Does Not Exist");
    NoteMissingUserBase(platform, userBasePath);
    return std::nullopt;
  }

  LockedUserBase locked{DescribeUserBase(userBasePath), nullptr, nullptr};
  UserBase& base = locked.base;
  WarnAboutUserBasePath(platform, userBasePath, TargetPaths(base));
  Result<std::unique_ptr<Directory>> opened = files.OpenDirectory(base.directory);
  if (!opened) {
    Alert(console, CouldNot("lock the user base directory " + Named(opened.failure().path),
                            opened.failure()) +
                       std::string(kUnchanged));
    return std::nullopt;
  }
  locked.directory = std::move(*opened);
  Directory& directory = *locked.directory;
  Result<std::unique_ptr<DirectoryLock>> lock = directory.Lock();
  if (!lock) {
    const Failure& failure = lock.failure();
    const std::string named = Named(failure.path);
    if (failure.dosCode == kDosLockViolation) {
      Alert(console, "The user base in " + named +
                         " is in use by another run of klvuconv. Nothing was changed.");
      return std::nullopt;
    }
    // Without the lock no journal is read: "unchanged" only when there is none.
    const Result<EntryFacts> journal = directory.Examine(base.journalName);
    const bool noJournal = !journal && journal.failure().dosCode == kDosFileNotFound;
    Alert(console, CouldNot("lock the user base directory " + named, failure) +
                       (noJournal ? std::string(kUnchanged) : ""));
    if (!noJournal) Alert(console, MayBeMixed(platform, base, Remedy::kNextRun));
    return std::nullopt;
  }
  locked.lock = std::move(*lock);
  if (!RecoverUserBase(platform, directory, base, recovery) ||
      !CheckTargets(platform, directory, base) || !CheckNotInUse(platform, directory, base)) {
    return std::nullopt;
  }
  return locked;
}

// Refuses, before anything is written, a run whose new files and journal
// (of `fileBytes` each) do not fit where they go: each takes its bytes
// rounded up to the file system's allocation unit. True when they do, or
// when the free space cannot be learnt (then the writing shows).
bool CheckRoom(const Platform& platform, Directory& directory,
               const std::vector<std::uint64_t>& fileBytes) {
  const Result<DiskRoom> room = directory.FreeSpace();
  if (!room) {
    Note(platform.console, CouldNot(room.failure()));
    return true;
  }
  std::uint64_t needed = 0;
  for (const std::uint64_t bytes : fileBytes) {
    needed += (bytes + room->unit - 1) / room->unit * room->unit;
  }
  const std::uint64_t free = room->freeBytes;
  if (free >= needed) return true;
  Alert(platform.console, "The file system of " + Named(directory.Path()) +
                              " has too little free space for the new user base: it needs " +
                              std::to_string(needed) + " bytes, and " + std::to_string(free) +
                              " are free." + std::string(kUnchanged));
  return false;
}

// What the journal of a replacement takes at most: its three stages.
constexpr std::uint64_t kJournalBytes = 3 * kJournalRecordSize;

// The users in a base whose USERS.BBS has `bytes`.
std::uint64_t UsersIn(std::uint64_t bytes) { return bytes / kUserRecordSize; }

// "USERS.KVB, USERSEXT.KVB and LASTCOMB.KVB in DIR": the kept backups, as
// they are after a run that found `kept`.
std::string KeptNames(const Platform& platform, const UserBase& base,
                      const TargetFlags& kept) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < base.targets.size(); ++i) {
    if (kept[i]) names.push_back(base.targets[i].backupName);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text + " in " + BothForms(platform.files, base.directory);
}

// The backups a replacement of `base` keeps: those of the targets it found.
TargetFlags Replaced(const UserBase& base) {
  return TargetsWith(base, &TargetFile::existed);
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
int AfterLateStop(const Platform& platform, const Completion& completion,
                  std::string_view stands) {
  if (!completion.lateStop) return completion.status;
  Note(platform.console, "stopped by " + completion.lateStop->name + " after " +
                             std::string(stands));
  return 128 + completion.lateStop->signal;
}

// The replacement's end, shared by a conversion and an undo: the syncs of
// the commit, then either the roll-back of what failed or was stopped, or
// the backups kept.
Completion Complete(const Platform& platform, Replacement& replacement, Status failure,
                    std::unique_ptr<RecordFile>& source) {
  // The syncs of the commit can take a while: the lines so far are out first.
  if (!failure && !replacement.Stopped()) static_cast<void>(platform.console.Finish());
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

int Convert(const Platform& platform, const SystemConfig& system, const std::string& argument,
            bool dryRun) {
  FileSystem& files = platform.files;
  Console& console = platform.console;
  const std::uint64_t started = platform.host.Milliseconds();
  const CountedString sourceName = AddBackslash(CountedString(argument)) + "USERS.DAT";
  if (files.Search(sourceName.view(), kFilesOnly)) {
    Alert(console, "Could Not Find Old User Base");
    NoteMissingSource(platform, argument, sourceName.view());
    NoteUnknownOptions(platform);
    return kFailureStatus;
  }
  std::optional<LockedUserBase> locked = OpenUserBase(
      platform, system.config, dryRun ? RecoveryMode::kReportOnly : RecoveryMode::kAct);
  if (!locked) return kFailureStatus;
  UserBase& base = locked->base;
  Directory& directory = *locked->directory;

  std::unique_ptr<RecordFile> source = OpenSource(platform, sourceName.view());
  if (source == nullptr) return kFailureStatus;
  // Every record is counted as converted: skipped ones are known only once read.
  const std::int64_t sourceBytes = files.FileSize(sourceName.view());
  const std::uint64_t records =
      sourceBytes > 0 ? static_cast<std::uint64_t>(sourceBytes) / kSourceUserRecordSize : 0;
  if (!CheckRoom(platform, directory,
                 {records * kUserRecordSize, records * kUserExtRecordSize, kJournalBytes})) {
    return kFailureStatus;
  }

  const TargetFile& users = base.targets[kUsersFile];
  const bool replacing = users.existed;
  const std::uint64_t replacedUsers = UsersIn(users.size);
  Tally tally;
  RunReport report{system.configurationFile, {}, &tally, {}, 0};
  int status = 0;
  Completion completion;
  if (dryRun) {
    DiscardingFile newUsers;
    DiscardingFile newUsersExt;
    const Status failure =
        ConvertRecords(platform, system.config, sourceName.view(), *source, newUsers,
                       newUsersExt, tally, [](const SecondsLeftFunction&) { return true; });
    if (failure) {
      Alert(console, CouldNot(*failure) + std::string(kUnchanged));
      return kFailureStatus;
    }
  } else {
    Replacement replacement(platform, directory, base);
    Status failure = replacement.Begin();
    if (!failure) {
      const auto goOn = [&](const SecondsLeftFunction& secondsLeft) {
        return !replacement.StopRequested(secondsLeft);
      };
      failure = ConvertRecords(platform, system.config, sourceName.view(), *source,
                               replacement.NewFile(kUsersFile),
                               replacement.NewFile(kUsersExtFile), tally, goOn);
    }
    completion = Complete(platform, replacement, failure, source);
    if (!completion.inPlace) return completion.status;
    status = completion.status;  // 1 when something of the run is left
    report.written = directory.Path();
    // Only once kept: until then the replaced base is the run's backup.
    if (replacing && status == 0) {
      report.backup = "the user base it replaced (" + std::to_string(replacedUsers) +
                      " users) is kept as " + KeptNames(platform, base, Replaced(base)) +
                      ": klvuconv --undo puts it back";
    }
  }
  Say(console, std::to_string(tally.converted) + " User(s) Converted.");
  Say(console, "Finished Conversion");
  report.elapsedMilliseconds = platform.host.Milliseconds() - started;
  NoteRunReport(platform, report);
  if (replacing && replacedUsers != 0 &&
      (tally.converted == 0 || 2 * tally.converted < replacedUsers)) {
    Note(console, std::string("warning: the new user base ") + (dryRun ? "would have " : "has ") +
                      std::to_string(tally.converted) + " users; the one it " +
                      (dryRun ? "would replace has " : "replaced had ") +
                      std::to_string(replacedUsers) +
                      (dryRun ? "" : ", kept as " + KeptNames(platform, base, Replaced(base))) +
                      ": klvuconv --undo puts it back" + (dryRun ? " after a run" : ""));
  }
  if (dryRun) {
    Note(console, "dry run: would write " + std::to_string(tally.converted) + " users to " +
                      Named(directory.Path()) +
                      (replacing ? ", replacing a base of " + std::to_string(replacedUsers) +
                                           " users"
                                     : ", where there is no user base yet") +
                      "; nothing was written");
  }
  completion.status = status;
  return AfterLateStop(platform, completion, "the new user base was put in place");
}

// Copies the kept backup `target` holds into `into`, the file that is to replace the target.
Status CopyKeptFile(Directory& directory, const TargetFile& target, RecordFile& into) {
  Result<std::unique_ptr<RecordFile>> opened = directory.OpenForReading(target.backupName);
  if (!opened) return opened.failure();
  RecordFile& kept = **opened;
  const Result<FileIdentity> identity = kept.Identity();
  if (!identity) return identity.failure();
  if (*identity != target.backupIdentity) {
    return Failure{FileAction::kOpen, {target.backupName, {}}, {}, kDosAccessDenied, 0};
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
  return ", converted " + DateTimeText(first.Stamp26());
}

int Undo(const Platform& platform, const SystemConfig& system) {
  Console& console = platform.console;
  std::optional<LockedUserBase> locked =
      OpenUserBase(platform, system.config, RecoveryMode::kAct);
  if (!locked) return kFailureStatus;
  UserBase& base = locked->base;
  Directory& directory = *locked->directory;
  const TargetFlags kept = TargetsWith(base, &TargetFile::backupExisted);
  if (std::none_of(kept.begin(), kept.end(), [](bool is) { return is; })) {
    Alert(console, "There is no kept user base in " + BothForms(platform.files, base.directory) +
                       " to put back: klvuconv keeps the one a run replaces as USERS.KVB, "
                       "USERSEXT.KVB and LASTCOMB.KVB. Nothing was changed.");
    return kFailureStatus;
  }
  std::vector<std::uint64_t> needed{kJournalBytes};
  for (TargetFile& target : base.targets) {
    // A file the kept generation lacks goes, so that it is put back exactly.
    target.removes = !target.backupExisted;
    needed.push_back(target.backupSize);
  }
  if (!CheckRoom(platform, directory, needed)) return kFailureStatus;

  const TargetFile& users = base.targets[kUsersFile];
  const std::string putBack =
      "put back the kept user base of " + std::to_string(UsersIn(users.backupSize)) + " users" +
      ConvertedWhen(directory, base.targets[kUsersExtFile]);
  const std::string replaced =
      users.existed ? "the one it replaced (" + std::to_string(UsersIn(users.size)) + " users)"
                    : std::string("the files it replaced");
  Replacement replacement(platform, directory, base);
  Status failure = replacement.Begin();
  for (std::size_t i = 0; !failure && i < base.targets.size(); ++i) {
    if (base.targets[i].removes) continue;
    failure = CopyKeptFile(directory, base.targets[i], replacement.NewFile(i));
  }
  std::unique_ptr<RecordFile> noSource;
  const Completion completion = Complete(platform, replacement, failure, noSource);
  if (!completion.inPlace) return completion.status;
  Note(console, putBack + "; " + replaced + " is kept as " +
                    KeptNames(platform, base, Replaced(base)) +
                    ": klvuconv --undo again brings it back");
  return AfterLateStop(platform, completion, "the kept user base was put back");
}

}  // namespace

int RunConversion(const Platform& platform, const SystemConfig& system) {
  Console& console = platform.console;
  const Invocation invocation = ReadInvocation(platform.host);
  const CountedString banner =
      CountedString("TriBBS USERS.DAT to Kelvorn USERS.BBS V") + system.config.Version().view();
  // Say cuts the whole line, prefix included, at 255 characters.
  Say(console, banner.view());

  if (invocation.mode == RunMode::kUndo) return Undo(platform, system);
  if (!invocation.directory) {
    Alert(console, "Invalid Command Line Format.");
    Alert(console, "Valid Format : KLVUCONV <Old UserBase Path>");
    Alert(console, "eg KLVUCONV C:\\BBS\\USERBASE\\");
    NoteArguments(platform);
    NoteUnknownOptions(platform);
    return kFailureStatus;
  }
  return Convert(platform, system, *invocation.directory, invocation.mode == RunMode::kDryRun);
}

}  // namespace klv
