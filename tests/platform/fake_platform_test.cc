/*
 * Pins down how the fake platform answers file, console, clock and environment calls, so that
 * tests built on it can rely on the same DOS codes and paths. A test sets up its own fake with
 * calls such as AddFile or SetClock, drives it through the service methods, and compares codes
 * flattened by the Code helpers. Operations hand back either a Status, empty on success, or a
 * Result holding an open file, a lock or facts about an entry. Those handles count while they
 * live, so how long a local variable stays in scope decides what OpenFiles and LockDirectory
 * report.
 */
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace klv::testing {
namespace {

// The span points into the string's own storage. A literal makes a temporary string that lives
// until the end of the full expression, so the result may be passed straight to Write but must not
// be kept in a variable.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An empty Status means success and becomes kDosOk, which lets one EXPECT_EQ cover both outcomes
// without dereferencing an empty optional.
int Code(const Status& status) { return status ? status->dosCode : kDosOk; }

// Drops the value and keeps the code. A file or lock in a temporary Result is destroyed when the
// statement ends, so checking a code this way leaves nothing open or locked.
template <typename T>
int Code(const Result<T>& result) {
  return Code(result.status());
}

TEST(FakePlatformSearch, CodesFollowMaskAndPathRules) {
  // The length is 3 + 71 + 5 = 79. The last case appends 9 more characters, giving 88; a lookup
  // that cut the path at 79 would find this directory and wrongly answer kDosOk.
  const std::string deep = "C:\\" + std::string(71, 'D') + "\\NODE";  // 79 characters
  FakePlatform fake;
  // Adding a file also brings its parent directory into being: C:\BBS is found below without an
  // AddDirectory call.
  fake.AddFile("C:\\BBS\\USERS.DAT", "");
  fake.AddFile("C:\\BBS\\HIDDEN.DAT", "", kAttrHidden | kAttrArchive);
  fake.AddFile("C:\\BBS\\SYSTEM.DAT", "", kAttrSystem);
  fake.AddDirectory(deep);
  struct Case {
    std::string path;
    std::uint8_t mask;
    int code;
  };
  // The hidden (0x02), system (0x04) and directory (0x10) bits of an entry must be in the mask for
  // it to be found; the archive bit does not restrict. HIDDEN.DAT is missed by 0x21, which lacks
  // 0x02, yet found by 0x02, which lacks archive. 0x2F is 0x3F without the directory bit, so it
  // misses C:\BBS. A missing last component gives file not found, while a missing, wildcard or
  // non-directory parent gives path not found.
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
    // The mask is widened to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(Code(fake.Search(c.path, c.mask)), c.code) << c.path << " mask " << int{c.mask};
  }
}

TEST(FakePlatformFiles, OpenCodesAndRefusals) {
  FakePlatform fake;
  fake.AddFile("C:\\KLV\\CONFIG.KLV", "abc");
  // The path matches in any letter case, and the count is used up by opens: two are refused with
  // this code, the third goes through.
  fake.RefuseOpens("c:\\klv\\config.klv", 2, kDosAccessDenied);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\KLV\\CONFIG.KLV", kOpenReadDenyNone)), 5);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\KLV\\CONFIG.KLV", kOpenReadDenyNone)), 5);
  // Keeping the Result in a variable holds the file open to the end of the test, which is what the
  // final count of 1 open file depends on.
  const auto file = fake.OpenForReading("C:\\KLV\\CONFIG.KLV", kOpenReadDenyNone);
  ASSERT_TRUE(file.ok());
  EXPECT_NE(*file, nullptr);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\KLV\\MISSING", 0)), kDosFileNotFound);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\NONE\\CONFIG.KLV", 0)), kDosPathNotFound);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\KLV", 0)), kDosAccessDenied);
  // Refused and failed opens count as attempts too: 2 refused, 1 opened and 3 failed make 6.
  EXPECT_EQ(fake.OpenAttempts(), 6);
  EXPECT_EQ(fake.OpenFiles(), 1);
}

