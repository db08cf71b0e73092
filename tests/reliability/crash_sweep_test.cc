// A whole run over the fake platform, stopped dead right after its n-th
// operation, for every n, as a killed process or a power cut would stop it:
// nothing of its own undo runs, and what it had not made durable is kept,
// dropped, or kept in part. The next run must first bring the user base back
// to one generation, old or new, with nothing of the stopped run left; and
// the run after that converts as usual. A file that someone put at a name
// the stopped run's journal mentions is none of the run's: it is left as it
// is, and the next run says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "convert/command.h"
#include "convert/convert.h"
#include "convert/generation_record.h"
#include "convert/outcome.h"
#include "convert/wording.h"
#include "tests/reliability/whole_run.h"
#include "tests/support/fake_platform.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/worded_run.h"

namespace klv::reliability {
namespace {

using testing::FakeCrash;
using testing::FakeOwner;
using testing::FakePlatform;
using testing::FaultyPlatform;
using testing::IoOp;

// What a power cut does to the changes that were not yet durable.
enum class Cut { kKeepAll, kDropAll, kKeepSome1, kKeepSome2, kKeepSome3 };

const char* CutName(Cut cut) {
  switch (cut) {
    case Cut::kKeepAll: return "KeepAll";
    case Cut::kDropAll: return "DropAll";
    case Cut::kKeepSome1: return "KeepSome1";
    case Cut::kKeepSome2: return "KeepSome2";
    case Cut::kKeepSome3: return "KeepSome3";
  }
  return "?";
}

void PrintTo(Cut cut, std::ostream* out) { *out << CutName(cut); }

// The file system the run works on, and what the reboot after the power
// cut brings:
// - journalling: names are exchanged, files keep their numbers (ext4);
// - renumbered: names are exchanged, but the mount numbers every file
//   afresh and gives every entry the mount's one owner and mode, here that
//   of the directory's owner, 0777;
// - no exchange: files keep their numbers and have second names, but
//   names cannot be exchanged (NTFS through ntfs-3g, Windows): a rename that
//   never replaces puts each new file in place;
// - FAT: renumbered as above, with no exchange, no second names (a backup
//   is a copy) and no rename that never replaces.
enum class Remount { kSameNumbers, kRenumbered, kNoExchange, kFat };

const char* RemountName(Remount remount) {
  switch (remount) {
    case Remount::kSameNumbers: return "";
    case Remount::kRenumbered: return "Renumbered";
    case Remount::kNoExchange: return "NoExchange";
    case Remount::kFat: return "Fat";
  }
  return "?";
}

void PrintTo(Remount remount, std::ostream* out) {
  *out << (remount == Remount::kSameNumbers ? "SameNumbers" : RemountName(remount));
}

bool Renumbers(Remount remount) {
  return remount == Remount::kRenumbered || remount == Remount::kFat;
}

// What the run finds its file system able to do.
void Mount(FakePlatform& fake, Remount remount) {
  fake.files.SetKeepsFileNumbers(!Renumbers(remount));
  fake.files.SetExchangeSupported(remount == Remount::kSameNumbers ||
                                  remount == Remount::kRenumbered);
  fake.files.SetDuplicateCopies(remount == Remount::kFat);
  fake.files.SetNoReplaceSupported(remount != Remount::kFat);
}

void Reboot(FakePlatform& fake, Remount remount) {
  if (Renumbers(remount)) {
    fake.files.Renumber(FakeOwner{testing::kFakeUid, testing::kFakeGid, 0777});
  }
}

std::function<bool()> Decider(Cut cut) {
  switch (cut) {
    case Cut::kKeepAll: return [] { return true; };
    case Cut::kDropAll: return [] { return false; };
    default: {
      auto random = std::make_shared<std::mt19937>(static_cast<unsigned>(cut));
      return [random] { return std::bernoulli_distribution(0.5)(*random); };
    }
  }
}

// The files by name and size, for a failure message.
std::string Describe(const Files& files) {
  std::ostringstream text;
  for (const auto& [path, contents] : files) {
    text << "\n  " << path << " (" << contents.size() << " bytes)";
  }
  return text.str();
}

// The console lines, for a failure message.
std::string Describe(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// Stops the command the fake is set up for dead after its n-th operation,
// as `cut` leaves what was not durable; false when it made fewer. The same
// n and cut give the same files every time.
bool StopCommand(FakePlatform& fake, long n, Cut cut, Remount remount, std::string& where) {
  Mount(fake, remount);
  {
    FaultyPlatform platform(fake);
    platform.CrashAfter(n);
    try {
      const int status = RunCommand(platform);
      // Fewer than n operations: the sweep is complete.
      EXPECT_EQ(status, 0);
      return false;
    } catch (const FakeCrash& crash) {
      where = "after operation " + std::to_string(n) + ", " + std::string(IoOpName(crash.op)) +
              " of \"" + crash.name + "\"";
    }
  }
  fake.files.LoseUnsyncedState(Decider(cut));
  Reboot(fake, remount);
  return true;
}

// Sets up the system and stops a run dead after its n-th operation, as
// `cut` leaves what was not durable; false when the run made fewer. The same
// n and cut give the same files every time.
bool StopRun(FakePlatform& fake, long n, Cut cut, Remount remount, bool wholeOldBase,
             std::string& where) {
  SetUpSystem(fake, wholeOldBase);
  return StopCommand(fake, n, cut, remount, where);
}

// A run whose source cannot be opened does nothing but the recovery.
int RecoverOnly(FakePlatform& fake) {
  FaultyPlatform platform(fake, {{IoOp::kOpen, "USERS.DAT", kDosReadFault}});
  return RunCommand(platform);
}

class CrashSweepTest : public ::testing::TestWithParam<std::tuple<Cut, Remount, bool>> {};

TEST_P(CrashSweepTest, NextRunRecoversOneGeneration) {
  const auto& [cut, remount, wholeOldBase] = GetParam();
  constexpr long kMostOperations = 1000;
  long crashes = 0;
  long recoveredOld = 0;
  long recoveredNew = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, kMostOperations) << "the sweep does not end";
    FakePlatform fake;
    std::string where;
    const bool stoppedDead = StopRun(fake, n, cut, remount, wholeOldBase, where);
    const Files after = Converted(RunTimeline(wholeOldBase).before);
    if (!stoppedDead) {
      EXPECT_EQ(Snapshot(fake), after);
      break;
    }
    const Files& before = RunTimeline(wholeOldBase).before;
    ++crashes;
    const Files stopped = Snapshot(fake);

    EXPECT_EQ(RecoverOnly(fake), 1) << where;
    const Files recovered = Snapshot(fake);
    if (recovered == before) {
      ++recoveredOld;
    } else if (recovered == after) {
      ++recoveredNew;
    } else {
      ADD_FAILURE() << where << ", the next run left neither the old nor the new user base:"
                    << Describe(recovered) << "\nafter the stop:" << Describe(stopped);
    }
    EXPECT_EQ(fake.files.OpenFiles(), 0);

    // Another run replaces whichever base the recovery left, and keeps it.
    EXPECT_EQ(RunCommand(fake), 0) << where;
    EXPECT_TRUE(Snapshot(fake) == Converted(recovered)) << where << ":" << Describe(Snapshot(fake));
  }
  std::cout << CutName(cut) << RemountName(remount)
            << (wholeOldBase ? ", whole old base: " : ", part old base: ")
            << crashes << " crash points; the next run kept the old base " << recoveredOld
            << " times, the new one " << recoveredNew << " times\n";
  EXPECT_GT(crashes, 0);
}

// An undo (or a redo) stopped anywhere leaves, after the next run's
// recovery, the base before it or the one after it, and every kept
// generation byte for byte: after one conversion; stepping a second time
// back through two generations; and forward again.
TEST_P(CrashSweepTest, NextRunRecoversOneGenerationOfAnUndo) {
  const auto& [cut, remount, whole] = GetParam();
  const bool wholeOldBase = whole;  // a binding that a lambda can capture
  const std::vector<std::string> conversion{"C:\\KLVUCONV.EXE", "C:\\TRIBBS"};
  const std::vector<std::string> undo{"C:\\KLVUCONV.EXE", "--undo"};
  const std::vector<std::string> redo{"C:\\KLVUCONV.EXE", "--redo"};
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> before;  // the commands that come first
    std::vector<std::string> stopped;
  } steps[] = {
      {"an undo", {conversion}, undo},
      {"a second undo", {conversion, conversion, undo}, undo},
      {"a redo", {conversion, conversion, undo}, redo},
  };
  for (const auto& step : steps) {
    const auto prepared = [&](FakePlatform& fake) {
      SetUpSystem(fake, wholeOldBase);
      for (const std::vector<std::string>& command : step.before) {
        fake.host.SetCommandLine(command);
        ASSERT_EQ(RunCommand(fake), 0) << step.name;
      }
      fake.host.SetCommandLine(step.stopped);
    };
    Files beforeStep;
    Files afterStep;
    {
      FakePlatform fake;
      prepared(fake);
      beforeStep = Snapshot(fake);
      ASSERT_EQ(RunCommand(fake), 0) << step.name;
      afterStep = Snapshot(fake);
    }
    constexpr long kMostOperations = 1000;
    long crashes = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, kMostOperations) << step.name << ": the sweep does not end";
      FakePlatform fake;
      prepared(fake);
      std::string where;
      if (!StopCommand(fake, n, cut, remount, where)) {
        EXPECT_EQ(Snapshot(fake), afterStep) << step.name;
        break;
      }
      ++crashes;
      const Files stopped = Snapshot(fake);
      fake.host.SetCommandLine(conversion);
      EXPECT_EQ(RecoverOnly(fake), 1) << step.name << ", " << where;
      const Files recovered = Snapshot(fake);
      if (recovered != beforeStep && recovered != afterStep) {
        ADD_FAILURE() << step.name << ", " << where
                      << ", the next run left neither generation:" << Describe(recovered)
                      << "\nafter the stop:" << Describe(stopped);
      }
      EXPECT_EQ(fake.files.OpenFiles(), 0);
    }
    EXPECT_GT(crashes, 0) << step.name;
  }
}

