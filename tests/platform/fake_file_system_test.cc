/*
 * Checks an in-memory disk against the DOS error codes and POSIX-like ownership rules its callers
 * are written for. Each test builds its own fake, plants entries by full path, then acts through
 * path calls on the fake or through a Directory handle, and compares the codes, contents and
 * identities that result. State is planted through the fake's own Add, Set, Move and Remove calls,
 * while the behaviour under test goes through the handles. Code() turns both kinds of outcome into
 * one number, so that success and failure can stand in the same table. Order matters within a
 * test, since later steps build on the entries, owners and locks left by earlier ones.
 */
#include "tests/support/fake_file_system.h"
#include "tests/platform/trust_table.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace klv::testing {
namespace {

// The span borrows the string's storage. A call such as Write(Bytes("abcd")) works because the
// temporary string lives until the end of the full expression; a span kept in a variable would
// need a string that outlives it.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A Status holds a value only when something failed, so an empty one maps to kDosOk and tests
// compare one int for both outcomes.
int Code(const Status& status) { return status ? status->dosCode : kDosOk; }

// Takes any Result by its status, so an open, an examine or a lock is compared with a code without
// unpacking its value.
template <typename T>
int Code(const Result<T>& result) {
  return Code(result.status());
}

// For tests where the directory must be there. It throws instead of using ASSERT, because a fatal
// gtest assertion can only stand in a function returning void; the exception then fails the
// calling test.
std::unique_ptr<Directory> OpenDirectory(FakeFileSystem& fake, std::string_view path) {
  auto directory = fake.OpenDirectory(path);
  if (!directory) throw std::runtime_error("no directory " + std::string(path));
  // Moves the handle out of the Result, which dies here; the caller becomes its only owner.
  return std::move(*directory);
}

TEST(FakeFileSystemSearch, CodesFollowMaskAndPathRules) {
  // 3 characters for the drive and root, 71 for the long name and 5 for the last part give 79, so
  // adding "\ANYTHING" in the last case makes a path of 88.
  const std::string deep = "C:\\" + std::string(71, 'D') + "\\NODE";  // 79 characters
  FakeFileSystem fake;
  fake.AddFile("C:\\BBS\\USERS.DAT", "");
  // The archive bit is set beside the hidden one to show that only the latter counts: mask 0x02
  // finds the file without asking for archive, while 0x21 asks for archive and still misses it.
  fake.AddFile("C:\\BBS\\HIDDEN.DAT", "", kAttrHidden | kAttrArchive);
  fake.AddFile("C:\\BBS\\SYSTEM.DAT", "", kAttrSystem);
  fake.AddDirectory(deep);
  struct Case {
    std::string path;
    std::uint8_t mask;
    int code;
  };
  // A missing last component gives kDosFileNotFound, a missing or unusable earlier one
  // kDosPathNotFound. Wildcards work in the last component alone, so "C:\B*\USERS.DAT" is a bad
  // path although BBS would fit. A directory is found only when the mask has 0x10: 0x2F lacks it,
  // 0x3F has it. The relative case succeeds because a new fake starts at the root of C:.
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
    // The mask is widened to int because a std::uint8_t would be streamed as a character.
    EXPECT_EQ(Code(fake.Search(c.path, c.mask)), c.code) << c.path << " mask " << int{c.mask};
  }
}

TEST(FakeFileSystemFiles, OpenCodesAndRefusals) {
  FakeFileSystem fake;
  fake.AddFile("C:\\KLV\\CONFIG.KLV", "abc");
  // The count is used up by opens: the next two fail with the given code and the third goes
  // through. The path is given in lower case to show that the refusal is matched without regard to
  // case.
  fake.RefuseOpens("c:\\klv\\config.klv", 2, kDosAccessDenied);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\KLV\\CONFIG.KLV", kOpenReadDenyNone)), 5);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\KLV\\CONFIG.KLV", kOpenReadDenyNone)), 5);
  // Kept in a local so that the file stays open to the end of the test; it is the one file counted
  // by OpenFiles() below.
  const auto file = fake.OpenForReading("C:\\KLV\\CONFIG.KLV", kOpenReadDenyNone);
  ASSERT_TRUE(file.ok());
  EXPECT_NE(*file, nullptr);
  // Three different failures: no such name in a directory that exists, no such directory, and a
  // directory where a file is wanted.
  EXPECT_EQ(Code(fake.OpenForReading("C:\\KLV\\MISSING", 0)), kDosFileNotFound);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\NONE\\CONFIG.KLV", 0)), kDosPathNotFound);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\KLV", 0)), kDosAccessDenied);
  // Failed opens count as attempts too: two refused, one successful and three failed make six.
  EXPECT_EQ(fake.OpenAttempts(), 6);
  EXPECT_EQ(fake.OpenFiles(), 1);
}

// A failure names what was done, on the paths as given and in their full
// form, the fake's host form; a Directory's names its entries in the
// directory's full form.
TEST(FakeFileSystemFiles, FailuresCarryActionAndBothPathForms) {
  FakeFileSystem fake;
  // Set before anything exists there; the AddFile below makes the directory along with the file.
  fake.SetCurrentDirectory("C:\\BBS");
  fake.AddFile("C:\\BBS\\USERS.BBS", "");
  // The empty path opens the current directory. Its DOS form stays empty, as given, and only the
  // host form is filled in.
  auto opened = fake.OpenDirectory("");
  ASSERT_TRUE(opened.ok());
  // Unwraps the Result and then the unique_ptr. The reference is valid only as long as `opened`,
  // which owns the handle.
  Directory& directory = **opened;
  EXPECT_EQ(directory.Path(), (FilePath{"", "C:\\BBS"}));
  const auto path = [](std::string dos, std::string host) { return FilePath{dos, host}; };
  // Holds the failure itself, not a call to make later, so the loop below only compares.
  struct Case {
    const char* what;
    Status failure;
    FileAction action;
    FilePath path;
    FilePath secondPath;
    int code;
  };
  // The operations run while this list is built, from top to bottom. Each is expected to fail and
  // change nothing, so USERS.BBS is still there for the later rows. When a creation names a model
  // file or directory, that one is reported as the second path, even where the new name is at
  // fault, as in "create like directory". OpenElsewhere reports itself as an examine.
  const std::vector<Case> cases = {
      {"search", fake.Search("..\\none\\*.*", 0x3F), FileAction::kSearch,
       path("..\\none\\*.*", "C:\\NONE\\*.*"), {}, kDosPathNotFound},
      {"open", fake.OpenForReading("users.new", 0).status(), FileAction::kOpen,
       path("users.new", "C:\\BBS\\USERS.NEW"), {}, kDosFileNotFound},
      {"examine", fake.Examine("D:\\X").status(), FileAction::kExamine, path("D:\\X", "D:\\X"), {},
       kDosPathNotFound},
      {"open directory", fake.OpenDirectory("OUT\\").status(), FileAction::kOpen,
       path("OUT\\", "C:\\BBS\\OUT\\"), {}, kDosPathNotFound},
      {"entry open", directory.OpenForReading("gone").status(), FileAction::kOpen,
       path("gone", "C:\\BBS\\GONE"), {}, kDosFileNotFound},
      {"entry examine", directory.Examine("gone").status(), FileAction::kExamine,
       path("gone", "C:\\BBS\\GONE"), {}, kDosFileNotFound},
      {"create like", directory.CreateNew("USERS.NEW", {Ownership::From::kFile, "LIKE.BBS", {}}).status(),
       FileAction::kCreate, path("USERS.NEW", "C:\\BBS\\USERS.NEW"),
       path("LIKE.BBS", "C:\\BBS\\LIKE.BBS"), kDosFileNotFound},
      {"create", directory.CreateNew("users.bbs", {}).status(), FileAction::kCreate,
       path("users.bbs", "C:\\BBS\\USERS.BBS"), {}, kDosFileExists},
      {"create like directory",
       directory.CreateNew("users.bbs", {Ownership::From::kDirectory, "", {}}).status(),
       FileAction::kCreate, path("users.bbs", "C:\\BBS\\USERS.BBS"), path("", "C:\\BBS"),
       kDosFileExists},
      {"rename", directory.Rename("USERS.BBS", "OUT\\USERS.BBS"), FileAction::kRename,
       path("USERS.BBS", "C:\\BBS\\USERS.BBS"), path("OUT\\USERS.BBS", "C:\\BBS\\OUT\\USERS.BBS"),
       kDosPathNotFound},
      {"duplicate", directory.Duplicate("USERS.BBS", "users.bbs"), FileAction::kDuplicate,
       path("USERS.BBS", "C:\\BBS\\USERS.BBS"), path("users.bbs", "C:\\BBS\\USERS.BBS"),
       kDosFileExists},
      {"remove", directory.Remove("GONE"), FileAction::kRemove, path("GONE", "C:\\BBS\\GONE"), {},
       kDosFileNotFound},
      {"in use", directory.OpenElsewhere("GONE").status(), FileAction::kExamine,
       path("GONE", "C:\\BBS\\GONE"), {}, kDosFileNotFound},
  };
  for (const Case& c : cases) {
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(c.failure.has_value()) << c.what;
    EXPECT_EQ(c.failure->action, c.action) << c.what;
    EXPECT_EQ(c.failure->path, c.path) << c.what;
    EXPECT_EQ(c.failure->secondPath, c.secondPath) << c.what;
    EXPECT_EQ(c.failure->dosCode, c.code) << c.what;
    // The fake decides its failures from its own state, so no host error number may show up beside
    // the DOS code.
    EXPECT_EQ(c.failure->nativeCode, 0) << c.what;
  }
  // A success carries both path forms as well, the given one in its original letter case.
  const auto facts = fake.Examine("users.bbs");
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->path, path("users.bbs", "C:\\BBS\\USERS.BBS"));
}

