// File operations on a POSIX host: open and examine by path, and the
// directory a run works in: exclusive creation with a given owner and mode,
// examine, rename, duplicate, remove, lock, identities, the check for a file
// open elsewhere, a directory moved under its path, its free space, and the
// failures they give.
#include <grp.h>
#include <sys/statvfs.h>

#include <array>
#include <sstream>

#include "platform/host_record_file.h"
#include "tests/platform/posix_host_fixture.h"
#include "tests/platform/trust_table.h"

namespace klv {
namespace {

using namespace klv::testing;  // NOLINT: the fixture and its helpers

// The first part of the path that fails decides the code: "missing" lacks its last name and gives
// kDosFileNotFound, while "nodir\\file" and "file\\file" fail at the part before it and give
// kDosPathNotFound. Mode 0x12 is refused although "file" exists.
TEST_F(HostPlatformTest, OpenReportsDosCodes) {
  fs::create_directories(root_ / "dir");
  WriteHostFile(root_ / "file", "f");
  // A blocking open of a FIFO for reading waits until a writer appears. None does here, so an
  // implementation that opened it that way would hang the test instead of failing it.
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
    // Success must come with a usable handle. A failure must repeat the name exactly as the caller
    // spelled it, trailing backslash and empty name included.
    if (file) {
      EXPECT_NE(*file, nullptr) << c.name;
    } else {
      EXPECT_EQ(file.failure().action, FileAction::kOpen) << c.name;
      EXPECT_EQ(file.failure().path.dos, c.name);
    }
  }
}

TEST_F(HostPlatformTest, UnreadableFileIsAccessDenied) {
  // Root passes permission checks, so the open would succeed and the test would report a false
  // failure.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not deny root";
  WriteHostFile(root_ / "file", "f");
  fs::permissions(root_ / "file", fs::perms::none);
  const auto platform = Make();
  const auto file = platform.files.OpenForReading("FILE", kOpenReadCompatibility);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.failure().dosCode, kDosAccessDenied);
  EXPECT_EQ(file.failure().nativeCode, EACCES);
  // The two halves differ on purpose: the DOS side keeps the caller's "FILE", the host side has
  // the "file" that the lookup found on disk.
  EXPECT_EQ(file.failure().path, (FilePath{"FILE", OnHost("file")}));
}

