// File operations on a POSIX host: open, exclusive creation with the
// replaced file's owner and mode, examine, rename, duplicate, remove, lock.
#include "tests/platform/posix_host_fixture.h"

namespace klv {
namespace {

using namespace klv::testing;  // NOLINT: the fixture and its helpers

TEST_F(HostPlatformTest, OpenReportsDosCodes) {
  fs::create_directories(root_ / "dir");
  WriteHostFile(root_ / "file", "f");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root_ / "zero");
  const auto platform = Make();
  const struct {
    const char* name;
    int mode;
    int code;
  } cases[] = {
      {"file", kOpenReadCompatibility, kDosOk},
      {"FILE", kOpenReadDenyNone, kDosOk},
      {"file", 0x12, kDosInvalidFunction},
      {"missing", kOpenReadCompatibility, kDosFileNotFound},
      {"nodir\\file", kOpenReadCompatibility, kDosPathNotFound},
      {"file\\file", kOpenReadCompatibility, kDosPathNotFound},
      {"dir", kOpenReadCompatibility, kDosAccessDenied},
      {"dir\\", kOpenReadCompatibility, kDosAccessDenied},
      {"fifo", kOpenReadCompatibility, kDosAccessDenied},  // at once, with no writer
      {"ZERO", kOpenReadCompatibility, kDosAccessDenied},  // a device, through a link
      {"", kOpenReadCompatibility, kDosFileNotFound},
  };
  for (const auto& c : cases) {
    std::unique_ptr<RecordFile> file;
    EXPECT_EQ(platform->OpenForReading(c.name, c.mode, file), c.code) << c.name;
    EXPECT_EQ(file != nullptr, c.code == kDosOk) << c.name;
  }
}

TEST_F(HostPlatformTest, UnreadableFileIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not deny root";
  WriteHostFile(root_ / "file", "f");
  fs::permissions(root_ / "file", fs::perms::none);
  const auto platform = Make();
  std::unique_ptr<RecordFile> file;
  EXPECT_EQ(platform->OpenForReading("file", kOpenReadCompatibility, file), kDosAccessDenied);
}

TEST_F(HostPlatformTest, CreateNewRefusesEveryExistingName) {
  WriteHostFile(root_ / "users.kvn", "old contents");
  WriteHostFile(root_ / "victim", "victim");
  fs::permissions(root_ / "victim", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(root_ / "victim", root_ / "LINKED.KVN");
  fs::create_symlink(root_ / "nothing", root_ / "DANGLING.KVN");
  const auto platform = Make();
  std::unique_ptr<RecordFile> file;
  for (const char* name : {"USERS.KVN", "linked.kvn", "DANGLING.KVN"}) {
    EXPECT_EQ(platform->CreateNew(name, "", file), kDosFileExists) << name;
  }
  EXPECT_EQ(ReadHostFile(root_ / "victim"), "victim");
  EXPECT_EQ(fs::status(root_ / "victim").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(root_ / "nothing"));
  EXPECT_EQ(ReadHostFile(root_ / "users.kvn"), "old contents");

  ASSERT_EQ(platform->CreateNew("LastComb.Kvn", "", file), kDosOk);
  ASSERT_EQ(file->Write(Bytes("new")), kDosOk);
  ASSERT_EQ(file->Close(), kDosOk);
  EXPECT_EQ(ReadHostFile(root_ / "LastComb.Kvn"), "new");
  EXPECT_EQ(platform->CreateNew("nodir\\USERS.KVN", "", file), kDosPathNotFound);
  EXPECT_EQ(platform->CreateNew("", "", file), kDosFileNotFound);
  EXPECT_EQ(platform->CreateNew(".\\", "", file), kDosAccessDenied);
  EXPECT_EQ(platform->CreateNew("X.KVN", "missing", file), kDosFileNotFound);
  EXPECT_FALSE(fs::exists(root_ / "X.KVN"));
  EXPECT_EQ(file, nullptr);
}

// The new file takes the owner, group and permission bits of the file it
// will replace, but not set-user-ID or set-group-ID. Changing the owner
// needs root, as under sudo.
TEST_F(HostPlatformTest, CreateNewTakesTheOwnerAndModeOfTheFileItReplaces) {
  WriteHostFile(root_ / "USERS.BBS", "old");
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 4321 : ::geteuid();
  const gid_t group = root ? 4322 : ::getegid();
  ASSERT_EQ(::chown((root_ / "USERS.BBS").c_str(), owner, group), 0);
  ASSERT_EQ(::chmod((root_ / "USERS.BBS").c_str(), 06640), 0);
  const auto platform = Make();
  std::unique_ptr<RecordFile> file;
  ASSERT_EQ(platform->CreateNew("USERS.KVN", "USERS.BBS", file), kDosOk);
  struct stat made {};
  ASSERT_EQ(::stat((root_ / "USERS.KVN").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, owner);
  EXPECT_EQ(made.st_gid, group);
  EXPECT_EQ(made.st_mode & 07777, 0640u);
  EXPECT_EQ(file->Close(), kDosOk);
}

TEST_F(HostPlatformTest, ExamineTellsWhatANameIs) {
  WriteHostFile(root_ / "plain", "p");
  WriteHostFile(root_ / "readonly", "r");
  fs::permissions(root_ / "readonly", fs::perms::owner_read | fs::perms::group_write);
  WriteHostFile(root_ / "linked", "l");
  fs::create_hard_link(root_ / "linked", root_ / "second");
  fs::create_directories(root_ / "dir");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root_ / "plain", root_ / "symlink");
  fs::create_symlink(root_ / "nothing", root_ / "dangling");
  const auto platform = Make();
  const struct {
    const char* name;
    int code;
    EntryKind kind;
    bool link;
    bool readOnly;
    bool otherNames;
  } cases[] = {
      {"PLAIN", kDosOk, EntryKind::kRegularFile, false, false, false},
      {"readonly", kDosOk, EntryKind::kRegularFile, false, true, false},
      {"linked", kDosOk, EntryKind::kRegularFile, false, false, true},
      {"dir", kDosOk, EntryKind::kDirectory, false, false, false},
      {"fifo", kDosOk, EntryKind::kOther, false, false, false},
      {"symlink", kDosOk, EntryKind::kRegularFile, true, false, false},
      {"dangling", kDosOk, EntryKind::kMissing, true, false, false},
      {"missing", kDosFileNotFound, EntryKind::kMissing, false, false, false},
      {"nodir\\x", kDosPathNotFound, EntryKind::kMissing, false, false, false},
  };
  for (const auto& c : cases) {
    EntryFacts facts;
    EXPECT_EQ(platform->Examine(c.name, facts), c.code) << c.name;
    EXPECT_EQ(facts.kind, c.kind) << c.name;
    EXPECT_EQ(facts.link, c.link) << c.name;
    EXPECT_EQ(facts.readOnly, c.readOnly) << c.name;
    EXPECT_EQ(facts.otherNames, c.otherNames) << c.name;
  }
}

TEST_F(HostPlatformTest, RenameReplacesUnderTheTargetsName) {
  WriteHostFile(root_ / "Users.bbs", "old");
  fs::permissions(root_ / "Users.bbs", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read);
  WriteHostFile(root_ / "users.new", "new");
  fs::permissions(root_ / "users.new", fs::perms::owner_all);
  const auto platform = Make();

  ASSERT_EQ(platform->Rename("USERS.NEW", "USERS.BBS"), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Users.bbs"});
  EXPECT_EQ(ReadHostFile(root_ / "Users.bbs"), "new");
  // The permissions are the new file's own: CreateNew gave it the old ones.
  EXPECT_EQ(fs::status(root_ / "Users.bbs").permissions(), fs::perms::owner_all);

  ASSERT_EQ(platform->Rename("users.bbs", "Sub.bbs"), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Sub.bbs"});

  // A second link to the same file: the old name goes all the same.
  fs::create_hard_link(root_ / "Sub.bbs", root_ / "link.bbs");
  ASSERT_EQ(platform->Rename("LINK.BBS", "SUB.BBS"), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Sub.bbs"});

  fs::create_directories(root_ / "dir");
  const struct {
    const char* from;
    const char* to;
    int code;
  } failures[] = {
      {"missing", "x", kDosFileNotFound}, {"nodir\\x", "x", kDosPathNotFound},
      {"sub.bbs", "nodir\\x", kDosPathNotFound}, {"dir", "x", kDosAccessDenied},
      {"", "x", kDosFileNotFound},        {".", "x", kDosAccessDenied},
      {"sub.bbs", "dir", kDosAccessDenied},
  };
  for (const auto& c : failures) EXPECT_EQ(platform->Rename(c.from, c.to), c.code) << c.from;
  EXPECT_EQ(ReadHostFile(root_ / "Sub.bbs"), "new");
}

TEST_F(HostPlatformTest, DuplicateKeepsTheFileUnderASecondName) {
  WriteHostFile(root_ / "users.bbs", "users");
  WriteHostFile(root_ / "victim", "victim");
  fs::create_symlink(root_ / "victim", root_ / "planted.kvo");
  const auto platform = Make();

  ASSERT_EQ(platform->Duplicate("USERS.BBS", "USERS.KVO"), kDosOk);
  EXPECT_EQ(Names(root_),
            (std::vector<std::string>{"USERS.KVO", "planted.kvo", "users.bbs", "victim"}));
  EXPECT_EQ(ReadHostFile(root_ / "USERS.KVO"), "users");

  // An existing name, a link included, is never replaced or followed.
  EXPECT_EQ(platform->Duplicate("users.bbs", "users.kvo"), kDosFileExists);
  EXPECT_EQ(platform->Duplicate("users.bbs", "PLANTED.KVO"), kDosFileExists);
  EXPECT_EQ(ReadHostFile(root_ / "victim"), "victim");
  EXPECT_EQ(platform->Duplicate("missing", "x"), kDosFileNotFound);
  EXPECT_EQ(platform->Duplicate("users.bbs", "nodir\\x"), kDosPathNotFound);
}

TEST_F(HostPlatformTest, DuplicateCopiesWhereNoLinkCanBeMade) {
  std::string pattern = "/dev/shm/klvhost.XXXXXX";
  struct stat here {};
  struct stat there {};
  if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = pattern;
  ::stat(root_.c_str(), &here);
  ::stat(other.c_str(), &there);
  if (here.st_dev != there.st_dev) {
    WriteHostFile(root_ / "users.bbs", std::string(200000, 'u'));
    fs::permissions(root_ / "users.bbs", fs::perms::owner_read | fs::perms::group_read);
    Set("KLV_DRIVE_S", other.string());
    const auto platform = Make();
    EXPECT_EQ(platform->Duplicate("USERS.BBS", "S:\\USERS.OLD"), kDosOk);
    EXPECT_EQ(ReadHostFile(other / "USERS.OLD"), std::string(200000, 'u'));
    EXPECT_EQ(fs::status(other / "USERS.OLD").permissions(),
              fs::perms::owner_read | fs::perms::group_read);
  }
  fs::remove_all(other);
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
}

TEST_F(HostPlatformTest, RemoveDeletesTheResolvedFile) {
  WriteHostFile(root_ / "users.bbs", "u");
  fs::create_directories(root_ / "dir");
  const auto platform = Make();
  EXPECT_EQ(platform->Remove("USERS.BBS"), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"dir"});
  EXPECT_EQ(platform->Remove("users.bbs"), kDosFileNotFound);
  EXPECT_EQ(platform->Remove("nodir\\users.bbs"), kDosPathNotFound);
  EXPECT_EQ(platform->Remove("dir"), kDosAccessDenied);
  EXPECT_EQ(platform->Remove(""), kDosFileNotFound);
  // A link goes itself; what it names stays.
  fs::create_symlink(root_ / "dir", root_ / "link");
  EXPECT_EQ(platform->Remove("LINK"), kDosOk);
  EXPECT_TRUE(fs::is_directory(root_ / "dir"));
}

// A lock holds against other processes until it is destroyed or its
// process ends, and leaves nothing in the directory.
TEST_F(HostPlatformTest, LockDirectoryExcludesOtherProcesses) {
  fs::create_directories(root_ / "base");
  const auto platform = Make();
  const auto lockInChild = [&] {
    return RunInChild([&] {
             const auto child = Make();
             std::unique_ptr<DirectoryLock> lock;
             ::_exit(child->LockDirectory("BASE\\", lock));
           })
        .first;
  };
  std::unique_ptr<DirectoryLock> lock;
  ASSERT_EQ(platform->LockDirectory("base", lock), kDosOk);
  EXPECT_EQ(lockInChild(), kDosLockViolation);
  EXPECT_EQ(Names(root_ / "base"), std::vector<std::string>{});
  lock.reset();
  EXPECT_EQ(lockInChild(), kDosOk);
  EXPECT_EQ(platform->LockDirectory("nodir", lock), kDosPathNotFound);
  EXPECT_EQ(platform->SyncDirectory("base\\"), kDosOk);
  EXPECT_EQ(platform->SyncDirectory("nodir"), kDosPathNotFound);
}

}  // namespace
}  // namespace klv