// A failure names what was done, on the paths as given and in their full
// form, the fake's host form.
TEST(FakePlatformFiles, FailuresCarryActionAndBothPathForms) {
  FakePlatform fake;
  fake.SetCurrentDirectory("C:\\BBS");
  fake.AddFile("C:\\BBS\\USERS.BBS", "");
  // Builds the expected pair: the path as the caller wrote it, and the upper-case full path it
  // resolves to.
  const auto path = [](std::string dos, std::string host) { return FilePath{dos, host}; };
  struct Case {
    const char* what;
    Status failure;
    FileAction action;
    FilePath path;
    FilePath secondPath;
    int code;
  };
  // The operations run while this list is built, in order from top to bottom. They are expected to
  // fail and change nothing, so USERS.BBS is still there for the later rows. From C:\BBS,
  // "..\none\*.*" climbs one level to C:\NONE\*.*, while a leading backslash as in
  // "\NONE\USERS.BBS" starts at the root of the current drive. An empty second path belongs to
  // operations that were given just one.
  const std::vector<Case> cases = {
      {"search", fake.Search("..\\none\\*.*", 0x3F), FileAction::kSearch,
       path("..\\none\\*.*", "C:\\NONE\\*.*"), {}, kDosPathNotFound},
      {"open", fake.OpenForReading("users.new", 0).status(), FileAction::kOpen,
       path("users.new", "C:\\BBS\\USERS.NEW"), {}, kDosFileNotFound},
      {"examine", fake.Examine("D:\\X").status(), FileAction::kExamine, path("D:\\X", "D:\\X"), {},
       kDosPathNotFound},
      {"create", fake.CreateNew("USERS.NEW", "LIKE.BBS").status(), FileAction::kCreate,
       path("USERS.NEW", "C:\\BBS\\USERS.NEW"), path("LIKE.BBS", "C:\\BBS\\LIKE.BBS"),
       kDosFileNotFound},
      {"create without like", fake.CreateNew("users.bbs", "").status(), FileAction::kCreate,
       path("users.bbs", "C:\\BBS\\USERS.BBS"), {}, kDosFileExists},
      {"rename", fake.Rename("USERS.BBS", "\\NONE\\USERS.BBS"), FileAction::kRename,
       path("USERS.BBS", "C:\\BBS\\USERS.BBS"), path("\\NONE\\USERS.BBS", "C:\\NONE\\USERS.BBS"),
       kDosPathNotFound},
      {"duplicate", fake.Duplicate("USERS.BBS", "USERS.BBS"), FileAction::kDuplicate,
       path("USERS.BBS", "C:\\BBS\\USERS.BBS"), path("USERS.BBS", "C:\\BBS\\USERS.BBS"),
       kDosFileExists},
      {"remove", fake.Remove("GONE"), FileAction::kRemove, path("GONE", "C:\\BBS\\GONE"), {},
       kDosFileNotFound},
      {"sync", fake.SyncDirectory("OUT\\"), FileAction::kSyncDirectory,
       path("OUT\\", "C:\\BBS\\OUT\\"), {}, kDosPathNotFound},
      {"lock", fake.LockDirectory("OUT").status(), FileAction::kLock, path("OUT", "C:\\BBS\\OUT"),
       {}, kDosPathNotFound},
  };
  for (const Case& c : cases) {
    // Must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(c.failure.has_value()) << c.what;
    EXPECT_EQ(c.failure->action, c.action) << c.what;
    EXPECT_EQ(c.failure->path, c.path) << c.what;
    EXPECT_EQ(c.failure->secondPath, c.secondPath) << c.what;
    EXPECT_EQ(c.failure->dosCode, c.code) << c.what;
    EXPECT_EQ(c.failure->nativeCode, 0) << c.what;
  }
  // Success reports both forms of the path as well, keeping the caller's lower-case spelling in
  // the first.
  const auto facts = fake.Examine("users.bbs");
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->path, path("users.bbs", "C:\\BBS\\USERS.BBS"));
}

