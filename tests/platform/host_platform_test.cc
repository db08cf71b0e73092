// The host platform against a fresh temporary directory per test, and its
// pure pieces.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_internal.h"
#include "platform/platform.h"

namespace klv {
namespace {

namespace fs = std::filesystem;

// --- Pure pieces.

TEST(LocateWorkingDirectory, PlacesTheDirectoryOnTheLongestDrive) {
  // The array is indexed by letter minus 'A'. Letters left unset here have no host directory and
  // must not match anything.
  host::DriveRoots roots;
  roots['C' - 'A'] = "/";
  roots['D' - 'A'] = "/srv/dos/";
  roots['E' - 'A'] = "/srv/dos/e";
  roots['F' - 'A'] = "/srv/dos";  // the same as D: the lower letter wins
  const struct {
    const char* cwd;
    char drive;
    const char* directory;
  } cases[] = {
      {"/", 'C', "C:\\"},
      {"/home/sysop", 'C', "C:\\home\\sysop"},
      {"/srv/dos", 'D', "D:\\"},
      {"/srv/dos/Bbs/Node1", 'D', "D:\\Bbs\\Node1"},
      {"/srv/dos/e/x", 'E', "E:\\x"},
      {"/srv/dos/ex", 'D', "D:\\ex"},
      {"/srv/dosx", 'C', "C:\\srv\\dosx"},
  };
  for (const auto& c : cases) {
    // The directory keeps the host's spelling, as in "D:\Bbs\Node1". Upper-casing belongs to
    // ExpandPath, which MapsDrivesOntoHostDirectories checks next to it.
    const host::WorkingLocation location = host::LocateWorkingDirectory(roots, c.cwd);
    EXPECT_EQ(location.drive, c.drive) << c.cwd;
    EXPECT_EQ(location.directory, c.directory) << c.cwd;
  }

  host::DriveRoots elsewhere;
  elsewhere['C' - 'A'] = "/srv/c";
  // The missing "C:\" prefix is how a caller can tell this fallback from a directory that really
  // lies on C. WorkingDirectoryOnNoDriveIsAHostPath checks the same through the platform.
  const host::WorkingLocation onNoDrive = host::LocateWorkingDirectory(elsewhere, "/home/sysop");
  EXPECT_EQ(onNoDrive.drive, 'C');
  EXPECT_EQ(onNoDrive.directory, "/home/sysop");
}

TEST(PickCaseVariant, PrefersExactCaseThenByteOrder) {
  const struct {
    const char* wanted;
    std::vector<std::string> names;
    std::optional<std::string> expected;
  } cases[] = {
      {"USERS.DAT", {"users.dat", "USERS.DAT", "Users.dat"}, "USERS.DAT"},
      {"users.dat", {"USERS.DAT", "users.dat"}, "users.dat"},
      {"USERS.DAT", {"users.dat", "uSERS.DAT", "Users.dat"}, "Users.dat"},
      {"USERS.DAT", {"USERS.DA", "USERS.DATA", "OTHER"}, std::nullopt},
      {"\x82.DAT", {"\x82.dat", "\x90.DAT"}, "\x82.dat"},  // no case folding beyond ASCII
  };
  for (const auto& c : cases) {
    // A name matches only at equal length, so neither "USERS.DA" nor "USERS.DATA" answers for
    // "USERS.DAT". Bytes from 0x80 up have to be identical, while the ASCII extension beside them
    // is folded.
    EXPECT_EQ(host::PickCaseVariant(c.wanted, c.names), c.expected) << c.wanted;
  }
}

TEST(SaturatedFreeBytes, NeverWraps) {
  const struct {
    std::uint64_t blocks;
    std::uint64_t size;
    std::int32_t expected;
  } cases[] = {
      {0, 4096, 0},
      {64, 4096, 262144},
      {524287, 4096, 2147479552},
      {2147483647, 1, 2147483647},
      {2147483648, 1, 2147483647},
      {(4ull * 1024 * 1024 + 100) * 1024 / 4096, 4096, 2147483647},  // 4 GiB + 100 KiB
      {~0ull, 4096, 2147483647},
      {~0ull, ~0ull, 2147483647},
      {12345, 0, 0},
  };
  for (const auto& c : cases) {
    // The limit has to be found without trusting the product: ~0 x 4096 no longer fits in 64 bits.
    // A block size of zero must give 0, which matters if the check divides by it.
    EXPECT_EQ(host::SaturatedFreeBytes(c.blocks, c.size), c.expected) << c.blocks << " x " << c.size;
  }
}

TEST(ConsoleBytes, ShowsCodePage437AndNeverControlCharacters) {
  // The length is passed because the text ends in a NUL that a plain literal would lose. Without
  // UTF-8 the bytes 1B, 07, 7F and 00 each become '?', so a screen-clearing sequence prints as the
  // text "?[2J", while FE passes through unchanged.
  EXPECT_EQ(host::ConsoleBytes(std::string("\xFE Hi\x1B[2J\x07\x7F\x00", 11), false),
            "\xFE Hi?[2J???");
  // With UTF-8 on, control bytes turn into their code page glyphs instead of '?', and NUL becomes
  // a space. It is appended separately because the counted literal holds just the eight bytes
  // before it.
  EXPECT_EQ(host::ConsoleBytes(std::string("\xFE \x01\x7F\x1B\x82\xFF\xB0", 8) + '\0', true),
            "\u25A0 \u263A\u2302\u2190\u00E9\u00A0\u2591 ");

  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    const std::string raw = host::ConsoleBytes(one, false);
    ASSERT_EQ(raw.size(), 1u);
    // Where char is signed, bytes from 0x80 up read as negative numbers. The test for >= 0 keeps
    // them from being taken for control characters.
    EXPECT_FALSE(raw[0] >= 0 && raw[0] < 0x20) << byte;
    EXPECT_NE(raw[0], 0x7F) << byte;
    const char16_t glyph = host::kCodePage437[static_cast<std::size_t>(byte)];
    // The range 0x7F to 0x9F holds DEL and the C1 controls, which a terminal may act on much as it
    // does on ESC. 0xA0 is allowed, since byte 0xFF maps to it.
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(host::ConsoleBytes(one, true), one);
    }
  }
}

