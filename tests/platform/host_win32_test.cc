// The Windows host platform against a fresh temporary folder per test, with
// the folder mapped as drive K: (KLV_DRIVE_K), and its Windows pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_os.h"
#include "platform/host_paths.h"
#include "platform/host_win32.h"
#include "platform/platform.h"

namespace klv {
namespace {

namespace fs = std::filesystem;

// The span only borrows the string's bytes. A temporary made from a literal, as in
// Write(Bytes("long")), lives until the end of that full statement, which covers the call; keeping
// the span for a later statement would leave it dangling.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The DOS code of an outcome: kDosOk for success.
int CodeOf(const Status& status) { return status ? status->dosCode : kDosOk; }
// Goes through the result's status, so a refused open and a refused write compare against the same
// DOS codes, and a result that holds a value gives kDosOk.
template <typename T>
int CodeOf(const Result<T>& result) {
  return CodeOf(result.status());
}

// The host platform as main holds it, and its file system.
struct HostUnderTest {
  explicit HostUnderTest(std::unique_ptr<HostPlatform> made)
      : owner(std::move(made)), files(owner->Services().files), host(owner->Services().host) {}

  // Must stay declared ahead of the two references: members are initialized in declaration order,
  // and both references are drawn from owner->Services(). They are good for as long as the
  // platform that this pointer owns.
  std::unique_ptr<HostPlatform> owner;
  FileSystem& files;
  Host& host;
};

// SetUp makes the folder, makes it the current one and maps it as K:, and TearDown undoes that.
// Write, Read and Hold work on the folder directly through the library or Windows, past the
// platform, so a test can prepare or check with them what the platform's own calls see or did.
class WindowsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side apart, and the test's name keeps
    // the tests of one program apart.
    root_ = fs::temp_directory_path() /
            ("klvhost-" + std::to_string(::GetCurrentProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    RemoveTree();
    fs::create_directories(root_);
    // Taken before the current folder changes, since TearDown needs the earlier one to go back to.
    start_ = fs::current_path();
    fs::current_path(root_);
    ::SetEnvironmentVariableW(L"KLV_DRIVE_K", root_.wstring().c_str());
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"KLV_DRIVE_K", nullptr);
    // Has to come before the removal: Windows does not delete a folder that is a process's current
    // directory.
    fs::current_path(start_);
    RemoveTree();
  }
  // What a test leaves deeper than MAX_PATH stays (the library cannot
  // remove it), and must not fail the next test of that name.
  void RemoveTree() {
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, so a folder that is
    // missing, or one that cannot be removed, does not fail the test here.
    fs::remove_all(root_, ignored);
  }