// A failure names the path as given and as it was resolved for the
// operation, and keeps errno beside the DOS code; 0 where no OS call failed,
// as for a name that is not there. An entry of a directory is named as
// given, and on the host below the directory as found.
TEST_F(HostPlatformTest, FailuresCarryTheResolvedPathAndTheOsCode) {
  WriteHostFile(root_ / "Bbs" / "users.dat", "u");
  WriteHostFile(root_ / "locked" / "k", "k");
  fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  WriteHostFile(root_ / "Bbs" / "kept.dat", "k");
  fs::create_directories(root_ / "Bbs" / "Sub");
  fs::create_symlink("loop", root_ / "loop");
  const bool root = ::geteuid() == 0;
  const auto platform = Make();
  FileSystem& files = platform.files;
  const auto bbs = OpenDirectory(files, "bbs");
  const auto locked = OpenDirectory(files, "LOCKED\\");
  auto closed = bbs->OpenForReading("USERS.DAT");
  ASSERT_TRUE(closed);
  ASSERT_EQ(CodeOf((*closed)->Close()), kDosOk);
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
      {"examine a missing file", [&] { return files.Examine("bbs\\gone").status(); },
       {FileAction::kExamine, {"bbs\\gone", OnHost("Bbs/gone")}, {}, kDosFileNotFound, 0}, false},
      {"open a drive without a directory", [&] { return files.OpenDirectory("Q:\\").status(); },
       {FileAction::kOpen, {"Q:\\", ""}, {}, kDosPathNotFound, 0}, false},
      {"open a file as a directory",
       [&] { return files.OpenDirectory("bbs\\users.dat").status(); },
       {FileAction::kOpen, {"bbs\\users.dat", OnHost("Bbs/users.dat")}, {}, kDosPathNotFound, 0},
       false},
      {"open a missing entry", [&] { return bbs->OpenForReading("new.dat").status(); },
       {FileAction::kOpen, {"new.dat", OnHost("Bbs/new.dat")}, {}, kDosFileNotFound, 0}, false},
      {"open a name with a separator",
       [&] { return bbs->OpenForReading("sub\\x").status(); },
       {FileAction::kOpen, {"sub\\x", OnHost("Bbs/sub\\x")}, {}, kDosPathNotFound, 0}, false},
      {"create in a directory that may not be written",
       [&] { return locked->CreateNew("X", {}).status(); },
       {FileAction::kCreate, {"X", OnHost("locked/X")}, {}, kDosAccessDenied, EACCES}, true},
      {"create like a missing file",
       [&] { return bbs->CreateNew("x", {Ownership::From::kFile, "gone", {}}).status(); },
       {FileAction::kCreate, {"x", OnHost("Bbs/x")}, {"gone", OnHost("Bbs/gone")},
        kDosFileNotFound, 0},
       false},
      {"rename a missing file", [&] { return bbs->Rename("gone", "USERS.DAT"); },
       {FileAction::kRename, {"gone", OnHost("Bbs/gone")}, {"USERS.DAT", OnHost("Bbs/users.dat")},
        kDosFileNotFound, 0},
       false},
      {"rename in a directory that may not be written", [&] { return locked->Rename("K", "j"); },
       {FileAction::kRename, {"K", OnHost("locked/k")}, {"j", OnHost("locked/j")},
        kDosAccessDenied, EACCES},
       true},
      {"rename over a directory", [&] { return bbs->Rename("kept.dat", "sub"); },
       {FileAction::kRename, {"kept.dat", OnHost("Bbs/kept.dat")}, {"sub", OnHost("Bbs/Sub")},
        kDosAccessDenied, EISDIR},
       false},
      {"keep under an existing name", [&] { return bbs->Duplicate("users.dat", "KEPT.DAT"); },
       {FileAction::kDuplicate, {"users.dat", OnHost("Bbs/users.dat")},
        {"KEPT.DAT", OnHost("Bbs/kept.dat")}, kDosFileExists, 0},
       false},
      {"remove a missing file", [&] { return bbs->Remove("GONE"); },
       {FileAction::kRemove, {"GONE", OnHost("Bbs/GONE")}, {}, kDosFileNotFound, 0}, false},
      {"examine a missing entry", [&] { return bbs->Examine("gone").status(); },
       {FileAction::kExamine, {"gone", OnHost("Bbs/gone")}, {}, kDosFileNotFound, 0}, false},
      {"ask whether a missing file is open", [&] { return bbs->OpenElsewhere("gone").status(); },
       {FileAction::kExamine, {"gone", OnHost("Bbs/gone")}, {}, kDosFileNotFound, 0}, false},
      {"learn the identity of a closed file", [&] { return (*closed)->Identity().status(); },
       {FileAction::kExamine, {"USERS.DAT", OnHost("Bbs/users.dat")}, {}, kDosFileNotOpen, 0},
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

// A name is one entry of the directory: nothing with a separator, a drive
// or a zero byte in it reaches another directory.
TEST_F(HostPlatformTest, DirectoryNamesAreSingleEntries) {
  // The two directories hold the same name in different case and with different contents. A name
  // that got out of "base" would therefore find a real file, and the test would notice.
  WriteHostFile(root_ / "base" / "users.bbs", "u");
  WriteHostFile(root_ / "other" / "USERS.BBS", "o");
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "base");
  // An empty name counts as a missing file, while a name that points elsewhere counts as a bad
  // path. The zero-byte row gives its length, 9 + 1 + 1 = 11, because a plain C string would end
  // at the zero and become the valid "USERS.BBS".
  const struct {
    std::string name;
    int code;
  } cases[] = {
      {"", kDosFileNotFound},
      {".", kDosPathNotFound},
      {"..", kDosPathNotFound},
      {"..\\other\\USERS.BBS", kDosPathNotFound},
      {"../other/USERS.BBS", kDosPathNotFound},
      {OnHost("other/USERS.BBS"), kDosPathNotFound},
      {"C:USERS.BBS", kDosPathNotFound},
      {std::string("USERS.BBS\0x", 11), kDosPathNotFound},
      {"USERS.BBS", kDosOk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(base->Examine(c.name)), c.code) << c.name;
    EXPECT_EQ(CodeOf(base->OpenForReading(c.name)), c.code) << c.name;
    // The valid name takes part in the lookups alone: creating it would collide with the existing
    // file, and removing it would delete the file the final check expects.
    if (c.code == kDosOk) continue;
    EXPECT_EQ(CodeOf(base->CreateNew(c.name, {})), c.code) << c.name;
    // The source exists, so the refusal has to come from the second name. The same holds for
    // Duplicate below.
    EXPECT_EQ(CodeOf(base->Rename("users.bbs", c.name)), c.code) << c.name;
    EXPECT_EQ(CodeOf(base->Duplicate("users.bbs", c.name)), c.code) << c.name;
    EXPECT_EQ(CodeOf(base->Remove(c.name)), c.code) << c.name;
    EXPECT_EQ(CodeOf(base->OpenElsewhere(c.name)), c.code) << c.name;
  }
  // Nothing was created, renamed or removed by the refused calls, in this directory or in its
  // neighbour.
  EXPECT_EQ(Names(root_ / "base"), std::vector<std::string>{"users.bbs"});
  EXPECT_EQ(ReadHostFile(root_ / "other" / "USERS.BBS"), "o");
}

TEST_F(HostPlatformTest, CreateNewRefusesEveryExistingName) {
  WriteHostFile(root_ / "users.kvn", "old contents");
  WriteHostFile(root_ / "victim", "victim");
  fs::permissions(root_ / "victim", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(root_ / "victim", root_ / "LINKED.KVN");
  fs::create_symlink(root_ / "nothing", root_ / "DANGLING.KVN");
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  for (const char* name : {"USERS.KVN", "linked.kvn", "DANGLING.KVN"}) {
    EXPECT_EQ(CodeOf(here->CreateNew(name, {})), kDosFileExists) << name;
  }
  EXPECT_EQ(ReadHostFile(root_ / "victim"), "victim");
  EXPECT_EQ(fs::status(root_ / "victim").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(root_ / "nothing"));
  EXPECT_EQ(ReadHostFile(root_ / "users.kvn"), "old contents");

  auto file = here->CreateNew("LastComb.Kvn", {});
  ASSERT_TRUE(file);
  ASSERT_EQ(CodeOf((*file)->Write(Bytes("new"))), kDosOk);
  ASSERT_EQ(CodeOf((*file)->Close()), kDosOk);
  EXPECT_EQ(ReadHostFile(root_ / "LastComb.Kvn"), "new");
  EXPECT_EQ(CodeOf(here->CreateNew("X.KVN", {Ownership::From::kFile, "missing", {}})),
            kDosFileNotFound);
  EXPECT_FALSE(fs::exists(root_ / "X.KVN"));
}

// A new file is private and the run's own first, then takes the owner the
// Ownership names: a sibling's owner, group and permission bits (not
// set-user-ID or set-group-ID), or the directory's owner, its group where
// it is set-group-ID, and the group bits it grants. Giving a file to
// another account needs root, as under sudo.
TEST_F(HostPlatformTest, CreateNewGivesTheFileItsOwner) {
  const bool root = ::geteuid() == 0;
  const uid_t board = root ? 4321 : ::geteuid();
  const gid_t boardGroup = root ? 4322 : ::getegid();
  const auto give = [](const fs::path& path, uid_t user, gid_t group, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), user, group), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  };
  fs::create_directories(root_ / "shared");
  give(root_ / "shared", board, boardGroup, 02770);
  fs::create_directories(root_ / "plain");
  give(root_ / "plain", board, boardGroup, 0750);
  WriteHostFile(root_ / "shared" / "USERS.BBS", "old");
  give(root_ / "shared" / "USERS.BBS", board, boardGroup, 06640);
  const auto platform = Make();
  const auto shared = OpenDirectory(platform.files, "shared");
  const auto plain = OpenDirectory(platform.files, "plain");
  const struct {
    const char* what;
    Directory* directory;
    const char* name;
    Ownership owner;
    uid_t user;
    gid_t group;
    mode_t mode;
  } cases[] = {
      {"the run's own", shared.get(), "KLVUCONV.JNL", {}, ::geteuid(), boardGroup, 0600},
      {"like the file it replaces", shared.get(), "USERS.KVN",
       {Ownership::From::kFile, "users.bbs", {}}, board, boardGroup, 0640},
      {"like a set-group-ID directory", shared.get(), "LASTCOMB.KVN",
       {Ownership::From::kDirectory, "", {}}, board, boardGroup, 0660},
      {"like a plain directory", plain.get(), "LASTCOMB.KVN", {Ownership::From::kDirectory, "", {}},
       board, ::getegid(), 0640},
  };
  for (const auto& c : cases) {
    auto file = c.directory->CreateNew(c.name, c.owner);
    ASSERT_TRUE(file) << c.what;
    struct stat made {};
    ASSERT_EQ(::stat((fs::path(c.directory->Path().host) / c.name).c_str(), &made), 0) << c.what;
    EXPECT_EQ(made.st_uid, c.user) << c.what;
    EXPECT_EQ(made.st_gid, c.group) << c.what;
    EXPECT_EQ(made.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(CodeOf((*file)->Close()), kDosOk) << c.what;
  }
}

// An owner the run may not give refuses the file as access denied, and
// leaves no file behind.
TEST_F(HostPlatformTest, AnOwnerThatCannotBeGivenLeavesNoFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a directory of another account";
  fs::create_directories(root_ / "board");
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  ASSERT_EQ(::chown((root_ / "board").c_str(), 4322, 4322), 0);
  ASSERT_EQ(::chmod((root_ / "board").c_str(), 0777), 0);
  const int status = RunInChild([&] {
    if (::setgid(4321) != 0 || ::setuid(4321) != 0) ::_exit(121);
    const auto platform = Make();
    const Result<std::unique_ptr<Directory>> board = platform.files.OpenDirectory("board");
    if (!board) ::_exit(122);
    const auto file = (*board)->CreateNew("LASTCOMB.KVN", {Ownership::From::kDirectory, "", {}});
    if (file || file.failure().nativeCode != EPERM) ::_exit(123);
    if (file.failure().secondPath != (*board)->Path()) ::_exit(124);
    ::_exit(file.failure().dosCode);
  }).first;
  EXPECT_EQ(status, kDosAccessDenied);
  EXPECT_EQ(Names(root_ / "board"), std::vector<std::string>{});
}

TEST_F(HostPlatformTest, ExamineTellsWhatANameIs) {
  WriteHostFile(root_ / "plain", "p");
  fs::permissions(root_ / "plain", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
  WriteHostFile(root_ / "readonly", "r");
  fs::permissions(root_ / "readonly", fs::perms::owner_read | fs::perms::group_write);
  WriteHostFile(root_ / "shared", "s");
  fs::permissions(root_ / "shared", fs::perms::owner_all | fs::perms::others_write);
  WriteHostFile(root_ / "linked", "l");
  fs::permissions(root_ / "linked", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_hard_link(root_ / "linked", root_ / "second");
  fs::create_directories(root_ / "dir");
  fs::permissions(root_ / "dir", fs::perms::owner_all);
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root_ / "plain", root_ / "symlink");
  fs::create_symlink(root_ / "nothing", root_ / "dangling");
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  const struct {
    const char* name;
    int code;
    EntryKind kind;
    bool link;
    bool readOnly;
    bool otherNames;
    bool outsidersMayWrite;  // a link's own permissions let everyone write
    const char* found;    // the entry's host name
  } cases[] = {
      {"PLAIN", kDosOk, EntryKind::kRegularFile, false, false, false, false, "plain"},
      {"readonly", kDosOk, EntryKind::kRegularFile, false, true, false, true, "readonly"},
      {"shared", kDosOk, EntryKind::kRegularFile, false, false, false, true, "shared"},
      {"linked", kDosOk, EntryKind::kRegularFile, false, false, true, false, "linked"},
      {"dir", kDosOk, EntryKind::kDirectory, false, false, false, false, "dir"},
      {"fifo", kDosOk, EntryKind::kOther, false, false, false, false, "fifo"},
      {"symlink", kDosOk, EntryKind::kRegularFile, true, false, false, true, "symlink"},
      {"dangling", kDosOk, EntryKind::kMissing, true, false, false, true, "dangling"},
      {"missing", kDosFileNotFound, EntryKind::kMissing, false, false, false, false, ""},
  };
  for (const auto& c : cases) {
    // The same facts by path and through the directory.
    for (const Result<EntryFacts>& facts : {platform.files.Examine(c.name), here->Examine(c.name)}) {
      EXPECT_EQ(CodeOf(facts), c.code) << c.name;
      if (!facts) continue;
      struct stat entry {};
      ASSERT_EQ(::lstat(OnHost(c.found).c_str(), &entry), 0);
      EXPECT_EQ(facts->kind, c.kind) << c.name;
      EXPECT_EQ(facts->link, c.link) << c.name;
      EXPECT_EQ(facts->readOnly, c.readOnly) << c.name;
      EXPECT_EQ(facts->otherNames, c.otherNames) << c.name;
      EXPECT_EQ(facts->outsidersMayWrite, c.outsidersMayWrite) << c.name;
      EXPECT_FALSE(facts->ownerOutside) << c.name;
      EXPECT_EQ(facts->identity, (FileIdentity{entry.st_dev, entry.st_ino})) << c.name;
      EXPECT_EQ(facts->size, static_cast<std::uint64_t>(entry.st_size)) << c.name;
      EXPECT_EQ(facts->path, (FilePath{c.name, OnHost(c.found)})) << c.name;
    }
  }
  EXPECT_EQ(CodeOf(platform.files.Examine("nodir\\x")), kDosPathNotFound);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((root_ / "plain").c_str(), 4321, 4321), 0);
    const Result<EntryFacts> foreign = here->Examine("plain");
    ASSERT_TRUE(foreign);
    EXPECT_TRUE(foreign->ownerOutside);
  }
}

