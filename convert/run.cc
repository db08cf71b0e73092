// The conversion run: banner, checks, the record loop (record_loop.h) and
// the replacement of the Kelvorn user base (replacement.h), which nothing
// can leave half done.
//
// Whether console lines could be written has no effect on the user base: the
// run converts, replaces and reports as it would with a working console, and
// StatusAfterConsole (convert/command.h) turns a lost console into the exit
// status. Error and warning lines reach standard error as well; a file is
// named as the operation on it resolved it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// Learns which targets exist, and whether all may be replaced. True when
// they may; else the line is printed.
bool CheckTargets(const Platform& platform, Directory& directory, UserBase& base) {
  for (TargetFile& target : base.targets) {
    const Result<EntryFacts> facts = directory.Examine(target.name);
    target.existed = facts.ok();
    if (!facts && facts.failure().dosCode == kDosFileNotFound) continue;
    std::string refusal;
    if (facts) {
      target.identity = facts->identity;
      target.size = facts->size;
      refusal = Refusal(*facts, base);
    } else {
      refusal = CouldNot(InBase(base, facts.failure())) + std::string(kUnchanged);
    }
    if (!refusal.empty()) {
      Alert(platform.console, refusal);
      return false;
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

}  // namespace

int RunConversion(const Platform& platform, const SystemConfig& system) {
  FileSystem& files = platform.files;
  Console& console = platform.console;
  Host& host = platform.host;
  const ConfigRecord& config = system.config;
  const CountedString banner =
      CountedString("TriBBS USERS.DAT to Kelvorn USERS.BBS V") + config.Version().view();
  // Say cuts the whole line, prefix included, at 255 characters.
  Say(console, banner.view());

  if (host.ArgumentCount() != 1) {
    Alert(console, "Invalid Command Line Format.");
    Alert(console, "Valid Format : KLVUCONV <Old UserBase Path>");
    Alert(console, "eg KLVUCONV C:\\BBS\\USERBASE\\");
    NoteArguments(platform);
    return kFailureStatus;
  }

  const CountedString sourceName = AddBackslash(CountedString(host.Argument(1))) + "USERS.DAT";
  if (files.Search(sourceName.view(), kFilesOnly)) {
    Alert(console, "Could Not Find Old User Base");
    NoteMissingSource(platform, host.Argument(1), sourceName.view());
    return kFailureStatus;
  }

  const CountedString userBasePath = config.UserBasePath();
  if (const Status missing = FileExists(files, StripBackslash(userBasePath));
      missing && missing->dosCode == kDosPathNotFound) {
    Alert(console, "UserBase Path for the Kelvorn UserBase Does Not Exist");
    NoteMissingUserBase(platform, userBasePath);
    return kFailureStatus;
  }

  UserBase base = DescribeUserBase(userBasePath);
  WarnAboutUserBasePath(
      platform, userBasePath,
      std::array{base.targets[0].path, base.targets[1].path, base.targets[2].path});
  const Result<std::unique_ptr<Directory>> opened = files.OpenDirectory(base.directory);
  if (!opened) {
    Alert(console, CouldNot("lock the user base directory " + Named(opened.failure().path),
                            opened.failure()) +
                       std::string(kUnchanged));
    return kFailureStatus;
  }
  Directory& directory = **opened;
  const Result<std::unique_ptr<DirectoryLock>> lock = directory.Lock();
  if (!lock) {
    const Failure& failure = lock.failure();
    const std::string named = Named(failure.path);
    if (failure.dosCode == kDosLockViolation) {
      Alert(console, "The user base in " + named +
                         " is in use by another run of klvuconv. Nothing was changed.");
      return kFailureStatus;
    }
    // Without the lock no journal is read: "unchanged" only when there is none.
    const Result<EntryFacts> journal = directory.Examine(base.journalName);
    const bool noJournal = !journal && journal.failure().dosCode == kDosFileNotFound;
    Alert(console, CouldNot("lock the user base directory " + named, failure) +
                       (noJournal ? std::string(kUnchanged) : ""));
    if (!noJournal) Alert(console, MayBeMixed(platform, base));
    return kFailureStatus;
  }
  if (!RecoverUserBase(platform, directory, base) || !CheckTargets(platform, directory, base) ||
      !CheckNotInUse(platform, directory, base)) {
    return kFailureStatus;
  }

  std::unique_ptr<RecordFile> source = OpenSource(platform, sourceName.view());
  if (source == nullptr) return kFailureStatus;

  Tally tally;
  Replacement replacement(platform, directory, base);
  Status failure = replacement.Begin();
  if (!failure) {
    const auto goOn = [&](const SecondsLeftFunction& secondsLeft) {
      return !replacement.StopRequested(secondsLeft);
    };
    failure = ConvertRecords(platform, config, sourceName.view(), *source,
                             replacement.NewFile(kUsersFile), replacement.NewFile(kUsersExtFile),
                             tally, goOn);
  }
  // The syncs of the commit can take a while: the lines so far are out first.
  if (!failure && !replacement.Stopped()) static_cast<void>(console.Finish());
  if (!failure && !replacement.Stopped()) failure = replacement.Commit();
  if (failure) {
    source.reset();
    replacement.RollBack(*failure);
    return kFailureStatus;
  }
  if (replacement.Stopped()) {
    source.reset();
    return replacement.Stop();
  }

  // The new user base is in place; what follows cannot lose it.
  const bool clean = replacement.Finish();
  Say(console, std::to_string(tally.converted) + " User(s) Converted.");
  Say(console, "Finished Conversion");
  NoteSummary(console, tally.converted, tally.records - tally.converted);
  return clean ? 0 : kFailureStatus;
}

}  // namespace klv