  // The command line is the program's name alone, hence a count of 1. Tests that depend on the
  // current folder or on a further drive variable set these before they call this.
  HostUnderTest Make() {
    const char* const words[] = {"klvuconv"};
    return HostUnderTest(MakeHostPlatform(1, words));
  }
  void Write(const fs::path& relative, const std::string& contents, DWORD attributes = 0) {
    fs::create_directories((root_ / relative).parent_path());
    // The stream is a temporary, so it is written out and closed at the end of this statement,
    // before the attributes are set on the finished file.
    std::ofstream(root_ / relative, std::ios::binary) << contents;
    if (attributes != 0) ::SetFileAttributesW((root_ / relative).wstring().c_str(), attributes);
  }
  // A file that cannot be opened reads as an empty string, so a check against "" would not tell a
  // missing file from an empty one.
  std::string Read(const fs::path& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Reads byte by byte until the end or a failure, and gives what came before a failure without
  // reporting it. A refused open gives a marker text instead of "", so it cannot pass for an empty
  // file.
  std::string ReadThroughPlatform(FileSystem& files, const std::string& name) {
    const auto file = files.OpenForReading(name, kOpenReadDenyNone);
    if (!file) return "<not opened>";
    std::string contents;
    std::uint8_t byte = 0;
    while (!(*file)->AtEnd() && !(*file)->Read({&byte, 1}).failure) {
      contents += static_cast<char>(byte);
    }
    return contents;
  }
  // `relative` below the test's folder, drive K:, as the program's lines show it.
  static std::string OnK(FileSystem& files, std::string_view relative) {
    // The folder comes from the platform's own driveRoot, not from root_, so comparisons built on
    // this check what follows the root and not the spelling of the root itself. The added
    // backslash relies on driveRoot having none at its end.
    return files.Locate("K:\\").driveRoot + "\\" + std::string(relative);
  }
  // The directory `path` names, opened for a run to work in.
  static std::unique_ptr<Directory> OpenDirectory(FileSystem& files, std::string_view path) {
    // An ASSERT would need a function that returns nothing, so a failure is recorded with EXPECT
    // and null is returned. A test that goes on to dereference the result relies on the directory
    // being there.
    Result<std::unique_ptr<Directory>> directory = files.OpenDirectory(path);
    EXPECT_TRUE(directory) << path;
    return directory ? std::move(*directory) : nullptr;
  }
  // Plays the other program that has the file open. The file must exist already; if the open fails
  // the result is an invalid handle, which callers find by wrapping it in a ScopedHandle and
  // asking valid(). The wrapper also closes it.
  HANDLE Hold(const fs::path& relative, DWORD access, DWORD share) {
    return ::CreateFileW((root_ / relative).wstring().c_str(), access, share, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  fs::path root_;

 private:
  fs::path start_;
};

TEST_F(WindowsHostTest, MapsAFolderAsADriveBesideTheRealOnes) {
  fs::create_directories(root_ / "Sub");
  fs::current_path(root_ / "Sub");
  Write("Sub/users.dat", "users");
  const auto platform = Make();
  FileSystem& files = platform.files;
  // The current folder can be named through its real drive as well as through K:, and the mapped
  // drive is the one that is reported.
  EXPECT_EQ(files.CurrentDirectory(), "K:\\Sub");
  // From K:\Sub the two dots lead up to K:\, and the expanded path comes out in capitals, so "x"
  // ends as K:\X.
  EXPECT_EQ(files.ExpandPath("..\\x"), "K:\\X");
  EXPECT_EQ(ReadThroughPlatform(files, "K:\\SUB\\USERS.DAT"), "users");
  EXPECT_EQ(ReadThroughPlatform(files, "users.dat"), "users");
  // The real drive the folder lies on reaches it too.
  const std::string real = host::HostPathOf((root_ / "Sub" / "users.dat").wstring());
  // HostPathOf gives forward slashes, so this also reads a file by a path with a drive letter and
  // forward slashes.
  EXPECT_EQ(ReadThroughPlatform(files, std::string(1, real[0]) + ":" + real.substr(2)), "users");
  // Whether there is a Q: depends on the machine. GetLogicalDrives has one bit per letter, A being
  // bit 0 and Q bit 16, and the search must succeed exactly when that bit is set.
  EXPECT_EQ(!files.Search("Q:\\", 0x3F), (::GetLogicalDrives() & (1u << ('Q' - 'A'))) != 0);
  EXPECT_GE(files.FreeSpace(), 0);
}

TEST_F(WindowsHostTest, LongPathsWork) {
  // Six steps of 60 letters and a backslash each, after "K:", make 2 + 6 * 61 = 368 characters,
  // beyond the 260 of MAX_PATH even before the mapped folder's own path is put in front.
  std::string path = "K:";
  for (int step = 0; step < 6; ++step)
    path += "\\" + std::string(60, static_cast<char>('a' + step));
  const auto platform = Make();
  fs::path host = root_;
  for (int step = 0; step < 6; ++step) host /= std::string(60, static_cast<char>('a' + step));
  fs::create_directories(L"\\\\?\\" + host.wstring());
  const auto directory = OpenDirectory(platform.files, path);
  auto file = directory->CreateNew("USERS.BBS", {});
  ASSERT_TRUE(file);
  ASSERT_EQ(CodeOf((*file)->Write(Bytes("long"))), kDosOk);
  ASSERT_EQ(CodeOf((*file)->Close()), kDosOk);
  EXPECT_EQ(CodeOf(platform.files.Search(path + "\\users.bbs", 0x2F)), kDosOk);
  EXPECT_EQ(ReadThroughPlatform(platform.files, path + "\\USERS.BBS"), "long");
  EXPECT_EQ(CodeOf(directory->Remove("users.bbs")), kDosOk);
}

// The hidden, system and directory bits of the mask admit entries that are otherwise passed over;
// they do not demand the attribute, as the wildcard row with 0x2F shows. Read-only and archive
// files are found even with a mask of 0. A missing folder on the way gives path not found, a
// missing last name file not found.
TEST_F(WindowsHostTest, SearchMaskMeansWhatItMeansOnDos) {
  Write("plain.dat", "p");
  // The attribute is taken off again at the end of the test, as it can keep the file from being
  // deleted with the folder.
  Write("readonly.dat", "r", FILE_ATTRIBUTE_READONLY);
  Write("archive.dat", "a", FILE_ATTRIBUTE_ARCHIVE);
  Write("hidden.dat", "h", FILE_ATTRIBUTE_HIDDEN);
  Write("system.dat", "s", FILE_ATTRIBUTE_SYSTEM);
  fs::create_directories(root_ / "dir");
  const auto platform = Make();
  // The masks 0x2F and 0x3F differ by 0x10, the directory bit, which is why "dir" is found with
  // the second and not with the first.
  const struct {
    const char* path;
    std::uint8_t mask;
    int code;
  } cases[] = {
      {"plain.dat", 0x00, kDosOk},
      {"READONLY.DAT", 0x00, kDosOk},
      {"archive.dat", 0x00, kDosOk},
      {"hidden.dat", 0x00, kDosFileNotFound},
      {"hidden.dat", kAttrHidden, kDosOk},
      {"system.dat", kAttrHidden, kDosFileNotFound},
      {"system.dat", kAttrSystem, kDosOk},
      {"dir", 0x2F, kDosFileNotFound},
      {"dir", 0x3F, kDosOk},
      {"h*.dat", 0x00, kDosFileNotFound},
      {"h*.dat", 0x2F, kDosOk},
      {"nodir\\plain.dat", 0x3F, kDosPathNotFound},
      {"*.xyz", 0x3F, kDosFileNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(platform.files.Search(c.path, c.mask)), c.code)
        << c.path << " " << int{c.mask};
  }
  ::SetFileAttributesW((root_ / "readonly.dat").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Windows checks sharing in both directions. A holder that writes but lets others read does not
// object to a reader, yet the compatibility open fails because it does not itself tolerate a
// writer; the deny-none open does and succeeds. A holder that shares nothing stops both.
TEST_F(WindowsHostTest, SharingModesAreRealShareFlags) {
  Write("users.dat", "u");
  const auto platform = Make();
  const struct {
    const char* what;
    DWORD access;
    DWORD share;
    int compatibility;
    int denyNone;
  } cases[] = {
      {"reader sharing all", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, kDosOk, kDosOk},
      {"writer denying write", GENERIC_WRITE, FILE_SHARE_READ, kDosSharingViolation, kDosOk},
      {"writer denying all", GENERIC_WRITE, 0, kDosSharingViolation, kDosSharingViolation},
  };
  for (const auto& c : cases) {
    // Opened before the platform tries the file and closed at the end of each round, so that one
    // case's holder does not disturb the next.
    const host::ScopedHandle other(Hold("users.dat", c.access, c.share));
    ASSERT_TRUE(other.valid()) << c.what;
    const auto compatibility = platform.files.OpenForReading("USERS.DAT", kOpenReadCompatibility);
    EXPECT_EQ(CodeOf(compatibility), c.compatibility) << c.what;
    if (!compatibility) {
      // The refusal keeps the system's own code.
      EXPECT_EQ(compatibility.failure().nativeCode, ERROR_SHARING_VIOLATION) << c.what;
      // In the letter case on disk, as the Linux build names it.
      EXPECT_EQ(compatibility.failure().path,
                (FilePath{"USERS.DAT", OnK(platform.files, "users.dat")}));
    }
    // Where the compatibility open succeeded, its file is still open here, so the deny-none open
    // must get along with that reader as well as with the outside holder.
    EXPECT_EQ(CodeOf(platform.files.OpenForReading("USERS.DAT", kOpenReadDenyNone)), c.denyNone)
        << c.what;
  }
  EXPECT_EQ(CodeOf(platform.files.OpenForReading(".", kOpenReadCompatibility)), kDosAccessDenied);
  const auto missing = platform.files.OpenForReading("missing", kOpenReadCompatibility);
  EXPECT_EQ(CodeOf(missing), kDosFileNotFound);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().nativeCode, ERROR_FILE_NOT_FOUND);
  // With no entry on disk to take the letter case from, the name stays as it was given.
  EXPECT_EQ(missing.failure().path, (FilePath{"missing", OnK(platform.files, "missing")}));
}

TEST_F(WindowsHostTest, ReplacementOperations) {
  Write("Users.bbs", "old", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "K:\\");

  EXPECT_EQ(CodeOf(base->CreateNew("USERS.BBS", {})), kDosFileExists);
  auto file = base->CreateNew("USERS.KVN", {Ownership::From::kFile, "users.bbs", {}});
  ASSERT_TRUE(file);
  ASSERT_EQ(CodeOf((*file)->Write(Bytes("new"))), kDosOk);
  ASSERT_EQ(CodeOf((*file)->Flush()), kDosOk);
  const Result<FileIdentity> written = (*file)->Identity();
  ASSERT_TRUE(written);
  ASSERT_EQ(CodeOf((*file)->Close()), kDosOk);
  EXPECT_EQ(::GetFileAttributesW((root_ / "USERS.KVN").wstring().c_str()) &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  const Result<EntryFacts> made = base->Examine("users.kvn");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->identity, *written);
  EXPECT_EQ(made->size, 3u);
  // Windows keeps no owner to compare: nobody counts as outside.
  EXPECT_FALSE(made->ownerOutside);
  EXPECT_FALSE(made->outsidersMayWrite);

  const Result<EntryFacts> old = base->Examine("USERS.BBS");
  ASSERT_TRUE(old);
  EXPECT_NE(old->identity, *written);
  ASSERT_EQ(CodeOf(base->Duplicate("USERS.BBS", "USERS.KVO")), kDosOk);
  const Result<EntryFacts> kept = base->Examine("users.kvo");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->kind, EntryKind::kRegularFile);
  EXPECT_TRUE(kept->otherNames);  // a hard link
  EXPECT_EQ(kept->identity, old->identity);
  EXPECT_EQ(CodeOf(base->Duplicate("USERS.BBS", "USERS.KVO")), kDosFileExists);

  ASSERT_EQ(CodeOf(base->Rename("USERS.KVN", "USERS.BBS")), kDosOk);
  EXPECT_EQ(Read("Users.bbs"), "new");
  EXPECT_TRUE(fs::exists(root_ / "Users.bbs"));
  EXPECT_EQ(Read("USERS.KVO"), "old");
  const Result<EntryFacts> renamed = base->Examine("USERS.BBS");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->identity, *written);
  ASSERT_EQ(CodeOf(base->Sync()), kDosOk);

  EXPECT_EQ(CodeOf(base->Remove("users.kvo")), kDosOk);
  EXPECT_EQ(CodeOf(base->Remove("users.kvo")), kDosFileNotFound);
  fs::create_directories(root_ / "dir");
  EXPECT_EQ(CodeOf(base->Remove("dir")), kDosAccessDenied);
  const Result<EntryFacts> dir = base->Examine("dir");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->kind, EntryKind::kDirectory);
  EXPECT_EQ(CodeOf(base->Examine("none")), kDosFileNotFound);
  for (const char* name : {"dir\\x", "dir/x", "K:USERS.BBS", "USERS.BBS:stream", "..", ""}) {
    EXPECT_NE(CodeOf(base->Examine(name)), kDosOk) << name;
    EXPECT_NE(CodeOf(base->CreateNew(name, {})), kDosOk) << name;
  }
  EXPECT_EQ(CodeOf(platform.files.OpenDirectory("K:\\NONE")), kDosPathNotFound);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Users.bbs", "dir"}));
}

TEST_F(WindowsHostTest, DirectoryLockIsALockFileOnlyOneHolderCanOpen) {
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "K:\\");
  auto first = base->Lock();
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::exists(root_ / "KLVUCONV.LCK"));
  // A second Directory object for the same folder, reached by another spelling of the drive, shows
  // that the lock belongs to the folder and not to the object.
  const auto again = OpenDirectory(platform.files, "k:\\");
  const auto second = again->Lock();
  EXPECT_EQ(CodeOf(second), kDosLockViolation);
  ASSERT_FALSE(second);
  // Windows reports an ordinary sharing violation on the lock file, which elsewhere becomes
  // kDosSharingViolation. Lock turns it into kDosLockViolation, so that a caller can tell a folder
  // in use from other refusals, and keeps the system's code beside it.
  EXPECT_EQ(second.failure().nativeCode, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(second.failure().action, FileAction::kLock);
  first->reset();
  EXPECT_FALSE(fs::exists(root_ / "KLVUCONV.LCK"));
  const auto third = again->Lock();
  EXPECT_EQ(CodeOf(third), kDosOk);

  // A directory of the lock file's name is no other run: the failure names it.
  fs::create_directories(root_ / "busy" / "KLVUCONV.LCK");
  const auto busy = OpenDirectory(platform.files, "K:\\BUSY\\");
  const auto blocked = busy->Lock();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.failure().dosCode, kDosAccessDenied);
  EXPECT_EQ(blocked.failure().secondPath,
            (FilePath{"K:\\BUSY\\KLVUCONV.LCK", OnK(platform.files, "busy\\KLVUCONV.LCK")}));
  // The contrast to the case above: when another holder is the reason, secondPath stays empty, so
  // a filled one means that the lock file's name itself is in the way.
  EXPECT_EQ(OpenDirectory(platform.files, "K:\\")->Lock().failure().secondPath,
            FilePath{});  // held: a run
}