// Who could have written an entry, over the table of directory modes (with
// and without set-group-ID, which changes nothing), entry owners and entry
// modes that the fake answers alike. The run is an account of its own in a
// child process, so that it is neither the superuser nor the directory's
// owner; making the other accounts' files needs root.
TEST_F(HostPlatformTest, TrustIsBoundedByWhoMayReplaceTheDirectorysEntries) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other accounts";
  const auto give = [](const fs::path& path, std::uint32_t uid, std::uint32_t gid,
                       std::uint32_t mode) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
  };
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const auto directoryName = [](const TrustRow& row, bool setGroup) {
    return "t" + Octal(row.directoryMode) + (setGroup ? "g" : "");
  };
  for (const TrustRow& row : kTrustRows) {
    for (const bool setGroup : {false, true}) {
      const fs::path directory = root_ / directoryName(row, setGroup);
      fs::create_directories(directory);
      for (const TrustOwner& owner : kTrustOwners) {
        for (const std::uint32_t mode : kTrustEntryModes) {
          const fs::path entry = directory / TrustEntryName(owner, mode);
          WriteHostFile(entry, "e");
          give(entry, owner.uid, owner.gid, mode);
        }
      }
      give(directory, kTrustDirectoryUid, kTrustDirectoryGid,
           row.directoryMode | (setGroup ? 02000u : 0u));
    }
  }
  // The child prints one line per entry: directory, entry, the two facts.
  const auto [status, output] = RunInChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kTrustRunGid) != 0 ||
        ::setuid(kTrustRunUid) != 0) {
      ::_exit(121);
    }
    const auto platform = Make();
    std::string lines;
    for (const TrustRow& row : kTrustRows) {
      for (const bool setGroup : {false, true}) {
        const std::string name = directoryName(row, setGroup);
        Result<std::unique_ptr<Directory>> directory = platform.files.OpenDirectory(name);
        if (!directory) ::_exit(122);
        for (const TrustOwner& owner : kTrustOwners) {
          for (const std::uint32_t mode : kTrustEntryModes) {
            const std::string entry = TrustEntryName(owner, mode);
            const Result<EntryFacts> facts = (*directory)->Examine(entry);
            if (!facts) ::_exit(123);
            lines += name + " " + entry + " " + (facts->ownerOutside ? "1" : "0") + " " +
                     (facts->outsidersMayWrite ? "1" : "0") + "\n";
          }
        }
      }
    }
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
    ::_exit(0);
  });
  ASSERT_EQ(status, 0);
  std::istringstream answers(output);
  std::size_t seen = 0;
  for (const TrustRow& row : kTrustRows) {
    for (const bool setGroup : {false, true}) {
      for (std::size_t o = 0; o < kTrustOwners.size(); ++o) {
        for (std::size_t m = 0; m < kTrustEntryModes.size(); ++m) {
          std::string directory;
          std::string entry;
          int outside = -1;
          int mayWrite = -1;
          ASSERT_TRUE(answers >> directory >> entry >> outside >> mayWrite);
          ++seen;
          const std::string what = directory + "/" + entry;
          EXPECT_EQ(directory, directoryName(row, setGroup));
          EXPECT_EQ(entry, TrustEntryName(kTrustOwners[o], kTrustEntryModes[m]));
          EXPECT_EQ(outside == 1, TrustOwnerOutside(row, o)) << what << " ownerOutside";
          EXPECT_EQ(mayWrite == 1, TrustOutsidersMayWrite(row, o, m))
              << what << " outsidersMayWrite";
        }
      }
    }
  }
  EXPECT_EQ(seen, kTrustRows.size() * 2 * kTrustOwners.size() * kTrustEntryModes.size());
}