// The names a stopped run's journal makes the recovery act on, where a
// file planted there must stop it: the new files' and the backups' names,
// and during the commit the targets themselves. Where the numbers did not
// survive, a new file before "committing" is known by nothing but its being
// a plain file of the directory's accounts (it holds only a part of the new
// base): a file planted there is taken for it.
std::vector<std::string> NamesToPlant(const Files& stopped, Remount remount) {
  std::vector<std::string> names;
  if (!stopped.contains(kJournal)) return names;
  const std::optional<Stage> stage = JournalStage(stopped);
  const bool committing = stage == Stage::kCommitting;
  const bool newFilesKnown = !Renumbers(remount) || (stage && stage != Stage::kPrepared);
  for (const TargetNames& target : Targets()) {
    if (newFilesKnown) names.push_back(target.newPath);
    names.push_back(target.oldPath);
    if (committing) names.push_back(target.path);
  }
  return names;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_P(CrashSweepTest, PlantedFilesAreNeverTouched) {
  const auto& [cut, remount, wholeOldBase] = GetParam();
  constexpr long kMostOperations = 1000;
  long planted = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, kMostOperations) << "the sweep does not end";
    std::vector<std::string> names;
    {
      FakePlatform fake;
      std::string where;
      if (!StopRun(fake, n, cut, remount, wholeOldBase, where)) break;
      names = NamesToPlant(Snapshot(fake), remount);
    }
    for (const std::string& name : names) {
      FakePlatform fake;
      std::string where;
      ASSERT_TRUE(StopRun(fake, n, cut, remount, wholeOldBase, where));
      const std::string contents = "a foreign file at " + name;
      fake.files.AddFile(name, contents);
      const std::optional<FileIdentity> identity = fake.files.IdentityOf(name);
      ++planted;

      const int status = RecoverOnly(fake);

      where += ", " + name + " planted";
      EXPECT_EQ(status, 1) << where;
      EXPECT_EQ(fake.files.FileContents(name), contents) << where;
      EXPECT_EQ(fake.files.IdentityOf(name), identity) << where;
      const std::string entry = name.substr(kUserBase.size());
      // Either as a file the journal does not explain, or, once the journal
      // is dealt with, as one left from an earlier run.
      bool said = false;
      for (const std::string& line : fake.console.ConsoleLines()) {
        said =
            said || (line.find(entry) != std::string::npos &&
                     (EndsWith(line, " and was not touched.") ||
                      line.find(" is left from an earlier or foreign run") != std::string::npos));
      }
      EXPECT_TRUE(said) << where << ": no line says that it was not touched:"
                        << Describe(fake.console.ConsoleLines());
      EXPECT_EQ(fake.files.OpenFiles(), 0) << where;
    }
  }
  std::cout << CutName(cut) << RemountName(remount)
            << (wholeOldBase ? ", whole old base: " : ", part old base: ")
            << planted << " files planted\n";
  EXPECT_GT(planted, 0);
}