// A directory takes single entry names, found without regard to letter case.
TEST(FakeFileSystemDirectory, TakesSingleEntryNames) {
  FakeFileSystem fake;
  fake.AddFile("C:\\BBS\\USERS.BBS", "");
  auto directory = fake.OpenDirectory("c:\\bbs\\");
  ASSERT_TRUE(directory.ok());
  // The empty name counts as a missing entry, while a dot name, a separator, a drive letter or an
  // embedded NUL makes a bad path. The length 11 is 9 characters of USERS.BBS, the NUL and the X;
  // without it the string would end at the NUL and name the file that exists.
  const std::vector<std::pair<std::string, int>> cases = {
      {"users.bbs", kDosOk},         {"Users.Bbs", kDosOk},         {"", kDosFileNotFound},
      {".", kDosPathNotFound},       {"..", kDosPathNotFound},      {"X\\USERS.BBS", kDosPathNotFound},
      {"..\\BBS\\USERS.BBS", kDosPathNotFound}, {"C:USERS.BBS", kDosPathNotFound},
      {std::string("USERS.BBS\0X", 11), kDosPathNotFound},
  };
  for (const auto& [name, code] : cases) {
    // Both calls run for each name, so that examining and opening cannot come to differ in which
    // names they take.
    EXPECT_EQ(Code((*directory)->Examine(name)), code) << name;
    EXPECT_EQ(Code((*directory)->OpenForReading(name)), code) << name;
  }
  // The trailing separator given at the open stays in both forms.
  EXPECT_EQ((*directory)->Path(), (FilePath{"c:\\bbs\\", "C:\\BBS\\"}));
  // A file opened as a directory is a path error, not an access error.
  EXPECT_EQ(Code(fake.OpenDirectory("C:\\BBS\\USERS.BBS")), kDosPathNotFound);
}

TEST(FakeFileSystemFiles, ReadsWholeRecordsThenShortRead) {
  FakeFileSystem fake;
  // Without a drive or directory, the name resolves against the current directory here and in the
  // open below, so both reach the same file.
  fake.AddFile("DATA", "0123456789");
  auto opened = fake.OpenForReading("DATA", 0);
  ASSERT_TRUE(opened.ok());
  RecordFile& file = **opened;
  EXPECT_EQ(fake.OpenFiles(), 1);
  // Ten bytes read in records of four come as 4, 4 and 2.
  std::array<std::uint8_t, 4> record{};
  for (const auto& [code, bytes, text] :
       std::vector<std::tuple<int, std::size_t, std::string>>{
           {0, 4, "0123"}, {0, 4, "4567"}, {kDosShortRead, 2, "89"}}) {
    // Two bytes remain before the third read, so the end is not yet reached although a whole
    // record no longer fits.
    EXPECT_FALSE(file.AtEnd());
    const ReadResult result = file.Read(record);
    EXPECT_EQ(Code(result.failure), code);
    // Fatal, because the count bounds the part of the record compared next. After the short read
    // the buffer holds "8967": the last two bytes are left from the read before and must not be
    // compared.
    ASSERT_EQ(result.bytes, bytes);
    EXPECT_EQ(std::string(record.begin(), record.begin() + static_cast<long>(bytes)), text);
  }
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(Code(file.Close()), 0);
  EXPECT_EQ(fake.OpenFiles(), 0);
  // Closing twice is reported, not ignored, and leaves the count of open files at zero.
  EXPECT_EQ(Code(file.Close()), kDosFileNotOpen);
  const ReadResult closed = file.Read(record);
  EXPECT_EQ(Code(closed.failure), kDosFileNotOpen);
  // A failed read reports no bytes, which tells it from a short read, where the bytes delivered
  // are valid.
  EXPECT_EQ(closed.bytes, 0u);
}

// A file's failures name it as it was opened, also once it is renamed.
// A file's failures name it as it was opened, also once it is renamed.
TEST(FakeFileSystemFiles, FileFailuresNameTheFileAsOpened) {
  FakeFileSystem fake;
  fake.AddFile("C:\\OUT\\DATA", "0");
  const auto directory = OpenDirectory(fake, "C:\\OUT");
  auto opened = fake.OpenForReading("c:\\out\\data", 0);
  ASSERT_TRUE(opened.ok());
  RecordFile& file = **opened;
  // Renames the entry while the file is open. The file object must keep the path of its open and
  // not look its name up again.
  ASSERT_EQ(Code(directory->Rename("DATA", "MOVED")), 0);
  std::array<std::uint8_t, 4> record{};
  // One byte is there for a record of four, which provokes a failure while the file is still open.
  const Status shortRead = file.Read(record).failure;
  ASSERT_EQ(Code(file.Close()), 0);
  // The braces run the calls in the order written, which must match the order of `actions` below.
  // Identity() is expected to report itself as an examine.
  const Status afterClose[] = {file.Read(record).failure, file.Write(record), file.Flush(),
                               file.Close(), file.Identity().status()};
  // The DOS form keeps the spelling of the open, the host form is the expanded upper-case path.
  // MOVED may appear in neither.
  const FilePath asOpened{"c:\\out\\data", "C:\\OUT\\DATA"};
  ASSERT_TRUE(shortRead.has_value());
  EXPECT_EQ(shortRead->action, FileAction::kRead);
  EXPECT_EQ(shortRead->path, asOpened);
  const FileAction actions[] = {FileAction::kRead, FileAction::kWrite, FileAction::kFlush,
                                FileAction::kClose, FileAction::kExamine};
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    ASSERT_TRUE(afterClose[i].has_value()) << i;
    EXPECT_EQ(afterClose[i]->action, actions[i]) << i;
    EXPECT_EQ(afterClose[i]->path, asOpened) << i;
    EXPECT_EQ(afterClose[i]->dosCode, kDosFileNotOpen) << i;
  }
}