// A host path that ends in a separator names the directory as an entry of
// the one that holds it: a directory everyone may write, in one only its
// owner may, may be written by outsiders, however it is spelt.
TEST_F(HostPlatformTest, ExamineByPathJudgesAnEntryByTheDirectoryThatHoldsIt) {
  fs::create_directories(root_ / "base" / "sub");
  ASSERT_EQ(::chmod((root_ / "base").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root_ / "base" / "sub").c_str(), 0777), 0);
  for (const std::string& path : {OnHost("base/sub"), OnHost("base/sub/"), OnHost("base/sub//")}) {
    EntryFacts facts;
    ASSERT_EQ(host::ExamineEntry(path, facts), std::nullopt) << path;
    EXPECT_EQ(facts.kind, EntryKind::kDirectory) << path;
    EXPECT_TRUE(facts.outsidersMayWrite) << path;
  }
}

// One identity, one file: a rename keeps it, a second link shares it, a copy
// has its own; an open file has the identity of its entry.
TEST_F(HostPlatformTest, IdentitiesFollowTheFileNotItsName) {
  WriteHostFile(root_ / "USERS.BBS", "users");
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  // A failed lookup is reported here and gives an empty identity, so the comparisons that follow
  // still run without dereferencing a failure.
  const auto identity = [&](const char* name) {
    const Result<EntryFacts> facts = here->Examine(name);
    EXPECT_TRUE(facts) << name;
    return facts ? facts->identity : FileIdentity{};
  };
  // The file stays open across the rename below, to show that its identity does not depend on the
  // name it was created under.
  auto created = here->CreateNew("USERS.KVN", {});
  ASSERT_TRUE(created);
  const Result<FileIdentity> written = (*created)->Identity();
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, identity("USERS.KVN"));
  const FileIdentity old = identity("USERS.BBS");
  EXPECT_NE(*written, old);

  // Keeping the old file under a second name first means its identity survives when USERS.BBS is
  // replaced two lines later.
  ASSERT_EQ(CodeOf(here->Duplicate("USERS.BBS", "USERS.KVO")), kDosOk);
  EXPECT_EQ(identity("USERS.KVO"), old);
  ASSERT_EQ(CodeOf(here->Rename("USERS.KVN", "USERS.BBS")), kDosOk);
  EXPECT_EQ(identity("USERS.BBS"), *written);
  // The descriptor was opened as USERS.KVN, and the file is now called USERS.BBS. The identity is
  // the same through both.
  const Result<FileIdentity> renamed = (*created)->Identity();
  EXPECT_TRUE(renamed && *renamed == *written);
  EXPECT_EQ(CodeOf((*created)->Close()), kDosOk);

  auto reading = here->OpenForReading("users.kvo");
  ASSERT_TRUE(reading);
  const Result<FileIdentity> read = (*reading)->Identity();
  EXPECT_TRUE(read && *read == old);
  // Equal contents are not enough: a copy is a different file and must be told apart from the
  // original.
  fs::copy_file(root_ / "USERS.KVO", root_ / "COPY.KVO");
  EXPECT_NE(identity("COPY.KVO"), old);
}

