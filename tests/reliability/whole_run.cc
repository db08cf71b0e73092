/*
 * Builds the small fake system that a whole conversion runs on, works out the files a finished
 * conversion must leave, and records what a stop after each operation leaves. SetUpSystem and
 * Converted draw on the same users and defaults, so the input of the one matches the expectation
 * of the other. RunTimeline repeats the run on a fresh fake for each stopping place and keeps
 * snapshots. The checks and journal readers work on such file maps alone and need no platform.
 */
#include "tests/reliability/whole_run.h"

#include <gtest/gtest.h>

#include <span>

#include "convert/command.h"
#include "convert/convert.h"
#include "startup/startup.h"
#include "tools/sample_data.h"

namespace klv::reliability {
namespace {

using testing::FakeCrash;
using testing::FakePlatform;
using testing::FaultyPlatform;

constexpr sample::NewUserDefaults kDefaults{7, 8, 9, 10, {1, 2, 3, 4, 5}};

std::vector<sample::SourceFields> Users() {
  std::vector<sample::SourceFields> users(4);
  users[0].name = "Ada Quillfeather";
  users[1].name = "Skipped Sam";
  users[1].skipMark = 1;
  users[2].name = "Bea Oddvik";
  users[2].dateText100 = "12/31/95";
  users[3].name = "Cy M\x81hlbach";
  return users;
}

// Copies by range, not as a C string, so zero bytes inside a record are kept.
std::string Bytes(std::span<const std::uint8_t> record) {
  return std::string(record.begin(), record.end());
}

// Run n starts on a fresh fake and is stopped after its operation n, so steps[n - 1] describes
// that operation. This relies on the run doing the same operations in the same order each time.
Timeline MakeTimeline(bool wholeOldBase) {
  Timeline timeline;
  constexpr long kMostOperations = 1000;  // far more than a run of four users makes
  for (long n = 1; n < kMostOperations; ++n) {
    FakePlatform fake;
    SetUpSystem(fake, wholeOldBase);
    if (n == 1) timeline.before = Snapshot(fake);
    Step step;
    {
      FaultyPlatform platform(fake);
      platform.CrashAfter(n);
      try {
        RunCommand(platform);
        return timeline;  // fewer than n operations: every one is in
      } catch (const FakeCrash& crash) {
        step.op = crash.op;
        step.name = crash.name;
      }
    }
    step.live = Snapshot(fake);
    // Changes the fake itself, so the live snapshot has to be taken before it.
    fake.files.LoseUnsyncedState([] { return false; });
    step.durable = Snapshot(fake);
    timeline.steps.push_back(std::move(step));
  }
  ADD_FAILURE() << "the run does not end";
  return timeline;
}

}  // namespace

std::vector<TargetNames> Targets() {
  std::vector<TargetNames> targets;
  for (const std::string& name : kTargetNames) {
    const std::string path = kUserBase + name;
    targets.push_back({path, WithExtension(path, kNewExtension), WithExtension(path, kOldExtension),
                       WithExtension(path, kKeptExtensions.front())});
  }
  return targets;
}

void SetUserBasePath(FakePlatform& fake, const std::string& path) {
  fake.files.AddFile(kSystemDir + "CONFIG.KLV",
                     Bytes(sample::MakeConfigRecord("2.05", path, kDefaults).bytes));
}

void SetUpSystem(FakePlatform& fake, bool wholeOldBase) {
  fake.host.SetEnvironment("KLV", "C:\\KLV");
  SetUserBasePath(fake, kUserBase);
  fake.files.AddFile(kSystemDir + "CONSTANT.KLV", Bytes(sample::MakeConstantRecord().bytes));
  std::string source;
  for (const auto& fields : Users()) source += Bytes(sample::MakeSourceRecord(fields).bytes);
  fake.files.AddFile(kSource, source);
  fake.files.AddFile(kUserBase + "USERS.BBS", std::string(3 * kUserRecordSize, 'U'));
  fake.files.AddFile(kUserBase + "USERSEXT.BBS", std::string(3 * kUserExtRecordSize, 'E'));
  // The targets the conversion writes empty (LASTCOMB.BBS), one whole record
  // of a text of its own each; a part old base lacks the last of them.
  for (std::size_t i = kUsersExtFile + 1; i < kTargetCount - (wholeOldBase ? 0 : 1); ++i) {
    std::string old = "old " + kTargetNames[i];
    old.resize(kTargetKinds[i].recordSize, ' ');
    fake.files.AddFile(kUserBase + kTargetNames[i], old);
  }
  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", "C:\\TRIBBS"});
}

Files Snapshot(const FakePlatform& fake) {
  Files files;
  for (const std::string& path : fake.files.FilePaths()) {
    if (path == kGenerationsRecord) continue;
    files[path] = *fake.files.FileContents(path);
  }
  return files;
}

// Works on its own copy of the map. Applied twice to a base without kept files it models two runs:
// the old base goes to slot 0, then the first run's new base to slot 1.
Files Converted(Files files) {
  // The base replaced goes to the first slot that holds no generation.
  const std::vector<TargetNames> targets = Targets();
  std::size_t slot = 0;
  // One target's file is enough to make a slot taken: a part old base leaves no kept file for the
  // last target.
  const auto holds = [&](std::size_t n) {
    return std::any_of(targets.begin(), targets.end(), [&](const TargetNames& target) {
      return files.contains(WithExtension(target.path, kKeptExtensions[n]));
    });
  };
  while (holds(slot)) ++slot;
  // Has to come before the targets are overwritten below. A target the old base lacks gets no kept
  // file.
  for (const TargetNames& target : targets) {
    const auto old = files.find(target.path);
    if (old != files.end()) files[WithExtension(target.path, kKeptExtensions[slot])] = old->second;
  }
  const ConfigRecord config = sample::MakeConfigRecord("2.05", kUserBase, kDefaults);
  std::string users;
  std::string ext;
  for (const auto& fields : Users()) {
    if (fields.skipMark != 0) continue;
    UserRecord user;
    UserExtRecord userExt;
    // The expected records come from ConvertUser itself, so comparing with them shows whether the
    // records reached the files whole, not whether each field is converted rightly.
    ConvertUser(testing::kFakeStartClock, config, sample::MakeSourceRecord(fields), user, userExt);
    users += Bytes(user.bytes);
    ext += Bytes(userExt.bytes);
  }
  files[kUserBase + "USERS.BBS"] = users;
  files[kUserBase + "USERSEXT.BBS"] = ext;
  for (std::size_t i = kUsersExtFile + 1; i < kTargetCount; ++i) {
    files[kUserBase + kTargetNames[i]] = "";
  }
  return files;
}

bool NewBaseKeepingEither(const Files& files, const Files& before) {
  return files == Converted(before) || files == Converted(Converted(before));
}

bool NewBaseInPlace(const Files& files, const Files& converted) {
  for (const TargetNames& target : Targets()) {
    const auto file = files.find(target.path);
    // A new file's name that holds what the backup holds is the old
    // target's, left there by the exchange of names that put the new one in.
    const auto newFile = files.find(target.newPath);
    const auto backup = files.find(target.oldPath);
    // When .KVN and .KVO hold the same bytes, the .KVN is accepted; a .KVN with no equal .KVO
    // beside it makes the check fail.
    const bool outgoing = newFile != files.end() && backup != files.end() &&
                          newFile->second == backup->second;
    if (file == files.end() || file->second != converted.at(target.path) ||
        (newFile != files.end() && !outgoing)) {
      return false;
    }
  }
  return true;
}

std::optional<JournalReading> ReadJournal(const Files& files) {
  const auto journal = files.find(kJournal);
  if (journal == files.end()) return std::nullopt;
  const std::vector<std::uint8_t> bytes(journal->second.begin(), journal->second.end());
  // The user-base path ends in a backslash: the names are the targets' own.
  JournalNames names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kTargetNames[i];
  return DecodeJournal(bytes, names);
}

// A damaged journal gives the same answer here as a missing one; ReadJournal keeps the two apart.
std::optional<Stage> JournalStage(const Files& files) {
  const std::optional<JournalReading> reading = ReadJournal(files);
  return reading && reading->intact ? reading->stage : std::nullopt;
}

// The first call makes both timelines, whichever it asks for, so it bears the cost of all the
// runs, and a run that does not end is reported in the test that made that call.
const Timeline& RunTimeline(bool wholeOldBase) {
  static const Timeline kTimelines[] = {MakeTimeline(false), MakeTimeline(true)};
  return kTimelines[wholeOldBase ? 1 : 0];
}

}  // namespace klv::reliability
