/*
 * Checks FaultyPlatform against a FakePlatform from two sides: what the wrapper reports (its log,
 * its injected faults, its crash) and what the fake holds afterwards. The counting tests drive one
 * fixed series of calls and compare it with a list of the operations it makes. The target tests
 * pass their faults to the constructor and look at the failures that come back, while the hook
 * test alters the fake in the middle of a run. In each test the fake is declared before the
 * wrapper, which keeps a reference to it and so has to be destroyed first.
 */
#include "tests/support/faulty_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace klv::testing {
namespace {

using Log = std::vector<std::pair<IoOp, std::string>>;

// A Status that holds something is a failure, so true here means that the call failed; an empty
// one counts as kDosOk.
int Code(const Status& status) { return status ? status->dosCode : kDosOk; }

// A little of everything a run does: files and console lines between them.
void MakeSomeCalls(const Platform& platform) {
  // The directory is opened first but used last, so its Remove comes after both console lines and
  // shows whether a run got past them.
  auto directory = platform.files.OpenDirectory("C:\\");
  auto file = platform.files.OpenForReading("DATA", kOpenReadDenyNone);
  static_cast<void>(platform.console.WriteLine("one"));
  // A failed open leaves out the read and the close, and a failed OpenDirectory leaves out the
  // Remove. The full series of seven therefore comes only from runs in which both opens succeed.
  if (file.ok()) {
    std::array<std::uint8_t, 2> record{};
    // Results are dropped on purpose, so a failed call does not stop the ones after it. A
    // FakeCrash is an exception and still gets out.
    static_cast<void>((*file)->Read(record));
    static_cast<void>((*file)->Close());
  }
  static_cast<void>(platform.console.WriteErrorLine("two"));
  if (directory.ok()) static_cast<void>((*directory)->Remove("DATA"));
}

// What MakeSomeCalls does, in order, when nothing fails.
const Log kCallsMade{{IoOp::kOpenDirectory, "C:\\"}, {IoOp::kOpen, "DATA"},
                     {IoOp::kConsole, "one"},        {IoOp::kRead, "DATA"},
                     {IoOp::kClose, "DATA"},         {IoOp::kConsole, "two"},
                     {IoOp::kRemove, "DATA"}};

// The sweeps stand on this: console lines are counted among the file
// operations, in the order they are made.
TEST(FaultyPlatformCount, ConsoleLinesCountInOrderWithFiles) {
  // Every kind that MakeSomeCalls uses has to be named here: a kind left out would not be counted,
  // and the later operations would move up a place.
  const FaultFlavour everything{{IoOp::kOpenDirectory, kDosPathNotFound},
                                {IoOp::kOpen, kDosAccessDenied},
                                {IoOp::kRead, kDosReadFault},
                                {IoOp::kClose, kDosGeneralFailure},
                                {IoOp::kRemove, kDosAccessDenied},
                                {IoOp::kConsole, kDosWriteFault}};
  FakePlatform fake;
  fake.files.AddFile("DATA", "ab");
  FaultyPlatform faulty(fake);
  // The sixth operation is the line "two", after the directory, the open, "one", the read and the
  // close. Nothing depends on its result, so Remove still runs as the seventh and the log is
  // complete.
  faulty.FailNth(6, everything);
  MakeSomeCalls(faulty);
  EXPECT_EQ(faulty.CountedLog(), kCallsMade);
  ASSERT_EQ(faulty.Injected().size(), 1u);
  EXPECT_EQ(faulty.Injected()[0].op, IoOp::kConsole);
  EXPECT_EQ(faulty.Injected()[0].name, "two");
  EXPECT_EQ(faulty.Injected()[0].ordinal, 6);
  // An error line normally shows among the console lines as well; the fault takes away that copy,
  // so only "one" is left here.
  EXPECT_EQ(fake.console.ConsoleLines(), (std::vector<std::string>{"one"}));
  EXPECT_EQ(fake.console.ErrorLines(), (std::vector<std::string>{"two"}))
      << "standard error still works";
  // The console remembers the lost line, and Finish reports it at the end of the run.
  EXPECT_EQ(Code(fake.console.Finish()), kDosWriteFault);
  EXPECT_EQ(fake.files.FileContents("DATA"), std::nullopt);
}

// A crash comes right after the operation it names has happened.
TEST(FaultyPlatformCount, CrashFollowsTheNthOperation) {
  // Each n gets a fake of its own, since a crash leaves behind whatever the operations before it
  // changed.
  for (long n = 1; n <= static_cast<long>(kCallsMade.size()); ++n) {
    FakePlatform fake;
    fake.files.AddFile("DATA", "ab");
    FaultyPlatform faulty(fake);
    faulty.CrashAfter(n);
    try {
      MakeSomeCalls(faulty);
      ADD_FAILURE() << "no crash after " << n;
    } catch (const FakeCrash& crash) {
      // Ordinals start at 1 and the list at 0, so a crash with n = 3 must match entry 2, the line
      // "one".
      EXPECT_EQ(std::make_pair(crash.op, crash.name), kCallsMade[static_cast<std::size_t>(n - 1)]);
      EXPECT_EQ(crash.ordinal, n);
    }
    // The operation that crashes has already taken effect: "one" is there from n = 3 and "two"
    // from n = 6. With n = 5 there is still just one line.
    EXPECT_EQ(fake.console.ConsoleLines().size(), n >= 6 ? 2u : n >= 3 ? 1u : 0u) << n;
    // Only the seventh operation removes DATA, so the file is gone in the last round alone.
    EXPECT_EQ(fake.files.FileContents("DATA").has_value(), n < 7) << n;
  }
}

// Faulted calls give failures that name their files as the fake does.
TEST(FaultyPlatformFaults, FailuresNameTheirPaths) {
  FakePlatform fake;
  // Relative names resolve from here: "..\OUT" becomes C:\OUT, and the bare names given to
  // FileContents below lie in C:\BBS.
  fake.files.SetCurrentDirectory("C:\\BBS");
  fake.files.AddFile("C:\\BBS\\USERS.BBS", "");
  // Names match at their end and in any letter case. "NEW" fits both files created below, and its
  // skip of 1 lets FIRST.NEW through and fails SECOND.NEW. "BBS" fits the end of C:\BBS, the name
  // under which Sync is checked.
  FaultyPlatform faulty(fake, {{IoOp::kRename, "users.bbs", kDosAccessDenied},
                               {IoOp::kCreate, "NEW", kDosDiskFull, 1},
                               {IoOp::kOpenDirectory, "OUT", kDosPathNotFound},
                               {IoOp::kSync, "BBS", kDosWriteFault}});
  const Platform platform = faulty;
  const Result<std::unique_ptr<Directory>> out = platform.files.OpenDirectory("..\\OUT");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.failure().action, FileAction::kOpen);
  EXPECT_EQ(out.failure().path, (FilePath{"..\\OUT", "C:\\OUT"}));
  auto opened = platform.files.OpenDirectory("C:\\BBS");
  ASSERT_TRUE(opened.ok());
  Directory& directory = **opened;
  const Status renamed = directory.Rename("users.bbs", "USERS.OLD");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->action, FileAction::kRename);
  // The first half of a path keeps the spelling of the caller, while the full form is in upper
  // case.
  EXPECT_EQ(renamed->path, (FilePath{"users.bbs", "C:\\BBS\\USERS.BBS"}));
  EXPECT_EQ(renamed->secondPath, (FilePath{"USERS.OLD", "C:\\BBS\\USERS.OLD"}));
  EXPECT_EQ(renamed->dosCode, kDosAccessDenied);
  EXPECT_TRUE(fake.files.FileContents("C:\\BBS\\USERS.BBS").has_value())
      << "a faulted call moves nothing";

  EXPECT_TRUE(directory.CreateNew("FIRST.NEW", {}).ok()) << "skipped";
  // The file that the new one takes its ownership from is the second path of a failed create.
  const auto created = directory.CreateNew("SECOND.NEW", {Ownership::From::kFile, "USERS.BBS", {}});
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.failure().action, FileAction::kCreate);
  EXPECT_EQ(created.failure().path, (FilePath{"SECOND.NEW", "C:\\BBS\\SECOND.NEW"}));
  EXPECT_EQ(created.failure().secondPath, (FilePath{"USERS.BBS", "C:\\BBS\\USERS.BBS"}));
  EXPECT_EQ(fake.files.FileContents("SECOND.NEW"), std::nullopt);
  const Status synced = directory.Sync();
  ASSERT_TRUE(synced.has_value());
  EXPECT_EQ(synced->action, FileAction::kSyncDirectory);
  EXPECT_EQ(synced->path, (FilePath{"C:\\BBS", "C:\\BBS"}));
  // One entry for each of the four faults; the create that was skipped leaves none. This also
  // shows that OpenDirectory failed by its fault, as no C:\OUT was ever added.
  EXPECT_EQ(faulty.Injected().size(), 4u);
}