TEST_F(HostPlatformTest, RenameReplacesUnderTheTargetsName) {
  WriteHostFile(root_ / "Users.bbs", "old");
  fs::permissions(root_ / "Users.bbs", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read);
  WriteHostFile(root_ / "users.new", "new");
  fs::permissions(root_ / "users.new", fs::perms::owner_all);
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");

  // An existing target keeps its own spelling: asked for "USERS.BBS", the result is called
  // "Users.bbs". Using the caller's spelling would leave two files side by side on a
  // case-sensitive host.
  ASSERT_EQ(CodeOf(here->Rename("USERS.NEW", "USERS.BBS")), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Users.bbs"});
  EXPECT_EQ(ReadHostFile(root_ / "Users.bbs"), "new");
  // The permissions are the new file's own: CreateNew gave it the old ones.
  EXPECT_EQ(fs::status(root_ / "Users.bbs").permissions(), fs::perms::owner_all);

  // No entry matches the new name, so this time the caller's spelling is used.
  ASSERT_EQ(CodeOf(here->Rename("users.bbs", "Sub.bbs")), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Sub.bbs"});

  // A second link to the same file: the old name goes all the same.
  fs::create_hard_link(root_ / "Sub.bbs", root_ / "link.bbs");
  // POSIX rename does nothing and reports success when both names belong to one file. The old name
  // would then remain, so it has to be removed separately.
  ASSERT_EQ(CodeOf(here->Rename("LINK.BBS", "SUB.BBS")), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Sub.bbs"});

  // A link is renamed itself, not what it names.
  fs::create_symlink(root_ / "Sub.bbs", root_ / "pointer");
  // The new entry is still a link, which shows that the lookup of the source did not follow it.
  ASSERT_EQ(CodeOf(here->Rename("POINTER", "moved")), kDosOk);
  EXPECT_TRUE(fs::is_symlink(root_ / "moved"));
  fs::remove(root_ / "moved");

  fs::create_directories(root_ / "dir");
  // A directory is refused both as the source and as the target, and with the same code. The check
  // after the loop shows that the source of the last case kept its contents.
  const struct {
    const char* from;
    const char* to;
    int code;
  } failures[] = {
      {"missing", "x", kDosFileNotFound},  {"dir", "x", kDosAccessDenied},
      {"sub.bbs", "dir", kDosAccessDenied},
  };
  for (const auto& c : failures) {
    EXPECT_EQ(CodeOf(here->Rename(c.from, c.to)), c.code) << c.from << " to " << c.to;
  }
  EXPECT_EQ(ReadHostFile(root_ / "Sub.bbs"), "new");
}

TEST_F(HostPlatformTest, DuplicateKeepsTheFileUnderASecondName) {
  WriteHostFile(root_ / "users.bbs", "users");
  WriteHostFile(root_ / "victim", "victim");
  // A copy or link written through this entry would change "victim", which is checked below.
  fs::create_symlink(root_ / "victim", root_ / "planted.kvo");
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");

  ASSERT_EQ(CodeOf(here->Duplicate("USERS.BBS", "USERS.KVO")), kDosOk);
  // The expected order is by byte value, so upper-case names come before lower-case ones. The new
  // entry has the caller's spelling, as nothing matched it.
  EXPECT_EQ(Names(root_),
            (std::vector<std::string>{"USERS.KVO", "planted.kvo", "users.bbs", "victim"}));
  EXPECT_EQ(ReadHostFile(root_ / "USERS.KVO"), "users");

  // An existing name, a link included, is never replaced or followed.
  EXPECT_EQ(CodeOf(here->Duplicate("users.bbs", "users.kvo")), kDosFileExists);
  EXPECT_EQ(CodeOf(here->Duplicate("users.bbs", "PLANTED.KVO")), kDosFileExists);
  EXPECT_EQ(ReadHostFile(root_ / "victim"), "victim");
  EXPECT_EQ(CodeOf(here->Duplicate("missing", "x")), kDosFileNotFound);
}

// A file with as many names as the file system allows is copied instead:
// its bytes, owner and mode, with an identity of its own.
TEST_F(HostPlatformTest, DuplicateCopiesWhereNoLinkCanBeMade) {
  WriteHostFile(root_ / "base" / "users.bbs", std::string(200000, 'u'));
  fs::permissions(root_ / "base" / "users.bbs", fs::perms::owner_read | fs::perms::group_read);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((root_ / "base" / "users.bbs").c_str(), 4321, 4322), 0);
  }
  fs::create_directories(root_ / "names");
  for (int n = 0;; ++n) {
    std::error_code full;
    fs::create_hard_link(root_ / "base" / "users.bbs", root_ / "names" / std::to_string(n), full);
    if (full == std::errc::too_many_links) break;
    ASSERT_FALSE(full) << full.message();
    if (n > 100000) GTEST_SKIP() << "this file system has no link limit";
  }
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "base");
  EXPECT_EQ(CodeOf(base->Duplicate("USERS.BBS", "USERS.KVO")), kDosOk);
  EXPECT_EQ(ReadHostFile(root_ / "base" / "USERS.KVO"), std::string(200000, 'u'));
  EXPECT_EQ(fs::status(root_ / "base" / "USERS.KVO").permissions(),
            fs::perms::owner_read | fs::perms::group_read);
  const Result<EntryFacts> copy = base->Examine("USERS.KVO");
  const Result<EntryFacts> original = base->Examine("USERS.BBS");
  ASSERT_TRUE(copy && original);
  EXPECT_NE(copy->identity, original->identity);
  struct stat copied {};
  ASSERT_EQ(::stat((root_ / "base" / "USERS.KVO").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_uid, root ? 4321u : ::geteuid());
  EXPECT_EQ(copied.st_gid, root ? 4322u : ::getegid());
  fs::remove_all(root_ / "names");
}

// A link, a dangling one, a link to a directory and a FIFO are no regular
// file to keep under a second name: refused, with no second name made.
TEST_F(HostPlatformTest, DuplicateRefusesAnythingButARegularFile) {
  WriteHostFile(root_ / "users.bbs", "users");
  fs::create_directories(root_ / "dir");
  fs::create_symlink("users.bbs", root_ / "pointer");
  fs::create_symlink("nothing", root_ / "dangling");
  fs::create_symlink("dir", root_ / "todir");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  const std::vector<std::string> before = Names(root_);
  for (const char* name : {"POINTER", "dangling", "todir", "fifo", "dir"}) {
    const Status kept = here->Duplicate(name, "KEPT");
    EXPECT_EQ(CodeOf(kept), kDosAccessDenied) << name;
    if (kept) {
      EXPECT_EQ(kept->action, FileAction::kDuplicate) << name;
    }
    EXPECT_EQ(Names(root_), before) << name;
  }
  EXPECT_EQ(ReadHostFile(root_ / "users.bbs"), "users");
}

// Like a file: the owner, group and mode come from the file the like-name
// holds as it is opened, never from what a link planted there names, and
// only from the file of the identity asked for. Every refusal leaves no file.
TEST_F(HostPlatformTest, CreateNewLikeAFileTakesNothingFromALinkOrAnotherFile) {
  const bool root = ::geteuid() == 0;
  WriteHostFile(root_ / "victim", "v");
  ASSERT_EQ(::chmod((root_ / "victim").c_str(), 0666), 0);
  if (root) {
    ASSERT_EQ(::chown((root_ / "victim").c_str(), 4321, 4322), 0);
  }
  WriteHostFile(root_ / "users.bbs", "u");
  ASSERT_EQ(::chmod((root_ / "users.bbs").c_str(), 0640), 0);
  WriteHostFile(root_ / "other.bbs", "o");
  fs::create_symlink("victim", root_ / "planted");
  const auto lstatOf = [&](const char* name) {
    struct stat status {};
    EXPECT_EQ(::lstat(OnHost(name).c_str(), &status), 0) << name;
    return status;
  };
  const auto identityOf = [&](const char* name) {
    const struct stat status = lstatOf(name);
    return FileIdentity{status.st_dev, status.st_ino};
  };
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  const struct {
    const char* what;
    const char* like;
    FileIdentity identity;
  } refused[] = {
      {"a link, no identity asked for", "PLANTED", {}},
      {"a link, the identity of what it names", "planted", identityOf("victim")},
      {"a link, its own identity", "planted", identityOf("planted")},
      {"another file than the one asked for", "USERS.BBS", identityOf("other.bbs")},
  };
  for (const auto& c : refused) {
    const auto created = here->CreateNew("USERS.KVN", {Ownership::From::kFile, c.like, c.identity});
    ASSERT_FALSE(created) << c.what;
    EXPECT_EQ(created.failure().dosCode, kDosAccessDenied) << c.what;
    EXPECT_EQ(created.failure().action, FileAction::kCreate) << c.what;
    EXPECT_EQ(created.failure().secondPath.dos, c.like) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "USERS.KVN"))) << c.what;
  }
  auto made = here->CreateNew("USERS.KVN",
                              {Ownership::From::kFile, "users.bbs", identityOf("users.bbs")});
  ASSERT_TRUE(made);
  ASSERT_EQ(CodeOf((*made)->Close()), kDosOk);
  const struct stat like = lstatOf("users.bbs");
  const struct stat taken = lstatOf("USERS.KVN");
  EXPECT_EQ(taken.st_uid, like.st_uid);
  EXPECT_EQ(taken.st_gid, like.st_gid);
  EXPECT_EQ(taken.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadHostFile(root_ / "victim"), "v");
}

