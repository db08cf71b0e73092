#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace klv::testing {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(FakePlatformSearch, CodesFollowMaskAndPathRules) {
  const std::string deep = "C:\\" + std::string(71, 'D') + "\\NODE";  // 79 characters
  FakePlatform fake;
  fake.AddFile("C:\\BBS\\USERS.DAT", "");
  fake.AddFile("C:\\BBS\\HIDDEN.DAT", "", kAttrHidden | kAttrArchive);
  fake.AddFile("C:\\BBS\\SYSTEM.DAT", "", kAttrSystem);
  fake.AddDirectory(deep);
  struct Case {
    std::string path;
    std::uint8_t mask;
    int code;
  };
  const std::vector<Case> cases = {
      {"C:\\BBS\\USERS.DAT", 0x00, kDosOk},
      {"c:\\bbs\\users.dat", 0x2F, kDosOk},
      {"BBS\\USERS.DAT", 0x2F, kDosOk},
      {"C:\\BBS", 0x2F, kDosFileNotFound},
      {"C:\\BBS", 0x3F, kDosOk},
      {"C:\\BBS\\", 0x10, kDosOk},
      {"C:\\BBS\\", 0x2F, kDosFileNotFound},
      {"C:\\NONE\\", 0x3F, kDosPathNotFound},
      {"C:\\BBS\\*.DAT", 0x00, kDosOk},
      {"C:\\BBS\\U?ERS.*", 0x00, kDosOk},
      {"C:\\BBS\\*.XYZ", 0x3F, kDosFileNotFound},
      {"C:\\B*\\USERS.DAT", 0x3F, kDosPathNotFound},
      {"C:\\NONE\\USERS.DAT", 0x3F, kDosPathNotFound},
      {"C:\\BBS\\USERS.DAT\\X", 0x3F, kDosPathNotFound},
      {"E:\\USERS.DAT", 0x3F, kDosPathNotFound},
      {"C:\\BBS\\HIDDEN.DAT", 0x21, kDosFileNotFound},
      {"C:\\BBS\\HIDDEN.DAT", 0x02, kDosOk},
      {"C:\\BBS\\SYSTEM.DAT", 0x02, kDosFileNotFound},
      {"C:\\BBS\\SYSTEM.DAT", 0x04, kDosOk},
      {"C:\\BBS\\MISSING.DAT", 0x3F, kDosFileNotFound},
      {deep, 0x10, kDosOk},
      {deep + "\\ANYTHING", 0x10, kDosFileNotFound},  // the whole path counts, not 79 characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fake.DirectorySearch(c.path, c.mask), c.code) << c.path << " mask " << int{c.mask};
  }
}

TEST(FakePlatformFiles, OpenCodesAndRefusals) {
  FakePlatform fake;
  fake.AddFile("C:\\KLV\\CONFIG.KLV", "abc");
  fake.RefuseOpens("c:\\klv\\config.klv", 2, kDosAccessDenied);
  std::unique_ptr<RecordFile> file;
  EXPECT_EQ(fake.OpenForReading("C:\\KLV\\CONFIG.KLV", kOpenReadDenyNone, file), 5);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(fake.OpenForReading("C:\\KLV\\CONFIG.KLV", kOpenReadDenyNone, file), 5);
  EXPECT_EQ(fake.OpenForReading("C:\\KLV\\CONFIG.KLV", kOpenReadDenyNone, file), 0);
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(fake.OpenForReading("C:\\KLV\\MISSING", 0, file), kDosFileNotFound);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(fake.OpenForReading("C:\\NONE\\CONFIG.KLV", 0, file), kDosPathNotFound);
  EXPECT_EQ(fake.OpenForReading("C:\\KLV", 0, file), kDosAccessDenied);
  EXPECT_EQ(fake.OpenAttempts(), 6);
  EXPECT_EQ(fake.OpenFiles(), 0);
}

TEST(FakePlatformFiles, ReadsWholeRecordsThenShortRead) {
  FakePlatform fake;
  fake.AddFile("DATA", "0123456789");
  std::unique_ptr<RecordFile> file;
  ASSERT_EQ(fake.OpenForReading("DATA", 0, file), 0);
  EXPECT_EQ(fake.OpenFiles(), 1);
  std::array<std::uint8_t, 4> record{};
  for (const auto& [code, bytes, text] :
       std::vector<std::tuple<int, std::size_t, std::string>>{
           {0, 4, "0123"}, {0, 4, "4567"}, {kDosShortRead, 2, "89"}}) {
    EXPECT_FALSE(file->AtEnd());
    const ReadResult result = file->Read(record);
    EXPECT_EQ(result.code, code);
    ASSERT_EQ(result.bytes, bytes);
    EXPECT_EQ(std::string(record.begin(), record.begin() + static_cast<long>(bytes)), text);
  }
  EXPECT_TRUE(file->AtEnd());
  EXPECT_EQ(file->Close(), 0);
  EXPECT_EQ(fake.OpenFiles(), 0);
  EXPECT_EQ(file->Close(), kDosFileNotOpen);
  EXPECT_EQ(file->Read(record).code, kDosFileNotOpen);
}