TEST(FakePlatformFiles, ReadsWholeRecordsThenShortRead) {
  FakePlatform fake;
  fake.AddFile("DATA", "0123456789");
  auto opened = fake.OpenForReading("DATA", 0);
  ASSERT_TRUE(opened.ok());
  RecordFile& file = **opened;
  EXPECT_EQ(fake.OpenFiles(), 1);
  std::array<std::uint8_t, 4> record{};
  // Ten bytes read in records of 4 come as 4, 4 and 2. The last read both delivers its 2 bytes and
  // reports kDosShortRead, so a caller must look at the count even on failure. AtEnd is still
  // false before it, with 2 bytes left.
  for (const auto& [code, bytes, text] :
       std::vector<std::tuple<int, std::size_t, std::string>>{
           {0, 4, "0123"}, {0, 4, "4567"}, {kDosShortRead, 2, "89"}}) {
    EXPECT_FALSE(file.AtEnd());
    const ReadResult result = file.Read(record);
    EXPECT_EQ(Code(result.failure), code);
    ASSERT_EQ(result.bytes, bytes);
    // Compares just the bytes the read reported; what a short read leaves in the rest of the
    // record is not checked.
    EXPECT_EQ(std::string(record.begin(), record.begin() + static_cast<long>(bytes)), text);
  }
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(Code(file.Close()), 0);
  EXPECT_EQ(fake.OpenFiles(), 0);
  // Closing twice is a reported failure, not a silent success.
  EXPECT_EQ(Code(file.Close()), kDosFileNotOpen);
  const ReadResult closed = file.Read(record);
  EXPECT_EQ(Code(closed.failure), kDosFileNotOpen);
  EXPECT_EQ(closed.bytes, 0u);
}

// A file's failures name it as it was opened, also once it is renamed.
TEST(FakePlatformFiles, FileFailuresNameTheFileAsOpened) {
  FakePlatform fake;
  fake.AddFile("C:\\OUT\\DATA", "0");
  auto opened = fake.OpenForReading("c:\\out\\data", 0);
  ASSERT_TRUE(opened.ok());
  RecordFile& file = **opened;
  // The file is renamed while open, so a failure that looked up its present name would say MOVED.
  ASSERT_EQ(Code(fake.Rename("C:\\OUT\\DATA", "C:\\OUT\\MOVED")), 0);
  std::array<std::uint8_t, 4> record{};
  // The file holds 1 byte and the record takes 4, which produces a failure while the file is still
  // open.
  const Status shortRead = file.Read(record).failure;
  ASSERT_EQ(Code(file.Close()), 0);
  // The file is already closed here, so these four calls fail alike. Braced initializers run left
  // to right, and the actions array below must keep the same order because the two are matched by
  // index.
  const Status afterClose[] = {file.Read(record).failure, file.Write(record), file.Flush(),
                               file.Close()};
  const FilePath asOpened{"c:\\out\\data", "C:\\OUT\\DATA"};
  ASSERT_TRUE(shortRead.has_value());
  EXPECT_EQ(shortRead->action, FileAction::kRead);
  EXPECT_EQ(shortRead->path, asOpened);
  const FileAction actions[] = {FileAction::kRead, FileAction::kWrite, FileAction::kFlush,
                                FileAction::kClose};
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    ASSERT_TRUE(afterClose[i].has_value()) << i;
    EXPECT_EQ(afterClose[i]->action, actions[i]) << i;
    EXPECT_EQ(afterClose[i]->path, asOpened) << i;
    EXPECT_EQ(afterClose[i]->dosCode, kDosFileNotOpen) << i;
  }
}