// The allocation unit of the disk that the dry-run sweep fills.
constexpr std::uint64_t kUnit = 512;

// The room a plain run on the system takes on a disk whose allocation unit
// is kUnit: what it checks for, or more where its files, journal and the
// copies a file system without second names makes take more at their peak.
std::uint64_t RoomOfARun(Remount remount, bool wholeOldBase) {
  FakePlatform fake;
  SetUpSystem(fake, wholeOldBase);
  Mount(fake, remount);
  const std::uint64_t records = fake.files.FileContents(kSource)->size() / kSourceUserRecordSize;
  std::uint64_t checked = 0;
  // The record of the generations, under its temporary name and its own.
  for (const std::uint64_t bytes :
       {records * kUserRecordSize, records * kUserExtRecordSize,
        std::uint64_t{3} * kJournalRecordSize, std::uint64_t{kGenerationsSize},
        std::uint64_t{kGenerationsSize}}) {
    checked += (bytes + kUnit - 1) / kUnit * kUnit;
  }
  constexpr std::uint64_t kAmple = std::uint64_t{1} << 30;
  fake.files.SetDiskRoom(kAmple, kUnit);
  const std::unique_ptr<Directory> directory = std::move(*fake.files.OpenDirectory(kUserBase));
  std::uint64_t least = kAmple;
  const auto look = [&] { least = std::min(least, directory->FreeSpace()->freeBytes); };
  {
    FaultyPlatform platform(fake);
    platform.SetBeforeOperation([&](long, IoOp, std::string_view) { look(); });
    EXPECT_EQ(RunCommand(platform), 0);
  }
  look();
  return std::max(checked, kAmple - least);
}

