#include "tests/support/faulty_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace klv::testing {
namespace {

using Log = std::vector<std::pair<IoOp, std::string>>;

int Code(const Status& status) { return status ? status->dosCode : kDosOk; }

// A little of everything a run does: files and console lines between them.
void MakeSomeCalls(const Platform& platform) {
  auto file = platform.files.OpenForReading("DATA", kOpenReadDenyNone);
  static_cast<void>(platform.console.WriteLine("one"));
  if (file.ok()) {
    std::array<std::uint8_t, 2> record{};
    static_cast<void>((*file)->Read(record));
    static_cast<void>((*file)->Close());
  }
  static_cast<void>(platform.console.WriteErrorLine("two"));
  static_cast<void>(platform.files.Remove("DATA"));
}

// What MakeSomeCalls does, in order, when nothing fails.
const Log kCallsMade{{IoOp::kOpen, "DATA"},  {IoOp::kConsole, "one"}, {IoOp::kRead, "DATA"},
                     {IoOp::kClose, "DATA"}, {IoOp::kConsole, "two"}, {IoOp::kRemove, "DATA"}};

// The sweeps stand on this: console lines are counted among the file
// operations, in the order they are made.
TEST(FaultyPlatformCount, ConsoleLinesCountInOrderWithFiles) {
  const FaultFlavour everything{{IoOp::kOpen, kDosAccessDenied},
                                {IoOp::kRead, kDosReadFault},
                                {IoOp::kClose, kDosGeneralFailure},
                                {IoOp::kRemove, kDosAccessDenied},
                                {IoOp::kConsole, kDosWriteFault}};
  FakePlatform fake;
  fake.AddFile("DATA", "ab");
  FaultyPlatform faulty(fake);
  faulty.FailNth(5, everything);
  MakeSomeCalls(faulty);
  EXPECT_EQ(faulty.CountedLog(), kCallsMade);
  ASSERT_EQ(faulty.Injected().size(), 1u);
  EXPECT_EQ(faulty.Injected()[0].op, IoOp::kConsole);
  EXPECT_EQ(faulty.Injected()[0].name, "two");
  EXPECT_EQ(faulty.Injected()[0].ordinal, 5);
  EXPECT_EQ(fake.ConsoleLines(), (std::vector<std::string>{"one"}));
  EXPECT_EQ(fake.ErrorLines(), (std::vector<std::string>{"two"})) << "standard error still works";
  EXPECT_EQ(Code(fake.Finish()), kDosWriteFault);
  EXPECT_EQ(fake.FileContents("DATA"), std::nullopt);
}

// A crash comes right after the operation it names has happened.
TEST(FaultyPlatformCount, CrashFollowsTheNthOperation) {
  for (long n = 1; n <= static_cast<long>(kCallsMade.size()); ++n) {
    FakePlatform fake;
    fake.AddFile("DATA", "ab");
    FaultyPlatform faulty(fake);
    faulty.CrashAfter(n);
    try {
      MakeSomeCalls(faulty);
      ADD_FAILURE() << "no crash after " << n;
    } catch (const FakeCrash& crash) {
      EXPECT_EQ(std::make_pair(crash.op, crash.name), kCallsMade[static_cast<std::size_t>(n - 1)]);
      EXPECT_EQ(crash.ordinal, n);
    }
    EXPECT_EQ(fake.ConsoleLines().size(), n >= 5 ? 2u : n >= 2 ? 1u : 0u) << n;
    EXPECT_EQ(fake.FileContents("DATA").has_value(), n < 6) << n;
  }
}

// Faulted calls give failures that name their files as the fake does.
TEST(FaultyPlatformFaults, FailuresNameTheirPaths) {
  FakePlatform fake;
  fake.SetCurrentDirectory("C:\\BBS");
  fake.AddFile("C:\\BBS\\USERS.BBS", "");
  FaultyPlatform faulty(fake, {{IoOp::kRename, "users.bbs", kDosAccessDenied},
                               {IoOp::kCreate, "NEW", kDosDiskFull, 1}});
  const Platform platform = faulty;
  const Status renamed = platform.files.Rename("users.bbs", "\\OUT\\USERS.BBS");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->action, FileAction::kRename);
  EXPECT_EQ(renamed->path, (FilePath{"users.bbs", "C:\\BBS\\USERS.BBS"}));
  EXPECT_EQ(renamed->secondPath, (FilePath{"\\OUT\\USERS.BBS", "C:\\OUT\\USERS.BBS"}));
  EXPECT_EQ(renamed->dosCode, kDosAccessDenied);
  EXPECT_TRUE(fake.FileContents("C:\\BBS\\USERS.BBS").has_value())
      << "a faulted call moves nothing";

