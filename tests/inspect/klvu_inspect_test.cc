// The klvu-inspect program over the bundled sample as klvuconv converts it:
// the check and the comparison agree with the run, the listing streams the
// real files, and wrong command lines and files get a clear line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/cli/child.h"

namespace klv::cli {
namespace {

namespace fs = std::filesystem;

class KlvuInspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(SAMPLE_DIR, drive(), fs::copy_options::recursive);
    const ChildResult run = RunChild(
        KLVUCONV_PATH,
        {{"K:\\TRIBBS"}, {"KLV=K:\\", "KLV_DRIVE_K=" + drive().string(), "LC_ALL=C"}, drive()});
    ASSERT_EQ(run.status, 0) << run.output;
  }
  fs::path drive() const { return scratch_.path() / "drive"; }
  fs::path base() const { return drive() / "USERBASE"; }
  ChildResult Inspect(std::vector<std::string> arguments) const {
    return RunChild(KLVU_INSPECT_PATH, {std::move(arguments), {"LC_ALL=C"}, scratch_.path()});
  }

  TempDirectory scratch_;
};

TEST_F(KlvuInspectTest, ChecksAndComparesTheConvertedSample) {
  const ChildResult check = Inspect({"--check", base().string()});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.output, "ok: 34 users\n");

  const ChildResult compare =
      Inspect({"--compare", (drive() / "TRIBBS" / "USERS.DAT").string(), base().string()});
  EXPECT_EQ(compare.status, 0) << compare.output;
  const std::vector<std::string> lines = Lines(compare.output);
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& line) { return line.find(", user ") != std::string::npos; }),
            34);
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& line) { return line.find("skipped") != std::string::npos; }),
            2);
}

TEST_F(KlvuInspectTest, ListsTheRealFilesAsJson) {
  const ChildResult listing =
      Inspect({"--json", (base() / "USERS.BBS").string(), (base() / "USERSEXT.BBS").string()});
  ASSERT_EQ(listing.status, 0) << listing.errors;
  const std::vector<std::string> lines = Lines(listing.output);
  ASSERT_EQ(lines.size(), 68u);
  const nlohmann::json user = nlohmann::json::parse(lines[33]);
  EXPECT_EQ(user["record"], 34);
  EXPECT_EQ(user["Name"], nlohmann::json::parse(lines[33])["NameCopy"]);
  const nlohmann::json ext = nlohmann::json::parse(lines[34]);
  EXPECT_EQ(ext["file"], (base() / "USERSEXT.BBS").string());
  EXPECT_EQ(ext["Text0"], "Kleinmoorfeld");
  EXPECT_EQ(ext["Date132"], "1995-12-31");
}

TEST_F(KlvuInspectTest, WrongFilesAndCommandLinesGetALine) {
  const fs::path cut = scratch_.path() / "users.dat";
  WriteFile(cut, ReadFile(drive() / "TRIBBS" / "USERS.DAT").substr(0, 300));
  const ChildResult truncated = Inspect({cut.string()});
  EXPECT_EQ(truncated.status, 1);
  EXPECT_EQ(Lines(truncated.output).size(), 1u);
  EXPECT_EQ(truncated.errors,
            cut.string() + ": the last 44 bytes are no complete 256-byte record\n");

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string firstError;
  };
  const std::vector<Case> cases{
      {{}, 2, "klvu-inspect: name a file to show"},
      {{"--bogus", "x"}, 2, "klvu-inspect: unknown option --bogus"},
      {{"--record", "0", "USERS.DAT"},
       2,
       "klvu-inspect: --record takes a record number from 1, not 0"},
      {{"--as", "CONFIG.KLV", "x"},
       2,
       "klvu-inspect: --as takes USERS.DAT, USERS.BBS or USERSEXT.BBS, not CONFIG.KLV"},
      {{(base() / ".keep").string()},
       2,
       "klvu-inspect: " + (base() / ".keep").string() +
           " is named neither USERS.DAT, USERS.BBS nor USERSEXT.BBS; give --as"},
      {{"--check", base().string(), "--json"},
       2,
       "klvu-inspect: --check takes one directory and no other option"},
      {{"--compare", base().string()},
       2,
       "klvu-inspect: --compare takes a USERS.DAT and a user-base directory"},
      {{"--as", "users.bbs", base().string()},
       1,
       "klvu-inspect: " + base().string() + " cannot be opened as a file"},
  };
  for (const Case& c : cases) {
    const ChildResult result = Inspect(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.firstError;
    EXPECT_EQ(Lines(result.errors).at(0), c.firstError);
  }
}

}  // namespace
}  // namespace klv::cli
