// Paths on a POSIX host: drives mapped onto host directories, the working
// directory on them, names without regard to case, and the directory search.
#include <cctype>

#include "tests/platform/posix_host_fixture.h"

namespace klv {
namespace {

using namespace klv::testing;  // NOLINT: the fixture and its helpers

// Drive E's host directory lies inside drive D's, so a host path below d/e could be spelled on
// either drive. The expected results take the deeper mapping: d/e/Sub is E:\Sub, not D:\e\Sub.
TEST_F(HostPlatformTest, MapsDrivesOntoHostDirectories) {
  fs::create_directories(root_ / "d" / "e" / "Sub");
  fs::create_directories(root_ / "d" / "Bbs");
  Set("KLV_DRIVE_D", (root_ / "d").string());
  Set("KLV_DRIVE_E", (root_ / "d" / "e").string());
  const auto platform = Make();
  // With no mapping set here for drive C, a directory outside D and E is expected as its full host
  // path behind "C:". A root_ of /tmp/k gives C:\tmp\k.
  std::string onC = "C:" + root_.string();
  std::replace(onC.begin(), onC.end(), '/', '\\');

  const struct {
    fs::path cwd;
    std::string directory;
    // Expansion upper-cases the result, while CurrentDirectory keeps the spelling on disk: E:\Sub
    // as against E:\SUB\X.
    std::string expandedX;
  } cases[] = {
      {root_ / "d" / "e" / "Sub", "E:\\Sub", "E:\\SUB\\X"},
      {root_ / "d" / "Bbs", "D:\\Bbs", "D:\\BBS\\X"},
      {root_ / "d", "D:\\", "D:\\X"},
      {root_, onC, ExpandDosPath("x", 'C', onC)},
  };
  for (const auto& c : cases) {
    // The platform was made before these changes of directory, so both calls must follow the
    // process's working directory as it is at the time of the call.
    fs::current_path(c.cwd);
    EXPECT_EQ(platform.files.CurrentDirectory(), c.directory) << c.cwd;
    EXPECT_EQ(platform.files.ExpandPath("x"), c.expandedX) << c.cwd;
  }

  WriteHostFile(root_ / "d" / "Bbs" / "USERS.DAT", "u");
  EXPECT_EQ(CodeOf(platform.files.Search("d:\\bbs\\users.dat", 0x2F)), kDosOk);
  // A drive without a mapping is a path error, not a missing file, even when only its root is
  // named.
  EXPECT_EQ(CodeOf(platform.files.Search("Q:\\users.dat", 0x3F)), kDosPathNotFound);
  EXPECT_EQ(CodeOf(platform.files.Search("Q:\\", 0x3F)), kDosPathNotFound);
  EXPECT_EQ(CodeOf(platform.files.OpenDirectory("Q:\\")), kDosPathNotFound);
}

TEST_F(HostPlatformTest, LocateFollowsThePathAsFarAsItGoes) {
  fs::create_directories(root_ / "d" / "Bbs");
  WriteHostFile(root_ / "d" / "Bbs" / "Users.dat", "u");
  Set("KLV_DRIVE_D", (root_ / "d").string());
  // This directory is never created, so on drive E the root itself is the first thing missing.
  Set("KLV_DRIVE_E", (root_ / "gone").string());
  const auto platform = Make();
  const std::string d = (root_ / "d").string();
  // The names spelled as on disk and the others take different ways to
  // the same answers.
  const struct {
    std::string path;
    // Names found on disk take the disk's spelling. From the first one that cannot be followed,
    // the rest stays as the caller wrote it: D:\BBS\NONE\X gives d/Bbs/NONE/X, with d/Bbs/NONE in
    // missing. Wildcards count as plain characters here, and a NUL ends the path.
    std::string driveRoot, hostPath, missing;
    // missingIsFile marks a name that exists but is a file with more path below it, as in
    // USERS.DAT\X. A mere trailing separator after a file leaves missing empty and isDirectory
    // false.
    bool missingIsFile, isDirectory;
  } cases[] = {
      {"d:\\bbs\\users.dat", d, d + "/Bbs/Users.dat", "", false, false},
      {"D:\\Bbs\\Users.dat", d, d + "/Bbs/Users.dat", "", false, false},
      {"D:\\Bbs\\users.dat", d, d + "/Bbs/Users.dat", "", false, false},
      {"D:\\BBS\\", d, d + "/Bbs/", "", false, true},
      {"D:\\Bbs\\", d, d + "/Bbs/", "", false, true},
      {"D:\\Bbs", d, d + "/Bbs", "", false, true},
      {"D:\\", d, d + "/", "", false, true},
      {"D:\\BBS\\NONE\\X", d, d + "/Bbs/NONE/X", d + "/Bbs/NONE", false, false},
      {"D:\\Bbs\\none", d, d + "/Bbs/none", d + "/Bbs/none", false, false},
      {"D:\\Bbs\\none\\", d, d + "/Bbs/none/", d + "/Bbs/none", false, false},
      {"D:\\BBS\\USERS.DAT\\X", d, d + "/Bbs/Users.dat/X", d + "/Bbs/Users.dat", true, false},
      {"D:\\Bbs\\Users.dat\\", d, d + "/Bbs/Users.dat/", "", false, false},
      {"D:\\B?s\\Users.dat", d, d + "/B?s/Users.dat", d + "/B?s", false, false},
      {std::string("D:\\Bbs\\Users.dat") + '\0' + "X", d, d + "/Bbs/Users.dat", "", false, false},
      {"E:\\X", (root_ / "gone").string(), (root_ / "gone" / "X").string(),
       (root_ / "gone").string(), false, false},
      {"E:\\", (root_ / "gone").string(), (root_ / "gone").string() + "/",
       (root_ / "gone").string(), false, false},
      {"Q:\\X", "", "", "", false, false},
  };
  for (const auto& c : cases) {
    const HostLocation location = platform.files.Locate(c.path);
    // The letter is reported in upper case even for the unmapped Q, whose other strings stay
    // empty. The cast matters because toupper is undefined for negative char values.
    EXPECT_EQ(location.drive, std::toupper(static_cast<unsigned char>(c.path[0]))) << c.path;
    EXPECT_EQ(location.driveRoot, c.driveRoot) << c.path;
    EXPECT_EQ(location.hostPath, c.hostPath) << c.path;
    EXPECT_EQ(location.missing, c.missing) << c.path;
    EXPECT_EQ(location.missingIsFile, c.missingIsFile) << c.path;
    EXPECT_EQ(location.isDirectory, c.isDirectory) << c.path;
  }
  // A host path has no drive letter, so drive is 0 and the root is "/", yet BBS still finds Bbs.
  const HostLocation host = platform.files.Locate((root_ / "d" / "BBS").string());
  EXPECT_EQ(host.drive, 0);
  EXPECT_EQ(host.hostPath, d + "/Bbs");
  EXPECT_EQ(host.driveRoot, "/");
  EXPECT_TRUE(host.isDirectory);
}

// Mapping C to a subdirectory leaves root_ outside it, so the working directory has no DOS
// spelling and comes back unchanged.
TEST_F(HostPlatformTest, WorkingDirectoryOnNoDriveIsAHostPath) {
  fs::create_directories(root_ / "c");
  Set("KLV_DRIVE_C", (root_ / "c").string());
  const auto platform = Make();
  EXPECT_EQ(platform.files.CurrentDirectory(), root_.string());
  WriteHostFile(root_ / "Users.dat", "x");
  EXPECT_EQ(CodeOf(platform.files.Search("USERS.DAT", 0x2F)), kDosOk);
  EXPECT_EQ(CodeOf(platform.files.Search("\\USERS.DAT", 0x2F)), kDosFileNotFound);  // C:\ is c/
}

// The host file system must tell case apart, or the variants created here would collapse into one
// file.
TEST_F(HostPlatformTest, ResolvesNamesWithoutRegardToCase) {
  const struct {
    std::vector<std::string> files;  // each holds its own name
    const char* opened;
    // An exact spelling wins; otherwise the variant lowest in byte order does. Users.Dat opens
    // USERS.DAT rather than users.dat, because 'U' sorts before 'u'.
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
    // A directory per case keeps one case's spellings from matching in the next.
    const fs::path directory = root_ / std::to_string(n++);
    for (const std::string& name : c.files) WriteHostFile(directory / name, name);
    fs::current_path(directory);
    const auto platform = Make();
    const auto file = platform.files.OpenForReading(c.opened, kOpenReadCompatibility);
    // ASSERT rather than EXPECT, because the loop below dereferences the file.
    ASSERT_TRUE(file) << c.opened;
    std::string contents;
    std::uint8_t byte = 0;
    while (!(*file)->AtEnd() && !(*file)->Read({&byte, 1}).failure) {
      contents += static_cast<char>(byte);
    }
    EXPECT_EQ(contents, c.expected) << c.opened;
  }
}

TEST_F(HostPlatformTest, SearchFollowsDosCodesAndMasks) {
  WriteHostFile(root_ / "bbs" / "users.dat", "u");
  WriteHostFile(root_ / "bbs" / "readonly.dat", "r");
  fs::permissions(root_ / "bbs" / "readonly.dat", fs::perms::owner_read);
  fs::create_directories(root_ / "bbs" / "Sub");
  WriteHostFile(root_ / "plain", "p");
  // The full name is 90 + 1 + 8 = 99 characters, so FILE.DAT and FILE.DAX differ only in the last
  // one. A search that cut names short would find both.
  const std::string deep(90, 'd');
  WriteHostFile(root_ / deep / "file.dat", "f");
  const auto platform = Make();

  const struct {
    std::string path;
    // The rows for bbs\sub show the difference: 0x3F lets a directory match, 0x2F passes over it.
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
    const Status found = platform.files.Search(c.path, c.mask);
    EXPECT_EQ(CodeOf(found), c.code) << c.path;
    // A Status tests true when it carries a failure, so these checks run only for the rows that
    // expect an error. The path must come back exactly as passed in, even when empty.
    if (found) {
      EXPECT_EQ(found->action, FileAction::kSearch) << c.path;
      EXPECT_EQ(found->path.dos, c.path);
      EXPECT_EQ(found->nativeCode, 0) << c.path;  // a name that is not there
    }
  }
}

}  // namespace
}  // namespace klv