// The fingerprint of the file the name held when it was asked for, read on
// a thread of its own, though the name holds another file by the time it
// is read; and its identity. An empty file, a short one, one of several
// pieces.
TEST_F(HostPlatformTest, StartFingerprintReadsTheFileItOpened) {
  std::string large(3 * host::kHandOverSize + 12345, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 + i / 509);
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  for (const std::string& contents : {std::string(), std::string("users"), large}) {
    WriteHostFile(root_ / "USERS.BBS", contents);
    WriteHostFile(root_ / "users.kvn", "a file put in its place");
    struct stat opened {};
    ASSERT_EQ(::lstat(OnHost("USERS.BBS").c_str(), &opened), 0);
    auto pending = here->StartFingerprint("users.bbs", kWholeFile);
    ASSERT_TRUE(pending) << contents.size();
    fs::rename(root_ / "users.kvn", root_ / "USERS.BBS");
    EXPECT_EQ((*pending)->Identity(), (FileIdentity{opened.st_dev, opened.st_ino}));
    const Result<Fingerprint> taken = (*pending)->Wait();
    ASSERT_TRUE(taken) << contents.size();
    EXPECT_EQ(*taken, FingerprintOf(Bytes(contents))) << contents.size();
    EXPECT_EQ(taken->size, contents.size());
    const Result<Fingerprint> again = (*pending)->Wait();
    EXPECT_TRUE(again && *again == *taken) << "a second wait gives the same";
  }
}

// Only a regular file is read, never through a link, and a FIFO with no
// writer is refused at once (the alarm ends a test that waits on it).
TEST_F(HostPlatformTest, StartFingerprintRefusesAnythingButARegularFile) {
  WriteHostFile(root_ / "users.bbs", "u");
  fs::create_directories(root_ / "dir");
  fs::create_symlink("users.bbs", root_ / "pointer");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  const struct {
    const char* name;
    int code;
    std::int64_t nativeCode;
  } cases[] = {
      {"POINTER", kDosAccessDenied, ELOOP},
      {"fifo", kDosAccessDenied, 0},
      {"dir", kDosAccessDenied, 0},
      {"missing", kDosFileNotFound, 0},
  };
  ::alarm(20);
  for (const auto& c : cases) {
    const auto pending = here->StartFingerprint(c.name, kWholeFile);
    ASSERT_FALSE(pending) << c.name;
    EXPECT_EQ(pending.failure().dosCode, c.code) << c.name;
    EXPECT_EQ(pending.failure().nativeCode, c.nativeCode) << c.name;
    EXPECT_EQ(pending.failure().action, FileAction::kOpen) << c.name;
    EXPECT_EQ(pending.failure().path.dos, c.name);
    // Reading through the directory refuses the same.
    EXPECT_EQ(CodeOf(here->OpenForReading(c.name)), c.code) << c.name;
  }
  ::alarm(0);
}