// The input half checks that a failed look-ahead and a short read leave the read position where
// they should. The output half checks which failure each call reports once a write has failed.
TEST(FaultyPlatformFaults, FileFaultsAsTheContractHasThem) {
  FakePlatform fake;
  fake.files.AddFile("C:\\IN", "abcdefgh");
  FaultyPlatform faulty(fake, {{IoOp::kAtEnd, "IN", kDosReadFault},
                               {IoOp::kRead, "IN", kDosShortRead, 1},
                               {IoOp::kWrite, "OUT", kDosDiskFull},
                               {IoOp::kClose, "OUT", kDosGeneralFailure}});
  const Platform platform = faulty;
  auto in = platform.files.OpenForReading("C:\\IN", 0);
  ASSERT_TRUE(in.ok());
  // The failed look-ahead answers false, as if more data followed, and the next Read delivers its
  // failure with no bytes moved.
  EXPECT_FALSE((*in)->AtEnd());
  std::array<std::uint8_t, 4> record{};
  const ReadResult afterLookAhead = (*in)->Read(record);
  EXPECT_EQ(afterLookAhead.bytes, 0u);
  ASSERT_TRUE(afterLookAhead.failure.has_value());
  EXPECT_EQ(afterLookAhead.failure->action, FileAction::kRead);
  EXPECT_EQ(afterLookAhead.failure->path, (FilePath{"C:\\IN", "C:\\IN"}));
  EXPECT_EQ(afterLookAhead.failure->dosCode, kDosReadFault);
  // This read takes "abcd", which shows that the failed one above neither moved the position nor
  // used up the skip of the short read.
  EXPECT_EQ(Code((*in)->Read(record).failure), kDosOk) << "the short read skips one";
  const ReadResult shortRead = (*in)->Read(record);
  EXPECT_EQ(Code(shortRead.failure), kDosShortRead);
  // Half of the four-byte record is moved, so the bytes after "abcd" arrive as "ef" and "gh" stays
  // unread.
  EXPECT_EQ(shortRead.bytes, 2u);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 2), "ef");
  // Lets go of the reader, so that the count of open files at the end depends on OUT alone.
  in->reset();

  auto root = platform.files.OpenDirectory("C:\\");
  ASSERT_TRUE(root.ok());
  auto out = (*root)->CreateNew("OUT", {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(Code((*out)->Write(record)), kDosDiskFull);
  // No fault is set for kFlush, so this failure can only be that of the write before it, and it
  // carries the action kWrite.
  const Status flushed = (*out)->Flush();
  ASSERT_TRUE(flushed.has_value()) << "a write failure sticks";
  EXPECT_EQ(flushed->action, FileAction::kWrite);
  EXPECT_EQ(flushed->dosCode, kDosDiskFull);
  EXPECT_EQ(flushed->path, (FilePath{"OUT", "C:\\OUT"}));
  EXPECT_EQ(fake.files.FileContents("C:\\OUT"), "");
  // Close reports the code of its own fault here, not the disk-full failure that sticks to the
  // file.
  EXPECT_EQ(Code((*out)->Close()), kDosGeneralFailure);
  EXPECT_EQ(fake.files.OpenFiles(), 0) << "the faulted close closed the file all the same";
}

// Every Directory operation is counted under its kind and can be failed,
// as the file system's are, and so is a file's Identity.
TEST(FaultyPlatformDirectory, EveryOperationCountsAndFails) {
  // The order must be that of the calls in `run`, because the n-th row is compared with the n-th
  // counted operation. Four kinds share FileAction::kExamine, so the action alone would not tell
  // them apart and the log is checked too.
  const std::vector<std::pair<IoOp, FileAction>> kinds = {
      {IoOp::kOpenDirectory, FileAction::kOpen}, {IoOp::kLock, FileAction::kLock},
      {IoOp::kExamine, FileAction::kExamine},    {IoOp::kInUse, FileAction::kExamine},
      {IoOp::kOpen, FileAction::kOpen},          {IoOp::kCreate, FileAction::kCreate},
      {IoOp::kIdentity, FileAction::kExamine},   {IoOp::kDuplicate, FileAction::kDuplicate},
      {IoOp::kRename, FileAction::kRename},      {IoOp::kRemove, FileAction::kRemove},
      {IoOp::kSync, FileAction::kSyncDirectory}, {IoOp::kStillThere, FileAction::kExamine},
      {IoOp::kFreeSpace, FileAction::kFreeSpace},
  };
  // One of each, in the order of `kinds`; gives the failures met.
  const auto run = [](const Platform& platform) {
    std::vector<Failure> failures;
    const auto note = [&](const Status& status) {
      if (status) failures.push_back(*status);
    };
    auto directory = platform.files.OpenDirectory("C:\\BBS");
    note(directory.status());
    // Without a directory no other call can be made; this is where the round with n = 1 ends.
    if (!directory) return failures;
    Directory& bbs = **directory;
    const auto lock = bbs.Lock();
    note(lock.status());
    note(bbs.Examine("USERS.BBS").status());
    note(bbs.OpenElsewhere("USERS.BBS").status());
    note(bbs.OpenForReading("USERS.BBS").status());
    auto created = bbs.CreateNew("USERS.KVN", {});
    note(created.status());
    // When the create fails, Identity is left out and later operations move up a place. That does
    // no harm, since only the n-th log entry is checked and it comes before the shift.
    if (created) note((*created)->Identity().status());
    note(bbs.Duplicate("USERS.BBS", "USERS.KVO"));
    note(bbs.Rename("USERS.KVN", "USERS.BBS"));
    note(bbs.Remove("USERS.KVO"));
    note(bbs.Sync());
    note(bbs.StillAtItsPath());
    note(bbs.FreeSpace().status());
    return failures;
  };
  // Only the kinds in the table are counted, so other operations cannot disturb the numbering.
  FaultFlavour flavour;
  for (const auto& [op, action] : kinds) flavour[op] = kDosGeneralFailure;
  for (std::size_t n = 1; n <= kinds.size(); ++n) {
    FakePlatform fake;
    fake.files.AddFile("C:\\BBS\\USERS.BBS", "old");
    FaultyPlatform faulty(fake);
    faulty.FailNth(static_cast<long>(n), flavour);
    const std::vector<Failure> failures = run(faulty);
    const auto [op, action] = kinds[n - 1];
    ASSERT_EQ(faulty.CountedLog().at(n - 1).first, op) << IoOpName(op);
    ASSERT_EQ(faulty.Injected().size(), 1u) << IoOpName(op);
    ASSERT_FALSE(failures.empty()) << IoOpName(op);
    // Only the first failure is the injected one. Others may follow from it: after a failed
    // create, for example, there is no USERS.KVN to rename.
    EXPECT_EQ(failures[0].action, action) << IoOpName(op);
    EXPECT_EQ(failures[0].dosCode, kDosGeneralFailure) << IoOpName(op);
  }
}

// The hook sees every operation before it is made, so a test can change the
// fake between any two: here the directory is swapped for a link to another,
// which only a swap before the directory is opened lets the run work in.
TEST(FaultyPlatformHook, RunsBeforeEveryOperation) {
  // Both directories hold a USERS.BBS, so the one that is missing afterwards tells which directory
  // the run worked in.
  const auto setUp = [](FakePlatform& fake) {
    fake.files.AddFile("C:\\BBS\\USERS.BBS", "mine");
    fake.files.AddFile("C:\\OTHER\\USERS.BBS", "theirs");
  };
  const auto run = [](const Platform& platform) {
    auto directory = platform.files.OpenDirectory("C:\\BBS");
    if (!directory) return kDosPathNotFound;
    static_cast<void>(platform.console.WriteLine("opened"));
    static_cast<void>((*directory)->Remove("USERS.BBS"));
    return Code((*directory)->StillAtItsPath());
  };
  FakePlatform plain;
  setUp(plain);
  // This run without a swap shows that `run` makes exactly four operations, so the loop below
  // covers the moment before each of them.
  FaultyPlatform counting(plain);
  std::vector<std::pair<long, IoOp>> seen;
  counting.SetBeforeOperation([&](long n, IoOp op, std::string_view) { seen.emplace_back(n, op); });
  EXPECT_EQ(run(counting), kDosOk);
  EXPECT_EQ(seen, (std::vector<std::pair<long, IoOp>>{{1, IoOp::kOpenDirectory},
                                                      {2, IoOp::kConsole},
                                                      {3, IoOp::kRemove},
                                                      {4, IoOp::kStillThere}}));
  EXPECT_EQ(counting.OperationsSeen(), 4);

  for (long swapAt = 1; swapAt <= 4; ++swapAt) {
    FakePlatform fake;
    setUp(fake);
    FaultyPlatform faulty(fake);
    faulty.SetBeforeOperation([&](long n, IoOp, std::string_view) {
      if (n != swapAt) return;
      // The real directory has to move away first, to free its name for the link.
      fake.files.MoveEntry("C:\\BBS", "C:\\OLD");
      fake.files.AddSymbolicLink("C:\\BBS", "OTHER");
    });
    // Swapped before operation 1, the open follows the link, so the run works in C:\OTHER and the
    // path still leads there. Swapped before 2, 3 or 4, the run already holds the directory now
    // called C:\OLD: its file is the one removed, and StillAtItsPath finds another directory at
    // C:\BBS.
    EXPECT_EQ(run(faulty), swapAt == 1 ? kDosOk : kDosPathNotFound) << swapAt;
    EXPECT_EQ(fake.files.FileContents("C:\\OTHER\\USERS.BBS").has_value(), swapAt != 1) << swapAt;
    EXPECT_EQ(fake.files.FileContents("C:\\OLD\\USERS.BBS").has_value(), swapAt == 1) << swapAt;
  }
}

// The inner block ends the life of the wrapper, whose destructor takes the fault off the console;
// the lines after it go to the plain fake.
TEST(FaultyPlatformConsole, FaultsOnlyWhileItLives) {
  FakePlatform fake;
  {
    FaultyPlatform faulty(fake, {{IoOp::kConsole, "lost", kDosWriteFault}});
    const Platform platform = faulty;
    EXPECT_EQ(&platform.console, &fake.console);
    EXPECT_EQ(&platform.host, &fake.host);
    EXPECT_EQ(Code(platform.console.WriteLine("this is lost")), kDosWriteFault);
    EXPECT_EQ(Code(platform.console.WriteLine("this is kept")), kDosOk);
    // The line kept in between does not clear the earlier loss, which Finish still reports.
    EXPECT_EQ(Code(platform.console.Finish()), kDosWriteFault);
  }
  // This line also ends in "lost", so it would fail if the fault were still installed.
  EXPECT_EQ(Code(fake.console.WriteLine("nothing is lost")), kDosOk);
  EXPECT_EQ(fake.console.ConsoleLines(),
            (std::vector<std::string>{"this is kept", "nothing is lost"}));
  EXPECT_EQ(Code(fake.console.Finish()), kDosOk) << "a plain run after the faulty one";
}

}  // namespace
}  // namespace klv::testing