TEST(FakePlatformFiles, CreateNewWritesAreVisibleAndFollowRename) {
  FakePlatform fake;
  fake.AddFile("C:\\OUT\\OLD.BBS", "old contents");
  fake.AddFile("C:\\OUT\\USERS.BBS", "previous", kAttrHidden);
  EXPECT_EQ(Code(fake.CreateNew("C:\\NONE\\X.BBS", "")), kDosPathNotFound);
  EXPECT_EQ(Code(fake.CreateNew("C:\\OUT", "")), kDosAccessDenied);
  EXPECT_EQ(Code(fake.CreateNew("c:\\out\\old.bbs", "")), kDosFileExists);
  EXPECT_EQ(Code(fake.CreateNew("C:\\OUT\\NEW.BBS", "C:\\OUT\\NONE")), kDosFileNotFound);
  // A refused creation must not leave a handle behind.
  EXPECT_EQ(fake.OpenFiles(), 0);
  // The second argument lends its attributes, not its contents: the new file starts out empty but
  // is hidden, as USERS.BBS is.
  auto created = fake.CreateNew("C:\\OUT\\NEW.BBS", "C:\\OUT\\USERS.BBS");
  ASSERT_TRUE(created.ok());
  RecordFile& file = **created;
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NEW.BBS"), "");
  EXPECT_EQ(Code(file.Write(Bytes("abcd"))), 0);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NEW.BBS"), "abcd");
  EXPECT_EQ(Code(fake.Search("C:\\OUT\\NEW.BBS", 0x00)), kDosFileNotFound);  // hidden, like

  // The rename replaces the existing USERS.BBS, and the open handle stays with the file instead of
  // the name. The next write therefore appends to "abcd" under the new name, and "previous" is
  // gone.
  ASSERT_EQ(Code(fake.Rename("C:\\OUT\\NEW.BBS", "c:\\out\\users.bbs")), 0);
  EXPECT_EQ(Code(file.Write(Bytes("efgh"))), 0);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\USERS.BBS"), "abcdefgh");
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NEW.BBS"), std::nullopt);
  EXPECT_EQ(Code(fake.Rename("C:\\OUT\\NEW.BBS", "C:\\OUT\\X.BBS")), kDosFileNotFound);
  EXPECT_EQ(Code(file.Close()), 0);
}

TEST(FakePlatformFiles, DuplicateLinksAndRemoveReportsCodes) {
  FakePlatform fake;
  fake.AddFile("C:\\OUT\\USERS.BBS", "keep");
  // Both names now stand for one file, which Examine shows as otherNames. Removing one name leaves
  // the contents under the other, and otherNames turns false again.
  ASSERT_EQ(Code(fake.Duplicate("C:\\OUT\\USERS.BBS", "C:\\OUT\\USERS.BAK")), 0);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\USERS.BAK"), "keep");
  const auto linked = fake.Examine("C:\\OUT\\USERS.BBS");
  ASSERT_TRUE(linked.ok());
  EXPECT_TRUE(linked->otherNames);
  EXPECT_EQ(Code(fake.Duplicate("C:\\OUT\\USERS.BBS", "C:\\OUT\\USERS.BAK")), kDosFileExists);
  EXPECT_EQ(Code(fake.Duplicate("C:\\OUT\\NONE.BBS", "C:\\OUT\\X")), kDosFileNotFound);
  EXPECT_EQ(Code(fake.Duplicate("C:\\OUT\\USERS.BBS", "C:\\NONE\\X")), kDosPathNotFound);

  EXPECT_EQ(Code(fake.Remove("C:\\OUT\\USERS.BBS")), 0);
  EXPECT_EQ(Code(fake.Remove("C:\\OUT\\USERS.BBS")), kDosFileNotFound);
  EXPECT_EQ(Code(fake.Remove("C:\\NONE\\USERS.BBS")), kDosPathNotFound);
  EXPECT_EQ(Code(fake.Remove("C:\\OUT")), kDosAccessDenied);
  EXPECT_EQ(fake.FilePaths(), std::vector<std::string>{"C:\\OUT\\USERS.BAK"});
  const auto alone = fake.Examine("C:\\OUT\\USERS.BAK");
  ASSERT_TRUE(alone.ok());
  EXPECT_FALSE(alone->otherNames);
}