TEST(FakeFileSystemFiles, CreateNewWritesAreVisibleAndFollowRename) {
  FakeFileSystem fake;
  fake.AddFile("C:\\OUT\\OLD.BBS", "old contents");
  fake.AddFile("C:\\OUT\\USERS.BBS", "previous", kAttrHidden);
  fake.AddDirectory("C:\\OUT\\SUB");
  // NONE does not exist. The link is there to catch a creation that goes through it and makes the
  // target instead of refusing the name.
  fake.AddSymbolicLink("C:\\OUT\\LINK.BBS", "NONE");
  const auto directory = OpenDirectory(fake, "C:\\OUT");
  // CreateNew never replaces: a directory, a file in another letter case and a dangling link each
  // count as an existing name.
  EXPECT_EQ(Code(directory->CreateNew("SUB", {})), kDosFileExists);
  EXPECT_EQ(Code(directory->CreateNew("old.bbs", {})), kDosFileExists);
  EXPECT_EQ(Code(directory->CreateNew("link.bbs", {})), kDosFileExists) << "a link to nothing";
  // Here the new name is free and the model is what is missing, so the creation must fail without
  // leaving a file open.
  EXPECT_EQ(Code(directory->CreateNew("NEW.BBS", {Ownership::From::kFile, "NONE", {}})),
            kDosFileNotFound);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NONE"), std::nullopt) << "the link was not followed";
  EXPECT_EQ(fake.OpenFiles(), 0);
  // USERS.BBS is hidden, and the new file takes that over from its model; the search with mask
  // 0x00 below shows it by missing the file.
  auto created = directory->CreateNew("NEW.BBS", {Ownership::From::kFile, "USERS.BBS", {}});
  ASSERT_TRUE(created.ok());
  RecordFile& file = **created;
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NEW.BBS"), "");
  EXPECT_EQ(Code(file.Write(Bytes("abcd"))), 0);
  // Written bytes show at once, without Flush or Close. Flush matters only for what survives a
  // power cut.
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NEW.BBS"), "abcd");
  EXPECT_EQ(Code(fake.Search("C:\\OUT\\NEW.BBS", 0x00)), kDosFileNotFound);  // hidden, like

  // Renames over an existing file, which is replaced. The open file goes with its entry, so the
  // next write appends to "abcd" under the new name and gives "abcdefgh".
  ASSERT_EQ(Code(directory->Rename("NEW.BBS", "users.bbs")), 0);
  EXPECT_EQ(Code(file.Write(Bytes("efgh"))), 0);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\USERS.BBS"), "abcdefgh");
  EXPECT_EQ(fake.FileContents("C:\\OUT\\NEW.BBS"), std::nullopt);
  EXPECT_EQ(Code(directory->Rename("NEW.BBS", "X.BBS")), kDosFileNotFound);
  // Neither a file onto a directory nor a directory itself can be renamed through a handle.
  EXPECT_EQ(Code(directory->Rename("USERS.BBS", "SUB")), kDosAccessDenied);
  EXPECT_EQ(Code(directory->Rename("SUB", "X")), kDosAccessDenied);
  ASSERT_EQ(Code(directory->Rename("LINK.BBS", "MOVED.BBS")), 0);
  EXPECT_EQ(fake.LinkTarget("C:\\OUT\\MOVED.BBS"), "NONE") << "a link is renamed itself";
  EXPECT_EQ(Code(file.Close()), 0);
}

TEST(FakeFileSystemFiles, DuplicateLinksAndRemoveReportsCodes) {
  FakeFileSystem fake;
  fake.AddFile("C:\\OUT\\USERS.BBS", "keep");
  fake.AddDirectory("C:\\OUT\\SUB");
  const auto directory = OpenDirectory(fake, "C:\\OUT");
  // Duplicate makes a second name for the same file by default, which is why otherNames becomes
  // true for the first name below.
  ASSERT_EQ(Code(directory->Duplicate("USERS.BBS", "USERS.BAK")), 0);
  EXPECT_EQ(fake.FileContents("C:\\OUT\\USERS.BAK"), "keep");
  const auto linked = directory->Examine("USERS.BBS");
  ASSERT_TRUE(linked.ok());
  EXPECT_TRUE(linked->otherNames);
  EXPECT_EQ(Code(directory->Duplicate("USERS.BBS", "USERS.BAK")), kDosFileExists);
  EXPECT_EQ(Code(directory->Duplicate("NONE.BBS", "X")), kDosFileNotFound);
  // SUB exists, but the target must be a single entry name, so the separator alone makes it a bad
  // path.
  EXPECT_EQ(Code(directory->Duplicate("USERS.BBS", "SUB\\X")), kDosPathNotFound);

  // Two names of one file: a rename of one over the other leaves the other.
  ASSERT_EQ(Code(directory->Rename("USERS.BAK", "USERS.BBS")), 0);
  // The source name went although both names were one file. A POSIX rename() does nothing in that
  // case and would leave both.
  EXPECT_EQ(fake.FilePaths(), std::vector<std::string>{"C:\\OUT\\USERS.BBS"});
  // Makes the second name again, so that the removal below has another name to leave behind.
  ASSERT_EQ(Code(directory->Duplicate("USERS.BBS", "USERS.BAK")), 0);

  EXPECT_EQ(Code(directory->Remove("USERS.BBS")), 0);
  EXPECT_EQ(Code(directory->Remove("USERS.BBS")), kDosFileNotFound);
  EXPECT_EQ(Code(directory->Remove("SUB")), kDosAccessDenied);
  // Removing one name leaves the file under the other one.
  EXPECT_EQ(fake.FilePaths(), std::vector<std::string>{"C:\\OUT\\USERS.BAK"});
  const auto alone = directory->Examine("USERS.BAK");
  ASSERT_TRUE(alone.ok());
  // With one name left the flag must fall back to false, so it follows the present number of names
  // and not the file's past.
  EXPECT_FALSE(alone->otherNames);
}

// A power cut keeps what was made durable: contents on Flush, entries on
// Sync of their directory. What was not is kept or dropped as the cut decides.
TEST(FakeFileSystemFiles, PowerCutDropsWhatWasNotMadeDurable) {
  // Runs both extremes: a cut that loses all that was not durable, and one that loses nothing.
  for (const bool keep : {false, true}) {
    FakeFileSystem fake;
    // Files planted with AddFile count as durable from the start: when changes are dropped,
    // OLD.BBS comes back.
    fake.AddFile("C:\\OUT\\OLD.BBS", "old");
    fake.AddFile("C:\\OUT\\GONE.BBS", "gone");
    const auto directory = OpenDirectory(fake, "C:\\OUT");
    auto synced = directory->CreateNew("SYNCED", {});
    ASSERT_TRUE(synced.ok());
    ASSERT_EQ(Code((*synced)->Write(Bytes("flushed"))), 0);
    ASSERT_EQ(Code((*synced)->Flush()), 0);
    // Comes after the Flush, so this tail is not durable. The Sync below does not help it, since
    // Sync covers the directory's entries and not the contents of its files.
    ASSERT_EQ(Code((*synced)->Write(Bytes(" tail"))), 0);
    ASSERT_EQ(Code(directory->Remove("GONE.BBS")), 0);
    // Makes two entry changes durable at once: the creation of SYNCED and the removal of GONE.BBS,
    // which therefore stays gone in both runs.
    ASSERT_EQ(Code(directory->Sync()), 0);
    auto unsynced = directory->CreateNew("UNSYNCED", {});
    ASSERT_TRUE(unsynced.ok());
    ASSERT_EQ(Code((*unsynced)->Write(Bytes("x"))), 0);
    // The contents are durable but the entry is not, as no Sync follows. A cut that drops changes
    // loses the whole file.
    ASSERT_EQ(Code((*unsynced)->Flush()), 0);
    // Also left without a Sync, so it is undone when changes are dropped and the old name returns.
    ASSERT_EQ(Code(directory->Rename("OLD.BBS", "MOVED.BBS")), 0);
    // Held in a variable across the cut. Otherwise it would be released by its own end, and the
    // last check would prove nothing about the cut.
    const auto lock = directory->Lock();
    ASSERT_TRUE(lock.ok());

    // The callback is the cut's decision: true keeps a change that was not durable, false drops
    // it.
    fake.LoseUnsyncedState([keep] { return keep; });
    const std::vector<std::string> kept{"C:\\OUT\\MOVED.BBS", "C:\\OUT\\SYNCED",
                                        "C:\\OUT\\UNSYNCED"};
    const std::vector<std::string> dropped{"C:\\OUT\\OLD.BBS", "C:\\OUT\\SYNCED"};
    EXPECT_EQ(fake.FilePaths(), keep ? kept : dropped);
    EXPECT_EQ(fake.FileContents("C:\\OUT\\SYNCED"), keep ? "flushed tail" : "flushed");
    EXPECT_EQ(Code(directory->Lock()), 0) << "a power cut ends every lock";
  }
}

