// The portable pieces of host path resolution.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host_paths.h"

namespace klv {
namespace {

// A root matches only where it ends at a separator: "/srv/dos/ex" starts with the text of E's root
// "/srv/dos/e", yet it belongs to D and comes out as "D:\ex".
TEST(LocateWorkingDirectory, PlacesTheDirectoryOnTheLongestDrive) {
  host::DriveRoots roots;
  roots['C' - 'A'] = "/";
  // The trailing slash must not count, so "/srv/dos" itself still gives "D:\".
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
    const host::WorkingLocation location = host::LocateWorkingDirectory(roots, c.cwd);
    EXPECT_EQ(location.drive, c.drive) << c.cwd;
    EXPECT_EQ(location.directory, c.directory) << c.cwd;
  }

  // No root contains /home/sysop here. The answer falls back to drive C, and the directory stays a
  // host path with forward slashes.
  host::DriveRoots elsewhere;
  elsewhere['C' - 'A'] = "/srv/c";
  const host::WorkingLocation onNoDrive = host::LocateWorkingDirectory(elsewhere, "/home/sysop");
  EXPECT_EQ(onNoDrive.drive, 'C');
  EXPECT_EQ(onNoDrive.directory, "/home/sysop");
}

// Without an exact match the lowest byte order decides: 'U' (0x55) sorts before 'u' (0x75), so
// "Users.dat" beats "uSERS.DAT".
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
    EXPECT_EQ(host::PickCaseVariant(c.wanted, c.names), c.expected) << c.wanted;
  }
}

// Limits at both widths: 524287 x 4096 is 4095 below the 32-bit maximum and stays exact. 4 GiB +
// 100 KiB would shrink to 102400 if cut to 32 bits, and ~0 x ~0 would wrap to 1 in 64 bits.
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
    EXPECT_EQ(host::SaturatedFreeBytes(c.blocks, c.size), c.expected) << c.blocks << " x " << c.size;
  }
}

}  // namespace
}  // namespace klv
