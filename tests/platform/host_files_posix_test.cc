// File operations on a POSIX host: open, exclusive creation with the
// replaced file's owner and mode, examine, rename, duplicate, remove, lock,
// and the failures they give.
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
    const auto file = platform.files.OpenForReading(c.name, c.mode);
    EXPECT_EQ(CodeOf(file), c.code) << c.name;
    if (file) {
      EXPECT_NE(*file, nullptr) << c.name;
    } else {
      EXPECT_EQ(file.failure().action, FileAction::kOpen) << c.name;
      EXPECT_EQ(file.failure().path.dos, c.name);
    }
  }
}

TEST_F(HostPlatformTest, UnreadableFileIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not deny root";
  WriteHostFile(root_ / "file", "f");
  fs::permissions(root_ / "file", fs::perms::none);
  const auto platform = Make();
  const auto file = platform.files.OpenForReading("FILE", kOpenReadCompatibility);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.failure().dosCode, kDosAccessDenied);
  EXPECT_EQ(file.failure().nativeCode, EACCES);
  EXPECT_EQ(file.failure().path, (FilePath{"FILE", OnHost("file")}));
}

// A failure names the path as given and as it was resolved for the
// operation, and keeps errno beside the DOS code; 0 where no OS call failed,
// as for a name that is not there.
TEST_F(HostPlatformTest, FailuresCarryTheResolvedPathAndTheOsCode) {
  WriteHostFile(root_ / "Bbs" / "users.dat", "u");
  fs::create_directories(root_ / "locked");
  fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  WriteHostFile(root_ / "Bbs" / "kept.dat", "k");
  fs::create_directories(root_ / "Bbs" / "Sub");
  fs::create_symlink("loop", root_ / "loop");
  const bool root = ::geteuid() == 0;
  const auto platform = Make();
  FileSystem& files = platform.files;
  const struct {
    const char* what;
    std::function<Status()> operation;
    Failure expected;
    bool deniedByPermissions;  // which do not deny root
  } cases[] = {
      {"open a missing file",
       [&] { return files.OpenForReading("bbs\\NEW.DAT", kOpenReadDenyNone).status(); },
       {FileAction::kOpen, {"bbs\\NEW.DAT", OnHost("Bbs/NEW.DAT")}, {}, kDosFileNotFound, ENOENT},
       false},
      {"open below a missing directory",
       [&] { return files.OpenForReading("none\\x.dat", kOpenReadDenyNone).status(); },
       {FileAction::kOpen, {"none\\x.dat", OnHost("none/x.dat")}, {}, kDosPathNotFound, 0}, false},
      {"open below a file",
       [&] { return files.OpenForReading("BBS\\USERS.DAT\\x", kOpenReadDenyNone).status(); },
       {FileAction::kOpen, {"BBS\\USERS.DAT\\x", OnHost("Bbs/users.dat/x")}, {}, kDosPathNotFound,
        0},
       false},
      {"open a link that leads to itself",
       [&] { return files.OpenForReading("LOOP", kOpenReadDenyNone).status(); },
       {FileAction::kOpen, {"LOOP", OnHost("loop")}, {}, kDosPathNotFound, ELOOP}, false},
      {"search a missing directory", [&] { return files.Search("bbs\\none\\", 0x3F); },
       {FileAction::kSearch, {"bbs\\none\\", OnHost("Bbs/none/")}, {}, kDosPathNotFound, 0},
       false},
      {"create in a directory that may not be written",
       [&] { return files.CreateNew("LOCKED\\X", "").status(); },
       {FileAction::kCreate, {"LOCKED\\X", OnHost("locked/X")}, {}, kDosAccessDenied, EACCES},
       true},
      {"create like a missing file",
       [&] { return files.CreateNew("bbs\\x", "bbs\\gone").status(); },
       {FileAction::kCreate,
        {"bbs\\x", OnHost("Bbs/x")},
        {"bbs\\gone", OnHost("Bbs/gone")},
        kDosFileNotFound,
        0},
       false},
      {"rename a missing file", [&] { return files.Rename("bbs\\gone", "bbs\\USERS.DAT"); },
       {FileAction::kRename,
        {"bbs\\gone", OnHost("Bbs/gone")},
        {"bbs\\USERS.DAT", OnHost("Bbs/users.dat")},
        kDosFileNotFound,
        0},
       false},
      {"rename into a directory that may not be written",
       [&] { return files.Rename("bbs\\kept.dat", "locked\\k"); },
       {FileAction::kRename,
        {"bbs\\kept.dat", OnHost("Bbs/kept.dat")},
        {"locked\\k", OnHost("locked/k")},
        kDosAccessDenied,
        EACCES},
       true},
      {"rename over a directory", [&] { return files.Rename("bbs\\kept.dat", "bbs\\sub"); },
       {FileAction::kRename,
        {"bbs\\kept.dat", OnHost("Bbs/kept.dat")},
        {"bbs\\sub", OnHost("Bbs/Sub")},
        kDosAccessDenied,
        EISDIR},
       false},
      {"keep under an existing name",
       [&] { return files.Duplicate("bbs\\users.dat", "BBS\\KEPT.DAT"); },
       {FileAction::kDuplicate,
        {"bbs\\users.dat", OnHost("Bbs/users.dat")},
        {"BBS\\KEPT.DAT", OnHost("Bbs/kept.dat")},
        kDosFileExists,
        0},
       false},
      {"remove a missing file", [&] { return files.Remove("BBS\\GONE"); },
       {FileAction::kRemove, {"BBS\\GONE", OnHost("Bbs/GONE")}, {}, kDosFileNotFound, 0}, false},
      {"examine a missing file", [&] { return files.Examine("bbs\\gone").status(); },
       {FileAction::kExamine, {"bbs\\gone", OnHost("Bbs/gone")}, {}, kDosFileNotFound, 0}, false},
      {"sync a drive without a directory", [&] { return files.SyncDirectory("Q:\\"); },
       {FileAction::kSyncDirectory, {"Q:\\", ""}, {}, kDosPathNotFound, 0}, false},
      {"lock a file", [&] { return files.LockDirectory("bbs\\users.dat").status(); },
       {FileAction::kLock, {"bbs\\users.dat", OnHost("Bbs/users.dat")}, {}, kDosPathNotFound, 0},
       false},
  };
  for (const auto& c : cases) {
    if (c.deniedByPermissions && root) continue;
    const Status failure = c.operation();
    ASSERT_TRUE(failure) << c.what;
    EXPECT_EQ(failure->action, c.expected.action) << c.what;
    EXPECT_EQ(failure->path, c.expected.path) << c.what;
    EXPECT_EQ(failure->secondPath, c.expected.secondPath) << c.what;
    EXPECT_EQ(failure->dosCode, c.expected.dosCode) << c.what;
    EXPECT_EQ(failure->nativeCode, c.expected.nativeCode) << c.what;
  }
  fs::permissions(root_ / "locked", fs::perms::owner_all);
}