// The lock belongs to the directory, whatever path it was opened by and
// wherever it is moved.
TEST(FakeFileSystemFiles, LockIsExclusiveUntilReleased) {
  FakeFileSystem fake;
  fake.AddDirectory("C:\\OUT");
  const auto one = OpenDirectory(fake, "C:\\OUT\\");
  auto first = one->Lock();
  ASSERT_TRUE(first.ok());
  // Even the handle that holds the lock cannot take it a second time.
  EXPECT_EQ(Code(one->Lock()), kDosLockViolation);
  fake.MoveEntry("C:\\OUT", "C:\\MOVED");
  // Opens the moved directory anew, by another path and in another letter case, and must still
  // meet the lock taken before the move.
  EXPECT_EQ(Code(OpenDirectory(fake, "c:\\moved")->Lock()), kDosLockViolation);
  // Destroys the lock object inside the Result. There is no separate unlock call to test.
  first->reset();
  EXPECT_EQ(Code(OpenDirectory(fake, "C:\\MOVED")->Lock()), 0) << "released when destroyed";
}

TEST(FakeFileSystemFiles, FileAndDirectoryOutliveTheFileSystem) {
  // Declared outside the block so that both handles are still alive after the fake is destroyed.
  // They can work then only if they share ownership of the disk's state and do not point back into
  // the fake.
  std::unique_ptr<Directory> directory;
  std::unique_ptr<RecordFile> file;
  {
    FakeFileSystem fake;
    directory = OpenDirectory(fake, "C:\\");
    auto created = directory->CreateNew("X.BBS", {});
    ASSERT_TRUE(created.ok());
    file = std::move(*created);
  }
  EXPECT_EQ(Code(file->Write(Bytes("abcd"))), 0);
  EXPECT_EQ(Code(file->Close()), 0);
  // The file is still found through the directory, so both handles see the same surviving state.
  EXPECT_EQ(Code(directory->Examine("X.BBS")), 0);
}

// Identities as on a POSIX disk: one per file, whatever its names.
TEST(FakeFileSystemIdentity, FollowsTheFileNotTheName) {
  FakeFileSystem fake;
  fake.AddFile("C:\\BBS\\USERS.BBS", "12345");
  fake.AddFile("D:\\USERS.BBS", "");
  const auto directory = OpenDirectory(fake, "C:\\BBS");
  // Dereferences the optional without a check, so it may be used only for paths that exist.
  const auto identity = [&](std::string_view path) { return *fake.IdentityOf(path); };
  const FileIdentity original = identity("C:\\BBS\\USERS.BBS");
  ASSERT_EQ(Code(directory->Duplicate("USERS.BBS", "USERS.LNK")), 0);
  // From here on Duplicate makes a separate file instead of a second name, as on a host without
  // hard links. USERS.LNK, made before, keeps sharing the file.
  fake.SetDuplicateCopies(true);
  ASSERT_EQ(Code(directory->Duplicate("USERS.BBS", "USERS.CPY")), 0);
  ASSERT_EQ(Code(directory->Rename("USERS.LNK", "USERS.REN")), 0);
  auto created = directory->CreateNew("USERS.NEW", {});
  ASSERT_TRUE(created.ok());
  const auto facts = directory->Examine("USERS.BBS");
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->identity, original);
  EXPECT_EQ(facts->size, 5u);
  // Volumes are numbered by drive letter with A as 1, so C: is 3 and D: is 4.
  EXPECT_EQ(original.volume, 3u) << "C:";
  EXPECT_EQ(identity("D:\\USERS.BBS").volume, 4u);
  EXPECT_EQ(identity("C:\\BBS\\USERS.REN"), original) << "a second name, renamed";
  EXPECT_NE(identity("C:\\BBS\\USERS.CPY"), original) << "a copy";
  // A copy is another file, yet it keeps the owner, group and mode of its source.
  EXPECT_EQ(fake.Owner("C:\\BBS\\USERS.CPY"), fake.Owner("C:\\BBS\\USERS.BBS"));
  EXPECT_FALSE(directory->Examine("USERS.CPY")->otherNames);
  // Asked of the open file and not of its name; both ways must agree.
  const Result<FileIdentity> written = (*created)->Identity();
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, identity("C:\\BBS\\USERS.NEW"));
  std::set<std::uint64_t> numbers;
  for (const std::string& path : fake.FilePaths()) numbers.insert(identity(path).file);
  // Five paths: USERS.BBS and USERS.REN share a number, while USERS.CPY, USERS.NEW and the file on
  // D: have their own. The numbers are compared without their volume, so they must differ across
  // drives too.
  EXPECT_EQ(numbers.size(), 4u) << "USERS.BBS and USERS.REN are one file";
  // Planting over an existing name puts a new file there and does not rewrite the old one in
  // place.
  fake.AddFile("C:\\BBS\\USERS.BBS", "planted");
  EXPECT_NE(identity("C:\\BBS\\USERS.BBS"), original) << "a file put at the name";
}

// A directory handle keeps to the directory it opened, whatever is at its
// path later; the path-based calls go where the path leads now.
TEST(FakeFileSystemDirectory, KeepsToTheDirectoryItOpened) {
  struct Case {
    const char* what;
    std::function<void(FakeFileSystem&)> change;  // after C:\BBS moved to C:\OLD
    bool stillThere;
    int openCode;  // of C:\BBS\USERS.BBS by its path
  };
  // The open by path tells where C:\BBS leads after the change: nowhere, to an empty directory, to
  // C:\OTHER, or back to the moved directory. In the third case the relative target OTHER is
  // resolved beside the link. The last case counts as still in place because the path arrives at
  // the same directory, though through a link.
  const std::vector<Case> cases = {
      {"nothing at the path", [](FakeFileSystem&) {}, false, kDosPathNotFound},
      {"another directory", [](FakeFileSystem& f) { f.AddDirectory("C:\\BBS"); }, false,
       kDosFileNotFound},
      {"a link to another", [](FakeFileSystem& f) { f.AddSymbolicLink("C:\\BBS", "OTHER"); }, false,
       kDosOk},
      {"a link to itself", [](FakeFileSystem& f) { f.AddSymbolicLink("C:\\BBS", "C:\\OLD"); }, true,
       kDosOk},
  };
  for (const Case& c : cases) {
    FakeFileSystem fake;
    fake.AddFile("C:\\BBS\\USERS.BBS", "mine");
    fake.AddFile("C:\\OTHER\\USERS.BBS", "theirs");
    const auto directory = OpenDirectory(fake, "C:\\BBS");
    // Checked before the move as well, so that the later failure can be put down to the change
    // alone.
    EXPECT_EQ(Code(directory->StillAtItsPath()), 0) << c.what;
    fake.MoveEntry("C:\\BBS", "C:\\OLD");
    c.change(fake);
    EXPECT_EQ(Code(directory->StillAtItsPath()), c.stillThere ? kDosOk : kDosPathNotFound)
        << c.what;
    // The handle must create in C:\OLD, where its directory is now, even when another directory or
    // link has taken the old path.
    auto created = directory->CreateNew("USERS.NEW", {});
    ASSERT_TRUE(created.ok()) << c.what;
    ASSERT_EQ(Code(directory->Rename("USERS.NEW", "USERS.BBS")), 0) << c.what;
    ASSERT_EQ(Code(directory->Sync()), 0) << c.what;
    // Drops all that is not durable. Had the Sync gone to whatever is at C:\BBS, the rename would
    // be undone and USERS.BBS would hold "mine" again instead of the new, empty file.
    fake.LoseUnsyncedState([] { return false; });
    EXPECT_EQ(fake.FileContents("C:\\OLD\\USERS.BBS"), "") << c.what << ": synced where it is";
    // The same names in the directory the link leads to must be untouched.
    EXPECT_EQ(fake.FileContents("C:\\OTHER\\USERS.BBS"), "theirs") << c.what;
    EXPECT_EQ(Code(fake.OpenForReading("C:\\BBS\\USERS.BBS", 0)), c.openCode) << c.what;
  }
}