// A held directory cannot be moved away from its path; where the file
// system lets it be all the same (the entries are reached by their paths),
// the move is noticed.
TEST_F(WindowsHostTest, AHeldDirectoryStaysAtItsPath) {
  Write("bbs/USERS.BBS", "u");
  fs::create_directories(root_ / "other");
  const auto platform = Make();
  const auto bbs = OpenDirectory(platform.files, "K:\\BBS");
  EXPECT_EQ(CodeOf(bbs->StillAtItsPath()), kDosOk);
  // Either outcome is accepted, as file systems differ here; the checks below follow from what
  // happened.
  const bool moved =
      ::MoveFileW((root_ / "bbs").wstring().c_str(), (root_ / "moved").wstring().c_str());
  RecordProperty("moved", moved ? "yes" : "no");  // which this file system does
  // Puts a different folder at the old path. A check that merely asks whether the path exists
  // would then succeed, so StillAtItsPath has to recognize the folder itself.
  if (moved) ::MoveFileW((root_ / "other").wstring().c_str(), (root_ / "bbs").wstring().c_str());
  const Status there = bbs->StillAtItsPath();
  EXPECT_EQ(CodeOf(there), moved ? kDosPathNotFound : kDosOk);
  if (there) {
    EXPECT_EQ(there->path, bbs->Path());
  }
  EXPECT_TRUE(fs::exists(root_ / (moved ? "moved" : "bbs") / "USERS.BBS"));
}