TEST(NamesUtf8Locale, ReadsTheCharacterSetOfTheName) {
  // The character set is what follows the dot, compared without regard to case or the hyphen, and
  // an "@euro" modifier after it is ignored.
  for (const char* name : {"en_US.UTF-8", "C.utf8", "de_DE.UTF-8@euro", "xx.Utf-8"}) {
    EXPECT_TRUE(host::NamesUtf8Locale(name)) << name;
  }
  // A bare "UTF-8" has no dot and so names no character set. "en.UTF-16" shows that the comparison
  // may not stop after "UTF".
  for (const char* name : {"", "C", "POSIX", "en_US", "de_DE.ISO-8859-1", "UTF-8", "en.UTF-16"}) {
    EXPECT_FALSE(host::NamesUtf8Locale(name)) << name;
  }
}

TEST(DosCodeForErrno, MapsToTheNearestDosCode) {
  // The writing flag decides between two codes for the same errno: EIO is a read fault or a write
  // fault. EFBIG counts as a full disk, which WriteFailuresStick relies on when it lowers the file
  // size limit.
  const struct {
    int error;
    bool writing;
    int code;
  } cases[] = {
      {ENOENT, false, kDosFileNotFound}, {ENOTDIR, false, kDosPathNotFound},
      {EACCES, false, kDosAccessDenied}, {EISDIR, true, kDosAccessDenied},
      {ENOSPC, true, kDosDiskFull},      {EDQUOT, true, kDosDiskFull},
      {EFBIG, true, kDosDiskFull},
      {EIO, false, kDosReadFault},       {EIO, true, kDosWriteFault},
      {EPIPE, true, kDosWriteFault},     {EROFS, true, kDosWriteProtected},
      {EMFILE, false, kDosTooManyOpenFiles}, {ETXTBSY, true, kDosSharingViolation},
      {EEXIST, true, kDosFileExists},    {EPROTO, false, kDosGeneralFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::DosCodeForErrno(c.error, c.writing), c.code) << c.error;
  }
}

// --- The host platform in a temporary directory.

std::string ReadHostFile(const fs::path& path) {
  // Reads around the platform, so that a test does not check the platform with itself. A file that
  // cannot be opened gives an empty string, so an empty result does not prove that the file
  // exists.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent directories first, so a test lays out a tree by naming its files. An existing
// file is cut and rewritten. The stream is a temporary that closes at the end of its statement, so
// the bytes are in the file when this returns.
void WriteHostFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  // The order of directory_iterator is unspecified, so expected lists can be compared only after
  // sorting. The order is by byte: "USERS.KVO" comes before "planted.kvo".
  std::sort(names.begin(), names.end());
  return names;
}