// Once the directory is gone, every operation fails, naming its entry or
// the directory as it was opened.
TEST(FakeFileSystemDirectory, RemovedDirectoryFailsEveryOperation) {
  FakeFileSystem fake;
  fake.SetCurrentDirectory("C:\\BBS");
  fake.AddFile("C:\\BBS\\OUT\\USERS.BBS", "");
  // Opened by a relative path with a trailing separator, so that the two path forms differ clearly
  // in the failures below.
  const auto directory = OpenDirectory(fake, "OUT\\");
  fake.RemoveEntry("C:\\BBS\\OUT");
  // An entry's DOS form is the bare name passed to the call, not joined to the directory's DOS
  // path. The host form is joined with a single separator although the directory's own path ends
  // in one.
  const FilePath entry{"USERS.BBS", "C:\\BBS\\OUT\\USERS.BBS"};
  const FilePath itself{"OUT\\", "C:\\BBS\\OUT\\"};
  // Calls that take a name report that entry, with the source name for Rename and Duplicate. Calls
  // about the directory as a whole report the directory.
  const std::vector<std::tuple<Status, FileAction, FilePath>> cases = {
      {directory->Examine("USERS.BBS").status(), FileAction::kExamine, entry},
      {directory->OpenForReading("USERS.BBS").status(), FileAction::kOpen, entry},
      {directory->CreateNew("USERS.BBS", {}).status(), FileAction::kCreate, entry},
      {directory->Rename("USERS.BBS", "X"), FileAction::kRename, entry},
      {directory->Duplicate("USERS.BBS", "X"), FileAction::kDuplicate, entry},
      {directory->Remove("USERS.BBS"), FileAction::kRemove, entry},
      {directory->OpenElsewhere("USERS.BBS").status(), FileAction::kExamine, entry},
      {directory->Sync(), FileAction::kSyncDirectory, itself},
      {directory->Lock().status(), FileAction::kLock, itself},
      {directory->StillAtItsPath(), FileAction::kExamine, itself},
  };
  for (const auto& [failure, action, path] : cases) {
    ASSERT_TRUE(failure.has_value()) << static_cast<int>(action);
    EXPECT_EQ(failure->action, action);
    EXPECT_EQ(failure->path, path) << static_cast<int>(action);
    // The code is that of a missing path and not of a missing file, even for calls naming an
    // entry, because the directory itself is gone.
    EXPECT_EQ(failure->dosCode, kDosPathNotFound) << static_cast<int>(action);
  }
}