// Two names swap in one step, each keeping the other's file under its own
// spelling; a link is swapped as the link itself, what it names untouched.
TEST_F(HostPlatformTest, ExchangeSwapsTwoEntries) {
  WriteHostFile(root_ / "USERS.BBS", "old");
  WriteHostFile(root_ / "users.kvn", "new");
  WriteHostFile(root_ / "target", "target");
  fs::create_symlink("target", root_ / "pointer");
  const auto identityOf = [&](const char* name) {
    struct stat status {};
    EXPECT_EQ(::lstat(OnHost(name).c_str(), &status), 0) << name;
    return FileIdentity{status.st_dev, status.st_ino};
  };
  const FileIdentity oldFile = identityOf("USERS.BBS");
  const FileIdentity newFile = identityOf("users.kvn");
  const FileIdentity link = identityOf("pointer");
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  const std::vector<std::string> names = Names(root_);

  const Result<bool> swapped = here->Exchange("users.bbs", "USERS.KVN");
  ASSERT_TRUE(swapped);
  if (!*swapped) GTEST_SKIP() << "this file system cannot swap names";
  EXPECT_EQ(Names(root_), names);
  EXPECT_EQ(ReadHostFile(root_ / "USERS.BBS"), "new");
  EXPECT_EQ(ReadHostFile(root_ / "users.kvn"), "old");
  EXPECT_EQ(identityOf("USERS.BBS"), newFile);
  EXPECT_EQ(identityOf("users.kvn"), oldFile);

  const Result<bool> linkSwapped = here->Exchange("POINTER", "users.bbs");
  ASSERT_TRUE(linkSwapped && *linkSwapped);
  EXPECT_TRUE(fs::is_symlink(root_ / "USERS.BBS"));
  EXPECT_EQ(fs::read_symlink(root_ / "USERS.BBS"), "target");
  EXPECT_EQ(identityOf("USERS.BBS"), link);
  EXPECT_FALSE(fs::is_symlink(root_ / "pointer"));
  EXPECT_EQ(ReadHostFile(root_ / "pointer"), "new");
  EXPECT_EQ(ReadHostFile(root_ / "target"), "target");

  const Result<bool> missing = here->Exchange("pointer", "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().dosCode, kDosFileNotFound);
  EXPECT_EQ(missing.failure().action, FileAction::kRename);
  EXPECT_EQ(missing.failure().path, (FilePath{"pointer", OnHost("pointer")}));
  EXPECT_EQ(missing.failure().secondPath, (FilePath{"gone", OnHost("gone")}));
  EXPECT_EQ(Names(root_), names);
}

// A rename that never replaces: onto a free name it moves the file (its
// identity with it); onto a taken one, in any letter case, it changes nothing.
TEST_F(HostPlatformTest, RenameNoReplaceNeverReplaces) {
  WriteHostFile(root_ / "users.kvn", "new");
  WriteHostFile(root_ / "USERS.BBS", "saved by the board");
  struct stat before {};
  ASSERT_EQ(::lstat(OnHost("users.kvn").c_str(), &before), 0);
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");

  const Result<bool> taken = here->RenameNoReplace("USERS.KVN", "users.bbs");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
  EXPECT_EQ(ReadHostFile(root_ / "USERS.BBS"), "saved by the board");
  EXPECT_EQ(ReadHostFile(root_ / "users.kvn"), "new");

  const Result<bool> free = here->RenameNoReplace("USERS.KVN", "USERS.KVO");
  ASSERT_TRUE(free);
  EXPECT_TRUE(*free);
  EXPECT_FALSE(fs::exists(root_ / "users.kvn"));
  struct stat after {};
  ASSERT_EQ(::lstat(OnHost("USERS.KVO").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 1u);

  const Result<bool> missing = here->RenameNoReplace("gone", "USERS.KVN");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().dosCode, kDosFileNotFound);
}

TEST_F(HostPlatformTest, RemoveDeletesTheEntry) {
  WriteHostFile(root_ / "users.bbs", "u");
  fs::create_directories(root_ / "dir");
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  EXPECT_EQ(CodeOf(here->Remove("USERS.BBS")), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"dir"});
  EXPECT_EQ(CodeOf(here->Remove("users.bbs")), kDosFileNotFound);
  // Remove is for files and links: even an empty directory is refused, and it has to survive for
  // the link case below.
  EXPECT_EQ(CodeOf(here->Remove("dir")), kDosAccessDenied);
  // A link goes itself; what it names stays.
  fs::create_symlink(root_ / "dir", root_ / "link");
  EXPECT_EQ(CodeOf(here->Remove("LINK")), kDosOk);
  EXPECT_TRUE(fs::is_directory(root_ / "dir"));
  EXPECT_EQ(CodeOf(here->Sync()), kDosOk);
}

// A lock holds against other processes (and other locks) until it is
// destroyed or its process ends, and leaves nothing in the directory.
TEST_F(HostPlatformTest, DirectoryLockExcludesOtherProcesses) {
  fs::create_directories(root_ / "base");
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "base");
  // The child builds its own platform and opens the directory itself, so it shares no descriptor
  // with the parent. It leaves by _exit, which runs no destructors, so a lock it obtained ends
  // with its process.
  const auto lockInChild = [&] {
    return RunInChild([&] {
             const auto child = Make();
             const Result<std::unique_ptr<Directory>> directory =
                 child.files.OpenDirectory("BASE\\");
             if (!directory) ::_exit(121);
             const auto lock = (*directory)->Lock();
             // The refusal's own code, for the parent to see.
             if (!lock && lock.failure().nativeCode != EWOULDBLOCK) ::_exit(122);
             ::_exit(CodeOf(lock));
           })
        .first;
  };
  auto lock = base->Lock();
  ASSERT_TRUE(lock);
  EXPECT_EQ(lockInChild(), kDosLockViolation);
  // A second lock in the same process is refused too. POSIX record locks would be granted here,
  // since they belong to the process, so the lock has to be tied to the open handle.
  EXPECT_EQ(CodeOf(base->Lock()), kDosLockViolation);
  // Checked while the lock is held, when a lock file would be visible.
  EXPECT_EQ(Names(root_ / "base"), std::vector<std::string>{});
  // Destroying the lock object is what releases it. The directory stays open, so the child's
  // success shows that the handle alone does not hold the lock.
  lock->reset();
  EXPECT_EQ(lockInChild(), kDosOk);
}