// The span points into `text` and does not own it. Bytes("new") makes a temporary string that
// lasts until the end of the full expression, so it can go straight into a call but must not be
// kept in a variable.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Gives each test an empty directory of its own as the current directory and an environment with
// no drive mappings, and puts both back afterwards. A test sets its drives with Set, lays out
// files with the helpers and then calls Make. Changes to the environment must go through Set or
// Unset, or TearDown cannot undo them.
class HostPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a string it may change, which
    // `pattern` provides.
    std::string pattern = (fs::temp_directory_path() / "klvhost.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The system reports the current directory with links resolved. If the temporary directory is
    // reached through a link, comparisons with an unresolved root_ would fail.
    root_ = fs::canonical(pattern);
    start_ = fs::current_path();
    // A mapping left in the shell that started the tests would move files to other drives. Unset
    // also saves the old values for TearDown.
    for (char letter = 'A'; letter <= 'Z'; ++letter) Unset(std::string("KLV_DRIVE_") + letter);
    fs::current_path(root_);
  }

  void TearDown() override {
    // The process leaves the directory before it is deleted; otherwise the next SetUp would ask
    // for a current directory that no longer exists.
    fs::current_path(start_);
    // Runs before tzset, so the C library takes up the restored TZ after a test that changed it.
    for (const auto& [name, value] : savedEnvironment_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::tzset();
    // Removes what the test left in its directory. Anything made elsewhere, such as the directory
    // under /dev/shm, has to be removed by its own test.
    fs::remove_all(root_);
  }

  void Set(const std::string& name, const std::string& value) {
    // Has to come before setenv, or the new value would be recorded as the old one.
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }

  // `words` is argv with the program name first. The vector is gone after the call, while tests
  // ask for arguments later, so a platform that kept the array pointer would read freed memory.
  std::unique_ptr<Platform> Make(std::vector<const char*> words = {"klvuconv"}) {
    return MakeHostPlatform(static_cast<int>(words.size()), words.data());
  }

  // Runs `body` in a child process with standard output going to a file;
  // gives the exit status (-1 when it did not exit) and the output.
  std::pair<int, std::string> RunInChild(const std::function<void()>& body) {
    // The file lies in root_, so a test that lists root_ after this call will find stdout.txt
    // there as well.
    const fs::path output = root_ / "stdout.txt";
    // fork copies unwritten stdio text into the child, which could then write it a second time,
    // into the captured output.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      // O_TRUNC lets a test run several children in turn, each starting with an empty output file.
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
      // The body is meant to end the process itself, through Exit, FatalStop or _exit. If it
      // returns, status 120 says so. Without that _exit the child would go on as a second test run
      // and its TearDown would delete the directory the parent still uses.
      body();
      ::_exit(120);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The wait has ended by now, so the output is complete. An exit status keeps just 8 bits, so a
    // body can report values from 0 to 255.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadHostFile(output)};
  }

  // The canonical path of the test's directory, used both to lay out files and to build expected
  // host paths.
  fs::path root_;

 private:
  void Save(const std::string& name) {
    // The first save wins. SetUp unsets KLV_DRIVE_D and a test may then set it; saving again at
    // that point would replace the real original with "not set".
    if (savedEnvironment_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    savedEnvironment_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  fs::path start_;
  // The value each changed variable had before the test. nullopt means it did not exist, which
  // TearDown restores by unsetting it, since a variable with an empty value is not the same as
  // none.
  std::map<std::string, std::optional<std::string>> savedEnvironment_;
};

TEST_F(HostPlatformTest, MapsDrivesOntoHostDirectories) {
  // E's directory lies inside D's, so a path below it fits both drives and the longer root has to
  // win.
  fs::create_directories(root_ / "d" / "e" / "Sub");
  fs::create_directories(root_ / "d" / "Bbs");
  Set("KLV_DRIVE_D", (root_ / "d").string());
  Set("KLV_DRIVE_E", (root_ / "d" / "e").string());
  const auto platform = Make();
  // No variable is set for C, so C stands for the host's root directory. A root_ of /tmp/x would
  // be expected as "C:\tmp\x".
  std::string onC = "C:" + root_.string();
  std::replace(onC.begin(), onC.end(), '/', '\\');

  const struct {
    fs::path cwd;
    std::string directory;
    std::string expandedX;
  } cases[] = {
      {root_ / "d" / "e" / "Sub", "E:\\Sub", "E:\\SUB\\X"},
      {root_ / "d" / "Bbs", "D:\\Bbs", "D:\\BBS\\X"},
      {root_ / "d", "D:\\", "D:\\X"},
      {root_, onC, ExpandDosPath("x", 'C', onC)},
  };
  for (const auto& c : cases) {
    // One platform serves all the cases while the directory changes beneath it, so
    // CurrentDirectory has to ask the host each time and not remember its first answer.
    fs::current_path(c.cwd);
    EXPECT_EQ(platform->CurrentDirectory(), c.directory) << c.cwd;
    EXPECT_EQ(platform->ExpandPath("x"), c.expandedX) << c.cwd;
  }

  WriteHostFile(root_ / "d" / "Bbs" / "USERS.DAT", "u");
  EXPECT_EQ(platform->DirectorySearch("d:\\bbs\\users.dat", 0x2F), kDosOk);
  // A drive letter without a directory is a missing path, not a missing file, whether the name is
  // searched for or created.
  EXPECT_EQ(platform->DirectorySearch("Q:\\users.dat", 0x3F), kDosPathNotFound);
  EXPECT_EQ(platform->DirectorySearch("Q:\\", 0x3F), kDosPathNotFound);
  std::unique_ptr<RecordFile> file;
  EXPECT_EQ(platform->CreateNew("Q:\\NEW.DAT", "", 1, file), kDosPathNotFound);
}

TEST_F(HostPlatformTest, LocateFollowsThePathAsFarAsItGoes) {
  fs::create_directories(root_ / "d" / "Bbs");
  WriteHostFile(root_ / "d" / "Bbs" / "Users.dat", "u");
  Set("KLV_DRIVE_D", (root_ / "d").string());
  // E is mapped to a directory that does not exist. The drive still has a root, and that root
  // itself is then reported as the missing part.
  Set("KLV_DRIVE_E", (root_ / "gone").string());
  const auto platform = Make();
  const std::string d = (root_ / "d").string();
  const struct {
    const char* path;
    // `missing` is the first part at which the walk stops. Parts found take the host's spelling
    // ("Bbs") and parts not found keep the caller's ("NONE"). missingIsFile marks a stop at a file
    // standing where a directory is needed, as with Users.dat in "USERS.DAT\X".
    std::string driveRoot, hostPath, missing;
    bool missingIsFile, isDirectory;
  } cases[] = {
      {"d:\\bbs\\users.dat", d, d + "/Bbs/Users.dat", "", false, false},
      {"D:\\BBS\\", d, d + "/Bbs/", "", false, true},
      {"D:\\BBS\\NONE\\X", d, d + "/Bbs/NONE/X", d + "/Bbs/NONE", false, false},
      {"D:\\BBS\\USERS.DAT\\X", d, d + "/Bbs/Users.dat/X", d + "/Bbs/Users.dat", true, false},
      {"E:\\X", (root_ / "gone").string(), (root_ / "gone" / "X").string(),
       (root_ / "gone").string(), false, false},
      {"Q:\\X", "", "", "", false, false},
  };
  for (const auto& c : cases) {
    const HostLocation location = platform->Locate(c.path);
    // The letter is reported in upper case even for Q, which has no directory and therefore empty
    // paths.
    EXPECT_EQ(location.drive, std::toupper(static_cast<unsigned char>(c.path[0]))) << c.path;
    EXPECT_EQ(location.driveRoot, c.driveRoot) << c.path;
    EXPECT_EQ(location.hostPath, c.hostPath) << c.path;
    EXPECT_EQ(location.missing, c.missing) << c.path;
    EXPECT_EQ(location.missingIsFile, c.missingIsFile) << c.path;
    EXPECT_EQ(location.isDirectory, c.isDirectory) << c.path;
  }
  // A host path starting with '/' is on no drive, so the drive is 0. Its parts are still matched
  // without regard to case: "BBS" finds "Bbs".
  const HostLocation host = platform->Locate((root_ / "d" / "BBS").string());
  EXPECT_EQ(host.drive, 0);
  EXPECT_EQ(host.hostPath, d + "/Bbs");
}

TEST_F(HostPlatformTest, WorkingDirectoryOnNoDriveIsAHostPath) {
  fs::create_directories(root_ / "c");
  // Puts C below the current directory, so that root_ itself lies on no drive.
  Set("KLV_DRIVE_C", (root_ / "c").string());
  const auto platform = Make();
  EXPECT_EQ(platform->CurrentDirectory(), root_.string());
  WriteHostFile(root_ / "Users.dat", "x");
  // A relative name follows the working directory even when that is on no drive. A leading
  // backslash goes to the root of C instead, where there is no such file.
  EXPECT_EQ(platform->DirectorySearch("USERS.DAT", 0x2F), kDosOk);
  EXPECT_EQ(platform->DirectorySearch("\\USERS.DAT", 0x2F), kDosFileNotFound);  // C:\ is c/
}

TEST_F(HostPlatformTest, ResolvesNamesWithoutRegardToCase) {
  const struct {
    // As the contents are the file's own name, reading a file shows which of the variants was
    // opened.
    std::vector<std::string> files;  // each holds its own name
    const char* opened;
    const char* expected;
  } cases[] = {
      {{"users.dat", "USERS.DAT", "Users.dat"}, "users.dat", "users.dat"},
      {{"users.dat", "USERS.DAT"}, "Users.Dat", "USERS.DAT"},
      {{"users.dat", "uSERS.DAT"}, "USERS.DAT", "uSERS.DAT"},
      {{"Bbs/Data/users.dat", "bbs/other"}, "BBS\\DATA\\USERS.DAT", "Bbs/Data/users.dat"},
      {{"bbs/Data/users.dat", "Bbs/x"}, "bbs/data/USERS.DAT", "bbs/Data/users.dat"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own directory, because variants left over from an earlier case would
    // change the choice. The rule holds for directories too: "BBS" takes "Bbs" before "bbs", but
    // an exact "bbs" wins although "Bbs" sorts first.
    const fs::path directory = root_ / std::to_string(n++);
    for (const std::string& name : c.files) WriteHostFile(directory / name, name);
    fs::current_path(directory);
    const auto platform = Make();
    std::unique_ptr<RecordFile> file;
    ASSERT_EQ(platform->OpenForReading(c.opened, 1, kOpenReadCompatibility, file), kDosOk)
        << c.opened;
    std::string contents;
    // The record size is 1, so the file is read a byte at a time until AtEnd.
    std::uint8_t byte = 0;
    while (!file->AtEnd() && file->Read({&byte, 1}).code == kDosOk) contents += static_cast<char>(byte);
    EXPECT_EQ(contents, c.expected) << c.opened;
  }
}

TEST_F(HostPlatformTest, CreateNewRefusesEveryExistingName) {
  WriteHostFile(root_ / "users.kvn", "old contents");
  WriteHostFile(root_ / "victim", "victim");
  fs::permissions(root_ / "victim", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(root_ / "victim", root_ / "LINKED.KVN");
  // A create that followed this link would make the file "nothing" behind it. The link's own name
  // already counts as taken.
  fs::create_symlink(root_ / "nothing", root_ / "DANGLING.KVN");
  const auto platform = Make();
  std::unique_ptr<RecordFile> file;
  // The names differ in case from the entries on disk, apart from the dangling one, so a plain
  // exclusive create would find them free and leave two variants side by side.
  for (const char* name : {"USERS.KVN", "linked.kvn", "DANGLING.KVN"}) {
    EXPECT_EQ(platform->CreateNew(name, "", 3, file), kDosFileExists) << name;
  }
  EXPECT_EQ(ReadHostFile(root_ / "victim"), "victim");
  EXPECT_EQ(fs::status(root_ / "victim").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(root_ / "nothing"));
  EXPECT_EQ(ReadHostFile(root_ / "users.kvn"), "old contents");

  // With no variant present, the new file takes exactly the caller's spelling.
  ASSERT_EQ(platform->CreateNew("LastComb.Kvn", "", 34, file), kDosOk);
  ASSERT_EQ(file->Write(Bytes("new")), kDosOk);
  ASSERT_EQ(file->Close(), kDosOk);
  EXPECT_EQ(ReadHostFile(root_ / "LastComb.Kvn"), "new");
  EXPECT_EQ(platform->CreateNew("nodir\\USERS.KVN", "", 3, file), kDosPathNotFound);
  EXPECT_EQ(platform->CreateNew("", "", 3, file), kDosFileNotFound);
  EXPECT_EQ(platform->CreateNew(".\\", "", 3, file), kDosAccessDenied);
  // The second argument names the file whose owner and mode are to be taken. If it is missing the
  // call fails and must leave no half-made X.KVN behind.
  EXPECT_EQ(platform->CreateNew("X.KVN", "missing", 3, file), kDosFileNotFound);
  EXPECT_FALSE(fs::exists(root_ / "X.KVN"));
  // `file` still held the closed LastComb.Kvn when the failing calls began, so null here shows
  // that a failed create empties the caller's pointer.
  EXPECT_EQ(file, nullptr);
}

// The new file takes the owner, group and permission bits of the file it
// will replace, but not set-user-ID or set-group-ID. Changing the owner
// needs root, as under sudo.
TEST_F(HostPlatformTest, CreateNewTakesTheOwnerAndModeOfTheFileItReplaces) {
  WriteHostFile(root_ / "USERS.BBS", "old");
  const bool root = ::geteuid() == 0;
  // Without root, the owner and group are set to those the process already has, which the system
  // permits, so the rest of the test runs either way.
  const uid_t owner = root ? 4321 : ::geteuid();
  const gid_t group = root ? 4322 : ::getegid();
  ASSERT_EQ(::chown((root_ / "USERS.BBS").c_str(), owner, group), 0);
  // Comes after chown, because a change of owner may clear the set-ID bits. 06640 is both of those
  // bits plus 0640, and just the 0640 may reach the new file.
  ASSERT_EQ(::chmod((root_ / "USERS.BBS").c_str(), 06640), 0);
  const auto platform = Make();
  std::unique_ptr<RecordFile> file;
  ASSERT_EQ(platform->CreateNew("USERS.KVN", "USERS.BBS", 3, file), kDosOk);
  struct stat made {};
  // Looks before Close, so the owner and mode have to be right while the file is still being
  // written, not just at the end.
  ASSERT_EQ(::stat((root_ / "USERS.KVN").c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, owner);
  EXPECT_EQ(made.st_gid, group);
  EXPECT_EQ(made.st_mode & 07777, 0640u);
  EXPECT_EQ(file->Close(), kDosOk);
}

TEST_F(HostPlatformTest, ExamineTellsWhatANameIs) {
  WriteHostFile(root_ / "plain", "p");
  WriteHostFile(root_ / "readonly", "r");
  // The group may write and the owner may not. The file must still count as read-only, also when
  // the test runs as root, whom the bits would not stop.
  fs::permissions(root_ / "readonly", fs::perms::owner_read | fs::perms::group_write);
  WriteHostFile(root_ / "linked", "l");
  fs::create_hard_link(root_ / "linked", root_ / "second");
  fs::create_directories(root_ / "dir");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root_ / "plain", root_ / "symlink");
  fs::create_symlink(root_ / "nothing", root_ / "dangling");
  const auto platform = Make();
  // The code tells whether the name exists and `link` whether it is a symbolic link; `kind`
  // describes what the link leads to. That is why "dangling" gives kDosOk with kMissing, while
  // "missing" gives an error. A directory has otherNames false even where the file system counts
  // several links to it.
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
    // Made anew for each case, so facts left from the one before cannot hide a field that Examine
    // failed to set.
    EntryFacts facts;
    EXPECT_EQ(platform->Examine(c.name, facts), c.code) << c.name;
    EXPECT_EQ(facts.kind, c.kind) << c.name;
    EXPECT_EQ(facts.link, c.link) << c.name;
    EXPECT_EQ(facts.readOnly, c.readOnly) << c.name;
    EXPECT_EQ(facts.otherNames, c.otherNames) << c.name;
  }
}

// A lock holds against other processes until it is destroyed or its
// process ends, and leaves nothing in the directory.
TEST_F(HostPlatformTest, LockDirectoryExcludesOtherProcesses) {
  fs::create_directories(root_ / "base");
  const auto platform = Make();
  // Tries the lock from a second process and returns the DOS code as its exit status. The child
  // spells the name "BASE\" where the parent uses "base": both mean one directory and must meet
  // the same lock. _exit skips the destructors, so a lock the child obtains ends with its process.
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
  // Destroying the lock object is what releases it; the next child then succeeds although the
  // parent is still running.
  lock.reset();
  EXPECT_EQ(lockInChild(), kDosOk);
  EXPECT_EQ(platform->LockDirectory("nodir", lock), kDosPathNotFound);
  EXPECT_EQ(platform->SyncDirectory("base\\"), kDosOk);
  EXPECT_EQ(platform->SyncDirectory("nodir"), kDosPathNotFound);
}

// SIGTERM while held waits; it ends the process once released.
TEST_F(HostPlatformTest, HeldTerminationTakesEffectOnRelease) {
  // Forks by hand because RunInChild turns a death by signal into -1, and this test has to know
  // which signal it was.
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const auto platform = Make();
    platform->HoldTermination(true);
    ::kill(::getpid(), SIGTERM);
    // If the signal were not held, the process would have ended inside kill and this file would
    // not exist.
    WriteHostFile(root_ / "after", "still running");
    // The waiting signal is delivered here, so the _exit(0) that follows is not reached. A signal
    // that was dropped instead of kept would show as a normal exit.
    platform->HoldTermination(false);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(ReadHostFile(root_ / "after"), "still running");
}

TEST_F(HostPlatformTest, SearchFollowsDosCodesAndMasks) {
  WriteHostFile(root_ / "bbs" / "users.dat", "u");
  WriteHostFile(root_ / "bbs" / "readonly.dat", "r");
  fs::permissions(root_ / "bbs" / "readonly.dat", fs::perms::owner_read);
  fs::create_directories(root_ / "bbs" / "Sub");
  WriteHostFile(root_ / "plain", "p");
  // This one name is longer than 79 characters. If a path were cut there, FILE.DAT and FILE.DAX
  // below it would become the same text.
  const std::string deep(90, 'd');
  WriteHostFile(root_ / deep / "file.dat", "f");
  const auto platform = Make();

  const struct {
    std::string path;
    std::uint8_t mask;
    int code;
  } cases[] = {
      {"bbs\\users.dat", 0x2F, kDosOk},
      {"BBS/USERS.DAT", 0x3F, kDosOk},
      {"bbs\\readonly.dat", 0x2F, kDosOk},
      {"bbs\\missing.dat", 0x3F, kDosFileNotFound},
      {"bbs\\sub", 0x2F, kDosFileNotFound},
      {"bbs\\sub", 0x3F, kDosOk},
      {"bbs\\sub\\", 0x3F, kDosOk},
      {"bbs\\sub\\", 0x2F, kDosFileNotFound},
      {"bbs\\users.dat\\", 0x3F, kDosPathNotFound},
      {"nodir\\", 0x3F, kDosPathNotFound},
      {"nodir\\users.dat", 0x3F, kDosPathNotFound},
      {"plain\\users.dat", 0x3F, kDosPathNotFound},
      {"bbs\\*.DAT", 0x2F, kDosOk},
      {"bbs\\*.xyz", 0x3F, kDosFileNotFound},
      {"bbs\\s*", 0x2F, kDosFileNotFound},
      {"bbs\\s*", 0x3F, kDosOk},
      {"b?s\\users.dat", 0x3F, kDosPathNotFound},
      {"", 0x3F, kDosFileNotFound},
      {deep + "\\FILE.DAT", 0x2F, kDosOk},
      {deep + "\\FILE.DAX", 0x2F, kDosFileNotFound},  // differs behind character 79
      {root_.string() + "/BBS/Users.Dat", 0x2F, kDosOk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform->DirectorySearch(c.path, c.mask), c.code) << c.path;
    // The code is also kept for a later query, and a success has to replace the failure before it.
    EXPECT_EQ(platform->LastSearchCode(), c.code) << c.path;
  }
}

TEST_F(HostPlatformTest, OpenReportsDosCodes) {
  fs::create_directories(root_ / "dir");
  WriteHostFile(root_ / "file", "f");
  // Opening a FIFO for reading normally waits for a writer. There is none here, so a platform that
  // simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  // A device reached through a link is judged by what it is, not by the link. Reading /dev/zero
  // would never come to an end.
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
    EXPECT_EQ(platform->OpenForReading(c.name, 1, c.mode, file), c.code) << c.name;
    // A file object exists exactly when the code is kDosOk, so callers may test either one.
    EXPECT_EQ(file != nullptr, c.code == kDosOk) << c.name;
  }
}

TEST_F(HostPlatformTest, UnreadableFileIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not deny root";
  WriteHostFile(root_ / "file", "f");
  // TearDown can still delete the file, since deleting depends on the permissions of the
  // directory.
  fs::permissions(root_ / "file", fs::perms::none);
  const auto platform = Make();
  std::unique_ptr<RecordFile> file;
  EXPECT_EQ(platform->OpenForReading("file", 1, kOpenReadCompatibility, file), kDosAccessDenied);
}

TEST_F(HostPlatformTest, ReadsWholeRecordsAcrossTheBuffer) {
  const struct {
    std::size_t fileSize;
    // 10 bytes in records of 4 leave a tail of 2; an empty file is at its end before any read; 3 x
    // 256 comes out even. With 300-byte records some straddle each 65536-byte mark and 208 bytes
    // remain. In the last case a single record is larger than the whole file.
    std::size_t recordSize;
  } cases[] = {{10, 4}, {0, 256}, {256 * 3, 256}, {3 * 65536 + 100, 300}, {65536, 65536 + 7}};
  for (const auto& c : cases) {
    std::string contents(c.fileSize, '\0');
    // i * 7 alone would repeat every 256 bytes, and a block read from the wrong place could look
    // right. Adding i / 251 shifts the pattern as it goes on.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 251);
    WriteHostFile(root_ / "source", contents);
    const auto platform = Make();
    std::unique_ptr<RecordFile> file;
    ASSERT_EQ(platform->OpenForReading("SOURCE", c.recordSize, kOpenReadCompatibility, file), kDosOk);

    std::string read;
    std::vector<std::uint8_t> record(c.recordSize);
    ReadResult last;
    while (!file->AtEnd()) {
      last = file->Read(record);
      // Appends just the bytes reported, because after a short read the rest of `record` still
      // holds older data.
      read.append(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(last.bytes));
      if (last.code != kDosOk) break;
    }
    EXPECT_EQ(read, contents) << c.fileSize;
    const std::size_t tail = c.fileSize % c.recordSize;
    // An empty file never enters the loop, so `last` keeps its initial code, which has to be
    // kDosOk.
    EXPECT_EQ(last.code, tail == 0 ? kDosOk : kDosShortRead) << c.fileSize;
    if (tail != 0) {
      EXPECT_EQ(last.bytes, tail);
    }
    EXPECT_TRUE(file->AtEnd());
    // Reading at the end is a short read and not a failure of the file: Close still succeeds
    // afterwards. After Close, the same calls report that the file is not open.
    EXPECT_EQ(file->Read(record).code, kDosShortRead);
    EXPECT_EQ(file->Write(Bytes("x")), kDosAccessDenied);
    EXPECT_EQ(file->Close(), kDosOk);
    EXPECT_EQ(file->Close(), kDosFileNotOpen);
    EXPECT_EQ(file->Read(record).code, kDosFileNotOpen);
  }
}

TEST_F(HostPlatformTest, WritesRecordsOutOnFlushAndClose) {
  const auto platform = Make();
  std::unique_ptr<RecordFile> file;
  ASSERT_EQ(platform->CreateNew("USERSEXT.BBS", "", 320, file), kDosOk);
  std::string expected;
  // 1000 records of 320 bytes make 320000 bytes, written in sequence with no flush between them.
  for (int n = 0; n < 1000; ++n) {
    const std::string record(320, static_cast<char>('A' + n % 26));
    ASSERT_EQ(file->Write(Bytes(record)), kDosOk);
    expected += record;
  }
  EXPECT_TRUE(file->AtEnd());
  // The file is still open, so the host file can be complete now only if Flush has handed over
  // what was buffered.
  ASSERT_EQ(file->Flush(), kDosOk);
  EXPECT_EQ(ReadHostFile(root_ / "USERSEXT.BBS"), expected);
  // Writing goes on after a flush from where it stopped. These four bytes reach the file through
  // Close.
  ASSERT_EQ(file->Write(Bytes("tail")), kDosOk);
  std::uint8_t byte = 0;
  EXPECT_EQ(file->Read({&byte, 1}).code, kDosAccessDenied);
  ASSERT_EQ(file->Close(), kDosOk);
  EXPECT_EQ(ReadHostFile(root_ / "USERSEXT.BBS"), expected + "tail");
  EXPECT_EQ(file->Write(Bytes("x")), kDosFileNotOpen);
  EXPECT_EQ(file->Flush(), kDosFileNotOpen);
}

TEST_F(HostPlatformTest, WriteFailuresStick) {
  // Runs in a child because the limit holds for a whole process and would hit later tests. SIGXFSZ
  // has to be ignored there; by default it would end the process before write could fail with
  // EFBIG.
  const int status = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16 * 1024, 16 * 1024};  // the file size limit reads as a full disk
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto platform = Make();
    std::unique_ptr<RecordFile> file;
    // Each step has its own exit status from 121 to 124, so a failure in the parent tells which
    // one went wrong.
    if (platform->CreateNew("FULL", "", 1024, file) != kDosOk) ::_exit(121);
    const std::string record(1024, 'x');
    int code = kDosOk;
    // The limit is reached after 16 records, but buffering may delay the error. The loop therefore
    // allows up to 256 KiB before giving up.
    for (int n = 0; n < 256 && code == kDosOk; ++n) code = file->Write(Bytes(record));
    if (code != kDosDiskFull) ::_exit(122);
    // Once data is lost, the same code has to come back from later writes and from Close, so a
    // caller that checks only Close still learns of it.
    if (file->Write(Bytes(record)) != kDosDiskFull) ::_exit(123);
    ::_exit(file->Close() == kDosDiskFull ? 0 : 124);
  }).first;
  EXPECT_EQ(status, 0);
}