// A power cut keeps what was made durable: contents on Flush, entries on
// SyncDirectory. What was not is kept or dropped as the cut decides.
TEST(FakePlatformFiles, PowerCutDropsWhatWasNotMadeDurable) {
  // The same history is cut twice, once with the unsynced changes dropped and once with them kept.
  for (const bool keep : {false, true}) {
    FakePlatform fake;
    // Files placed with AddFile count as durable from the start, which is why OLD.BBS comes back
    // when the rename is dropped.
    fake.AddFile("C:\\OUT\\OLD.BBS", "old");
    fake.AddFile("C:\\OUT\\GONE.BBS", "gone");
    auto synced = fake.CreateNew("C:\\OUT\\SYNCED", "");
    ASSERT_TRUE(synced.ok());
    ASSERT_EQ(Code((*synced)->Write(Bytes("flushed"))), 0);
    ASSERT_EQ(Code((*synced)->Flush()), 0);
    // Written after the flush, so this tail is at the mercy of the cut: the contents end as
    // "flushed tail" or just "flushed".
    ASSERT_EQ(Code((*synced)->Write(Bytes(" tail"))), 0);
    ASSERT_EQ(Code(fake.Remove("C:\\OUT\\GONE.BBS")), 0);
    // Makes the new SYNCED entry and the removal of GONE.BBS durable together. It has to come
    // before the next creation and the rename, which are meant to stay unsynced.
    ASSERT_EQ(Code(fake.SyncDirectory("C:\\OUT\\")), 0);
    auto unsynced = fake.CreateNew("C:\\OUT\\UNSYNCED", "");
    ASSERT_TRUE(unsynced.ok());
    ASSERT_EQ(Code((*unsynced)->Write(Bytes("x"))), 0);
    // Flushing secures the contents but not the directory entry, so UNSYNCED can still vanish as a
    // whole.
    ASSERT_EQ(Code((*unsynced)->Flush()), 0);
    ASSERT_EQ(Code(fake.Rename("C:\\OUT\\OLD.BBS", "C:\\OUT\\MOVED.BBS")), 0);
    // Held in a variable across the cut, so that the lock taken at the end succeeds because of the
    // cut and not because this one was destroyed.
    const auto lock = fake.LockDirectory("C:\\OUT");
    ASSERT_TRUE(lock.ok());

    fake.LoseUnsyncedState([keep] { return keep; });
    const std::vector<std::string> kept{"C:\\OUT\\MOVED.BBS", "C:\\OUT\\SYNCED",
                                        "C:\\OUT\\UNSYNCED"};
    const std::vector<std::string> dropped{"C:\\OUT\\OLD.BBS", "C:\\OUT\\SYNCED"};
    EXPECT_EQ(fake.FilePaths(), keep ? kept : dropped);
    EXPECT_EQ(fake.FileContents("C:\\OUT\\SYNCED"), keep ? "flushed tail" : "flushed");
    EXPECT_EQ(Code(fake.LockDirectory("C:\\OUT")), 0) << "a power cut ends every lock";
  }
}

TEST(FakePlatformFiles, LockDirectoryIsExclusiveUntilReleased) {
  FakePlatform fake;
  fake.AddDirectory("C:\\OUT");
  // The trailing backslash here and the lower case in the next attempt name the same directory, so
  // the two locks collide.
  auto first = fake.LockDirectory("C:\\OUT\\");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(Code(fake.LockDirectory("c:\\out")), kDosLockViolation);
  // The arrow reaches the owning pointer inside the Result; resetting it destroys the lock and
  // thereby releases it.
  first->reset();
  EXPECT_EQ(Code(fake.LockDirectory("C:\\OUT")), 0) << "released when destroyed";
  EXPECT_EQ(Code(fake.LockDirectory("C:\\NONE")), kDosPathNotFound);
}

TEST(FakePlatformFiles, FileOutlivesPlatform) {
  std::unique_ptr<RecordFile> file;
  {
    FakePlatform fake;
    auto created = fake.CreateNew("X.BBS", "");
    ASSERT_TRUE(created.ok());
    // The file is moved out of the block, and the fake is destroyed at the closing brace. An open
    // file must therefore keep alive the state it writes to and not reach back into the platform.
    file = std::move(*created);
  }
  EXPECT_EQ(Code(file->Write(Bytes("abcd"))), 0);
  EXPECT_EQ(Code(file->Close()), 0);
}

// The fake is all three services of a platform.
TEST(FakePlatformServices, ConvertsToAPlatformOfItself) {
  FakePlatform fake;
  // The platform refers to the fake and does not copy it, as the address checks show, so the fake
  // has to outlive it. The casts are needed because base class parts of one object may lie at
  // different addresses.
  const Platform platform = fake;
  EXPECT_EQ(&platform.files, static_cast<FileSystem*>(&fake));
  EXPECT_EQ(&platform.console, static_cast<Console*>(&fake));
  EXPECT_EQ(&platform.host, static_cast<Host*>(&fake));
}