// The bytes the caller may still write on the volume that holds the
// directory, as GetDiskFreeSpaceExW tells them of its folder (within what
// other programs write meanwhile), unsaturated; a folder deeper than
// MAX_PATH answers too.
TEST_F(WindowsHostTest, FreeSpaceIsThatOfTheDirectorysVolume) {
  fs::path deep = root_;
  std::string deepPath = "K:";
  for (int step = 0; step < 5; ++step) {
    deep /= std::string(60, static_cast<char>('a' + step));
    deepPath += "\\" + std::string(60, static_cast<char>('a' + step));
  }
  fs::create_directories(L"\\\\?\\" + deep.wstring());
  fs::create_directories(root_ / "bbs");
  const auto platform = Make();
  ULARGE_INTEGER available{};
  ASSERT_TRUE(::GetDiskFreeSpaceExW((root_.wstring() + L"\\").c_str(), &available, nullptr,
                                    nullptr));
  const std::uint64_t expected = available.QuadPart;
  // The cluster of the volume the folder lies on, as its root tells it.
  std::wstring volume(MAX_PATH + 1, L'\0');
  ASSERT_TRUE(::GetVolumePathNameW((root_.wstring() + L"\\").c_str(), volume.data(),
                                   static_cast<DWORD>(volume.size())));
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  const bool clusterKnown = ::GetDiskFreeSpaceW(volume.c_str(), &sectorsPerCluster,
                                                &bytesPerSector, &freeClusters, &clusters);
  constexpr std::uint64_t kMargin = std::uint64_t{256} << 20;
  for (const std::string& path : {std::string("K:\\BBS"), deepPath}) {
    const auto directory = OpenDirectory(platform.files, path);
    ASSERT_NE(directory, nullptr) << path;
    const Result<DiskRoom> room = directory->FreeSpace();
    ASSERT_TRUE(room) << path << ": " << room.failure().nativeCode;
    EXPECT_GT(room->freeBytes, 0u) << path;
    const std::uint64_t bytes = room->freeBytes;
    EXPECT_LE(bytes > expected ? bytes - expected : expected - bytes, kMargin) << path;
    EXPECT_GE(room->unit, 1u) << path;
    if (clusterKnown) {
      EXPECT_EQ(room->unit, std::uint64_t{sectorsPerCluster} * bytesPerSector) << path;
    }
  }
}