TEST_F(HostPlatformTest, RenameReplacesUnderTheTargetsName) {
  // On disk the target is "Users.bbs" while the call says "USERS.BBS". The replaced file must keep
  // the disk's spelling, or both names would remain.
  WriteHostFile(root_ / "Users.bbs", "old");
  fs::permissions(root_ / "Users.bbs", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read);
  WriteHostFile(root_ / "users.new", "new");
  // Differs from the target's mode, so the check below can tell whose permissions survived.
  fs::permissions(root_ / "users.new", fs::perms::owner_all);
  const auto platform = Make();

  ASSERT_EQ(platform->Rename("USERS.NEW", "USERS.BBS"), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Users.bbs"});
  EXPECT_EQ(ReadHostFile(root_ / "Users.bbs"), "new");
  // The permissions are the new file's own: CreateNew gave it the old ones.
  EXPECT_EQ(fs::status(root_ / "Users.bbs").permissions(), fs::perms::owner_all);

  // This target name is new, so it is taken as the caller wrote it.
  ASSERT_EQ(platform->Rename("users.bbs", "Sub.bbs"), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"Sub.bbs"});

  // A second link to the same file: the old name goes all the same.
  fs::create_hard_link(root_ / "Sub.bbs", root_ / "link.bbs");
  // The system's rename does nothing and reports success when both names are links to one file.
  // Left at that, link.bbs would stay.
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
  // None of the refused renames may have moved or changed the file, including those that named it
  // as the source.
  EXPECT_EQ(ReadHostFile(root_ / "Sub.bbs"), "new");
}

