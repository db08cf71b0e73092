// The conversion run: banner, checks, the record loop and the replacement of
// the Kelvorn user base.
//
// Nothing of the old user base is lost. The three targets are first written
// under temporary names (target + ".KLVNEW") and flushed to disk. Only then
// are they put in place: each existing target is kept as target + ".KLVOLD",
// each temporary file is renamed over its target, and the backups are
// removed. A failure before the last step puts every target back as it was
// and removes the run's own files.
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
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/messages.h"
#include "convert/progress.h"
#include "startup/diagnostics.h"

namespace klv {
namespace {

constexpr std::uint8_t kFilesOnly = 0x2F;  // every attribute but the directory bit
constexpr std::string_view kNewSuffix = ".KLVNEW";
constexpr std::string_view kOldSuffix = ".KLVOLD";
constexpr std::string_view kUnchanged = " The old user base is unchanged.";
constexpr int kFailureStatus = 1;

// Writes one message line: the prefix, then `text`, the whole line cut at
// 255 characters like any CountedString.
void Say(Platform& platform, std::string_view text) {
  std::array<char, CountedString::kCapacity> line;  // filled up to `length` only
  const std::size_t length = std::min(kMessagePrefix.size() + text.size(), line.size());
  std::copy(kMessagePrefix.begin(), kMessagePrefix.end(), line.begin());
  std::copy_n(text.begin(), length - kMessagePrefix.size(), line.begin() + kMessagePrefix.size());
  platform.WriteLine(std::string_view(line.data(), length));
}

// Writes an error or a warning line, on standard error as well when standard
// output goes elsewhere. Not cut: the line names its file in two forms and
// ends in what to do.
void Alert(Platform& platform, std::string_view text) {
  platform.WriteErrorLine(std::string(kMessagePrefix) + std::string(text));
}

// "Could not <what>: <reason>."
std::string CouldNot(std::string_view what, int code) {
  return "Could not " + std::string(what) + ": " + DosErrorText(code) + ".";
}

// One of the three files of the new user base and where it stands.
struct Target {
  std::string_view fileName;
  std::size_t recordSize = 0;
  std::string path;     // the target itself
  std::string newPath;  // where this run writes it
  std::string oldPath;  // where the previous target is kept while it is replaced
  std::unique_ptr<RecordFile> file;
  bool created = false;   // newPath exists
  bool backedUp = false;  // oldPath may exist
  bool replaced = false;  // path holds this run's file
};

using Targets = std::array<Target, 3>;
constexpr std::size_t kUsers = 0;
constexpr std::size_t kUsersExt = 1;

Targets MakeTargets(const CountedString& userBasePath) {
  constexpr std::array<std::string_view, 3> kNames{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};
  constexpr std::array<std::size_t, 3> kSizes{kUserRecordSize, kUserExtRecordSize,
                                              kLastCombRecordSize};
  Targets targets;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Target& target = targets[i];
    target.fileName = kNames[i];
    target.recordSize = kSizes[i];
    // Not cut at 255 characters, so the three names always differ.
    target.path = userBasePath.str() + std::string(target.fileName);
    target.newPath = target.path + std::string(kNewSuffix);
    target.oldPath = target.path + std::string(kOldSuffix);
  }
  return targets;
}

// What the record loop saw.
struct Tally {
  std::uint64_t records = 0;  // complete source records read, skipped ones included
  std::uint64_t converted = 0;
  std::size_t trailingBytes = 0;  // of an incomplete last source record
};

// Reads the source and writes the new files under their temporary names,
// flushed and closed. Returns the failure's sentence, or "" when all went well.
std::string WriteNewUserBase(Platform& platform, const ConfigRecord& config,
                             std::string_view sourceName, Targets& targets, Tally& tally) {
  std::unique_ptr<RecordFile> source;
  if (const int code = platform.OpenForReading(sourceName, kSourceUserRecordSize,
                                               kOpenReadCompatibility, source)) {
    return CouldNot("open " + BothForms(platform, sourceName), code);
  }
  ProgressLine progressLine(platform, platform.FileSize(sourceName));
  for (Target& target : targets) {
    if (const int code = platform.Create(target.newPath, target.recordSize, target.file)) {
      return CouldNot("create " + BothForms(platform, target.newPath), code);
    }
    target.created = true;
  }

  SourceUserRecord record;
  UserRecord user;
  UserExtRecord ext;
  std::string progress;  // reused, so that no record costs an allocation
  while (!source->AtEnd()) {
    const ReadResult read = source->Read(record.bytes);
    // Only a piece at the very end is an incomplete last record; a short
    // read inside the file is a failure, or the users behind it would be lost.
    if (read.code == kDosShortRead && read.bytes > 0 && source->AtEnd()) {
      tally.trailingBytes = read.bytes;
      break;
    }
    if (read.code != kDosOk) {
      return CouldNot("read " + BothForms(platform, sourceName), read.code);
    }
    progressLine.Advance(++tally.records);
    if (record.SkipMark() != 0) continue;
    ++tally.converted;
    ConvertUser(platform, config, record, user, ext);
    progress.assign("Converting ").append(user.Name().view());
    Say(platform, progress);
    if (const int code = targets[kUsers].file->Write(user.bytes)) {
      return CouldNot("write " + BothForms(platform, targets[kUsers].newPath), code);
    }
    if (const int code = targets[kUsersExt].file->Write(ext.bytes)) {
      return CouldNot("write " + BothForms(platform, targets[kUsersExt].newPath), code);
    }
  }
  if (tally.trailingBytes != 0) {
    const std::string warning = "Warning: the last " + std::to_string(tally.trailingBytes) +
                                " bytes of USERS.DAT are no complete record and were not "
                                "converted";
    Alert(platform, warning);
  }

  if (const int code = source->Close()) {
    return CouldNot("close " + BothForms(platform, sourceName), code);
  }
  for (Target& target : targets) {
    if (const int code = target.file->Flush()) {
      return CouldNot("write out " + BothForms(platform, target.newPath), code);
    }
    if (const int code = target.file->Close()) {
      return CouldNot("close " + BothForms(platform, target.newPath), code);
    }
  }
  return {};
}

// Removes a file this run made; one that is not there is fine.
void RemoveLeftover(Platform& platform, const std::string& path,
                    std::vector<std::string>& problems) {
  const int code = platform.Remove(path);
  if (code != kDosOk && code != kDosFileNotFound) {
    problems.push_back(CouldNot("remove " + BothForms(platform, path), code));
  }
}

// Puts every target back as it was before the run, removes the run's own
// files, reports `failure` and what could not be undone, and gives status 1.
int RollBack(Platform& platform, Targets& targets, const std::string& failure) {
  for (Target& target : targets) target.file.reset();  // closes, ignoring failures

  std::vector<std::string> problems;
  bool restored = true;
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    Target& target = *it;
    if (!target.replaced) continue;
    if (target.backedUp) {
      if (const int code = platform.Rename(target.oldPath, target.path)) {
        restored = false;
        problems.push_back(CouldNot("put back " + BothForms(platform, target.path), code) +
                           " Its old contents are in " + BothForms(platform, target.oldPath) +
                           ".");
      }
      target.backedUp = false;  // renamed into place, or the only copy of the old data
    } else if (const int code = platform.Remove(target.path)) {
      restored = false;
      problems.push_back(CouldNot("remove " + BothForms(platform, target.path), code) +
                         " It is new; there was none before this run.");
    }
  }
  for (Target& target : targets) {
    if (target.backedUp) RemoveLeftover(platform, target.oldPath, problems);
    if (target.created && !target.replaced) RemoveLeftover(platform, target.newPath, problems);
  }