// Sets up the system on a disk with just the room a run takes, and stops a
// run as StopRun does. A next run that keeps the new base may find too
// little left; and before its recovery, the stopped run's files take room
// that it frees first.
bool StopRunOnFullDisk(FakePlatform& fake, long n, Cut cut, Remount remount, bool wholeOldBase,
                       std::string& where) {
  static const std::map<std::pair<Remount, bool>, std::uint64_t> room = [] {
    std::map<std::pair<Remount, bool>, std::uint64_t> peaks;
    for (const Remount each : {Remount::kSameNumbers, Remount::kRenumbered, Remount::kNoExchange,
                               Remount::kFat}) {
      for (const bool whole : {false, true}) peaks[{each, whole}] = RoomOfARun(each, whole);
    }
    return peaks;
  }();
  SetUpSystem(fake, wholeOldBase);
  fake.files.SetDiskRoom(room.at({remount, wholeOldBase}), kUnit);
  return StopCommand(fake, n, cut, remount, where);
}

// What a run meets that a dry run must foresee: the exit status, the
// recovery it makes first, its refusals, room verdict and warnings, the
// users it writes and the users of the base it replaces.
struct Account {
  int status = 0;
  std::vector<std::string> met;  // as the report has them
  std::optional<std::uint64_t> written;
  std::optional<std::uint64_t> replaced;

  bool operator==(const Account&) const = default;
};

std::vector<std::string> ReportedLines(const Outcome& outcome) {
  std::vector<std::string> lines = ReportLines({}, {outcome}, 0);
  return {lines.begin() + 1, lines.end() - 1};  // without the run's and the exit's
}

// The account of a run or a dry run, from its outcomes.
Account AccountOf(const std::vector<Outcome>& outcomes, int status) {
  Account account{status, {}, {}, {}};
  const auto met = [&account](const Outcome& outcome) {
    for (std::string& line : ReportedLines(outcome)) account.met.push_back(std::move(line));
  };
  for (const Outcome& outcome : outcomes) {
    std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, Banner>) {
          } else if constexpr (std::is_same_v<T, Recovered>) {
            met(RecoveryForeseen{m});  // what the dry run says it will do
          } else if constexpr (std::is_same_v<T, klv::Converted>) {
            if (!m.written) return;  // a dry run's: DryRunForeseen counts
            account.written = m.tally.converted;
            if (m.kept) account.replaced = m.kept->users;
          } else if constexpr (std::is_same_v<T, DryRunForeseen>) {
            account.written = m.converted;
            account.replaced = m.replacedUsers;
          } else if constexpr (std::is_same_v<T, Shrinking>) {
            account.met.push_back("shrinking from " + std::to_string(m.replaced) + " to " +
                                  std::to_string(m.converted));
          } else {
            met(m);
          }
        },
        outcome);
  }
  return account;
}