// A faulted console line is lost from standard output, but an error line
// still reaches standard error; Finish reports the first lost line until the
// fault is taken away.
TEST(FakePlatformConsole, FaultLosesLinesAndFinishReportsTheFirst) {
  FakePlatform fake;
  EXPECT_EQ(Code(fake.WriteLine("before")), 0);
  std::vector<std::string> written;
  // The first callback judges a line bound for standard output: an empty Status lets it pass, a
  // Failure loses it. The second receives the lines that passed, so "before", written earlier, is
  // missing from its list.
  fake.SetConsoleFault(
      [](std::string_view line) -> Status {
        if (!line.starts_with("lost")) return {};
        // Two different codes make it visible that Finish reports the first loss, not the latest.
        const int code = line == "lost 1" ? kDosWriteFault : kDosDiskFull;
        return Failure{FileAction::kConsole, {}, {}, code, 0};
      },
      [&written](std::string_view line) { written.emplace_back(line); });
  EXPECT_EQ(Code(fake.WriteLine("lost 1")), kDosWriteFault);
  EXPECT_EQ(Code(fake.WriteLine("kept")), 0);
  // An error line goes to both outputs. This one reaches standard error though its copy on
  // standard output is lost, and the call returns the failure of the lost copy.
  EXPECT_EQ(Code(fake.WriteErrorLine("lost 2")), kDosDiskFull);
  EXPECT_EQ(Code(fake.WriteErrorLine("error")), 0);
  EXPECT_EQ(Code(fake.WriteDiagnostic("lost 3")), 0) << "standard error is not faulted";
  EXPECT_EQ(fake.ConsoleLines(), (std::vector<std::string>{"before", "kept", "error"}));
  EXPECT_EQ(fake.ErrorLines(), (std::vector<std::string>{"lost 2", "error", "lost 3"}));
  EXPECT_EQ(written, (std::vector<std::string>{"kept", "error"}));

  const Status finished = fake.Finish();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->action, FileAction::kConsole);
  EXPECT_EQ(finished->dosCode, kDosWriteFault);
  EXPECT_EQ(Code(fake.Finish()), kDosWriteFault) << "a lost line stays lost";

  // Clears the remembered loss along with the callbacks, so "lost 4" is written like any other
  // line.
  fake.SetConsoleFault({});
  EXPECT_EQ(Code(fake.Finish()), 0) << "the next run begins with a whole console";
  EXPECT_EQ(Code(fake.WriteLine("lost 4")), 0);
  EXPECT_EQ(Code(fake.Finish()), 0);
  EXPECT_EQ(fake.ConsoleLines().back(), "lost 4");
}

TEST(FakePlatformProcess, ClockStepsAcrossDayMonthAndYear) {
  FakePlatform fake;
  fake.SetClock({1999, 12, 31, 23, 59, 30});
  fake.SetClockStepSeconds(45);
  // Now returns the current time and then advances it by the step. The first call gives 23:59:30;
  // 45 seconds on is 00:00:15 the next day, which carries through day, month and year.
  const DateTime first = fake.Now();
  const DateTime second = fake.Now();
  EXPECT_EQ(first.year, 1999);
  EXPECT_EQ(first.second, 30);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::array<int, 6>{second.year, second.month, second.day, second.hour, second.minute,
                                second.second}),
            (std::array<int, 6>{2000, 1, 1, 0, 0, 15}));
}

TEST(FakePlatformEnvironment, LooksUpUpperCaseNameCutAt31) {
  FakePlatform fake;
  fake.SetEnvironment("KLV", "C:\\KLV");
  fake.SetEnvironment(std::string(31, 'N'), "long");
  EXPECT_EQ(fake.EnvironmentValue("klv"), "C:\\KLV");
  // Forty lower-case letters are raised to upper case and cut to 31, which matches the name set
  // above.
  EXPECT_EQ(fake.EnvironmentValue(std::string(40, 'n')), "long");
  EXPECT_EQ(fake.EnvironmentValue("TASK"), "");
}

}  // namespace
}  // namespace klv::testing
