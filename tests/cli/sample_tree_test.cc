// The checked-in sample tree is exactly what klvu-sample writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/cli/child.h"

namespace klv::cli {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` by relative path: a file's contents, or "<dir>".
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // Directories are visited too, so an empty one still gets an entry and its absence shows up.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Keys relative to the root let trees in two different places be compared.
    const std::string path = fs::relative(entry.path(), root).string();
    entries[path] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  }
  return entries;
}

TEST(SampleTreeTest, MatchesTheGenerator) {
  const TempDirectory scratch;
  const fs::path generated = scratch.path() / "sample";
  const ChildResult result =
      RunChild(KLVU_SAMPLE_PATH, {{"tree", generated.string()}, {"LC_ALL=C"}, scratch.path()});
  // Stop here on failure: walking a directory that was never made would throw.
  ASSERT_EQ(result.status, 0) << result.errors;

  const auto expected = Tree(generated);
  const auto checkedIn = Tree(SAMPLE_DIR);
  // The loop below walks only the generated entries, so this count is what catches an extra
  // checked-in file.
  EXPECT_EQ(expected.size(), checkedIn.size());
  for (const auto& [path, contents] : expected) {
    const auto it = checkedIn.find(path);
    ASSERT_NE(it, checkedIn.end()) << path << " is missing from the checked-in sample";
    // Comparing inside EXPECT_TRUE keeps whole file contents out of the failure message.
    EXPECT_TRUE(it->second == contents) << path << " differs; regenerate with klvu-sample tree";
  }
}

TEST(SampleTreeTest, UserBaseOfACountIsThatLong) {
  const TempDirectory scratch;
  const fs::path file = scratch.path() / "USERS.DAT";
  const ChildResult result =
      RunChild(KLVU_SAMPLE_PATH, {{"userbase", "1000", file.string()}, {"LC_ALL=C"}, scratch.path()});
  ASSERT_EQ(result.status, 0) << result.errors;
  // 1000 records of 256 bytes make exactly 256000, which leaves no room for a header or trailing
  // bytes.
  EXPECT_EQ(fs::file_size(file), 1000u * 256u);
}

}  // namespace
}  // namespace klv::cli
