// What the run must not take on trust, over the fake platform: a journal's
// word about files that someone changed since, a journal it cannot read or
// that is not the run's own, a directory moved or replaced while it works,
// a target that another program has open, a request to stop, and Ctrl-C.
// Whatever happens, no file that the run did not write is lost, and no
// line claims what is not so.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/command.h"
#include "tests/reliability/whole_run.h"
#include "tests/support/fake_platform.h"
#include "tests/support/faulty_platform.h"

namespace klv::reliability {
namespace {

using testing::FakeCrash;
using testing::FakePlatform;
using testing::FakeTermination;
using testing::Fault;
using testing::FaultyPlatform;
using testing::IoOp;

const std::string kMixed = "may be a mix of old and new files";

bool AnyLineHas(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Runs the command on `fake`, stopped dead right after its first rename
// of a new file over its target: a mixed base, and a journal at "committing".
void StopAfterFirstCommitRename(FakePlatform& fake) {
  FaultyPlatform platform(fake);
  platform.SetBeforeOperation([&](long, IoOp op, std::string_view name) {
    if (op == IoOp::kRename && name.ends_with(".KVN")) platform.CrashAfter(1);
  });
  try {
    RunCommand(platform);
    ADD_FAILURE() << "the run renamed no new file";
  } catch (const FakeCrash&) {
  }
}

// A run whose source cannot be opened: it does nothing but the recovery.
const Fault kSourceUnreadable{IoOp::kOpen, "USERS.DAT", kDosReadFault};

// --- A journal's word against files changed since.

// A first conversion into a directory without a user base is killed right
// after its first rename; the sysop then copies a base in. The next run
// (which fails at its source) must keep every file of it.
TEST(JournalWordTest, ABaseCopiedInAfterAStoppedRunIsKept) {
  FakePlatform fake;
  SetUpSystem(fake, false);
  for (const std::string& name : kTargetNames) fake.files.RemoveEntry(kUserBase + name);
  StopAfterFirstCommitRename(fake);
  for (const std::string& name : kTargetNames) {
    fake.files.AddFile(kUserBase + name, "the sysop's copy of " + name);
  }

  FaultyPlatform platform(fake, {kSourceUnreadable});
  EXPECT_EQ(RunCommand(platform), 1);

  const Files after = Snapshot(fake);
  for (const std::string& name : kTargetNames) {
    const auto file = after.find(kUserBase + name);
    ASSERT_NE(file, after.end()) << name << " is gone";
    EXPECT_EQ(file->second, "the sysop's copy of " + name);
  }
}

// A journal of a stopped run that is not the run's own (another account's,
// or one that others may write) or that it cannot read: nothing is acted
// on, and no line says that the base is unchanged.
struct UntrustedCase {
  const char* name;
  std::function<void(FakePlatform&)> arrange;  // after the stop, as root
  std::vector<Fault> faults;
  std::string line;  // a line holds it
};

const UntrustedCase kUntrustedCases[] = {
    {"AnotherAccountsJournal",
     [](FakePlatform& fake) { fake.files.SetOwner(kJournal, 4321, 4321, 0600); }, {},
     "belongs to an account that may not write the user base directory and is not acted on"},
    {"JournalOthersMayWrite",
     [](FakePlatform& fake) { fake.files.SetOwner(kJournal, 0, 0, 0666); }, {},
     "may be written by accounts that may not write the user base directory and is not acted "
     "on"},
    {"ForeignWritableJournal",
     [](FakePlatform& fake) { fake.files.SetOwner(kJournal, 4321, 4321, 0666); }, {},
     "is not acted on"},
    {"JournalUnreadable", {}, {{IoOp::kOpen, "KLVUCONV.JNL", kDosAccessDenied}}, kMixed},
    {"JournalReadFails", {}, {{IoOp::kRead, "KLVUCONV.JNL", kDosReadFault}}, kMixed},
    {"JournalLookUpFails", {}, {{IoOp::kExamine, "KLVUCONV.JNL", kDosGeneralFailure}}, kMixed},
    {"LockRefused", {}, {{IoOp::kLock, "", kDosAccessDenied}}, kMixed},
};

void PrintTo(const UntrustedCase& test, std::ostream* out) { *out << test.name; }

class UntrustedJournalTest : public ::testing::TestWithParam<UntrustedCase> {};

TEST_P(UntrustedJournalTest, NothingIsActedOnAndNoLineSaysUnchanged) {
  const UntrustedCase& test = GetParam();
  FakePlatform fake;
  fake.files.SetAccount(0, 0, true);  // a root run, which may touch every file
  SetUpSystem(fake, true);
  StopAfterFirstCommitRename(fake);
  if (test.arrange) test.arrange(fake);
  const Files stopped = Snapshot(fake);

  std::vector<Fault> faults = test.faults;
  faults.push_back(kSourceUnreadable);
  FaultyPlatform platform(fake, faults);
  EXPECT_EQ(RunCommand(platform), 1);

  EXPECT_EQ(Snapshot(fake), stopped);
  EXPECT_FALSE(AnyLineHas(fake.console.ConsoleLines(), "unchanged"))
      << fake.console.ConsoleLines().back();
  EXPECT_TRUE(AnyLineHas(fake.console.ConsoleLines(), test.line))
      << fake.console.ConsoleLines().back();
  if (test.line != kMixed) {
    EXPECT_TRUE(AnyLineHas(fake.console.ConsoleLines(), kMixed));
  }
}

INSTANTIATE_TEST_SUITE_P(Journals, UntrustedJournalTest, ::testing::ValuesIn(kUntrustedCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A journal about other names (a user-base path ending in "\UWP" gives
// UWPUSERS.BBS, ...) says nothing about USERS.BBS and its fellows.
TEST(JournalWordTest, AJournalOfOtherNamesLeavesTheseAlone) {
  FakePlatform fake;
  SetUpSystem(fake, true);
  SetUserBasePath(fake, kUserBase + "UWP");
  StopAfterFirstCommitRename(fake);
  SetUserBasePath(fake, kUserBase);
  const Files stopped = Snapshot(fake);

  FaultyPlatform platform(fake, {kSourceUnreadable});
  EXPECT_EQ(RunCommand(platform), 1);

  const Files after = Snapshot(fake);
  for (const std::string& name : kTargetNames) {
    EXPECT_EQ(after.at(kUserBase + name), stopped.at(kUserBase + name)) << name;
  }
  for (const auto& [path, contents] : stopped) {
    if (path.find("UWP") != std::string::npos) {
      EXPECT_EQ(after.at(path), contents) << path;
    }
  }
}

// --- The directory moved, and another board's put at its path, before
// any one operation of the run.

TEST(DirectoryMovedTest, AnotherBoardsFilesNeverChange) {
  const std::string moved = "C:\\KLV\\MOVED";
  const std::string other = "C:\\OTHER";
  long swaps = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the sweep does not end";
    FakePlatform fake;
    SetUpSystem(fake, true);
    for (const std::string& name : kTargetNames) {
      fake.files.AddFile(other + "\\" + name, "the other board's " + name);
    }
    bool swapped = false;
    bool locked = false;
    int status = 0;
    {
      FaultyPlatform platform(fake);
      long afterLock = 0;
      platform.SetBeforeOperation([&](long, IoOp op, std::string_view) {
        if (!locked) {
          locked = op == IoOp::kLock;
          return;
        }
        if (++afterLock == n && !swapped) {
          swapped = true;
          fake.files.MoveEntry(kUserBaseDir, moved);
          fake.files.AddSymbolicLink(kUserBaseDir, other);
        }
      });
      status = RunCommand(platform);
    }
    if (!swapped) {
      EXPECT_EQ(status, 0);
      break;
    }
    ++swaps;
    const std::string where = "moved before operation " + std::to_string(n) + " after the lock";
    for (const std::string& name : kTargetNames) {
      EXPECT_EQ(fake.files.FileContents(other + "\\" + name), "the other board's " + name) << where;
    }
    for (const std::string& path : fake.files.FilePaths()) {
      EXPECT_TRUE(!path.starts_with(other + "\\") || path.ends_with(".BBS"))
          << where << ": " << path << " written in the other board's directory";
    }
    const std::vector<std::string>& lines = fake.console.ConsoleLines();
    if (status == 0) {
      // Its output went into the directory it locked.
      for (const std::string& name : kTargetNames) {
        EXPECT_EQ(fake.files.FileContents(moved + "\\" + name),
                  Converted(RunTimeline(true).before).at(kUserBase + name))
            << where;
      }
    }
    if (AnyLineHas(lines, "The old user base is unchanged.")) {
      for (const std::string& name : kTargetNames) {
        EXPECT_EQ(fake.files.FileContents(moved + "\\" + name),
                  RunTimeline(true).before.at(kUserBase + name))
            << where << ": " << lines.back();
      }
    }
    // Put back where it was, the directory is one generation after the
    // next run, the one that run says, and then converted.
    fake.files.RemoveEntry(kUserBaseDir);
    fake.files.MoveEntry(moved, kUserBaseDir);
    fake.files.RemoveEntry(other);
    {
      FaultyPlatform platform(fake, {kSourceUnreadable});
      RunCommand(platform);
    }
    const Files recovered = Snapshot(fake);
    const Files& before = RunTimeline(true).before;
    const bool isOld = recovered == before;
    const bool isNew = recovered == Converted(before);
    EXPECT_TRUE(isOld || isNew) << where << ": neither generation after the next run";
    if (AnyLineHas(fake.console.ConsoleLines(), "put back the old user base") ||
        AnyLineHas(fake.console.ConsoleLines(), "it had changed nothing")) {
      EXPECT_TRUE(isOld) << where;
    }
    if (AnyLineHas(fake.console.ConsoleLines(), "kept the new user base")) {
      EXPECT_TRUE(isNew) << where;
    }
    // It keeps the generation the recovery left as the backup.
    EXPECT_EQ(RunCommand(fake), 0) << where;
    EXPECT_EQ(Snapshot(fake), Converted(recovered)) << where;
  }
  EXPECT_GT(swaps, 20);
}

// --- A new file replaced by a symbolic link before any one operation: no
// target ever becomes the link, and the run does not say it finished.

TEST(ReplacedNewFileTest, NoTargetBecomesTheLink) {
  const std::string victim = "C:\\VICTIM.DAT";
  long replaced = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the sweep does not end";
    for (const TargetNames& target : Targets()) {
      FakePlatform fake;
      SetUpSystem(fake, true);
      fake.files.AddFile(victim, "the victim's own bytes");
      bool done = false;
      bool outgoing = false;  // the name held the old target, which the new file had replaced
      long operations = 0;
      int status = 0;
      {
        FaultyPlatform platform(fake);
        platform.SetBeforeOperation([&](long seen, IoOp, std::string_view) {
          operations = seen;
          if (seen != n || !fake.files.IdentityOf(target.newPath)) return;
          done = true;
          outgoing =
              fake.files.FileContents(target.newPath) == fake.files.FileContents(target.oldPath);
          fake.files.RemoveEntry(target.newPath);
          fake.files.AddSymbolicLink(target.newPath, victim);
        });
        status = RunCommand(platform);
      }
      if (operations < n) {
        EXPECT_GT(replaced, 0);
        return;
      }
      if (!done) continue;
      ++replaced;
      const std::string where = target.newPath + " made a link before operation " + std::to_string(n);
      if (outgoing) {
        // The new base is in place. A link planted where the old target's
        // second name was is named and left alone, or, planted after the
        // look at that name, goes with it: a link's removal loses no file.
        if (status == 0) {
          EXPECT_FALSE(fake.files.LinkTarget(target.newPath)) << where;
        } else {
          EXPECT_TRUE(AnyLineHas(fake.console.ConsoleLines(),
                                 "(it is a symbolic link) and was not touched"))
              << where;
        }
      } else {
        EXPECT_NE(status, 0) << where;
        EXPECT_FALSE(fake.console.ConsoleLines().empty() ||
                     fake.console.ConsoleLines().back() == Line("Finished Conversion"))
            << where;
      }
      for (const TargetNames& other : Targets()) {
        EXPECT_FALSE(fake.files.LinkTarget(other.path))
            << where << ": " << other.path << " is the link";
      }
      EXPECT_EQ(fake.files.FileContents(victim), "the victim's own bytes") << where;
    }
  }
}

// --- Checked, then used: what stands at a name when the run acts on it.

// Another program saves a target the safe way (a new file renamed over it)
// just before the run swaps its new file in: the saved bytes come out under
// the new file's name, or, where names cannot be exchanged, under the
// backup's; they go back to the target's, and the run stops and says so.
TEST(CheckedThenUsedTest, ATargetSavedMeanwhileIsNeverLost) {
  for (const bool exchange : {true, false})
  for (const std::string& name : kTargetNames) {
    FakePlatform fake;
    fake.files.SetExchangeSupported(exchange);
    SetUpSystem(fake, true);
    const std::string target = kUserBase + name;
    const std::string saved = "the board saved " + name;
    int status = 0;
    {
      FaultyPlatform platform(fake);
      bool done = false;
      const std::string newName = name.substr(0, name.find('.')) + ".KVN";
      platform.SetBeforeOperation([&](long, IoOp op, std::string_view entry) {
        if (done || op != IoOp::kRename || entry != newName) return;
        done = true;
        fake.files.AddFile(target, saved);  // a new file in the target's place
      });
      status = RunCommand(platform);
    }
    EXPECT_EQ(fake.files.FileContents(target), saved) << name;
    EXPECT_EQ(status, 1) << name;
    EXPECT_TRUE(AnyLineHas(fake.console.ConsoleLines(), "was replaced by another program")) << name;
    // The next run leaves it where it is.
    FaultyPlatform next(fake, {kSourceUnreadable});
    EXPECT_EQ(RunCommand(next), 1) << name;
    EXPECT_EQ(fake.files.FileContents(target), saved) << name << ", after the next run";
  }
}

// The journal swapped for a link to another account's journal between the
// look at it and its reading: never acted on.
TEST(CheckedThenUsedTest, AJournalSwappedForALinkIsNotActedOn) {
  FakePlatform fake;
  fake.files.SetAccount(0, 0, true);
  SetUpSystem(fake, true);
  StopAfterFirstCommitRename(fake);
  const Files stopped = Snapshot(fake);
  fake.files.AddDirectory("C:\\OTHER");
  fake.files.AddFile("C:\\OTHER\\KLVUCONV.JNL", *fake.files.FileContents(kJournal));
  fake.files.SetOwner("C:\\OTHER\\KLVUCONV.JNL", 4321, 4321, 0600);
  bool swapped = false;
  {
    FaultyPlatform platform(fake, {kSourceUnreadable});
    platform.SetBeforeOperation([&](long, IoOp op, std::string_view name) {
      if (swapped || op != IoOp::kOpen || name != "KLVUCONV.JNL") return;
      swapped = true;
      fake.files.RemoveEntry(kJournal);
      fake.files.AddSymbolicLink(kJournal, "C:\\OTHER\\KLVUCONV.JNL");
    });
    EXPECT_EQ(RunCommand(platform), 1);
  }
  ASSERT_TRUE(swapped);
  Files after = Snapshot(fake);
  after.erase(kJournal);
  after.erase("C:\\OTHER\\KLVUCONV.JNL");
  Files before = stopped;
  before.erase(kJournal);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(AnyLineHas(fake.console.ConsoleLines(), kMixed));
  EXPECT_FALSE(AnyLineHas(fake.console.ConsoleLines(), "Found an interrupted run"));
}

// A new USERS.BBS that grew after the run stopped (the board wrote to it)
// is not the file the journal records: the backup is not renamed over it.
TEST(CheckedThenUsedTest, ATargetThatGrewAfterTheStopIsNotRenamedOver) {
  FakePlatform fake;
  SetUpSystem(fake, true);
  StopAfterFirstCommitRename(fake);
  ASSERT_EQ(JournalStage(Snapshot(fake)), Stage::kCommitting);
  const std::string grown =
      *fake.files.FileContents(kUserBase + "USERS.BBS") + std::string(128, 'n');
  fake.files.ReplaceContents(kUserBase + "USERS.BBS", grown);
  FaultyPlatform platform(fake, {kSourceUnreadable});
  EXPECT_EQ(RunCommand(platform), 1);
  EXPECT_EQ(fake.files.FileContents(kUserBase + "USERS.BBS"), grown);
  EXPECT_TRUE(AnyLineHas(fake.console.ConsoleLines(), "USERS.BBS is not the file the journal"));
  EXPECT_TRUE(AnyLineHas(fake.console.ConsoleLines(), kMixed));
}

// --- A target another program has open.

// A kept file swapped for another between the undo's check and its copy:
// the line names the file that is no longer the one found, and neither the
// base nor the file put there changes.
TEST(CheckedThenUsedTest, AKeptFileSwappedBeforeTheUndoCopiesItIsNamed) {
  FakePlatform fake;
  SetUpSystem(fake, true);
  ASSERT_EQ(RunCommand(fake), 0);  // the base it replaced is kept now
  const std::string kept = kUserBase + "USERS.KVB";
  const std::string other = "another program's USERS.KVB";
  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", "--undo"});
  const Files converted = Snapshot(fake);
  bool swapped = false;
  {
    FaultyPlatform platform(fake);
    platform.SetBeforeOperation([&](long, IoOp op, std::string_view name) {
      if (swapped || op != IoOp::kOpen || name != "USERS.KVB") return;
      swapped = true;
      fake.files.RemoveEntry(kept);
      fake.files.AddFile(kept, other);  // a file of its own at the kept one's name
    });
    EXPECT_EQ(RunCommand(platform), 1);
  }
  ASSERT_TRUE(swapped);
  Files expected = converted;
  expected[kept] = other;
  EXPECT_EQ(Snapshot(fake), expected);
  EXPECT_TRUE(
      AnyLineHas(fake.console.ConsoleLines(), "USERS.KVB is no longer the file klvuconv found"));
  EXPECT_FALSE(AnyLineHas(fake.console.ConsoleLines(), "access denied"));
}

TEST(InUseTest, AHeldTargetIsRefusedBeforeAnythingIsWritten) {
  for (const std::string& name : kTargetNames) {
    FakePlatform fake;
    SetUpSystem(fake, true);
    fake.files.HoldOpenElsewhere(kUserBase + name);
    const Files before = Snapshot(fake);

    EXPECT_EQ(RunCommand(fake), 1) << name;

    EXPECT_EQ(Snapshot(fake), before) << name;
    ASSERT_FALSE(fake.console.ConsoleLines().empty());
    EXPECT_TRUE(fake.console.ConsoleLines().back().ends_with(
        name + " is open in another program, perhaps the board: close it and run again. "
               "Nothing was changed."))
        << fake.console.ConsoleLines().back();
  }
}

// A target that becomes busy after the check fails the first rename: that
// is a failure before anything changed.
TEST(InUseTest, ATargetBusyAtTheFirstRenameLeavesTheOldBase) {
  FakePlatform fake;
  SetUpSystem(fake, true);
  fake.files.SetOpenElsewhereBlocksRename(true);
  const Files before = Snapshot(fake);
  int status = 0;
  {
    FaultyPlatform platform(fake);
    platform.SetBeforeOperation([&](long, IoOp op, std::string_view name) {
      if (op == IoOp::kRename && name == "USERS.KVN") {
        fake.files.HoldOpenElsewhere(kUserBase + "USERS.BBS");
      }
    });
    status = RunCommand(platform);
  }
  fake.files.HoldOpenElsewhere(kUserBase + "USERS.BBS", false);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(Snapshot(fake), before);
  ASSERT_FALSE(fake.console.ConsoleLines().empty());
  EXPECT_TRUE(fake.console.ConsoleLines().back().ends_with(kUnchangedTail))
      << fake.console.ConsoleLines().back();
}

// --- A request to stop before any one operation: before the commit the
// run rolls back and ends with the signal's status; from the commit on it
// completes, and the request takes effect after it.

TEST(StopRequestTest, BeforeTheCommitRollsBackAfterItCompletes) {
  long rolledBack = 0;
  long completed = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the sweep does not end";
    FakePlatform fake;
    SetUpSystem(fake, true);
    const Files before = Snapshot(fake);
    bool requested = false;
    int status = 0;
    bool ended = false;
    {
      FaultyPlatform platform(fake);
      platform.SetBeforeOperation([&](long seen, IoOp, std::string_view) {
        if (seen == n && !requested) {
          requested = true;
          fake.host.RequestTermination(15, "SIGTERM");
        }
      });
      try {
        status = RunCommand(platform);
      } catch (const FakeTermination&) {
        ended = true;  // not held yet: the process ends as it would
      }
    }
    if (!requested) break;
    const std::string where = "SIGTERM before operation " + std::to_string(n);
    if (ended) continue;
    const Files after = Snapshot(fake);
    const bool putInPlace = AnyLineHas(
        fake.console.ErrorLines(), "stopped by SIGTERM after the new user base was put in place");
    if (status == 128 + 15 && !putInPlace) {
      ++rolledBack;
      EXPECT_EQ(after, before) << where;
      EXPECT_TRUE(AnyLineHas(fake.console.ErrorLines(),
                             "stopped by SIGTERM: the old user base is unchanged"))
          << where;
    } else {
      // From the commit on, the request waits until all is done, and the
      // run says so with 128 + 15; once it has finished, it ends with its own.
      ++completed;
      EXPECT_EQ(after, Converted(before)) << where << ", status " << status;
      EXPECT_EQ(status, putInPlace ? 128 + 15 : 0) << where;
      EXPECT_FALSE(fake.host.TerminationTookEffect()) << where;
    }
    EXPECT_EQ(fake.files.OpenFiles(), 0) << where;
  }
  EXPECT_GT(rolledBack, 0);
  EXPECT_GT(completed, 0);
}

// Ctrl-C before every operation from the n-th on: once the start-up has
// turned break checking off the run completes, and says so once at most.
TEST(StopRequestTest, CtrlCIsIgnoredAndNoticedOnce) {
  long noticed = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the sweep does not end";
    FakePlatform fake;
    SetUpSystem(fake, true);
    const Files before = Snapshot(fake);
    int status = 0;
    bool ended = false;
    long operations = 0;
    {
      FaultyPlatform platform(fake);
      platform.SetBeforeOperation([&](long seen, IoOp, std::string_view) {
        operations = seen;
        if (seen >= n) fake.host.PressCtrlC();
      });
      try {
        status = RunCommand(platform);
      } catch (const FakeTermination&) {
        ended = true;  // break checking still on
      }
    }
    if (operations < n) break;
    if (ended) continue;
    const std::string where = "Ctrl-C from operation " + std::to_string(n) + " on";
    EXPECT_EQ(status, 0) << where;
    EXPECT_EQ(Snapshot(fake), Converted(before)) << where;
    long notices = 0;
    for (const std::string& line : fake.console.ErrorLines()) {
      if (line.starts_with("klvuconv: Ctrl-C is ignored while the user base is converted; it "
                           "finishes in about ")) {
        ++notices;
      }
    }
    EXPECT_LE(notices, 1) << where;
    EXPECT_FALSE(AnyLineHas(fake.console.ConsoleLines(), "Ctrl-C")) << where;
    noticed += notices;
  }
  EXPECT_GT(noticed, 0);
}

}  // namespace
}  // namespace klv::reliability