TEST_F(HostPlatformTest, DuplicateKeepsTheFileUnderASecondName) {
  WriteHostFile(root_ / "users.bbs", "users");
  WriteHostFile(root_ / "victim", "victim");
  fs::create_symlink(root_ / "victim", root_ / "planted.kvo");
  const auto platform = Make();

  ASSERT_EQ(platform->Duplicate("USERS.BBS", "USERS.KVO"), kDosOk);
  // The copy takes the caller's spelling and the original stays in place. Upper case sorts first
  // in this list.
  EXPECT_EQ(Names(root_),
            (std::vector<std::string>{"USERS.KVO", "planted.kvo", "users.bbs", "victim"}));
  EXPECT_EQ(ReadHostFile(root_ / "USERS.KVO"), "users");

  // An existing name, a link included, is never replaced or followed.
  EXPECT_EQ(platform->Duplicate("users.bbs", "users.kvo"), kDosFileExists);
  // The link is found under another case and counts as an existing name; "victim" behind it must
  // stay as it was.
  EXPECT_EQ(platform->Duplicate("users.bbs", "PLANTED.KVO"), kDosFileExists);
  EXPECT_EQ(ReadHostFile(root_ / "victim"), "victim");
  EXPECT_EQ(platform->Duplicate("missing", "x"), kDosFileNotFound);
  EXPECT_EQ(platform->Duplicate("users.bbs", "nodir\\x"), kDosPathNotFound);
}

