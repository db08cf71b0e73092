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
#include <vector>

#include "platform/host_os.h"
#include "platform/host_win32.h"
#include "platform/platform.h"

namespace klv {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class WindowsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("klvhost-" + std::to_string(::GetCurrentProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    start_ = fs::current_path();
    fs::current_path(root_);
    ::SetEnvironmentVariableW(L"KLV_DRIVE_K", root_.wstring().c_str());
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"KLV_DRIVE_K", nullptr);
    fs::current_path(start_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::unique_ptr<Platform> Make() {
    const char* const words[] = {"klvuconv"};
    return MakeHostPlatform(1, words);
  }
  void Write(const fs::path& relative, const std::string& contents, DWORD attributes = 0) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << contents;
    if (attributes != 0) ::SetFileAttributesW((root_ / relative).wstring().c_str(), attributes);
  }
  std::string Read(const fs::path& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string ReadThroughPlatform(Platform& platform, const std::string& name) {
    std::unique_ptr<RecordFile> file;
    if (platform.OpenForReading(name, kOpenReadDenyNone, file) != kDosOk) return "<not opened>";
    std::string contents;
    std::uint8_t byte = 0;
    while (!file->AtEnd() && file->Read({&byte, 1}).code == kDosOk)
      contents += static_cast<char>(byte);
    return contents;
  }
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
  EXPECT_EQ(platform->CurrentDirectory(), "K:\\Sub");
  EXPECT_EQ(platform->ExpandPath("..\\x"), "K:\\X");
  EXPECT_EQ(ReadThroughPlatform(*platform, "K:\\SUB\\USERS.DAT"), "users");
  EXPECT_EQ(ReadThroughPlatform(*platform, "users.dat"), "users");
  // The real drive the folder lies on reaches it too.
  const std::string real = host::HostPathOf((root_ / "Sub" / "users.dat").wstring());
  EXPECT_EQ(ReadThroughPlatform(*platform, std::string(1, real[0]) + ":" + real.substr(2)),
            "users");
  EXPECT_EQ(platform->DirectorySearch("Q:\\", 0x3F) == kDosOk,
            (::GetLogicalDrives() & (1u << ('Q' - 'A'))) != 0);
  EXPECT_GE(platform->FreeSpace(), 0);
}

TEST_F(WindowsHostTest, LongPathsWork) {
  std::string path = "K:";
  for (int step = 0; step < 6; ++step)
    path += "\\" + std::string(60, static_cast<char>('a' + step));
  const auto platform = Make();
  fs::path host = root_;
  for (int step = 0; step < 6; ++step) host /= std::string(60, static_cast<char>('a' + step));
  fs::create_directories(L"\\\\?\\" + host.wstring());
  std::unique_ptr<RecordFile> file;
  ASSERT_EQ(platform->CreateNew(path + "\\USERS.BBS", "", file), kDosOk);
  ASSERT_EQ(file->Write(Bytes("long")), kDosOk);
  ASSERT_EQ(file->Close(), kDosOk);
  EXPECT_EQ(platform->DirectorySearch(path + "\\users.bbs", 0x2F), kDosOk);
  EXPECT_EQ(ReadThroughPlatform(*platform, path + "\\USERS.BBS"), "long");
}

TEST_F(WindowsHostTest, SearchMaskMeansWhatItMeansOnDos) {
  Write("plain.dat", "p");
  Write("readonly.dat", "r", FILE_ATTRIBUTE_READONLY);
  Write("archive.dat", "a", FILE_ATTRIBUTE_ARCHIVE);
  Write("hidden.dat", "h", FILE_ATTRIBUTE_HIDDEN);
  Write("system.dat", "s", FILE_ATTRIBUTE_SYSTEM);
  fs::create_directories(root_ / "dir");
  const auto platform = Make();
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
    EXPECT_EQ(platform->DirectorySearch(c.path, c.mask), c.code) << c.path << " " << int{c.mask};
  }
  ::SetFileAttributesW((root_ / "readonly.dat").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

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
    const host::ScopedHandle other(Hold("users.dat", c.access, c.share));
    ASSERT_TRUE(other.valid()) << c.what;
    std::unique_ptr<RecordFile> file;
    EXPECT_EQ(platform->OpenForReading("USERS.DAT", kOpenReadCompatibility, file), c.compatibility)
        << c.what;
    file.reset();
    EXPECT_EQ(platform->OpenForReading("USERS.DAT", kOpenReadDenyNone, file), c.denyNone) << c.what;
  }
  std::unique_ptr<RecordFile> file;
  EXPECT_EQ(platform->OpenForReading(".", kOpenReadCompatibility, file), kDosAccessDenied);
  EXPECT_EQ(platform->OpenForReading("missing", kOpenReadCompatibility, file), kDosFileNotFound);
}

TEST_F(WindowsHostTest, ReplacementOperations) {
  Write("Users.bbs", "old", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const auto platform = Make();

  std::unique_ptr<RecordFile> file;
  EXPECT_EQ(platform->CreateNew("USERS.BBS", "", file), kDosFileExists);
  ASSERT_EQ(platform->CreateNew("USERS.KVN", "users.bbs", file), kDosOk);
  ASSERT_EQ(file->Write(Bytes("new")), kDosOk);
  ASSERT_EQ(file->Flush(), kDosOk);
  ASSERT_EQ(file->Close(), kDosOk);
  EXPECT_EQ(::GetFileAttributesW((root_ / "USERS.KVN").wstring().c_str()) &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));

  ASSERT_EQ(platform->Duplicate("USERS.BBS", "USERS.KVO"), kDosOk);
  EntryFacts facts;
  ASSERT_EQ(platform->Examine("users.kvo", facts), kDosOk);
  EXPECT_EQ(facts.kind, EntryKind::kRegularFile);
  EXPECT_TRUE(facts.otherNames);  // a hard link
  EXPECT_EQ(platform->Duplicate("USERS.BBS", "USERS.KVO"), kDosFileExists);

  ASSERT_EQ(platform->Rename("USERS.KVN", "USERS.BBS"), kDosOk);
  EXPECT_EQ(Read("Users.bbs"), "new");
  EXPECT_TRUE(fs::exists(root_ / "Users.bbs"));
  EXPECT_EQ(Read("USERS.KVO"), "old");
  ASSERT_EQ(platform->SyncDirectory("K:\\"), kDosOk);
  EXPECT_EQ(platform->SyncDirectory("K:\\NONE"), kDosPathNotFound);

  EXPECT_EQ(platform->Remove("users.kvo"), kDosOk);
  EXPECT_EQ(platform->Remove("users.kvo"), kDosFileNotFound);
  fs::create_directories(root_ / "dir");
  EXPECT_EQ(platform->Remove("dir"), kDosAccessDenied);
  ASSERT_EQ(platform->Examine("dir", facts), kDosOk);
  EXPECT_EQ(facts.kind, EntryKind::kDirectory);
  EXPECT_EQ(platform->Examine("none", facts), kDosFileNotFound);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Users.bbs", "dir"}));
}

TEST_F(WindowsHostTest, DirectoryLockIsALockFileOnlyOneHolderCanOpen) {
  const auto platform = Make();
  std::unique_ptr<DirectoryLock> first;
  ASSERT_EQ(platform->LockDirectory("K:\\", first), kDosOk);
  EXPECT_TRUE(fs::exists(root_ / "KLVUCONV.LCK"));
  std::unique_ptr<DirectoryLock> second;
  EXPECT_EQ(platform->LockDirectory("k:\\", second), kDosLockViolation);
  EXPECT_EQ(second, nullptr);
  first.reset();
  EXPECT_FALSE(fs::exists(root_ / "KLVUCONV.LCK"));
  EXPECT_EQ(platform->LockDirectory("K:\\", second), kDosOk);
  EXPECT_EQ(platform->LockDirectory("K:\\NONE", first), kDosPathNotFound);
}

TEST_F(WindowsHostTest, EnvironmentIsCaseInsensitiveAndCut) {
  ::SetEnvironmentVariableW(L"Klv_Test_Mixed", L"K\u00F6ln");
  ::SetEnvironmentVariableW(L"KLV_TEST_LONG", std::wstring(300, L'v').c_str());
  const auto platform = Make();
  EXPECT_EQ(platform->EnvironmentValue("klv_test_mixed"), "K\x94ln");
  EXPECT_EQ(platform->EnvironmentValue("KLV_TEST_LONG"), std::string(255, 'v'));
  EXPECT_EQ(platform->EnvironmentValue("KLV_TEST_MISSING"), "");
  EXPECT_EQ(platform->EnvironmentValue(std::string("KLV_TEST_MIXED\0X", 16)), "");
  std::wstring module(MAX_PATH, L'\0');
  module.resize(::GetModuleFileNameW(nullptr, module.data(), MAX_PATH));
  EXPECT_EQ(platform->Argument(0), host::FromWide(module));
  ::SetEnvironmentVariableW(L"Klv_Test_Mixed", nullptr);
  ::SetEnvironmentVariableW(L"KLV_TEST_LONG", nullptr);
}

TEST(DosCodeForWindowsError, MapsToTheNearestDosCode) {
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
      {ERROR_INVALID_PARAMETER, false, kDosGeneralFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::DosCodeForWindowsError(c.error, c.writing), c.code) << c.error;
  }
}

TEST(NativePath, LongFormForDrivesAndShares) {
  EXPECT_EQ(host::NativePath("C:/BBS/USERS.DAT"), L"\\\\?\\C:\\BBS\\USERS.DAT");
  EXPECT_EQ(host::NativePath("//server/share/x"), L"\\\\?\\UNC\\server\\share\\x");
  EXPECT_EQ(host::NativePath("C:/K\x94ln"), L"\\\\?\\C:\\K\u00F6ln");
  EXPECT_EQ(host::HostPathOf(L"\\\\?\\c:\\BBS\\K\u00F6ln"), "C:/BBS/K\x94ln");
  EXPECT_EQ(host::HostPathOf(L"\\\\?\\UNC\\server\\share"), "//server/share");
  EXPECT_EQ(host::HostPathOf(L"D:"), "D:/");
}

}  // namespace
}  // namespace klv
