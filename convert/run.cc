// The conversion run: banner, checks, the record loop and the replacement of
// the Kelvorn user base (user_base.h), which nothing can leave half done.
//
// A console line that cannot be written counts as a failure while the new
// user base is not yet in place; after that it only makes the exit status 1.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/user_base.h"

namespace klv {
namespace {

constexpr std::uint8_t kFilesOnly = 0x2F;  // every attribute but the directory bit
constexpr std::string_view kUnchanged = " The old user base is unchanged.";
constexpr int kFailureStatus = 1;

// What the record loop saw.
struct Tally {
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
  SourceUserRecord record;
  UserRecord user;
  UserExtRecord ext;
  std::string progress;  // reused, so that no record costs an allocation
  while (!source.AtEnd()) {
    const ReadResult read = source.Read(record.bytes);
    // Only a piece at the very end is an incomplete last record; a short
    // read inside the file is a failure, or the users behind it would be lost.
    if (read.code == kDosShortRead && read.bytes > 0 && source.AtEnd()) {
      tally.trailingBytes = read.bytes;
      break;
    }
    if (read.code != kDosOk) return CouldNot("read " + std::string(sourceName), read.code);
    if (record.SkipMark() != 0) continue;
    ++tally.converted;
    ConvertUser(platform.Now(), config, record, user, ext);
    progress.assign("Converting ").append(user.Name().view());
    if (const int code = Say(platform, progress)) {
      return CouldNot("write to the console", code);
    }
    if (const int code = users.Write(user.bytes)) {
      return CouldNot("write " + std::string(replacement.NewPath(kUsersFile)), code);
    }
    if (const int code = usersExt.Write(ext.bytes)) {
      return CouldNot("write " + std::string(replacement.NewPath(kUsersExtFile)), code);
    }
  }
  if (tally.trailingBytes != 0) {
    const std::string warning = "Warning: the last " + std::to_string(tally.trailingBytes) +
                                " bytes of USERS.DAT are no complete record and were not "
                                "converted";
    if (const int code = Say(platform, warning)) return CouldNot("write to the console", code);
  }
  if (const int code = source.Close()) return CouldNot("close " + std::string(sourceName), code);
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
    if (code != kDosOk) {
      refusal = CouldNot("look for " + target.path, code) + std::string(kUnchanged);
    } else if (facts.link) {
      refusal = target.path + " is a symbolic link and is not replaced. Put the file it names in "
                              "its place, or set the user base path to the directory it is in.";
    } else if (facts.kind != EntryKind::kRegularFile) {
      refusal = target.path + " is not a regular file and is not replaced.";
    } else if (facts.otherNames) {
      refusal = target.path + " has more than one name (a hard link) and is not replaced. Give "
                              "it a name of its own (copy it over itself), then run again.";
    } else if (facts.readOnly) {
      refusal = target.path + " is read-only and is not replaced. Make it writable, then run "
                              "again.";
    }
    if (!refusal.empty()) {
      Say(platform, refusal);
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
  if (Say(platform, banner.view()) != kDosOk) return kFailureStatus;

  if (platform.ArgumentCount() != 1) {
    Say(platform, "Invalid Command Line Format.");
    Say(platform, "Valid Format : KLVUCONV <Old UserBase Path>");
    Say(platform, "eg KLVUCONV C:\\BBS\\USERBASE\\");
    return kFailureStatus;
  }

  const CountedString sourceName = AddBackslash(CountedString(platform.Argument(1))) + "USERS.DAT";
  if (platform.DirectorySearch(sourceName.view(), kFilesOnly) != kDosOk) {
    Say(platform, "Could Not Find Old User Base");
    return kFailureStatus;
  }

  const CountedString userBasePath = config.UserBasePath();
  if (FileExists(platform, StripBackslash(userBasePath)) == kDosPathNotFound) {
    Say(platform, "UserBase Path for the Kelvorn UserBase Does Not Exist");
    return kFailureStatus;
  }

  UserBase base = DescribeUserBase(userBasePath);
  std::unique_ptr<DirectoryLock> lock;
  if (const int code = platform.LockDirectory(base.directory, lock)) {
    Say(platform, code == kDosLockViolation
                      ? "The user base in " + base.directory +
                            " is in use by another run of klvuconv. Nothing was changed."
                      : CouldNot("lock the user base directory " + base.directory, code) +
                            std::string(kUnchanged));
    return kFailureStatus;
  }
  if (!RecoverUserBase(platform, base) || !CheckTargets(platform, base)) return kFailureStatus;

  EntryFacts sourceFacts;
  if (const int code = platform.Examine(sourceName.view(), sourceFacts); code != kDosOk) {
    Say(platform, CouldNot("open " + sourceName.str(), code) + std::string(kUnchanged));
    return kFailureStatus;
  }
  if (sourceFacts.kind != EntryKind::kRegularFile) {
    Say(platform, sourceName.str() + " is not a regular file (it is a FIFO, a device or a "
                                     "directory) and cannot be converted." +
                      std::string(kUnchanged));
    return kFailureStatus;
  }
  std::unique_ptr<RecordFile> source;
  if (const int code = platform.OpenForReading(sourceName.view(), kOpenReadCompatibility, source)) {
    Say(platform, CouldNot("open " + sourceName.str(), code) + std::string(kUnchanged));
    return kFailureStatus;
  }

  Tally tally;
  Replacement replacement(platform, base);
  std::string failure = replacement.Begin();
  if (failure.empty()) {
    failure = ConvertRecords(platform, config, sourceName.view(), *source, replacement, tally);
  }
  if (failure.empty()) failure = replacement.Commit();
  if (!failure.empty()) {
    source.reset();
    replacement.RollBack(failure);
    return kFailureStatus;
  }

  // The new user base is in place; what follows cannot lose it.
  bool clean = replacement.Finish();
  clean = Say(platform, std::to_string(tally.converted) + " User(s) Converted.") == kDosOk && clean;
  clean = Say(platform, "Finished Conversion") == kDosOk && clean;
  return clean ? 0 : kFailureStatus;
}

}  // namespace klv