TEST_F(HostPlatformTest, DuplicateCopiesWhereNoLinkCanBeMade) {
  // A hard link cannot cross file systems. /dev/shm is usually one of its own, which forces
  // Duplicate to copy the contents.
  std::string pattern = "/dev/shm/klvhost.XXXXXX";
  struct stat here {};
  struct stat there {};
  if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = pattern;
  ::stat(root_.c_str(), &here);
  ::stat(other.c_str(), &there);
  if (here.st_dev != there.st_dev) {
    WriteHostFile(root_ / "users.bbs", std::string(200000, 'u'));
    // The copy has to end up without write permission for its owner, though it must be written
    // first.
    fs::permissions(root_ / "users.bbs", fs::perms::owner_read | fs::perms::group_read);
    Set("KLV_DRIVE_S", other.string());
    const auto platform = Make();
    EXPECT_EQ(platform->Duplicate("USERS.BBS", "S:\\USERS.OLD"), kDosOk);
    EXPECT_EQ(ReadHostFile(other / "USERS.OLD"), std::string(200000, 'u'));
    EXPECT_EQ(fs::status(other / "USERS.OLD").permissions(),
              fs::perms::owner_read | fs::perms::group_read);
  }
  // Has to come before the skip below, which returns from the test at once. This directory is
  // outside root_, so TearDown does not remove it.
  fs::remove_all(other);
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
}