  EXPECT_TRUE(platform.files.CreateNew("FIRST.NEW", "").ok()) << "skipped";
  const auto created = platform.files.CreateNew("SECOND.NEW", "USERS.BBS");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.failure().action, FileAction::kCreate);
  EXPECT_EQ(created.failure().path, (FilePath{"SECOND.NEW", "C:\\BBS\\SECOND.NEW"}));
  EXPECT_EQ(created.failure().secondPath, (FilePath{"USERS.BBS", "C:\\BBS\\USERS.BBS"}));
  EXPECT_EQ(fake.FileContents("SECOND.NEW"), std::nullopt);
  EXPECT_EQ(faulty.Injected().size(), 2u);
}

TEST(FaultyPlatformFaults, FileFaultsAsTheContractHasThem) {
  FakePlatform fake;
  fake.AddFile("C:\\IN", "abcdefgh");
  FaultyPlatform faulty(fake, {{IoOp::kAtEnd, "IN", kDosReadFault},
                               {IoOp::kRead, "IN", kDosShortRead, 1},
                               {IoOp::kWrite, "OUT", kDosDiskFull},
                               {IoOp::kClose, "OUT", kDosGeneralFailure}});
  const Platform platform = faulty;
  auto in = platform.files.OpenForReading("C:\\IN", 0);
  ASSERT_TRUE(in.ok());
  EXPECT_FALSE((*in)->AtEnd());
  std::array<std::uint8_t, 4> record{};
  const ReadResult afterLookAhead = (*in)->Read(record);
  EXPECT_EQ(afterLookAhead.bytes, 0u);
  ASSERT_TRUE(afterLookAhead.failure.has_value());
  EXPECT_EQ(afterLookAhead.failure->action, FileAction::kRead);
  EXPECT_EQ(afterLookAhead.failure->path, (FilePath{"C:\\IN", "C:\\IN"}));
  EXPECT_EQ(afterLookAhead.failure->dosCode, kDosReadFault);
  EXPECT_EQ(Code((*in)->Read(record).failure), kDosOk) << "the short read skips one";
  const ReadResult shortRead = (*in)->Read(record);
  EXPECT_EQ(Code(shortRead.failure), kDosShortRead);
  EXPECT_EQ(shortRead.bytes, 2u);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 2), "ef");
  in->reset();

  auto out = platform.files.CreateNew("C:\\OUT", "");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(Code((*out)->Write(record)), kDosDiskFull);
  const Status flushed = (*out)->Flush();
  ASSERT_TRUE(flushed.has_value()) << "a write failure sticks";
  EXPECT_EQ(flushed->action, FileAction::kWrite);
  EXPECT_EQ(flushed->dosCode, kDosDiskFull);
  EXPECT_EQ(fake.FileContents("C:\\OUT"), "");
  EXPECT_EQ(Code((*out)->Close()), kDosGeneralFailure);
  EXPECT_EQ(fake.OpenFiles(), 0) << "the faulted close closed the file all the same";
}

TEST(FaultyPlatformConsole, FaultsOnlyWhileItLives) {
  FakePlatform fake;
  {
    FaultyPlatform faulty(fake, {{IoOp::kConsole, "lost", kDosWriteFault}});
    const Platform platform = faulty;
    EXPECT_EQ(&platform.console, static_cast<Console*>(&fake));
    EXPECT_EQ(&platform.host, static_cast<Host*>(&fake));
    EXPECT_EQ(Code(platform.console.WriteLine("this is lost")), kDosWriteFault);
    EXPECT_EQ(Code(platform.console.WriteLine("this is kept")), kDosOk);
    EXPECT_EQ(Code(platform.console.Finish()), kDosWriteFault);
  }
  EXPECT_EQ(Code(fake.WriteLine("nothing is lost")), kDosOk);
  EXPECT_EQ(fake.ConsoleLines(), (std::vector<std::string>{"this is kept", "nothing is lost"}));
  EXPECT_EQ(Code(fake.Finish()), kDosOk) << "a plain run after the faulty one";
}

}  // namespace
}  // namespace klv::testing
