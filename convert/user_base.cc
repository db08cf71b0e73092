// The user base's replacement and the recovery of an interrupted one; see
// user_base.h for the sequence.
#include "convert/user_base.h"

#include <algorithm>
#include <array>

#include "convert/convert.h"
#include "startup/diagnostics.h"

namespace klv {
namespace {

constexpr std::string_view kJournalName = "KLVUCONV.JNL";
constexpr std::string_view kNewExtension = ".KVN";
constexpr std::string_view kOldExtension = ".KVO";
constexpr std::array<std::string_view, 2> kOlderRunSuffixes{".KLVNEW", ".KLVOLD"};

// Journal record layout.
constexpr std::string_view kJournalMagic = "KLVUCONV";
constexpr std::size_t kStageOffset = 8;
constexpr std::size_t kExistedOffset = 9;
constexpr std::size_t kNamesTagOffset = 10;
constexpr std::size_t kChecksumOffset = 12;

// FNV-1a, over a record's bytes before its checksum so that a torn record
// is known, and over a name prefix for the names' tag.
template <typename Bytes>
std::uint32_t Fnv1a(const Bytes& bytes) {
  std::uint32_t hash = 2166136261u;
  for (const auto byte : bytes) hash = (hash ^ static_cast<std::uint8_t>(byte)) * 16777619u;
  return hash;
}

std::uint32_t Checksum(const JournalRecord& record) {
  return Fnv1a(std::span(record.bytes).first(kChecksumOffset));
}

// The directory part of a path text: up to its last separator, or its
// drive; empty for a name in the current directory.
std::string DirectoryOf(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) return std::string(path.substr(0, separator + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return {};
}

bool Exists(Platform& platform, const std::string& path, int& failure) {
  EntryFacts facts;
  const int code = platform.Examine(path, facts);
  if (code == kDosOk) return true;
  if (code != kDosFileNotFound && code != kDosPathNotFound) failure = code;
  return false;
}

// Removes a file; one that is not there is fine.
void RemoveIfThere(Platform& platform, const std::string& path,
                   std::vector<std::string>& problems) {
  const int code = platform.Remove(path);
  if (code != kDosOk && code != kDosFileNotFound) {
    problems.push_back(CouldNot("remove " + BothForms(platform, path), code));
  }
}

// Brings every target back to what it was before a run that reached `stage`
// (kPrepared or kCommitting), and removes the run's new files. Safe to repeat.
void RestoreOldFiles(Platform& platform, const UserBase& base, Stage stage,
                     std::vector<std::string>& problems) {
  for (const TargetFile& target : base.targets) {
    int failure = kDosOk;
    if (target.existed && Exists(platform, target.oldPath, failure)) {
      // Before the commit the target itself is untouched, and the backup is
      // one more name for it; only a lost target is put back.
      const bool keepTarget = stage == Stage::kPrepared && Exists(platform, target.path, failure);
      if (failure == kDosOk) {
        const int code = keepTarget ? platform.Remove(target.oldPath)
                                    : platform.Rename(target.oldPath, target.path);
        if (code != kDosOk) {
          problems.push_back(CouldNot("put back " + BothForms(platform, target.path) + " from " +
                                          BothForms(platform, target.oldPath),
                                      code));
        }
      }
    } else if (!target.existed && stage == Stage::kCommitting) {
      RemoveIfThere(platform, target.path, problems);  // this run's, there was none before
    }
    if (failure != kDosOk)
      problems.push_back(CouldNot("look for " + BothForms(platform, target.oldPath), failure));
    RemoveIfThere(platform, target.newPath, problems);
  }
}

// After "done": the new files are in place under their names (the renames
// were durable before "done" was recorded); removes the backups.
void RemoveRunFiles(Platform& platform, const UserBase& base, std::vector<std::string>& problems) {
  for (const TargetFile& target : base.targets) {
    if (target.existed) RemoveIfThere(platform, target.oldPath, problems);
  }
}

void SyncInto(Platform& platform, const UserBase& base, std::vector<std::string>& problems) {
  if (const int code = platform.SyncDirectory(base.directory)) {
    problems.push_back(
        CouldNot("write out the directory " + BothForms(platform, base.directory), code));
  }
}

int StageOrder(Stage stage) {
  switch (stage) {
    case Stage::kPrepared:
      return 0;
    case Stage::kCommitting:
      return 1;
    case Stage::kDone:
      return 2;
  }
  return 0;
}

// What a journal on disk says.
struct JournalReading {
  int code = kDosOk;           // a failure to read it
  bool intact = true;          // false: not a journal of this program
  std::optional<Stage> stage;  // nothing: the run had not started
  std::uint8_t existedTargets = 0;
};

// The journal at `path`, as far as it is about the names `namesTag` stands for.
JournalReading ReadJournal(Platform& platform, const std::string& path, std::uint16_t namesTag) {
  JournalReading reading;
  EntryFacts facts;
  if (const int code = platform.Examine(path, facts)) {
    reading.code = code;
    return reading;
  }
  if (facts.link || facts.kind != EntryKind::kRegularFile) {
    reading.intact = false;
    return reading;
  }
  std::unique_ptr<RecordFile> file;
  if (const int code = platform.OpenForReading(path, kOpenReadDenyNone, file)) {
    reading.code = code;
    return reading;
  }
  // Stages follow each other in order, one whole record each. A torn last
  // record was never made durable, so the stage before it holds; a torn
  // first record means that the run had changed nothing yet.
  while (!file->AtEnd()) {
    JournalRecord record;
    const ReadResult read = file->Read(record.bytes);
    if (read.code != kDosOk && read.code != kDosShortRead) {
      reading.code = read.code;
      return reading;
    }
    std::uint8_t existed = 0;
    std::uint16_t tag = 0;
    const std::optional<Stage> stage =
        read.code == kDosOk ? ReadJournalRecord(record, existed, tag) : std::nullopt;
    if (stage && tag != namesTag) {
      reading.intact = false;  // a run on other names in this directory
      break;
    }
    const bool follows =
        stage && (reading.stage ? existed == reading.existedTargets &&
                                      StageOrder(*stage) == StageOrder(*reading.stage) + 1
                                : *stage == Stage::kPrepared);
    if (!follows) {
      if (!file->AtEnd()) reading.intact = false;  // not torn: something else
      break;
    }
    reading.stage = stage;
    reading.existedTargets = existed;
  }
  reading.code = file->Close();
  return reading;
}

const char* OutcomeOf(Stage stage) {
  return stage == Stage::kDone ? "kept the new user base it had put in place"
                               : "put back the old user base";
}

}  // namespace

void Say(Platform& platform, std::string_view text) {
  std::array<char, CountedString::kCapacity> line;  // filled up to `length` only
  const std::size_t length = std::min(kMessagePrefix.size() + text.size(), line.size());
  std::copy(kMessagePrefix.begin(), kMessagePrefix.end(), line.begin());
  std::copy_n(text.begin(), length - kMessagePrefix.size(), line.begin() + kMessagePrefix.size());
  platform.WriteLine(std::string_view(line.data(), length));
}

void Alert(Platform& platform, std::string_view text) {
  platform.WriteErrorLine(std::string(kMessagePrefix) + std::string(text));
}

std::string CouldNot(std::string_view what, int code) {
  return "Could not " + std::string(what) + ": " + DosErrorText(code) + ".";
}

UserBase DescribeUserBase(const CountedString& userBasePath) {
  constexpr std::array<std::string_view, 3> kNames{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};
  UserBase base;
  // Not cut at 255 characters, so that the names always differ.
  const std::string prefix = userBasePath.str();
  base.directory = DirectoryOf(prefix);
  base.journalPath = base.directory + std::string(kJournalName);
  // The prefix within the directory, in upper case as names are matched;
  // how the directory itself is spelt does not matter.
  const std::uint32_t tag =
      Fnv1a(UpperCase(CountedString(prefix.substr(base.directory.size()))).view());
  base.namesTag = static_cast<std::uint16_t>(tag ^ (tag >> 16));
  for (std::size_t i = 0; i < base.targets.size(); ++i) {
    TargetFile& target = base.targets[i];
    target.path = prefix + std::string(kNames[i]);
    const std::string stem = target.path.substr(0, target.path.size() - 4);  // less ".BBS"
    target.newPath = stem + std::string(kNewExtension);
    target.oldPath = stem + std::string(kOldExtension);
    for (const std::string_view suffix : kOlderRunSuffixes) {
      base.olderRunNames.push_back(target.path + std::string(suffix));
    }
  }
  return base;
}

JournalRecord MakeJournalRecord(Stage stage, std::uint8_t existedTargets, std::uint16_t namesTag) {
  JournalRecord record;
  std::copy(kJournalMagic.begin(), kJournalMagic.end(), record.bytes.begin());
  record.bytes[kStageOffset] = static_cast<std::uint8_t>(stage);
  record.bytes[kExistedOffset] = existedTargets;
  WriteWord(record.bytes, kNamesTagOffset, namesTag);
  WriteLong(record.bytes, kChecksumOffset, Checksum(record));
  return record;
}

std::optional<Stage> ReadJournalRecord(const JournalRecord& record, std::uint8_t& existedTargets,
                                       std::uint16_t& namesTag) {
  if (!std::equal(kJournalMagic.begin(), kJournalMagic.end(), record.bytes.begin())) return {};
  if (ReadLong(record.bytes, kChecksumOffset) != Checksum(record)) return {};
  if (record.bytes[kExistedOffset] > 7) return {};
  namesTag = ReadWord(record.bytes, kNamesTagOffset);
  const std::uint8_t stage = record.bytes[kStageOffset];
  for (const Stage known : {Stage::kPrepared, Stage::kCommitting, Stage::kDone}) {
    if (stage == static_cast<std::uint8_t>(known)) {
      existedTargets = record.bytes[kExistedOffset];
      return known;
    }
  }
  return {};
}

bool RecoverUserBase(Platform& platform, UserBase& base) {
  int failure = kDosOk;
  if (Exists(platform, base.journalPath, failure)) {
    const JournalReading journal = ReadJournal(platform, base.journalPath, base.namesTag);
    if (journal.code != kDosOk) {
      Alert(platform,
            CouldNot("read the journal " + BothForms(platform, base.journalPath), journal.code) +
                std::string(kUnchanged));
      return false;
    }
    if (journal.intact) {
      for (std::size_t i = 0; i < base.targets.size(); ++i) {
        base.targets[i].existed = (journal.existedTargets >> i & 1) != 0;
      }
      std::vector<std::string> problems;
      if (journal.stage == Stage::kDone) {
        RemoveRunFiles(platform, base, problems);
      } else if (journal.stage) {
        RestoreOldFiles(platform, base, *journal.stage, problems);
      }
      if (problems.empty()) SyncInto(platform, base, problems);
      if (problems.empty()) RemoveIfThere(platform, base.journalPath, problems);
      if (problems.empty()) SyncInto(platform, base, problems);
      if (!problems.empty()) {
        for (const std::string& problem : problems) Alert(platform, problem);
        Alert(platform, "An interrupted run of klvuconv in " + BothForms(platform, base.directory) +
                            " could not be finished. Run again once the cause is mended.");
        return false;
      }
      Alert(platform, "Found an interrupted run of klvuconv in " +
                          BothForms(platform, base.directory) + ": " +
                          (journal.stage ? OutcomeOf(*journal.stage) : "it had changed nothing") +
                          ".");
      for (TargetFile& target : base.targets) target.existed = false;
    }
  }
  if (failure != kDosOk) {
    Alert(platform, CouldNot("look for " + BothForms(platform, base.journalPath), failure) +
                        std::string(kUnchanged));
    return false;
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
    if (Exists(platform, name, failure)) {
      Alert(platform, BothForms(platform, name) +
                          " is left from an earlier or foreign run and may hold the only copy "
                          "of an old user base.");
      left = true;
    }
    if (failure != kDosOk) {
      Alert(platform,
            CouldNot("look for " + BothForms(platform, name), failure) + std::string(kUnchanged));
      return false;
    }
  }
  if (left) {
    Alert(platform, "Move these files out of " + BothForms(platform, base.directory) +
                        " and keep them until you have checked them, then run again. Nothing was "
                        "changed.");
  }
  return !left;
}

Replacement::~Replacement() {
  if (holding_) platform_.HoldTermination(false);
}

int Replacement::Record(Stage stage) {
  std::uint8_t existed = 0;
  for (std::size_t i = 0; i < base_.targets.size(); ++i) {
    if (base_.targets[i].existed) existed = static_cast<std::uint8_t>(existed | 1u << i);
  }
  stage_ = stage;  // counted as written even when the write fails: it may be on disk
  const JournalRecord record = MakeJournalRecord(stage, existed, base_.namesTag);
  if (const int code = journal_->Write(record.bytes)) return code;
  return journal_->Flush();
}

std::string Replacement::Begin() {
  if (const int code = platform_.CreateNew(base_.journalPath, {}, journal_)) {
    // The run's first file: a refusal here is one of the whole directory.
    if (code == kDosAccessDenied || code == kDosWriteProtected) {
      return CouldNot("write into the user base directory " + BothForms(platform_, base_.directory),
                      code);
    }
    return CouldNot("create the journal " + BothForms(platform_, base_.journalPath), code);
  }
  journalCreated_ = true;
  if (const int code = Record(Stage::kPrepared)) {
    return CouldNot("write the journal " + BothForms(platform_, base_.journalPath), code);
  }
  // The journal must be on disk before any file it explains is.
  if (const int code = platform_.SyncDirectory(base_.directory)) {
    return CouldNot("write out the directory " + BothForms(platform_, base_.directory), code);
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const TargetFile& target = base_.targets[i];
    const std::string_view like = target.existed ? std::string_view(target.path) : "";
    if (const int code = platform_.CreateNew(target.newPath, like, files_[i])) {
      return CouldNot("create " + BothForms(platform_, target.newPath) +
                          (target.existed ? " with the owner and permissions of " +
                                                BothForms(platform_, target.path)
                                          : std::string()),
                      code);
    }
  }
  return {};
}

std::string Replacement::Commit() {
  // Sets every file's writeback going before waiting for any: a journalling
  // file system then commits them together.
  for (const auto& file : files_) file->StartFlush();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string& path = base_.targets[i].newPath;
    if (const int code = files_[i]->Flush()) {
      return CouldNot("write out " + BothForms(platform_, path), code);
    }
    if (const int code = files_[i]->Close())
      return CouldNot("close " + BothForms(platform_, path), code);
  }
  for (const TargetFile& target : base_.targets) {
    if (!target.existed) continue;
    if (const int code = platform_.Duplicate(target.path, target.oldPath)) {
      return CouldNot("keep " + BothForms(platform_, target.path) + " as " +
                          BothForms(platform_, target.oldPath),
                      code);
    }
  }
  if (const int code = platform_.SyncDirectory(base_.directory)) {
    return CouldNot("write out the directory " + BothForms(platform_, base_.directory), code);
  }