TEST_F(HostPlatformTest, RemoveDeletesTheResolvedFile) {
  WriteHostFile(root_ / "users.bbs", "u");
  fs::create_directories(root_ / "dir");
  const auto platform = Make();
  EXPECT_EQ(platform->Remove("USERS.BBS"), kDosOk);
  EXPECT_EQ(Names(root_), std::vector<std::string>{"dir"});
  // The same name again, now in the spelling it had on disk: the file is really gone.
  EXPECT_EQ(platform->Remove("users.bbs"), kDosFileNotFound);
  EXPECT_EQ(platform->Remove("nodir\\users.bbs"), kDosPathNotFound);
  EXPECT_EQ(platform->Remove("dir"), kDosAccessDenied);
  EXPECT_EQ(platform->Remove(""), kDosFileNotFound);
  // A link goes itself; what it names stays.
  fs::create_symlink(root_ / "dir", root_ / "link");
  // The link leads to a directory, which Remove refuses when named directly. Success here shows
  // that the name itself is examined and not its target.
  EXPECT_EQ(platform->Remove("LINK"), kDosOk);
  EXPECT_TRUE(fs::is_directory(root_ / "dir"));
}

TEST_F(HostPlatformTest, EnvironmentLookupCutsNameAndValue) {
  // The prefix has 9 characters and 22 more make 31, the longest name that is looked up in full.
  const std::string longName = "KLV_TEST_" + std::string(22, 'N');  // 31 characters
  Set(longName, "thirty-one");
  Set("KLV_TEST_VALUE", std::string(300, 'v'));
  Set("KLV_TEST_LOWER", "Lower");
  Unset("KLV_TEST_MISSING");
  const auto platform = Make();
  EXPECT_EQ(platform->EnvironmentValue("klv_test_lower"), "Lower");
  // The name asked for is cut to 31 characters, so the added "IGNORED" drops off and the variable
  // is found.
  EXPECT_EQ(platform->EnvironmentValue(longName + "IGNORED"), "thirty-one");
  // Values are cut to 255 characters, here from 300.
  EXPECT_EQ(platform->EnvironmentValue("KLV_TEST_VALUE"), std::string(255, 'v'));
  // An unset variable reads as an empty string, just as one set to nothing would.
  EXPECT_EQ(platform->EnvironmentValue("KLV_TEST_MISSING"), "");
  // The start of an existing name must not match; the comparison has to cover the whole name.
  EXPECT_EQ(platform->EnvironmentValue("KLV_TEST_LOWE"), "");
}