  Alert(platform, restored ? failure + std::string(kUnchanged) : failure);
  for (const std::string& problem : problems) Alert(platform, problem);
  return kFailureStatus;
}

// Keeps each existing target under its backup name, then renames the new
// files into place. Returns the failure's sentence, or "" when all are in place.
std::string PutInPlace(Platform& platform, Targets& targets) {
  for (Target& target : targets) {
    const int found = platform.DirectorySearch(target.path, kFilesOnly);
    if (found == kDosFileNotFound) continue;
    if (found != kDosOk) return CouldNot("look for " + BothForms(platform, target.path), found);
    target.backedUp = true;  // set first, so a partial copy is removed as well
    if (const int code = platform.Duplicate(target.path, target.oldPath)) {
      return CouldNot("keep a copy of " + BothForms(platform, target.path) + " as " +
                          BothForms(platform, target.oldPath),
                      code);
    }
  }
  for (Target& target : targets) {
    if (const int code = platform.Rename(target.newPath, target.path)) {
      return CouldNot("rename " + BothForms(platform, target.newPath) + " to " +
                          BothForms(platform, target.path),
                      code);
    }
    target.created = false;
    target.replaced = true;
  }
  return {};
}

// Removes the backups of the replaced targets. True when all are gone.
bool RemoveBackups(Platform& platform, const Targets& targets) {
  bool removed = true;
  for (const Target& target : targets) {
    if (!target.backedUp) continue;
    if (const int code = platform.Remove(target.oldPath)) {
      removed = false;
      Alert(platform, CouldNot("remove the backup " + BothForms(platform, target.oldPath), code) +
                          " The new user base is complete; the backup holds the old " +
                          std::string(target.fileName) + " and may be deleted.");
    }
  }
  return removed;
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
  if (!FileExists(platform, StripBackslash(userBasePath)) &&
      platform.LastSearchCode() == kDosPathNotFound) {
    Alert(platform, "UserBase Path for the Kelvorn UserBase Does Not Exist");
    NoteMissingUserBase(platform, userBasePath);
    return kFailureStatus;
  }

  Targets targets = MakeTargets(userBasePath);
  WarnAboutUserBasePath(platform, userBasePath,
                        std::array{targets[0].path, targets[1].path, targets[2].path});
  // A backup left by an earlier run may be the only copy of an old user base;
  // one that cannot be looked for may be there as well.
  for (const Target& target : targets) {
    const int found = platform.DirectorySearch(target.oldPath, kFilesOnly);
    if (found == kDosOk) {
      Alert(platform, BothForms(platform, target.oldPath) +
                          " is left from an earlier run and may hold the old user base. Move it "
                          "away, then run again.");
      return kFailureStatus;
    }
    if (found != kDosFileNotFound && found != kDosPathNotFound) {
      Alert(platform, CouldNot("look for " + BothForms(platform, target.oldPath), found) +
                          std::string(kUnchanged));
      return kFailureStatus;
    }
  }

  Tally tally;
  std::string failure = WriteNewUserBase(platform, config, sourceName.view(), targets, tally);
  if (failure.empty()) failure = PutInPlace(platform, targets);
  if (!failure.empty()) return RollBack(platform, targets, failure);

  // The new user base is in place; what follows cannot lose it.
  const bool clean = RemoveBackups(platform, targets);
  Say(platform, std::to_string(tally.converted) + " User(s) Converted.");
  Say(platform, "Finished Conversion");
  NoteSummary(platform, tally.converted, tally.records - tally.converted);
  return clean ? 0 : kFailureStatus;
}

}  // namespace klv