// Every operation goes to the directory as it was opened, though it was
// renamed and a link to another directory put at its path meanwhile; the
// directory is no longer at its path then.
TEST_F(HostPlatformTest, TheDirectoryHandleOutlivesItsPath) {
  WriteHostFile(root_ / "bbs" / "USERS.BBS", "mine");
  WriteHostFile(root_ / "bbs" / "USERS.KVN", "new");
  WriteHostFile(root_ / "other" / "USERS.BBS", "theirs");
  const auto platform = Make();
  const auto bbs = OpenDirectory(platform.files, "bbs");
  EXPECT_EQ(CodeOf(bbs->StillAtItsPath()), kDosOk);
  // From here on the path leads to "other", which also has a USERS.BBS. An operation that went by
  // path would succeed there, so success alone proves nothing and the loop also looks at where the
  // change landed.
  fs::rename(root_ / "bbs", root_ / "moved");
  fs::create_directory_symlink(root_ / "other", root_ / "bbs");
  const std::vector<std::string> otherNames = Names(root_ / "other");
  // The order of the rows matters. "keep" saves the old file as USERS.KVO before "rename" replaces
  // USERS.BBS, and "remove" then deletes that USERS.KVO. The lock is a temporary and is released
  // as soon as its row is done.
  const struct {
    const char* what;
    std::function<Status()> operation;
    const char* lands;  // the entry of the original that shows it
  } cases[] = {
      {"examine", [&] { return bbs->Examine("users.bbs").status(); }, "USERS.BBS"},
      {"create", [&] { return bbs->CreateNew("LASTCOMB.KVN", {}).status(); }, "LASTCOMB.KVN"},
      {"keep", [&] { return bbs->Duplicate("USERS.BBS", "USERS.KVO"); }, "USERS.KVO"},
      {"rename", [&] { return bbs->Rename("USERS.KVN", "USERS.BBS"); }, "USERS.BBS"},
      {"remove", [&] { return bbs->Remove("USERS.KVO"); }, "USERS.BBS"},
      {"sync", [&] { return bbs->Sync(); }, "USERS.BBS"},
      {"lock", [&] { return bbs->Lock().status(); }, "USERS.BBS"},
      {"ask", [&] { return bbs->OpenElsewhere("USERS.BBS").status(); }, "USERS.BBS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(c.operation()), kDosOk) << c.what;
    EXPECT_TRUE(fs::exists(root_ / "moved" / c.lands)) << c.what;
    EXPECT_EQ(Names(root_ / "other"), otherNames) << c.what;
  }
  auto read = bbs->OpenForReading("users.bbs");
  ASSERT_TRUE(read);
  std::array<std::uint8_t, 3> bytes{};
  EXPECT_EQ(CodeOf((*read)->Read(bytes).failure), kDosOk);
  // The rename row put USERS.KVN over USERS.BBS, so the original directory now gives "new";
  // "theirs" would mean the path had been followed.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
  EXPECT_EQ(ReadHostFile(root_ / "other" / "USERS.BBS"), "theirs");
  EXPECT_FALSE(fs::exists(root_ / "moved" / "USERS.KVO"));

  // The path still leads to a directory, but to a different one. Checking that something exists
  // there would not be enough: it has to be the same directory.
  const Status moved = bbs->StillAtItsPath();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->action, FileAction::kExamine);
  EXPECT_EQ(moved->dosCode, kDosPathNotFound);
  EXPECT_EQ(moved->path, bbs->Path());
  // This removes the link and not the directory it names.
  fs::remove(root_ / "bbs");
  EXPECT_EQ(CodeOf(bbs->StillAtItsPath()), kDosPathNotFound);  // nothing there now
  fs::rename(root_ / "moved", root_ / "bbs");
  EXPECT_EQ(CodeOf(bbs->StillAtItsPath()), kDosOk);  // back where it was
}

// The bytes an unprivileged writer may still use on the directory's own file
// system, as statvfs of its path tells them (within what other programs
// write meanwhile), unsaturated; once the directory has moved and its path
// is a link to another file system, still its own.
TEST_F(HostPlatformTest, FreeSpaceIsThatOfTheDirectorysFileSystem) {
  fs::create_directories(root_ / "bbs");
  const auto platform = Make();
  const auto bbs = OpenDirectory(platform.files, "bbs");
  const auto available = [](const fs::path& path) -> std::uint64_t {
    struct statvfs disk {};
    EXPECT_EQ(::statvfs(path.c_str(), &disk), 0) << path;
    return std::uint64_t{disk.f_bavail} * disk.f_frsize;
  };
  const auto distance = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
  constexpr std::uint64_t kMargin = std::uint64_t{256} << 20;
  const auto freeSpace = [&] {
    const Result<DiskRoom> room = bbs->FreeSpace();
    EXPECT_TRUE(room);
    return room ? room->freeBytes : 0;
  };
  EXPECT_GT(freeSpace(), 0u);
  EXPECT_LE(distance(freeSpace(), available(root_ / "bbs")), kMargin);
  // The unit a file takes room in is the file system's fragment size.
  struct statvfs disk {};
  ASSERT_EQ(::statvfs((root_ / "bbs").c_str(), &disk), 0);
  const Result<DiskRoom> room = bbs->FreeSpace();
  ASSERT_TRUE(room);
  EXPECT_EQ(room->unit, std::uint64_t{disk.f_frsize});
  EXPECT_EQ(room->freeBytes % room->unit, 0u);

  fs::rename(root_ / "bbs", root_ / "moved");
  EXPECT_LE(distance(freeSpace(), available(root_ / "moved")), kMargin);
  // /proc has no room at all: far enough from this one to tell them apart.
  const fs::path elsewhere = "/proc";
  if (fs::is_directory(elsewhere) &&
      distance(available(elsewhere), available(root_ / "moved")) > 2 * kMargin) {
    fs::create_directory_symlink(elsewhere, root_ / "bbs");
    EXPECT_LE(distance(freeSpace(), available(root_ / "moved")), kMargin);
  }
}

// Another process that has a file open, reading or writing, keeps the run
// from taking a write lease on it; so does a second descriptor of the run's
// own. Nobody else: no.
TEST_F(HostPlatformTest, OpenElsewhereTellsAFileSomeoneHoldsOpen) {
  WriteHostFile(root_ / "USERS.BBS", "u");
  WriteHostFile(root_ / "quiet.bbs", "q");
  fs::create_symlink(root_ / "USERS.BBS", root_ / "pointer");
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  // A failed query is reported here and then counts as not open, so the result is read just when
  // there is one.
  const auto openElsewhere = [&](const char* name) {
    const Result<bool> open = here->OpenElsewhere(name);
    EXPECT_TRUE(open) << name;
    return open && *open;
  };
  EXPECT_FALSE(openElsewhere("users.bbs"));
  for (const int access : {O_RDONLY, O_WRONLY}) {
    // The pipe is the signal that the child has the file open. Without it the parent could ask
    // before the child got that far and see the file as free.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(stdout);
    const pid_t holder = ::fork();
    if (holder == 0) {
      const int held = ::open(OnHost("USERS.BBS").c_str(), access);
      // A failed open is reported as 'n' so that the parent gets an answer and fails at once
      // instead of waiting for a byte.
      const char byte = held >= 0 ? 'y' : 'n';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_TRUE(openElsewhere("USERS.BBS")) << access;
    // Asked while the other file is held, this shows that the answer is about the one file and not
    // about the whole directory.
    EXPECT_FALSE(openElsewhere("quiet.bbs")) << access;
    // A link is not followed: it cannot tell.
    EXPECT_FALSE(openElsewhere("pointer")) << access;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // The holder was waited for and not just killed, so its descriptor is closed for certain by now.
  EXPECT_FALSE(openElsewhere("USERS.BBS"));
  {
    // The block limits the life of this handle: its end closes the file, and the last check sees
    // it free again.
    auto own = here->OpenForReading("USERS.BBS");
    ASSERT_TRUE(own);
    EXPECT_TRUE(openElsewhere("USERS.BBS"));
  }
  EXPECT_FALSE(openElsewhere("USERS.BBS"));
}

}  // namespace
}  // namespace klv