std::string Describe(const Account& account) {
  std::ostringstream text;
  text << "\n  status " << account.status << ", writes "
       << (account.written ? std::to_string(*account.written) : "nothing") << ", replaces "
       << (account.replaced ? std::to_string(*account.replaced) : "nothing")
       << Describe(account.met);
  return text.str();
}

// The command over `platform` as RunCommand runs it, with its outcomes.
Account RunAccounted(const Platform& platform) {
  const testing::WordedStartUp started = testing::StartUpWorded(platform);
  if (!started.system) return {started.exitStatus, {"start-up stopped"}, {}, {}};
  std::vector<Outcome> outcomes;
  const int status = testing::RunWorded(platform, *started.system, &outcomes);
  return AccountOf(outcomes, status);
}

// What a dry run must never do.
bool Writes(IoOp op) {
  switch (op) {
    case IoOp::kCreate:
    case IoOp::kWrite:
    case IoOp::kFlush:
    case IoOp::kRename:
    case IoOp::kDuplicate:
    case IoOp::kRemove:
    case IoOp::kSync:
      return true;
    default:
      return false;
  }
}

// A dry run on whatever a stop left foresees the run that follows on the
// same files: the recovery it makes first, then its refusals, its room on a
// disk the stopped run's files fill, its counts and its warnings. And it
// writes nothing, durable or not.
TEST_P(CrashSweepTest, DryRunForeseesTheNextRun) {
  const auto& [cut, remount, wholeOldBase] = GetParam();
  constexpr long kMostOperations = 1000;
  long states = 0;
  long refused = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, kMostOperations) << "the sweep does not end";
    FakePlatform dry;
    std::string where;
    if (!StopRunOnFullDisk(dry, n, cut, remount, wholeOldBase, where)) break;
    FakePlatform run;
    ASSERT_TRUE(StopRunOnFullDisk(run, n, cut, remount, wholeOldBase, where));
    ++states;
    const Files stopped = Snapshot(dry);

    dry.host.SetCommandLine({"C:\\KLVUCONV.EXE", "--dry-run", "C:\\TRIBBS"});
    Account foreseen;
    {
      FaultyPlatform platform(dry);
      platform.SetBeforeOperation([&where](long, IoOp op, std::string_view name) {
        if (Writes(op)) ADD_FAILURE() << where << ": the dry run made a " << IoOpName(op)
                                      << " of \"" << name << "\"";
      });
      foreseen = RunAccounted(platform);
    }
    EXPECT_EQ(Snapshot(dry), stopped) << where;
    dry.files.LoseUnsyncedState([] { return false; });
    EXPECT_EQ(Snapshot(dry), stopped) << where << ": the durable state changed";

    const Account actual = RunAccounted(run);
    if (actual.status != 0) ++refused;
    EXPECT_TRUE(foreseen == actual) << where << ", the dry run foresaw:" << Describe(foreseen)
                                    << "\nthe run met:" << Describe(actual);
  }
  std::cout << CutName(cut) << RemountName(remount)
            << (wholeOldBase ? ", whole old base: " : ", part old base: ") << states
            << " states foreseen, " << refused << " of them refused by the run\n";
  EXPECT_GT(states, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CrashSweepTest,
    ::testing::Combine(::testing::Values(Cut::kKeepAll, Cut::kDropAll, Cut::kKeepSome1,
                                         Cut::kKeepSome2, Cut::kKeepSome3),
                       ::testing::Values(Remount::kSameNumbers, Remount::kRenumbered,
                                         Remount::kNoExchange, Remount::kFat),
                       ::testing::Bool()),
    [](const auto& param) {
      return std::string(CutName(std::get<0>(param.param))) +
             RemountName(std::get<1>(param.param)) +
             (std::get<2>(param.param) ? "WholeOldBase" : "PartOldBase");
    });

}  // namespace
}  // namespace klv::reliability