TEST(FakePlatformFiles, CreateNewWritesAreVisibleAndFollowRename) {
  FakePlatform fake;
  fake.AddFile("C:\\OUT\\OLD.BBS", "old contents");
  fake.AddFile("C:\\OUT\\USERS.BBS", "previous", kAttrHidden);
  std::unique_ptr<RecordFile> file;
  EXPECT_EQ(fake.CreateNew("C:\\NONE\\X.BBS", "", file), kDosPathNotFound);
  EXPECT_EQ(fake.CreateNew("C:\\OUT", "", file), kDosAccessDenied);
  EXPECT_EQ(fake.CreateNew("c:\\out\\old.bbs", "", file), kDosFileExists);
  EXPECT_EQ(fake.CreateNew("C:\\OUT\\NEW.BBS", "C:\\OUT\\NONE", file), kDosFileNotFound);
  ASSERT_EQ(fake.CreateNew("C:\\OUT\\NEW.BBS", "C:\\OUT\\USERS.BBS", file), 0);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NEW.BBS"), "");
  EXPECT_EQ(file->Write(Bytes("abcd")), 0);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NEW.BBS"), "abcd");
  EXPECT_EQ(fake.DirectorySearch("C:\\OUT\\NEW.BBS", 0x00), kDosFileNotFound);  // hidden, like

  ASSERT_EQ(fake.Rename("C:\\OUT\\NEW.BBS", "c:\\out\\users.bbs"), 0);
  EXPECT_EQ(file->Write(Bytes("efgh")), 0);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\USERS.BBS"), "abcdefgh");
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NEW.BBS"), std::nullopt);
  EXPECT_EQ(fake.Rename("C:\\OUT\\NEW.BBS", "C:\\OUT\\X.BBS"), kDosFileNotFound);
  EXPECT_EQ(file->Close(), 0);
}

TEST(FakePlatformFiles, DuplicateLinksAndRemoveReportsCodes) {
  FakePlatform fake;
  fake.AddFile("C:\\OUT\\USERS.BBS", "keep");
  ASSERT_EQ(fake.Duplicate("C:\\OUT\\USERS.BBS", "C:\\OUT\\USERS.BAK"), 0);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\USERS.BAK"), "keep");
  EntryFacts facts;
  ASSERT_EQ(fake.Examine("C:\\OUT\\USERS.BBS", facts), 0);
  EXPECT_TRUE(facts.otherNames);
  EXPECT_EQ(fake.Duplicate("C:\\OUT\\USERS.BBS", "C:\\OUT\\USERS.BAK"), kDosFileExists);
  EXPECT_EQ(fake.Duplicate("C:\\OUT\\NONE.BBS", "C:\\OUT\\X"), kDosFileNotFound);
  EXPECT_EQ(fake.Duplicate("C:\\OUT\\USERS.BBS", "C:\\NONE\\X"), kDosPathNotFound);

  EXPECT_EQ(fake.Remove("C:\\OUT\\USERS.BBS"), 0);
  EXPECT_EQ(fake.Remove("C:\\OUT\\USERS.BBS"), kDosFileNotFound);
  EXPECT_EQ(fake.Remove("C:\\NONE\\USERS.BBS"), kDosPathNotFound);
  EXPECT_EQ(fake.Remove("C:\\OUT"), kDosAccessDenied);
  EXPECT_EQ(fake.FilePaths(), std::vector<std::string>{"C:\\OUT\\USERS.BAK"});
  ASSERT_EQ(fake.Examine("C:\\OUT\\USERS.BAK", facts), 0);
  EXPECT_FALSE(facts.otherNames);
}