// Bytes that differ from place to place, so that a piece out of order or
// missing changes the fingerprint.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x2545F491u;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The identity of the entry at `path` itself, by the system's own means.
FileIdentity IdentityAt(const fs::path& path) {
  const host::ScopedHandle entry(::CreateFileW(
      path.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!entry.valid() || !::GetFileInformationByHandle(entry.get(), &info)) return {};
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The fingerprint of a file comes from its bytes as the directory finds it,
// short or long (read in many pieces), with the identity of the file opened.
TEST_F(WindowsHostTest, StartFingerprintGivesTheBytesAndTheFileOpened) {
  const struct {
    const char* stored;
    const char* asked;
    std::string contents;
  } cases[] = {
      {"EMPTY.BBS", "empty.bbs", ""},
      {"Users.bbs", "USERS.BBS", Pattern(1000)},
      {"USERS.DAT", "users.dat", Pattern((std::size_t{5} << 20) + 3)},
  };
  for (const auto& c : cases) Write(c.stored, c.contents);
  fs::create_directories(root_ / "DIR");
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "K:\\");
  for (const auto& c : cases) {
    Result<std::unique_ptr<PendingFingerprint>> pending = base->StartFingerprint(c.asked, kWholeFile);
    ASSERT_TRUE(pending) << c.asked << ": " << pending.failure().nativeCode;
    EXPECT_EQ((*pending)->Identity(), IdentityAt(root_ / c.stored)) << c.asked;
    const Result<Fingerprint> taken = (*pending)->Wait();
    ASSERT_TRUE(taken) << c.asked;
    EXPECT_EQ(*taken, FingerprintOf(Bytes(c.contents))) << c.asked;
    EXPECT_EQ(taken->size, c.contents.size()) << c.asked;
  }
  // Nothing but a plain file is read, and nothing is waited on.
  const struct {
    const char* name;
    int code;
  } refused[] = {{"DIR", kDosAccessDenied}, {"NONE.BBS", kDosFileNotFound}};
  for (const auto& r : refused) {
    EXPECT_EQ(CodeOf(base->StartFingerprint(r.name, kWholeFile)), r.code) << r.name;
    EXPECT_EQ(CodeOf(base->OpenForReading(r.name)), r.code) << r.name;
  }
  // Deny-none sharing: a board that holds the file for writing does not
  // keep it from being read; a holder that lets nobody read does, at once.
  const struct {
    DWORD share;
    int code;
  } holders[] = {
      {FILE_SHARE_READ | FILE_SHARE_WRITE, kDosOk},
      {FILE_SHARE_WRITE, kDosSharingViolation},
  };
  for (const auto& h : holders) {
    const host::ScopedHandle held(Hold("Users.bbs", GENERIC_WRITE, h.share));
    ASSERT_TRUE(held.valid());
    Result<std::unique_ptr<PendingFingerprint>> pending = base->StartFingerprint("USERS.BBS", kWholeFile);
    EXPECT_EQ(CodeOf(pending), h.code) << h.share;
    if (pending) {
      const Result<Fingerprint> taken = (*pending)->Wait();
      EXPECT_EQ(CodeOf(taken), kDosOk);
      EXPECT_EQ(*taken, FingerprintOf(Bytes(cases[1].contents)));
    }
    EXPECT_EQ(CodeOf(base->OpenForReading("USERS.BBS")), h.code) << h.share;
  }
}

// What a record file wrote is fingerprinted as it goes: the same as a
// reading of the file gives, for a file written at once and for one long
// enough to be written on a thread; a file read wrote nothing.
TEST_F(WindowsHostTest, WrittenIsTheFingerprintOfWhatReachedTheFile) {
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "K:\\");
  const struct {
    const char* name;
    std::size_t records;
    bool close;  // else flushed, and left open
  } cases[] = {
      {"SHORT.BBS", 3, true},
      {"LONG.BBS", 3000, true},  // 3 MB: past the bytes before a writer thread
      {"FLUSHED.BBS", 3000, false},
  };
  constexpr std::size_t kRecord = 1017;  // no divisor of the buffers' sizes
  for (const auto& c : cases) {
    const std::string contents = Pattern(c.records * kRecord);
    auto file = base->CreateNew(c.name, {});
    ASSERT_TRUE(file) << c.name;
    (*file)->FingerprintWrites();
    for (std::size_t at = 0; at < contents.size(); at += kRecord) {
      ASSERT_EQ(CodeOf((*file)->Write(Bytes(contents.substr(at, kRecord)))), kDosOk) << c.name;
    }
    ASSERT_EQ(CodeOf(c.close ? (*file)->Close() : (*file)->Flush()), kDosOk) << c.name;
    EXPECT_EQ((*file)->Written(), FingerprintOf(Bytes(contents))) << c.name;
    auto reading = base->StartFingerprint(c.name, kWholeFile);
    ASSERT_TRUE(reading) << c.name;
    const Result<Fingerprint> onDisk = (*reading)->Wait();
    ASSERT_TRUE(onDisk) << c.name;
    EXPECT_EQ(*onDisk, (*file)->Written()) << c.name;
  }
  auto read = base->OpenForReading("LONG.BBS");
  ASSERT_TRUE(read);
  std::vector<std::uint8_t> record(kRecord);
  while (!(*read)->AtEnd()) ASSERT_FALSE((*read)->Read(record).failure);
  EXPECT_EQ((*read)->Written(), FingerprintOf({}));
}

// The directory's identity is that of the folder it was opened at, whatever
// path named it, and no other folder's.
TEST_F(WindowsHostTest, DirectoryIdentityIsThatOfTheFolderOpened) {
  fs::create_directories(root_ / "Bbs");
  fs::create_directories(root_ / "Other");
  const auto platform = Make();
  const auto bbs = OpenDirectory(platform.files, "K:\\BBS");
  const auto same = OpenDirectory(platform.files, "k:\\other\\..\\bbs\\");
  const auto other = OpenDirectory(platform.files, "K:\\OTHER");
  const Result<FileIdentity> identity = bbs->Identity();
  ASSERT_TRUE(identity) << identity.failure().nativeCode;
  EXPECT_EQ(*identity, IdentityAt(root_ / "Bbs"));
  EXPECT_NE(*identity, FileIdentity{});
  EXPECT_EQ(CodeOf(same->Identity()), kDosOk);
  EXPECT_EQ(*same->Identity(), *identity);
  EXPECT_NE(*other->Identity(), *identity);
}

// Windows has no step that swaps two names: Exchange says so and leaves
// both as they were; a name that is not there fails as on every host.
TEST_F(WindowsHostTest, ExchangeSaysNoAndChangesNothing) {
  Write("USERS.BBS", "new");
  Write("USERS.KVB", "old");
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "K:\\");
  const FileIdentity first = IdentityAt(root_ / "USERS.BBS");
  const Result<bool> exchanged = base->Exchange("users.bbs", "USERS.KVB");
  ASSERT_TRUE(exchanged);
  EXPECT_FALSE(*exchanged);
  EXPECT_EQ(Read("USERS.BBS"), "new");
  EXPECT_EQ(Read("USERS.KVB"), "old");
  EXPECT_EQ(IdentityAt(root_ / "USERS.BBS"), first);
  const Result<bool> missing = base->Exchange("USERS.BBS", "NONE.BBS");
  EXPECT_EQ(CodeOf(missing), kDosFileNotFound);
  if (!missing) {
    EXPECT_EQ(missing.failure().secondPath, (FilePath{"NONE.BBS", OnK(platform.files, "NONE.BBS")}));
  }
  EXPECT_EQ(Read("USERS.BBS"), "new");
}

// A move without MOVEFILE_REPLACE_EXISTING never replaces: onto a taken
// name it changes nothing, onto a free one it moves the file.
TEST_F(WindowsHostTest, RenameNoReplaceNeverReplaces) {
  Write("USERS.KVN", "new");
  Write("USERS.BBS", "saved by the board");
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "K:\\");
  const FileIdentity moving = IdentityAt(root_ / "USERS.KVN");
  const Result<bool> taken = base->RenameNoReplace("users.kvn", "users.bbs");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
  EXPECT_EQ(Read("USERS.BBS"), "saved by the board");
  EXPECT_EQ(Read("USERS.KVN"), "new");
  const Result<bool> free = base->RenameNoReplace("USERS.KVN", "USERS.KVO");
  ASSERT_TRUE(free);
  EXPECT_TRUE(*free);
  EXPECT_EQ(Read("USERS.KVO"), "new");
  EXPECT_EQ(IdentityAt(root_ / "USERS.KVO"), moving);
  EXPECT_EQ(CodeOf(base->RenameNoReplace("GONE.BBS", "USERS.KVN")), kDosFileNotFound);
}

