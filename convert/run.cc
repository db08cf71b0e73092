// The conversion run: banner, checks, the record loop and the replacement of
// the Kelvorn user base (user_base.h), which nothing can leave half done.
//
// Whether console lines could be written has no effect on the user base: the
// run converts, replaces and reports as it would with a working console, and
// StatusAfterConsole (convert/command.h) turns a lost console into the exit
// status. Error and warning lines reach standard error as well; the host and
// DOS forms of a path come from BothForms.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/messages.h"
#include "convert/progress.h"
#include "convert/user_base.h"
#include "startup/diagnostics.h"

namespace klv {
namespace {

constexpr std::uint8_t kFilesOnly = 0x2F;  // every attribute but the directory bit
constexpr int kFailureStatus = 1;

// What the record loop saw.
struct Tally {
  std::uint64_t records = 0;  // complete source records read, skipped ones included
  std::uint64_t converted = 0;
  std::size_t trailingBytes = 0;  // of an incomplete last source record
};

// Reads the source into the new files. Returns the failure's sentence, or
// "" when all went well.
std::string ConvertRecords(Platform& platform, const ConfigRecord& config,
                           std::string_view sourceName, RecordFile& source,
                           Replacement& replacement, Tally& tally) {
  RecordFile& users = replacement.NewFile(kUsersFile);
  RecordFile& usersExt = replacement.NewFile(kUsersExtFile);
  ProgressLine progressLine(platform, platform.FileSize(sourceName));
  SourceUserRecord record;
  UserRecord user;
  UserExtRecord ext;
  // The line of every user, its fixed start written once; no record costs
  // an allocation.
  constexpr std::string_view kConverting = "Converting ";
  std::array<char, CountedString::kCapacity> progress{};
  std::copy(kMessagePrefix.begin(), kMessagePrefix.end(), progress.begin());
  std::copy(kConverting.begin(), kConverting.end(), progress.begin() + kMessagePrefix.size());
  const std::size_t nameAt = kMessagePrefix.size() + kConverting.size();
  // The fresh pair of the clock's current second, made anew when it changes.
  UserRecord freshUser;
  UserExtRecord freshExt;
  std::optional<DateTime> freshMoment;
  while (!source.AtEnd()) {
    const ReadResult read = source.Read(record.bytes);
    // Only a piece at the very end is an incomplete last record; a short
    // read inside the file is a failure, or the users behind it would be lost.
    if (read.code == kDosShortRead && read.bytes > 0 && source.AtEnd()) {
      tally.trailingBytes = read.bytes;
      break;
    }
    if (read.code != kDosOk) {
      return CouldNot("read " + BothForms(platform, sourceName), read.code);
    }
    progressLine.Advance(++tally.records);
    if (record.SkipMark() != 0) continue;
    ++tally.converted;
    if (const DateTime now = platform.Now(); now != freshMoment) {
      NewUserRecords(now, config, freshUser, freshExt);
      freshMoment = now;
    }
    ConvertUser(freshUser, freshExt, record, user, ext);
    // A name holds at most 35 bytes, so the line is never cut.
    const std::span<const std::uint8_t> name = user.NameBytes();
    std::copy(name.begin(), name.end(), progress.begin() + static_cast<std::ptrdiff_t>(nameAt));
    platform.WriteLine(std::string_view(progress.data(), nameAt + name.size()));
    if (const int code = users.Write(user.bytes)) {
      return CouldNot("write " + BothForms(platform, replacement.NewPath(kUsersFile)), code);
    }
    if (const int code = usersExt.Write(ext.bytes)) {
      return CouldNot("write " + BothForms(platform, replacement.NewPath(kUsersExtFile)), code);
    }
  }
  if (tally.trailingBytes != 0) {
    const std::string warning = "Warning: the last " + std::to_string(tally.trailingBytes) +
                                " bytes of USERS.DAT are no complete record and were not "
                                "converted";
    Alert(platform, warning);
  }
  if (const int code = source.Close()) {
    return CouldNot("close " + BothForms(platform, sourceName), code);
  }
  return {};
}

// A target that the board could not use after a replacement, or that the
// run must not replace: a link, a second name, read-only. Also learns which
// targets exist. True when all may be replaced; else the line is printed.
bool CheckTargets(Platform& platform, UserBase& base) {
  for (TargetFile& target : base.targets) {
    EntryFacts facts;
    const int code = platform.Examine(target.path, facts);
    target.existed = code == kDosOk;
    if (code == kDosFileNotFound) continue;
    std::string refusal;
    const std::string named = BothForms(platform, target.path);
    if (code != kDosOk) {
      refusal = CouldNot("look for " + named, code) + std::string(kUnchanged);
    } else if (facts.link) {
      refusal = named +
                " is a symbolic link and is not replaced. Put the file it names in "
                "its place, or set the user base path to the directory it is in.";
    } else if (facts.kind != EntryKind::kRegularFile) {
      refusal = named + " is not a regular file and is not replaced.";
    } else if (facts.otherNames) {
      refusal = named +
                " has more than one name (a hard link) and is not replaced. Give "
                "it a name of its own (copy it over itself), then run again.";
    } else if (facts.readOnly) {
      refusal = named +
                " is read-only and is not replaced. Make it writable, then run "
                "again.";
    }
    if (!refusal.empty()) {
      Alert(platform, refusal);
      return false;
    }
  }
  return true;
}

}  // namespace

int RunConversion(Platform& platform, const SystemConfig& system) {
  const ConfigRecord& config = system.config;
  const CountedString banner =
      CountedString("TriBBS USERS.DAT to Kelvorn USERS.BBS V") + config.Version().view();
  // Say cuts the whole line, prefix included, at 255 characters.
  Say(platform, banner.view());

  if (platform.ArgumentCount() != 1) {
    Alert(platform, "Invalid Command Line Format.");
    Alert(platform, "Valid Format : KLVUCONV <Old UserBase Path>");
    Alert(platform, "eg KLVUCONV C:\\BBS\\USERBASE\\");
    return kFailureStatus;
  }

  const CountedString sourceName = AddBackslash(CountedString(platform.Argument(1))) + "USERS.DAT";
  if (platform.DirectorySearch(sourceName.view(), kFilesOnly) != kDosOk) {
    Alert(platform, "Could Not Find Old User Base");
    NoteMissingSource(platform, platform.Argument(1), sourceName.view());
    return kFailureStatus;
  }

  const CountedString userBasePath = config.UserBasePath();
  if (FileExists(platform, StripBackslash(userBasePath)) == kDosPathNotFound) {
    Alert(platform, "UserBase Path for the Kelvorn UserBase Does Not Exist");
    NoteMissingUserBase(platform, userBasePath);
    return kFailureStatus;
  }

  UserBase base = DescribeUserBase(userBasePath);
  WarnAboutUserBasePath(
      platform, userBasePath,
      std::array{base.targets[0].path, base.targets[1].path, base.targets[2].path});
  std::unique_ptr<DirectoryLock> lock;
  if (const int code = platform.LockDirectory(base.directory, lock)) {
    const std::string directory = BothForms(platform, base.directory);
    Alert(platform, code == kDosLockViolation
                        ? "The user base in " + directory +
                              " is in use by another run of klvuconv. Nothing was changed."
                        : CouldNot("lock the user base directory " + directory, code) +
                              std::string(kUnchanged));
    return kFailureStatus;
  }
  if (!RecoverUserBase(platform, base) || !CheckTargets(platform, base)) return kFailureStatus;

  EntryFacts sourceFacts;
  if (const int code = platform.Examine(sourceName.view(), sourceFacts); code != kDosOk) {
    Alert(platform, CouldNot("open " + BothForms(platform, sourceName.view()), code) +
                        std::string(kUnchanged));
    return kFailureStatus;
  }
  if (sourceFacts.kind != EntryKind::kRegularFile) {
    Alert(platform, BothForms(platform, sourceName.view()) +
                        " is not a regular file (it is a FIFO, a device or a directory) and "
                        "cannot be converted." +
                        std::string(kUnchanged));
    return kFailureStatus;
  }
  std::unique_ptr<RecordFile> source;
  if (const int code = platform.OpenForReading(sourceName.view(), kOpenReadCompatibility, source)) {
    Alert(platform, CouldNot("open " + BothForms(platform, sourceName.view()), code) +
                        std::string(kUnchanged));
    return kFailureStatus;
  }

  Tally tally;
  Replacement replacement(platform, base);
  std::string failure = replacement.Begin();
  if (failure.empty()) {
    failure = ConvertRecords(platform, config, sourceName.view(), *source, replacement, tally);
  }
  // The syncs of the commit can take a while: the lines so far are out first.
  if (failure.empty()) platform.FinishConsole();
  if (failure.empty()) failure = replacement.Commit();
  if (!failure.empty()) {
    source.reset();
    replacement.RollBack(failure);
    return kFailureStatus;
  }

  // The new user base is in place; what follows cannot lose it.
  const bool clean = replacement.Finish();
  Say(platform, std::to_string(tally.converted) + " User(s) Converted.");
  Say(platform, "Finished Conversion");
  NoteSummary(platform, tally.converted, tally.records - tally.converted);
  return clean ? 0 : kFailureStatus;
}

}  // namespace klv