// One figure for every directory, those opened before it was set too, and
// apart from the working directory's drive figure; a directory moved or
// removed still answers, as its descriptor would.
TEST(FakeFileSystemDirectory, FreeSpaceIsUnlimitedUntilSet) {
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  FakeFileSystem fake;
  fake.AddDirectory("C:\\BBS");
  fake.AddDirectory("D:\\OUT");
  const auto early = OpenDirectory(fake, "C:\\BBS");
  // Uses EXPECT, since a lambda that returns a value cannot hold a fatal assertion. On failure it
  // returns 0, which is also one of the figures tested, but the failed EXPECT has marked the test
  // by then.
  const auto freeIn = [](Directory& directory) {
    const Result<DiskRoom> room = directory.FreeSpace();
    EXPECT_TRUE(room.ok()) << directory.Path().dos;
    return room.ok() ? room->freeBytes : 0;
  };
  EXPECT_EQ(freeIn(*early), kUnlimited);
  const std::int32_t driveFigure = fake.FreeSpace();
  // Zero must be reported as a full disk and not be taken for "not set". 5,000,000,000 is more
  // than the 32-bit drive figure can hold, so it shows that the directory's figure is not narrowed
  // on the way.
  for (const std::uint64_t bytes : {std::uint64_t{0}, std::uint64_t{5'000'000'000}}) {
    fake.SetDirectoryFreeSpace(bytes);
    EXPECT_EQ(freeIn(*early), bytes);
    EXPECT_EQ(freeIn(*OpenDirectory(fake, "D:\\OUT")), bytes);
    EXPECT_EQ(fake.FreeSpace(), driveFigure);
  }
  fake.MoveEntry("C:\\BBS", "C:\\OLD");
  EXPECT_EQ(freeIn(*early), 5'000'000'000u);
  fake.RemoveEntry("C:\\OLD");
  EXPECT_EQ(freeIn(*early), 5'000'000'000u);
  // An empty optional takes the limit away again, which zero cannot do.
  fake.SetDirectoryFreeSpace(std::nullopt);
  EXPECT_EQ(freeIn(*early), kUnlimited);
}

// The free space gives the unit it was set with, for a directory opened
// before or after.
TEST(FakeFileSystemDirectory, FreeSpaceGivesItsUnit) {
  FakeFileSystem fake;
  fake.AddDirectory("C:\\BBS");
  const auto early = OpenDirectory(fake, "C:\\BBS");
  // 40960 bytes are ten units of 4096.
  fake.SetDirectoryFreeSpace(40960, 4096);
  const auto late = OpenDirectory(fake, "C:\\BBS");
  for (Directory* directory : {early.get(), late.get()}) {
    const Result<DiskRoom> room = directory->FreeSpace();
    ASSERT_TRUE(room.ok());
    EXPECT_EQ(room->freeBytes, 40960u);
    EXPECT_EQ(room->unit, 4096u);
  }
}

// Exchange swaps what two names hold, contents and identities, a link as
// the link itself; where it is not supported it says so and changes nothing.
TEST(FakeFileSystemDirectory, ExchangeSwapsTwoEntries) {
  FakeFileSystem fake;
  fake.AddFile("C:\\BBS\\USERS.BBS", "old");
  fake.AddFile("C:\\BBS\\USERS.KVN", "new");
  fake.AddFile("C:\\BBS\\TARGET", "target");
  fake.AddSymbolicLink("C:\\BBS\\POINTER", "TARGET");
  // Recorded before any exchange. Contents alone could not tell a swap of entries from a swap of
  // bytes between two files that stay where they are.
  const std::optional<FileIdentity> oldFile = fake.IdentityOf("C:\\BBS\\USERS.BBS");
  const std::optional<FileIdentity> newFile = fake.IdentityOf("C:\\BBS\\USERS.KVN");
  const std::optional<FileIdentity> link = fake.IdentityOf("C:\\BBS\\POINTER");
  const auto directory = OpenDirectory(fake, "C:\\BBS");

  fake.SetExchangeSupported(false);
  // Lack of support is a successful Result holding false, not a failure. A caller has to test both
  // ok() and the value before it takes the exchange as done.
  const Result<bool> refused = directory->Exchange("users.bbs", "USERS.KVN");
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(*refused);
  EXPECT_EQ(fake.FileContents("C:\\BBS\\USERS.BBS"), "old");
  EXPECT_EQ(fake.IdentityOf("C:\\BBS\\USERS.BBS"), oldFile);

  fake.SetExchangeSupported(true);
  const Result<bool> swapped = directory->Exchange("users.bbs", "USERS.KVN");
  ASSERT_TRUE(swapped.ok());
  EXPECT_TRUE(*swapped);
  EXPECT_EQ(fake.FileContents("C:\\BBS\\USERS.BBS"), "new");
  EXPECT_EQ(fake.FileContents("C:\\BBS\\USERS.KVN"), "old");
  EXPECT_EQ(fake.IdentityOf("C:\\BBS\\USERS.BBS"), newFile);
  EXPECT_EQ(fake.IdentityOf("C:\\BBS\\USERS.KVN"), oldFile);

  // USERS.BBS holds "new" by now. After the swap that name is the link to TARGET and POINTER is
  // the regular file with "new".
  const Result<bool> linkSwapped = directory->Exchange("POINTER", "users.bbs");
  ASSERT_TRUE(linkSwapped.ok() && *linkSwapped);
  EXPECT_EQ(fake.LinkTarget("C:\\BBS\\USERS.BBS"), "TARGET");
  EXPECT_EQ(fake.IdentityOf("C:\\BBS\\USERS.BBS"), link);
  // LinkTarget answers only for a link, so nullopt shows that POINTER has stopped being one.
  EXPECT_EQ(fake.LinkTarget("C:\\BBS\\POINTER"), std::nullopt);
  EXPECT_EQ(fake.FileContents("C:\\BBS\\POINTER"), "new");
  EXPECT_EQ(fake.FileContents("C:\\BBS\\TARGET"), "target");

  // Both names must exist. An exchange is not used as a rename to a free name, and the entry that
  // does exist stays as it was.
  EXPECT_EQ(Code(directory->Exchange("POINTER", "GONE")), kDosFileNotFound);
  EXPECT_EQ(fake.FileContents("C:\\BBS\\POINTER"), "new");
}

// A mount that numbers its files afresh: no file, directory or link keeps
// its number, every identity is on another device, second names still
// share one identity, and one owner for all gives every entry that owner.
TEST(FakeFileSystemDirectory, RenumberGivesEveryNodeAnotherIdentity) {
  FakeFileSystem fake;
  fake.AddFile("C:\\BBS\\USERS.BBS", "u");
  fake.AddFile("C:\\BBS\\USERS.KVO", "k");
  // Gives the file of USERS.KVO a second name, SECOND, the one pair in `paths` that shares an
  // identity.
  fake.AddLink("C:\\BBS\\USERS.KVO", "C:\\BBS\\SECOND");
  fake.AddSymbolicLink("C:\\BBS\\POINTER", "USERS.BBS");
  fake.AddDirectory("C:\\BBS\\SUB");
  fake.AddFile("D:\\OUT\\X", "x");
  const std::vector<std::string> paths = {
      "C:\\BBS",          "C:\\BBS\\USERS.BBS", "C:\\BBS\\USERS.KVO", "C:\\BBS\\SECOND",
      "C:\\BBS\\POINTER", "C:\\BBS\\SUB",       "D:\\OUT\\X"};
  // Gives one entry a different owner beforehand, so that one owner for all is a real change here.
  fake.SetOwner("C:\\BBS\\USERS.BBS", 0, 0, 0600);
  std::vector<FileIdentity> before;
  // Identities are copied now, because the fake answers only with the new ones after Renumber.
  for (const std::string& path : paths) before.push_back(*fake.IdentityOf(path));
  const FakeOwner one{4000, 4001, 0755};
  fake.Renumber(one);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::optional<FileIdentity> after = fake.IdentityOf(paths[i]);
    ASSERT_TRUE(after) << paths[i];
    EXPECT_NE(after->volume, before[i].volume) << paths[i];
    EXPECT_NE(after->file, before[i].file) << paths[i];
    EXPECT_EQ(fake.Owner(paths[i]), one) << paths[i];
    // Compares each path with every other, so sharing is checked in both directions: the two names
    // of one file must stay equal, and no two separate entries may fall together.
    for (std::size_t j = 0; j < paths.size(); ++j) {
      // Only second names of one file share an identity, before and after.
      EXPECT_EQ(*after == *fake.IdentityOf(paths[j]), before[i] == before[j])
          << paths[i] << " and " << paths[j];
    }
  }
  EXPECT_EQ(fake.FileContents("C:\\BBS\\SECOND"), "k");
  // Examine and an open file give the new identity.
  fake.SetAccount(4000, 4001);
  const auto directory = OpenDirectory(fake, "C:\\BBS");
  const auto facts = directory->Examine("USERS.BBS");
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->identity, fake.IdentityOf("C:\\BBS\\USERS.BBS"));
  auto read = directory->OpenForReading("USERS.BBS");
  ASSERT_TRUE(read.ok());
  // The file is opened after the renumbering, and its handle must agree with the identity looked
  // up by path.
  const Result<FileIdentity> opened = (*read)->Identity();
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, fake.IdentityOf("C:\\BBS\\USERS.BBS"));
  // Without one owner, the owners stay as they are.
  fake.Renumber();
  EXPECT_EQ(fake.Owner("C:\\BBS\\USERS.BBS"), one);
}

// Examine tells a link itself. A directory never reads through a link, so
// that what a name of it holds cannot be swapped for another file by a
// link: every link is refused as a link is, whatever it leads to. A path
// opened outside a directory still follows its links.
TEST(FakeFileSystemDirectory, LinksAreEntriesOfTheirOwn) {
  FakeFileSystem fake;
  fake.AddFile("C:\\OTHER\\USERS.BBS", "theirs");
  // A relative target is resolved from the directory holding the link, here C:\BBS, and so leads
  // to C:\OTHER\USERS.BBS.
  fake.AddSymbolicLink("C:\\BBS\\FILE", "..\\OTHER\\USERS.BBS");
  fake.AddSymbolicLink("C:\\BBS\\DIR", "C:\\OTHER");
  fake.AddSymbolicLink("C:\\BBS\\NONE", "C:\\NONE");
  // The link names itself. Following it must end, and both the examine and the open treat it as
  // leading to nothing.
  fake.AddSymbolicLink("C:\\BBS\\LOOP", "LOOP");
  fake.AddSymbolicLink("C:\\BBS\\FIFO", "C:\\OTHER\\FIFO");
  fake.AddSpecialFile("C:\\OTHER\\FIFO");
  const auto directory = OpenDirectory(fake, "C:\\BBS");
  // openCode: the path's open, through the links.
  const std::vector<std::tuple<std::string, EntryKind, int>> cases = {
      {"FILE", EntryKind::kRegularFile, kDosOk},
      {"DIR", EntryKind::kDirectory, kDosAccessDenied},
      {"NONE", EntryKind::kMissing, kDosFileNotFound},
      {"LOOP", EntryKind::kMissing, kDosFileNotFound},
      {"FIFO", EntryKind::kOther, kDosAccessDenied},
  };
  for (const auto& [name, kind, openCode] : cases) {
    const auto facts = directory->Examine(name);
    ASSERT_TRUE(facts.ok()) << name;
    EXPECT_TRUE(facts->link) << name;
    // The kind is that of what the link leads to, while the link flag, the identity and the size
    // belong to the link. A caller that looks at the kind alone would take FILE for a plain file.
    EXPECT_EQ(facts->kind, kind) << name;
    EXPECT_EQ(facts->identity, fake.IdentityOf("C:\\BBS\\" + name)) << name;
    EXPECT_NE(facts->identity, fake.IdentityOf("C:\\OTHER\\USERS.BBS")) << name;
    // A link's size is the length of its target text: 18 for "..\OTHER\USERS.BBS", 8 for
    // "C:\OTHER".
    EXPECT_EQ(facts->size, fake.LinkTarget("C:\\BBS\\" + name)->size()) << name;
    EXPECT_EQ(Code(directory->OpenForReading(name)), kDosAccessDenied) << name;
    // A fingerprint reads contents, so it has to refuse links in the same way as an open does.
    EXPECT_EQ(Code(directory->StartFingerprint(name, kWholeFile)), kDosAccessDenied) << name;
    EXPECT_EQ(Code(fake.OpenForReading("C:\\BBS\\" + name, kOpenReadDenyNone)), openCode)
        << name;
  }
  // In a full path a link may stand in the middle and is followed there, for contents as well as
  // for a search.
  EXPECT_EQ(fake.FileContents("C:\\BBS\\DIR\\USERS.BBS"), "theirs");
  EXPECT_EQ(Code(fake.Search("C:\\BBS\\DIR\\USERS.*", 0)), kDosOk);
  ASSERT_EQ(Code(directory->Remove("FILE")), 0);
  EXPECT_EQ(fake.FileContents("C:\\OTHER\\USERS.BBS"), "theirs") << "the link went, not the file";
}

// Owners, groups and modes as a POSIX host gives them, for the run's own
// account, the superuser and another account.
TEST(FakeFileSystemOwners, CreateNewAppliesTheOwnership) {
  constexpr std::uint32_t kBoard = 500;
  constexpr std::uint32_t kBoardGroup = 600;
  struct Case {
    const char* what;
    bool superuser;
    FakeOwner directory;
    FakeOwner like;  // of LIKE.BBS
    Ownership::From from;
    int code;
    // Left empty where the creation is refused; the loop skips to the next case before it would be
    // compared.
    FakeOwner made;
  };
  const FakeOwner boardFile{kBoard, kBoardGroup, 0660};
  const FakeOwner boardDirectory{kBoard, kBoardGroup, 02770};
  // A model file gives owner, group and mode without the set-ID bits: 06755 becomes 0755. A model
  // directory gives its mode without the execute bits as well: 02770 becomes 0660 and 0750 becomes
  // 0640. Its group passes on only with set-group-ID; otherwise the account's own group is used.
  // An account other than the superuser can give neither another owner nor a group it is not in:
  // group 600 is in its list, 700 is not.
  const std::vector<Case> cases = {
      {"own", false, {}, {}, Ownership::From::kThisAccount, kDosOk, {kFakeUid, kFakeGid, 0600}},
      {"root, own, set-group-ID", true, boardDirectory, boardFile, Ownership::From::kThisAccount,
       kDosOk, {kFakeUid, kBoardGroup, 0600}},
      {"root, like a file", true, boardDirectory, boardFile, Ownership::From::kFile, kDosOk,
       boardFile},
      {"root, like a set-user-ID file", true, boardDirectory, {kBoard, kBoardGroup, 06755},
       Ownership::From::kFile, kDosOk, {kBoard, kBoardGroup, 0755}},
      {"root, like the set-group-ID directory", true, boardDirectory, {},
       Ownership::From::kDirectory, kDosOk, {kBoard, kBoardGroup, 0660}},
      {"root, like a plain directory", true, {kBoard, kBoardGroup, 0750}, {},
       Ownership::From::kDirectory, kDosOk, {kBoard, kFakeGid, 0640}},
      {"not root, like another's file", false, {kBoard, kBoardGroup, 02777}, boardFile,
       Ownership::From::kFile, kDosAccessDenied, {}},
      {"not root, like another's directory", false, {kBoard, kBoardGroup, 02777}, {},
       Ownership::From::kDirectory, kDosAccessDenied, {}},
      {"not root, like a file of a group of its own", false, {kFakeUid, kBoardGroup, 0770},
       {kFakeUid, kBoardGroup, 0640}, Ownership::From::kFile, kDosOk,
       {kFakeUid, kBoardGroup, 0640}},
      {"not root, like a file of another group", false, {}, {kFakeUid, 700, 0640},
       Ownership::From::kFile, kDosAccessDenied, {}},
      {"not root, a directory it may not write", false, {kBoard, kBoardGroup, 0755}, {},
       Ownership::From::kThisAccount, kDosAccessDenied, {}},
  };
  for (const Case& c : cases) {
    FakeFileSystem fake;
    fake.AddFile("C:\\BBS\\LIKE.BBS", "");
    fake.SetOwner("C:\\BBS", c.directory.uid, c.directory.gid, c.directory.mode);
    fake.SetOwner("C:\\BBS\\LIKE.BBS", c.like.uid, c.like.gid, c.like.mode);
    // The superuser runs as uid 1000 here, so that one table serves both.
    fake.SetAccount(kFakeUid, kFakeGid, c.superuser, {kBoardGroup});
    const auto directory = OpenDirectory(fake, "C:\\BBS");
    // LIKE.BBS is passed in each case, also where the ownership comes from the account or the
    // directory, and must then have no effect.
    const auto created = directory->CreateNew("NEW.BBS", {c.from, "LIKE.BBS", {}});
    EXPECT_EQ(Code(created), c.code) << c.what;
    if (c.code != kDosOk) {
      // A refusal over ownership must not leave behind a file with the wrong owner.
      EXPECT_EQ(fake.Owner("C:\\BBS\\NEW.BBS"), std::nullopt) << c.what << ": no file left";
      continue;
    }
    EXPECT_EQ(fake.Owner("C:\\BBS\\NEW.BBS"), c.made) << c.what;
    const auto facts = directory->Examine("NEW.BBS");
    // The run's own files are never an outsider's.
    if (c.made.uid == kFakeUid) {
      EXPECT_FALSE(facts->ownerOutside) << c.what;
    }
  }
}

// Who could have written an entry, over the table the host answers alike:
// directory modes with and without set-group-ID, entry owners and modes.
TEST(FakeFileSystemOwners, TrustIsBoundedByWhoMayReplaceTheDirectorysEntries) {
  for (const TrustRow& row : kTrustRows) {
    // The expected values below are worked out from the row, the owner and the mode and never see
    // this bit, so set-group-ID must not change any answer.
    for (const std::uint32_t setGroup : {0u, 02000u}) {
      FakeFileSystem fake;
      fake.AddDirectory("C:\\T");
      for (const TrustOwner& owner : kTrustOwners) {
        for (const std::uint32_t mode : kTrustEntryModes) {
          // One file for each pair of owner and mode. The name is built from the pair, so the
          // checking loop can find it again.
          const std::string entry = "C:\\T\\" + TrustEntryName(owner, mode);
          fake.AddFile(entry, "e");
          fake.SetOwner(entry, owner.uid, owner.gid, mode);
        }
      }
      fake.SetOwner("C:\\T", kTrustDirectoryUid, kTrustDirectoryGid, row.directoryMode | setGroup);
      fake.SetAccount(kTrustRunUid, kTrustRunGid);
      const auto directory = OpenDirectory(fake, "C:\\T");
      ASSERT_NE(directory, nullptr);
      // Goes by index because the table's functions take positions in the owner and mode lists,
      // not the values.
      for (std::size_t o = 0; o < kTrustOwners.size(); ++o) {
        for (std::size_t m = 0; m < kTrustEntryModes.size(); ++m) {
          const std::string entry = TrustEntryName(kTrustOwners[o], kTrustEntryModes[m]);
          const std::string what =
              Octal(row.directoryMode | setGroup) + " " + entry;
          const auto facts = directory->Examine(entry);
          ASSERT_TRUE(facts.ok()) << what;
          // Whether the owner is an outsider depends on the directory's row and the owner; whether
          // outsiders may write depends on the entry's mode too.
          EXPECT_EQ(facts->ownerOutside, TrustOwnerOutside(row, o)) << what;
          EXPECT_EQ(facts->outsidersMayWrite, TrustOutsidersMayWrite(row, o, m)) << what;
        }
      }
    }
  }
}

// Like a file: a link at the like-name, whatever it names, and a file of
// another identity than the one asked for give nothing; no file is left.
TEST(FakeFileSystemOwners, CreateNewLikeAFileRefusesALinkOrAnotherFile) {
  FakeFileSystem fake;
  fake.AddFile("C:\\BBS\\VICTIM", "v");
  fake.AddFile("C:\\BBS\\USERS.BBS", "u");
  fake.AddFile("C:\\BBS\\OTHER.BBS", "o");
  fake.AddSymbolicLink("C:\\BBS\\PLANTED", "VICTIM");
  fake.SetOwner("C:\\BBS\\VICTIM", kFakeUid, kFakeGid, 0666);
  fake.SetOwner("C:\\BBS\\USERS.BBS", kFakeUid, kFakeGid, 0640);
  const auto directory = OpenDirectory(fake, "C:\\BBS");
  // The identity is optional only because IdentityOf returns one. It is dereferenced below, so
  // each row has to name an entry that exists.
  const struct {
    const char* what;
    const char* like;
    std::optional<FileIdentity> identity;
  } refused[] = {
      {"a link, no identity asked for", "planted", FileIdentity{}},
      {"a link, the identity of what it names", "PLANTED", fake.IdentityOf("C:\\BBS\\VICTIM")},
      {"a link, its own identity", "PLANTED", fake.IdentityOf("C:\\BBS\\PLANTED")},
      {"another file than the one asked for", "users.bbs", fake.IdentityOf("C:\\BBS\\OTHER.BBS")},
  };
  for (const auto& c : refused) {
    // The name USERS.KVN is used again in each round, which works only as long as the refusals
    // before it left nothing there.
    const auto created =
        directory->CreateNew("USERS.KVN", {Ownership::From::kFile, c.like, *c.identity});
    EXPECT_EQ(Code(created), kDosAccessDenied) << c.what;
    EXPECT_EQ(fake.Owner("C:\\BBS\\USERS.KVN"), std::nullopt) << c.what;
  }
  // The same request with the right name and its own identity succeeds, so the refusals above come
  // from the link or the mismatch and not from the setup. The new file takes the model's mode,
  // 0640.
  const auto made = directory->CreateNew(
      "USERS.KVN", {Ownership::From::kFile, "USERS.BBS", *fake.IdentityOf("C:\\BBS\\USERS.BBS")});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(fake.Owner("C:\\BBS\\USERS.KVN"), (FakeOwner{kFakeUid, kFakeGid, 0640}));
}

TEST(FakeFileSystemOwners, ModesGrantReadingAndWriting) {
  FakeFileSystem fake;
  fake.AddFile("C:\\BBS\\USERS.BBS", "");
  fake.AddFile("C:\\BBS\\JOURNAL", "");
  // The defaults for planted entries: the run's own account, 0755 for directories and 0644 for
  // files.
  EXPECT_EQ(fake.Owner("C:\\BBS"), (FakeOwner{kFakeUid, kFakeGid, 0755}));
  EXPECT_EQ(fake.Owner("C:\\BBS\\USERS.BBS"), (FakeOwner{kFakeUid, kFakeGid, 0644}));
  fake.SetOwner("C:\\BBS\\JOURNAL", 0, 0, 0666);
  fake.SetOwner("C:\\BBS\\USERS.BBS", 0, 0, 0600);
  const auto directory = OpenDirectory(fake, "C:\\BBS");
  const auto journal = directory->Examine("journal");
  ASSERT_TRUE(journal.ok());
  // The superuser is never an outsider; everyone may write it, but not the directory.
  EXPECT_FALSE(journal->ownerOutside);
  EXPECT_TRUE(journal->outsidersMayWrite);
  // Mode 0600 with owner 0 shuts out the run's account, by the handle and by the path alike.
  EXPECT_EQ(Code(directory->OpenForReading("USERS.BBS")), kDosAccessDenied);
  EXPECT_EQ(Code(fake.OpenForReading("C:\\BBS\\USERS.BBS", 0)), kDosAccessDenied);
  // Until now the directory belonged to the run's account. Removal is decided by write access to
  // the directory and not to the entry, so JOURNAL cannot be removed although its mode is 0666.
  fake.SetOwner("C:\\BBS", 0, 0, 0755);
  EXPECT_EQ(Code(directory->Remove("JOURNAL")), kDosAccessDenied);
  // Only the account changes here. The same handle then gets through, so rights are judged at each
  // call and not when the directory is opened.
  fake.SetAccount(0, 0, true);
  EXPECT_EQ(Code(directory->OpenForReading("USERS.BBS")), kDosOk);
  EXPECT_EQ(Code(directory->Remove("JOURNAL")), kDosOk);
}

// OpenElsewhere answers as a write lease does: any other open file counts,
// and where the host cannot tell, it says no.
TEST(FakeFileSystemInUse, OpenElsewhereAndRenamesItBlocks) {
  FakeFileSystem fake;
  fake.AddFile("C:\\BBS\\USERS.BBS", "");
  fake.AddFile("C:\\BBS\\OPEN.BBS", "");
  fake.AddFile("C:\\BBS\\FOREIGN.BBS", "");
  fake.AddFile("C:\\BBS\\PLAIN.BBS", "");
  fake.AddSymbolicLink("C:\\BBS\\LINK.BBS", "USERS.BBS");
  fake.HoldOpenElsewhere("C:\\BBS\\USERS.BBS");
  fake.HoldOpenElsewhere("C:\\BBS\\FOREIGN.BBS");
  // The file is held open, but it belongs to another account, so the host could not tell and the
  // expected answer is false. False therefore does not prove that a file is free.
  fake.SetOwner("C:\\BBS\\FOREIGN.BBS", 500, 500, 0666);
  const auto directory = OpenDirectory(fake, "C:\\BBS");
  // A file this run holds open counts as well, for as long as the handle lives.
  auto own = directory->OpenForReading("OPEN.BBS");
  ASSERT_TRUE(own.ok());
  const std::vector<std::pair<std::string, bool>> cases = {
      {"users.bbs", true}, {"OPEN.BBS", true},  {"FOREIGN.BBS", false},
      {"PLAIN.BBS", false}, {"LINK.BBS", false},
  };
  for (const auto& [name, held] : cases) {
    const Result<bool> elsewhere = directory->OpenElsewhere(name);
    ASSERT_TRUE(elsewhere.ok()) << name;
    EXPECT_EQ(*elsewhere, held) << name;
  }
  // Destroys the file object, which closes it without a call to Close.
  own->reset();
  EXPECT_FALSE(*directory->OpenElsewhere("OPEN.BBS")) << "closed";

  EXPECT_EQ(Code(directory->Rename("USERS.BBS", "USERS.OLD")), kDosOk) << "a POSIX rename";
  EXPECT_TRUE(*directory->OpenElsewhere("USERS.OLD")) << "the file is held, not the name";
  // Switches from POSIX behaviour, where an open file may be renamed, to a host that refuses it.
  fake.SetOpenElsewhereBlocksRename(true);
  // The held file is the source here and the target in the next line; both are refused. This
  // refusal leaves USERS.OLD in place, as the next line needs it.
  EXPECT_EQ(Code(directory->Rename("USERS.OLD", "USERS.BBS")), kDosSharingViolation);
  EXPECT_EQ(Code(directory->Rename("PLAIN.BBS", "USERS.OLD")), kDosSharingViolation);
  // Passing false ends the hold. The rename refused just before then succeeds, so the hold alone
  // stood in its way.
  fake.HoldOpenElsewhere("C:\\BBS\\USERS.OLD", false);
  EXPECT_EQ(Code(directory->Rename("PLAIN.BBS", "USERS.OLD")), kDosOk);
}

}  // namespace
}  // namespace klv::testing