// A power cut keeps what was made durable: contents on Flush, entries on
// SyncDirectory. What was not is kept or dropped as the cut decides.
TEST(FakePlatformFiles, PowerCutDropsWhatWasNotMadeDurable) {
  for (const bool keep : {false, true}) {
    FakePlatform fake;
    fake.AddFile("C:\\OUT\\OLD.BBS", "old");
    fake.AddFile("C:\\OUT\\GONE.BBS", "gone");
    std::unique_ptr<RecordFile> synced;
    std::unique_ptr<RecordFile> unsynced;
    ASSERT_EQ(fake.CreateNew("C:\\OUT\\SYNCED", "", synced), 0);
    ASSERT_EQ(synced->Write(Bytes("flushed")), 0);
    ASSERT_EQ(synced->Flush(), 0);
    ASSERT_EQ(synced->Write(Bytes(" tail")), 0);
    ASSERT_EQ(fake.Remove("C:\\OUT\\GONE.BBS"), 0);
    ASSERT_EQ(fake.SyncDirectory("C:\\OUT\\"), 0);
    ASSERT_EQ(fake.CreateNew("C:\\OUT\\UNSYNCED", "", unsynced), 0);
    ASSERT_EQ(unsynced->Write(Bytes("x")), 0);
    ASSERT_EQ(unsynced->Flush(), 0);
    ASSERT_EQ(fake.Rename("C:\\OUT\\OLD.BBS", "C:\\OUT\\MOVED.BBS"), 0);
    std::unique_ptr<DirectoryLock> lock;
    ASSERT_EQ(fake.LockDirectory("C:\\OUT", lock), 0);

    fake.LoseUnsyncedState([keep] { return keep; });
    const std::vector<std::string> kept{"C:\\OUT\\MOVED.BBS", "C:\\OUT\\SYNCED",
                                        "C:\\OUT\\UNSYNCED"};
    const std::vector<std::string> dropped{"C:\\OUT\\OLD.BBS", "C:\\OUT\\SYNCED"};
    EXPECT_EQ(fake.FilePaths(), keep ? kept : dropped);
    EXPECT_EQ(fake.FileContents("C:\\OUT\\SYNCED"), keep ? "flushed tail" : "flushed");
    std::unique_ptr<DirectoryLock> again;
    EXPECT_EQ(fake.LockDirectory("C:\\OUT", again), 0) << "a power cut ends every lock";
  }
}

TEST(FakePlatformFiles, LockDirectoryIsExclusiveUntilReleased) {
  FakePlatform fake;
  fake.AddDirectory("C:\\OUT");
  std::unique_ptr<DirectoryLock> first;
  std::unique_ptr<DirectoryLock> second;
  ASSERT_EQ(fake.LockDirectory("C:\\OUT\\", first), 0);
  EXPECT_EQ(fake.LockDirectory("c:\\out", second), kDosLockViolation);
  EXPECT_EQ(second, nullptr);
  first.reset();
  EXPECT_EQ(fake.LockDirectory("C:\\OUT", second), 0);
  EXPECT_EQ(fake.LockDirectory("C:\\NONE", first), kDosPathNotFound);
}

TEST(FakePlatformFiles, FileOutlivesPlatform) {
  std::unique_ptr<RecordFile> file;
  {
    FakePlatform fake;
    ASSERT_EQ(fake.CreateNew("X.BBS", "", file), 0);
  }
  EXPECT_EQ(file->Write(Bytes("abcd")), 0);
  EXPECT_EQ(file->Close(), 0);
}

TEST(FakePlatformProcess, FatalStopPrintsMessageThenReport) {
  FakePlatform fake;
  try {
    fake.FatalStop(100, CallSite{0x0002, 0x0022}, "\xFE Could not read");
    FAIL() << "no exit";
  } catch (const FakeExit& exit) {
    EXPECT_EQ(exit.status, 100);
  }
  EXPECT_EQ(fake.ConsoleLines(),
            (std::vector<std::string>{"\xFE Could not read", "Runtime error 100 at 0002:0022."}));
}

TEST(FakePlatformProcess, ClockStepsAcrossDayMonthAndYear) {
  FakePlatform fake;
  fake.SetClock({1999, 12, 31, 23, 59, 30});
  fake.SetClockStepSeconds(45);
  const DateTime first = fake.Now();
  const DateTime second = fake.Now();
  EXPECT_EQ(first.year, 1999);
  EXPECT_EQ(first.second, 30);
  EXPECT_EQ((std::array<int, 6>{second.year, second.month, second.day, second.hour, second.minute,
                                second.second}),
            (std::array<int, 6>{2000, 1, 1, 0, 0, 15}));
}

TEST(FakePlatformEnvironment, LooksUpUpperCaseNameCutAt31) {
  FakePlatform fake;
  fake.SetEnvironment("KLV", "C:\\KLV");
  fake.SetEnvironment(std::string(31, 'N'), "long");
  EXPECT_EQ(fake.EnvironmentValue("klv"), "C:\\KLV");
  EXPECT_EQ(fake.EnvironmentValue(std::string(40, 'n')), "long");
  EXPECT_EQ(fake.EnvironmentValue("TASK"), "");
}

}  // namespace
}  // namespace klv::testing