// A file made like another takes its attributes only from that very file,
// a plain one: another file at its name, or a directory, refuses, and
// leaves no new file.
TEST_F(WindowsHostTest, CreateNewLikeAFileOnlyLikeThatFile) {
  Write("USERS.BBS", "u", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  Write("OTHER.BBS", "o");
  fs::create_directories(root_ / "DIR");
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "K:\\");
  const FileIdentity users = IdentityAt(root_ / "USERS.BBS");
  ASSERT_NE(users, FileIdentity{});
  const struct {
    const char* like;
    FileIdentity identity;
    int code;
  } cases[] = {
      {"users.bbs", users, kDosOk},
      {"USERS.BBS", {}, kDosOk},  // any file of the name
      {"OTHER.BBS", users, kDosAccessDenied},
      {"USERS.BBS", {users.volume, users.file + 1}, kDosAccessDenied},
      {"DIR", {}, kDosAccessDenied},
      {"NONE.BBS", {}, kDosFileNotFound},
  };
  for (const auto& c : cases) {
    auto made = base->CreateNew("USERS.KVN", {Ownership::From::kFile, c.like, c.identity});
    EXPECT_EQ(CodeOf(made), c.code) << c.like;
    if (made) {
      ASSERT_EQ(CodeOf((*made)->Close()), kDosOk);
      EXPECT_EQ(::GetFileAttributesW((root_ / "USERS.KVN").wstring().c_str()) &
                    (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
                static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE))
          << c.like;
      ASSERT_EQ(CodeOf(base->Remove("USERS.KVN")), kDosOk);
    } else {
      EXPECT_EQ(made.failure().secondPath.dos, c.like);
    }
    EXPECT_FALSE(fs::exists(root_ / "USERS.KVN")) << c.like;
  }
}

// A symbolic link is never read through, copied or taken for a model, and
// what it names stays as it was. Wine may make no links: then there is
// nothing to test here.
TEST_F(WindowsHostTest, ALinkIsNeverFollowed) {
  Write("USERS.DAT", "target");
  const std::wstring link = (root_ / "USERS.BBS").wstring();
  const std::wstring target = (root_ / "USERS.DAT").wstring();
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const bool made = ::CreateSymbolicLinkW(link.c_str(), target.c_str(), kUnprivileged) ||
                    ::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0);
  // Wine's stub says it made one and makes nothing.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::error_code ignored;
    fs::remove(root_ / "USERS.BBS", ignored);
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "K:\\");
  const Result<EntryFacts> facts = base->Examine("users.bbs");
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->link);
  EXPECT_EQ(CodeOf(base->OpenForReading("USERS.BBS")), kDosAccessDenied);
  EXPECT_EQ(CodeOf(base->StartFingerprint("USERS.BBS", kWholeFile)), kDosAccessDenied);
  EXPECT_EQ(CodeOf(base->Duplicate("USERS.BBS", "USERS.KVB")), kDosAccessDenied);
  EXPECT_FALSE(fs::exists(root_ / "USERS.KVB"));
  EXPECT_EQ(CodeOf(base->CreateNew("USERS.KVN", {Ownership::From::kFile, "USERS.BBS", {}})),
            kDosAccessDenied);
  EXPECT_FALSE(fs::exists(root_ / "USERS.KVN"));
  EXPECT_EQ(Read("USERS.DAT"), "target");
  EXPECT_EQ(CodeOf(base->Remove("USERS.BBS")), kDosOk);
  EXPECT_EQ(Read("USERS.DAT"), "target");
}

// A handle that another program (here: this test) has on a file, however
// it shares, makes the file open elsewhere; none, and it is not.
TEST_F(WindowsHostTest, OpenElsewhereTellsAFileSomeoneHoldsOpen) {
  Write("USERS.BBS", "u");
  const auto platform = Make();
  const auto base = OpenDirectory(platform.files, "K:\\");
  // A failed question is recorded and answered with false. The name is given in small letters on
  // purpose, while the file is in capitals on disk.
  const auto openElsewhere = [&] {
    const Result<bool> open = base->OpenElsewhere("users.bbs");
    EXPECT_TRUE(open);
    return open && *open;
  };
  EXPECT_FALSE(openElsewhere());
  // One holder shares reading, writing and deleting, the other writes and lets others only read;
  // both must be noticed.
  const struct {
    DWORD access;
    DWORD share;
  } holders[] = {
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      {GENERIC_WRITE, FILE_SHARE_READ},
  };
  for (const auto& h : holders) {
    // Released at the end of each round, which is what lets the check after the loop expect false
    // again.
    const host::ScopedHandle held(Hold("USERS.BBS", h.access, h.share));
    ASSERT_TRUE(held.valid());
    EXPECT_TRUE(openElsewhere()) << h.access;
  }
  EXPECT_FALSE(openElsewhere());
  // A file that is not there is a failure, not the answer "not open".
  EXPECT_EQ(CodeOf(base->OpenElsewhere("none")), kDosFileNotFound);
}

// As the Linux build names them: each existing step in its letter case on
// disk, the rest as given; but with backslashes.
TEST_F(WindowsHostTest, HostPathsHaveBackslashesAndTheCaseOnDisk) {
  Write("TriBBS/Users.dat", "u");
  const auto platform = Make();
  FileSystem& files = platform.files;
  const struct {
    const char* path;
    const char* host;     // below the drive's folder
    const char* missing;  // the same, empty when all is there
  } cases[] = {
      {"k:\\tribbs\\users.dat", "TriBBS\\Users.dat", ""},
      {"K:\\TRIBBS\\", "TriBBS\\", ""},
      {"k:\\tribbs\\gone\\users.dat", "TriBBS\\gone\\users.dat", "TriBBS\\gone"},
      {"k:\\tribbs\\users.dat\\x", "TriBBS\\Users.dat\\x", "TriBBS\\Users.dat"},
      {"K:\\TRIBBS\\*.DAT", "TriBBS\\*.DAT", "TriBBS\\*.DAT"},
  };
  for (const auto& c : cases) {
    const HostLocation location = files.Locate(c.path);
    EXPECT_EQ(location.hostPath, OnK(files, c.host)) << c.path;
    EXPECT_EQ(location.missing, *c.missing ? OnK(files, c.missing) : "") << c.path;
  }
  EXPECT_EQ(files.Search("k:\\tribbs\\none.dat", 0)->path.host,
            OnK(files, "TriBBS\\none.dat"));
  // The comparisons above have driveRoot on both sides and would not notice a forward slash in it,
  // so it is looked at separately.
  EXPECT_EQ(files.Locate("K:\\").driveRoot.find('/'), std::string::npos);
}