TEST_F(HostPlatformTest, CreateNewRefusesEveryExistingName) {
  WriteHostFile(root_ / "users.kvn", "old contents");
  WriteHostFile(root_ / "victim", "victim");
  fs::permissions(root_ / "victim", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(root_ / "victim", root_ / "LINKED.KVN");
  fs::create_symlink(root_ / "nothing", root_ / "DANGLING.KVN");
  const auto platform = Make();
  FileSystem& files = platform.files;
  for (const char* name : {"USERS.KVN", "linked.kvn", "DANGLING.KVN"}) {
    EXPECT_EQ(CodeOf(files.CreateNew(name, "")), kDosFileExists) << name;
  }
  EXPECT_EQ(ReadHostFile(root_ / "victim"), "victim");
  EXPECT_EQ(fs::status(root_ / "victim").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(root_ / "nothing"));
  EXPECT_EQ(ReadHostFile(root_ / "users.kvn"), "old contents");

  auto file = files.CreateNew("LastComb.Kvn", "");
  ASSERT_TRUE(file);
  ASSERT_EQ(CodeOf((*file)->Write(Bytes("new"))), kDosOk);
  ASSERT_EQ(CodeOf((*file)->Close()), kDosOk);
  EXPECT_EQ(ReadHostFile(root_ / "LastComb.Kvn"), "new");
  EXPECT_EQ(CodeOf(files.CreateNew("nodir\\USERS.KVN", "")), kDosPathNotFound);
  EXPECT_EQ(CodeOf(files.CreateNew("", "")), kDosFileNotFound);
  EXPECT_EQ(CodeOf(files.CreateNew(".\\", "")), kDosAccessDenied);
  EXPECT_EQ(CodeOf(files.CreateNew("X.KVN", "missing")), kDosFileNotFound);
  EXPECT_FALSE(fs::exists(root_ / "X.KVN"));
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
  auto file = platform.files.CreateNew("USERS.KVN", "USERS.BBS");
  ASSERT_TRUE(file);
  struct stat made {};
  ASSERT_EQ(::stat((root_ / "USERS.KVN").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, owner);
  EXPECT_EQ(made.st_gid, group);
  EXPECT_EQ(made.st_mode & 07777, 0640u);
  EXPECT_EQ(CodeOf((*file)->Close()), kDosOk);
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
    const char* found;  // the entry's host name
  } cases[] = {
      {"PLAIN", kDosOk, EntryKind::kRegularFile, false, false, false, "plain"},
      {"readonly", kDosOk, EntryKind::kRegularFile, false, true, false, "readonly"},
      {"linked", kDosOk, EntryKind::kRegularFile, false, false, true, "linked"},
      {"dir", kDosOk, EntryKind::kDirectory, false, false, false, "dir"},
      {"fifo", kDosOk, EntryKind::kOther, false, false, false, "fifo"},
      {"symlink", kDosOk, EntryKind::kRegularFile, true, false, false, "symlink"},
      {"dangling", kDosOk, EntryKind::kMissing, true, false, false, "dangling"},
      {"missing", kDosFileNotFound, EntryKind::kMissing, false, false, false, ""},
      {"nodir\\x", kDosPathNotFound, EntryKind::kMissing, false, false, false, ""},
  };
  for (const auto& c : cases) {
    const Result<EntryFacts> facts = platform.files.Examine(c.name);
    EXPECT_EQ(CodeOf(facts), c.code) << c.name;
    if (!facts) continue;
    EXPECT_EQ(facts->kind, c.kind) << c.name;
    EXPECT_EQ(facts->link, c.link) << c.name;
    EXPECT_EQ(facts->readOnly, c.readOnly) << c.name;
    EXPECT_EQ(facts->otherNames, c.otherNames) << c.name;
    EXPECT_EQ(facts->path, (FilePath{c.name, OnHost(c.found)})) << c.name;
  }
}

TEST_F(HostPlatformTest, RenameReplacesUnderTheTargetsName) {
  WriteHostFile(root_ / "Users.bbs", "old");
  fs::permissions(root_ / "Users.bbs", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read);
  WriteHostFile(root_ / "users.new", "new");
  fs::permissions(root_ / "users.new", fs::perms::owner_all);
  const auto platform = Make();
  FileSystem& files = platform.files;

  ASSERT_EQ(CodeOf(files.Rename("USERS.NEW", "USERS.BBS")), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Users.bbs"});
  EXPECT_EQ(ReadHostFile(root_ / "Users.bbs"), "new");
  // The permissions are the new file's own: CreateNew gave it the old ones.
  EXPECT_EQ(fs::status(root_ / "Users.bbs").permissions(), fs::perms::owner_all);

  ASSERT_EQ(CodeOf(files.Rename("users.bbs", "Sub.bbs")), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Sub.bbs"});

  // A second link to the same file: the old name goes all the same.
  fs::create_hard_link(root_ / "Sub.bbs", root_ / "link.bbs");
  ASSERT_EQ(CodeOf(files.Rename("LINK.BBS", "SUB.BBS")), kDosOk);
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
  for (const auto& c : failures) {
    EXPECT_EQ(CodeOf(files.Rename(c.from, c.to)), c.code) << c.from << " to " << c.to;
  }
  EXPECT_EQ(ReadHostFile(root_ / "Sub.bbs"), "new");
}

TEST_F(HostPlatformTest, DuplicateKeepsTheFileUnderASecondName) {
  WriteHostFile(root_ / "users.bbs", "users");
  WriteHostFile(root_ / "victim", "victim");
  fs::create_symlink(root_ / "victim", root_ / "planted.kvo");
  const auto platform = Make();
  FileSystem& files = platform.files;

  ASSERT_EQ(CodeOf(files.Duplicate("USERS.BBS", "USERS.KVO")), kDosOk);
  EXPECT_EQ(Names(root_),
            (std::vector<std::string>{"USERS.KVO", "planted.kvo", "users.bbs", "victim"}));
  EXPECT_EQ(ReadHostFile(root_ / "USERS.KVO"), "users");

  // An existing name, a link included, is never replaced or followed.
  EXPECT_EQ(CodeOf(files.Duplicate("users.bbs", "users.kvo")), kDosFileExists);
  EXPECT_EQ(CodeOf(files.Duplicate("users.bbs", "PLANTED.KVO")), kDosFileExists);
  EXPECT_EQ(ReadHostFile(root_ / "victim"), "victim");
  EXPECT_EQ(CodeOf(files.Duplicate("missing", "x")), kDosFileNotFound);
  EXPECT_EQ(CodeOf(files.Duplicate("users.bbs", "nodir\\x")), kDosPathNotFound);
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
    EXPECT_EQ(CodeOf(platform.files.Duplicate("USERS.BBS", "S:\\USERS.OLD")), kDosOk);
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
  FileSystem& files = platform.files;
  EXPECT_EQ(CodeOf(files.Remove("USERS.BBS")), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"dir"});
  EXPECT_EQ(CodeOf(files.Remove("users.bbs")), kDosFileNotFound);
  EXPECT_EQ(CodeOf(files.Remove("nodir\\users.bbs")), kDosPathNotFound);
  EXPECT_EQ(CodeOf(files.Remove("dir")), kDosAccessDenied);
  EXPECT_EQ(CodeOf(files.Remove("")), kDosFileNotFound);
  // A link goes itself; what it names stays.
  fs::create_symlink(root_ / "dir", root_ / "link");
  EXPECT_EQ(CodeOf(files.Remove("LINK")), kDosOk);
  EXPECT_TRUE(fs::is_directory(root_ / "dir"));
}

// A lock holds against other processes until it is destroyed or its
// process ends, and leaves nothing in the directory.
TEST_F(HostPlatformTest, LockDirectoryExcludesOtherProcesses) {
  fs::create_directories(root_ / "base");
  const auto platform = Make();
  FileSystem& files = platform.files;
  const auto lockInChild = [&] {
    return RunInChild([&] {
             const auto child = Make();
             const auto lock = child.files.LockDirectory("BASE\\");
             // The refusal's own code, for the parent to see.
             if (!lock && lock.failure().nativeCode != EWOULDBLOCK) ::_exit(122);
             ::_exit(CodeOf(lock));
           })
        .first;
  };
  auto lock = files.LockDirectory("base");
  ASSERT_TRUE(lock);
  EXPECT_EQ(lockInChild(), kDosLockViolation);
  EXPECT_EQ(Names(root_ / "base"), std::vector<std::string>{});
  lock->reset();
  EXPECT_EQ(lockInChild(), kDosOk);
  EXPECT_EQ(CodeOf(files.LockDirectory("nodir")), kDosPathNotFound);
  EXPECT_EQ(CodeOf(files.SyncDirectory("base\\")), kDosOk);
  EXPECT_EQ(CodeOf(files.SyncDirectory("nodir")), kDosPathNotFound);
}

}  // namespace
}  // namespace klv