  // From here until "done" is recorded, a request to end the process waits.
  platform_.HoldTermination(true);
  holding_ = true;
  if (const int code = Record(Stage::kCommitting)) {
    return CouldNot("write the journal " + BothForms(platform_, base_.journalPath), code);
  }
  for (const TargetFile& target : base_.targets) {
    if (const int code = platform_.Rename(target.newPath, target.path)) {
      return CouldNot("rename " + BothForms(platform_, target.newPath) + " to " +
                          BothForms(platform_, target.path),
                      code);
    }
  }
  if (const int code = platform_.SyncDirectory(base_.directory)) {
    return CouldNot("write out the directory " + BothForms(platform_, base_.directory), code);
  }
  if (const int code = Record(Stage::kDone)) {
    return CouldNot("write the journal " + BothForms(platform_, base_.journalPath), code);
  }
  platform_.HoldTermination(false);
  holding_ = false;
  return {};
}

void Replacement::RollBack(const std::string& failure) {
  for (auto& file : files_) file.reset();  // closes, ignoring failures
  journal_.reset();
  if (stage_ == Stage::kDone) {
    KeepNewFiles(failure);
  } else {
    PutBackOldFiles(failure);
  }
  // A request to end the process that came meanwhile waited for this.
  if (holding_) {
    platform_.HoldTermination(false);
    holding_ = false;
  }
}

void Replacement::PutBackOldFiles(const std::string& failure) {
  std::vector<std::string> problems;
  if (stage_) RestoreOldFiles(platform_, base_, *stage_, problems);
  if (problems.empty() && journalCreated_) {
    SyncInto(platform_, base_, problems);
    if (problems.empty()) RemoveIfThere(platform_, base_.journalPath, problems);
    if (problems.empty()) SyncInto(platform_, base_, problems);
  }
  if (problems.empty()) {
    Alert(platform_, failure + std::string(kUnchanged));
    return;
  }
  Alert(platform_, failure);
  for (const std::string& problem : problems) Alert(platform_, problem);
  Alert(platform_, "The journal " + BothForms(platform_, base_.journalPath) +
                       " is kept: the next run of klvuconv puts back the old user base.");
}

// "Done" could not be recorded, or not surely, but the renames are durable.
// Undoing now could leave old and new files side by side were this process
// stopped half-way; so the new files stand, and the journal goes before the
// backups, so that nothing can bring the old ones back.
void Replacement::KeepNewFiles(const std::string& failure) {
  std::vector<std::string> problems;
  RemoveIfThere(platform_, base_.journalPath, problems);
  if (problems.empty()) SyncInto(platform_, base_, problems);
  if (!problems.empty()) {
    Alert(platform_, failure + " The new user base is in place.");
    for (const std::string& problem : problems) Alert(platform_, problem);
    Alert(platform_, "The journal " + BothForms(platform_, base_.journalPath) +
                         " is kept, and the next run of klvuconv may put back the old user base "
                         "before it converts: do not start the board before that run.");
    return;
  }
  RemoveRunFiles(platform_, base_, problems);
  if (problems.empty()) platform_.SyncDirectory(base_.directory);
  Alert(platform_, failure + " The new user base is in place.");
  for (const std::string& problem : problems) Alert(platform_, problem);
}

bool Replacement::Finish() {
  std::vector<std::string> problems;
  RemoveRunFiles(platform_, base_, problems);
  // The journal goes last: were it gone and a backup back after a power
  // cut, the backup would be a file that nothing explains.
  if (problems.empty()) SyncInto(platform_, base_, problems);
  if (problems.empty()) {
    if (const int code = journal_->Close()) {
      problems.push_back(
          CouldNot("close the journal " + BothForms(platform_, base_.journalPath), code));
    }
  }
  // The journal's removal is not synced: a power cut that undoes it leaves
  // the journal of a finished run, and the next run only removes it and says
  // that it kept the new user base.
  if (problems.empty()) RemoveIfThere(platform_, base_.journalPath, problems);
  if (problems.empty()) return true;
  for (const std::string& problem : problems) Alert(platform_, problem);
  Alert(platform_,
        "The new user base is complete. The next run of klvuconv removes what is left "
        "of this one, or remove it yourself.");
  return false;
}

}  // namespace klv