TEST_F(HostPlatformTest, CommandLineWordsAndProgramPath) {
  const auto platform = Make({"klvuconv", "C:\\BBS\\USERBASE\\", "two words"});
  // The program's own name is not counted, so the last valid index equals the count.
  EXPECT_EQ(platform->ArgumentCount(), 2);
  // Argument 0 is the path of the running executable and not the "klvuconv" passed in. Indexes
  // outside the range give an empty string.
  EXPECT_EQ(platform->Argument(0), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(platform->Argument(1), "C:\\BBS\\USERBASE\\");
  EXPECT_EQ(platform->Argument(2), "two words");
  EXPECT_EQ(platform->Argument(3), "");
  EXPECT_EQ(platform->Argument(-1), "");
}

TEST_F(HostPlatformTest, ClockAndFreeSpaceComeFromTheHost) {
  // With TZ at UTC, the platform's local time can be compared with gmtime_r. tzset makes the C
  // library read the new value.
  Set("TZ", "UTC");
  ::tzset();
  const auto platform = Make();
  // The clock may move on during the call, so its answer is accepted if it equals the moment
  // before or the one after.
  const std::time_t before = std::time(nullptr);
  const DateTime now = platform->Now();
  const std::time_t after = std::time(nullptr);
  const auto asDateTime = [](std::time_t moment) {
    std::tm utc{};
    ::gmtime_r(&moment, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Packing both sides also
    // puts them on the DOS format's two-second steps, so an odd second makes no difference.
    return PackDosDateTime({static_cast<std::uint16_t>(utc.tm_year + 1900),
                            static_cast<std::uint16_t>(utc.tm_mon + 1),
                            static_cast<std::uint16_t>(utc.tm_mday),
                            static_cast<std::uint16_t>(utc.tm_hour),
                            static_cast<std::uint16_t>(utc.tm_min),
                            static_cast<std::uint16_t>(utc.tm_sec)});
  };
  const std::uint32_t packed = PackDosDateTime(now);
  EXPECT_TRUE(packed == asDateTime(before) || packed == asDateTime(after));
  EXPECT_GE(platform->FreeSpace(), 0);
}

TEST_F(HostPlatformTest, BreakCheckingOffIgnoresInterrupts) {
  // The action found at the start is recorded because switching checking on again must bring that
  // one back, whatever it was, and not simply the default.
  struct sigaction start {};
  ::sigaction(SIGINT, nullptr, &start);
  const auto platform = Make();
  platform->SetBreakChecking(false);
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  platform->SetBreakChecking(true);
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, start.sa_handler);

  // The default action is set first, so a SIGINT that got through would kill the child and give
  // -1. Status 7 shows that raise returned and Exit was reached.
  const int status = RunInChild([&] {
    ::signal(SIGINT, SIG_DFL);
    const auto child = Make();
    child->SetBreakChecking(false);
    ::raise(SIGINT);
    child->Exit(7);
  }).first;
  EXPECT_EQ(status, 7);
}

TEST_F(HostPlatformTest, ConsoleAndProcessEnd) {
  // Selects the output without UTF-8, so FE arrives as one raw byte and ESC as '?'. The children
  // inherit the variable.
  Set("LC_ALL", "C");
  // WriteLine("") still prints a newline, but FatalStop leaves out the message line if the message
  // is empty. The error code appears with three decimal digits and the address as two four-digit
  // hex numbers, and the code is also the exit status.
  const struct {
    const char* what;
    std::function<void(Platform&)> body;
    int status;
    std::string output;
  } cases[] = {
      {"exit",
       [](Platform& p) {
         p.WriteLine("\xFE Converting Bob\x1B[2J");
         p.WriteLine("");
         p.Exit(3);
       },
       3, "\xFE Converting Bob?[2J\n\n"},
      {"fatal stop",
       [](Platform& p) { p.FatalStop(5, {0x0002, 0x0011}, "\xFE Could not open"); },
       5, "\xFE Could not open\nRuntime error 005 at 0002:0011.\n"},
      {"fatal stop without message", [](Platform& p) { p.FatalStop(100, {0x1A, 0xB}, ""); },
       100, "Runtime error 100 at 001A:000B.\n"},
  };
  for (const auto& c : cases) {
    const auto [status, output] = RunInChild([&] {
      // The platform is made inside the child, after standard output has been redirected.
      const auto platform = Make();
      c.body(*platform);
    });
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(output, c.output) << c.what;
  }
}

TEST_F(HostPlatformTest, ExitWritesOutOpenFiles) {
  const int status = RunInChild([&] {
    const auto platform = Make();
    std::unique_ptr<RecordFile> file;
    if (platform->CreateNew("USERS.BBS", "", 5, file) != kDosOk) ::_exit(121);
    // No Flush or Close follows, and Exit ends the process without running the destructor of
    // `file`. The five bytes can reach the disk only if Exit writes out open files itself.
    file->Write(Bytes("kept!"));
    platform->Exit(0);
  }).first;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadHostFile(root_ / "USERS.BBS"), "kept!");
}

TEST_F(HostPlatformTest, LostConsoleOutputFailsTheExit) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    // The read end is closed below, leaving a pipe with no reader. A write to it raises SIGPIPE,
    // which by default ends the process, or fails with EPIPE if that signal is ignored.
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(121);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    const auto platform = Make();
    platform->WriteLine("nobody reads this");
    // Success is asked for, but the lost line has to turn the status into kDosWriteFault.
    platform->Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Tells a normal exit from a death by SIGPIPE, which would mean that the loss was not handled.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kDosWriteFault);
}

}  // namespace
}  // namespace klv