// Texts that begin with two separators name no file: a drive letter stands
// for a share instead. "\\?\X:" is the drive path X:.
TEST_F(WindowsHostTest, NetworkPathsNameNoFileAndLongDrivePathsDo) {
  Write("users.dat", "u");
  ::SetEnvironmentVariableW(L"KLV_DRIVE_L", (L"\\\\?\\" + root_.wstring()).c_str());
  const auto platform = Make();
  FileSystem& files = platform.files;
  for (const char* path : {"\\\\server\\share\\users.dat", "//server/share/users.dat",
                           "\\\\?\\UNC\\server\\share\\users.dat", "\\\\.\\PIPE\\x"}) {
    const Status search = files.Search(path, 0x3F);
    EXPECT_EQ(CodeOf(search), kDosPathNotFound) << path;
    if (search) {
      EXPECT_EQ(search->path, (FilePath{path, ""})) << path;
    }
    EXPECT_EQ(CodeOf(files.OpenForReading(path, kOpenReadDenyNone)), kDosPathNotFound) << path;
    const HostLocation location = files.Locate(path);
    EXPECT_EQ(location.drive, 0) << path;
    EXPECT_EQ(location.hostPath, "") << path;
  }
  // Expanding works on the text alone: a network path is put in capitals and keeps its closing
  // backslash, although it cannot be opened.
  EXPECT_EQ(files.ExpandPath("\\\\srv\\bbs\\klv\\"), "\\\\SRV\\BBS\\KLV\\");
  // The prefix is dropped, "klv\.." cancels out and the rest is put in capitals, which leaves
  // K:\X.
  EXPECT_EQ(files.ExpandPath("\\\\?\\k:\\klv\\..\\x"), "K:\\X");
  EXPECT_EQ(ReadThroughPlatform(files, "\\\\?\\K:\\USERS.DAT"), "u");
  EXPECT_EQ(ReadThroughPlatform(files, "L:\\USERS.DAT"), "u");  // mapped in the long form
  ::SetEnvironmentVariableW(L"KLV_DRIVE_L", nullptr);
}

// Standard error counts as standard output's stream wherever Windows can
// tell: then an error line is not written twice.
TEST(StandardOutputKind, TellsOneStreamFromTwo) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  HANDLE otherRead = nullptr;
  HANDLE otherWrite = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, &attributes, 0));
  ASSERT_TRUE(::CreatePipe(&otherRead, &otherWrite, &attributes, 0));
  // Has a handle value of its own for the same pipe end, so comparing the two values would not be
  // enough to find them one stream.
  HANDLE duplicate = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), write, ::GetCurrentProcess(), &duplicate, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  const fs::path log = fs::temp_directory_path() /
                       ("klvstreams-" + std::to_string(::GetCurrentProcessId()) + ".log");
  // The first call creates the file and the second opens it again. Both must share writing, or the
  // second would be refused while the first is open.
  const auto open = [&log] {
    return ::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const host::ScopedHandle file(open());
  const host::ScopedHandle sameFile(open());
  // The real streams are put back right after each call and before the checks, because googletest
  // reports failures on standard output and the text would otherwise go into a pipe or the file.
  const HANDLE startOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE startError = ::GetStdHandle(STD_ERROR_HANDLE);
  const struct {
    const char* what;
    HANDLE output;
    HANDLE error;
    bool one;
  } cases[] = {
      {"one pipe, one handle", write, write, true},
      {"one pipe, a duplicate handle (2>&1)", write, duplicate, true},
      {"two pipes", write, otherWrite, false},
      {"one file, opened twice", file.get(), sameFile.get(), true},
      {"a file and a pipe", file.get(), write, false},
  };
  for (const auto& c : cases) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, c.output);
    ::SetStdHandle(STD_ERROR_HANDLE, c.error);
    const host::ConsoleKind kind = host::StandardOutputKind();
    ::SetStdHandle(STD_OUTPUT_HANDLE, startOutput);
    ::SetStdHandle(STD_ERROR_HANDLE, startError);
    EXPECT_EQ(kind.errorIsOutput, c.one) << c.what;
    EXPECT_FALSE(kind.terminal) << c.what;
  }
  for (HANDLE handle : {read, write, otherRead, otherWrite, duplicate}) ::CloseHandle(handle);
  std::error_code ignored;
  fs::remove(log, ignored);
}

TEST_F(WindowsHostTest, EnvironmentIsCaseInsensitiveAndCut) {
  ::SetEnvironmentVariableW(L"Klv_Test_Mixed", L"K\u00F6ln");
  ::SetEnvironmentVariableW(L"KLV_TEST_LONG", std::wstring(300, L'v').c_str());
  const auto platform = Make();
  Host& process = platform.host;
  // The value comes back in code page 437, where the o with two dots is the byte 0x94, and the
  // name is found whatever its letter case.
  EXPECT_EQ(process.EnvironmentValue("klv_test_mixed"), "K\x94ln");
  EXPECT_EQ(process.EnvironmentValue("KLV_TEST_LONG"), std::string(255, 'v'));
  EXPECT_EQ(process.EnvironmentValue("KLV_TEST_MISSING"), "");
  // The 16 characters are the 14 of KLV_TEST_MIXED, a zero and an X. Cut at the zero, the name
  // would find the variable set above; it must be taken whole and so match nothing.
  EXPECT_EQ(process.EnvironmentValue(std::string("KLV_TEST_MIXED\0X", 16)), "");
  std::wstring module(MAX_PATH, L'\0');
  // The call returns the length without the closing zero, so the resize cuts the buffer to the
  // path itself.
  module.resize(::GetModuleFileNameW(nullptr, module.data(), MAX_PATH));
  EXPECT_EQ(process.Argument(0), host::FromWide(module));
  ::SetEnvironmentVariableW(L"Klv_Test_Mixed", nullptr);
  ::SetEnvironmentVariableW(L"KLV_TEST_LONG", nullptr);
}

TEST(DosCodeForWindowsError, MapsToTheNearestDosCode) {
  // `writing` matters where one Windows error can come from either direction: ERROR_IO_DEVICE is a
  // read fault without it and a write fault with it.
  const struct {
    DWORD error;
    bool writing;
    int code;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, false, kDosFileNotFound},
      {ERROR_PATH_NOT_FOUND, false, kDosPathNotFound},
      {ERROR_INVALID_NAME, false, kDosPathNotFound},
      {ERROR_ACCESS_DENIED, true, kDosAccessDenied},
      {ERROR_SHARING_VIOLATION, false, kDosSharingViolation},
      {ERROR_LOCK_VIOLATION, false, kDosLockViolation},
      {ERROR_DISK_FULL, true, kDosDiskFull},
      {ERROR_HANDLE_DISK_FULL, true, kDosDiskFull},
      {ERROR_ALREADY_EXISTS, true, kDosFileExists},
      {ERROR_FILE_EXISTS, true, kDosFileExists},
      {ERROR_WRITE_PROTECT, true, kDosWriteProtected},
      {ERROR_IO_DEVICE, false, kDosReadFault},
      {ERROR_IO_DEVICE, true, kDosWriteFault},
      {ERROR_NO_DATA, true, kDosWriteFault},
      {ERROR_BROKEN_PIPE, true, kDosWriteFault},
      {ERROR_PIPE_NOT_CONNECTED, true, kDosWriteFault},  // Wine's word for a reader gone
      {ERROR_INVALID_PARAMETER, false, kDosGeneralFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::DosCodeForWindowsError(c.error, c.writing), c.code) << c.error;
    ::SetLastError(c.error);
    // LastError reads the thread's last error, which other Windows calls may change, so it has to
    // follow directly on setting it.
    const host::OsError last = host::LastError(c.writing);
    EXPECT_EQ(last.dosCode, c.code) << c.error;
    EXPECT_EQ(last.nativeCode, static_cast<std::int64_t>(c.error));
  }
  // A reader that has gone away can show itself by different codes; each of them must count as a
  // broken pipe once it is wrapped in a console failure.
  for (const auto error : {ERROR_BROKEN_PIPE, ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED}) {
    const host::OsError broken = host::WindowsError(static_cast<std::uint32_t>(error), true);
    EXPECT_TRUE(IsBrokenPipe(host::MakeFailure(FileAction::kConsole, {}, broken))) << error;
  }
  // Another write error on the same console must not pass for a reader that has gone away.
  EXPECT_FALSE(IsBrokenPipe(host::MakeFailure(FileAction::kConsole, {},
                                              host::WindowsError(ERROR_WRITE_FAULT, true))));
}

// Raw command lines as cmd passes them on: the program's name first, quoted
// when it holds a blank, then the words.
TEST(ArgumentsOf, RawCommandLinesAsCmdPassesThem) {
  // The program's name is skipped by its own rule, up to the first blank outside quotes, so text
  // that touches the closing quote still belongs to it and gives no word. In the words a backslash
  // before a closing quote is kept as it is, where the Microsoft C runtime would read the pair as
  // a literal quote.
  const struct {
    std::wstring line;
    std::vector<std::string> words;
  } cases[] = {
      {L"klvuconv", {}},
      {L"klvuconv C:\\TRIBBS", {"C:\\TRIBBS"}},
      {L"klvuconv.exe   C:\\TRIBBS\\\t-N3 ", {"C:\\TRIBBS\\", "-N3"}},
      {L"\"C:\\Program Files\\klvuconv.exe\" C:\\TRIBBS", {"C:\\TRIBBS"}},
      {L"\"C:\\Program Files\\klvuconv.exe\"C:\\TRIBBS", {}},  // the name runs to a blank
      {L"klvuconv \"C:\\BBS Files\\TRIBBS\"", {"C:\\BBS Files\\TRIBBS"}},
      {L"klvuconv \"C:\\BBS Files\\TRIBBS\\\"", {"C:\\BBS Files\\TRIBBS\\"}},
      {L"klvuconv \"C:\\TRIBBS\"", {"C:\\TRIBBS"}},
      {L"klvuconv C:\\BBS Files\\TRIBBS", {"C:\\BBS", "Files\\TRIBBS"}},
      {L"klvuconv 'C:\\BBS Files\\TRIBBS'", {"'C:\\BBS", "Files\\TRIBBS'"}},
      {L"klvuconv \"\"", {""}},
      {L"klvuconv C:\\K\u00F6ln", {"C:\\K\x94ln"}},  // code page 437
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::ArgumentsOf(c.line), c.words) << host::FromWide(c.line);
  }
}

TEST(NativePath, LongFormForDrivesAndShares) {
  // The long form is taken literally by Windows, so the forward slashes must be turned into
  // backslashes here.
  EXPECT_EQ(host::NativePath("C:/BBS/USERS.DAT"), L"\\\\?\\C:\\BBS\\USERS.DAT");
  EXPECT_EQ(host::NativePath("//server/share/x"), L"\\\\?\\UNC\\server\\share\\x");
  EXPECT_EQ(host::NativePath("C:/K\x94ln"), L"\\\\?\\C:\\K\u00F6ln");
  // The way back drops the prefix, puts the drive letter in capitals and uses forward slashes.
  EXPECT_EQ(host::HostPathOf(L"\\\\?\\c:\\BBS\\K\u00F6ln"), "C:/BBS/K\x94ln");
  EXPECT_EQ(host::HostPathOf(L"\\\\?\\UNC\\server\\share"), "//server/share");
  // A bare "D:" would mean the current folder of that drive, so the slash is added to name its
  // root.
  EXPECT_EQ(host::HostPathOf(L"D:"), "D:/");
}

}  // namespace
}  // namespace klv
