// The klvu-inspect program over the bundled sample as klvuconv converts it:
// the check and the comparison agree with the run and fail for a base that
// is not its source's, the listing streams the real files in the locale's
// character set, wrong command lines and files get a clear line, and lost
// standard output is a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/cli/child.h"

namespace klv::cli {
namespace {

namespace fs = std::filesystem;

// The text a program wrote, its lines ended in "\n": the Windows build ends
// each in CR LF, as the host does, and no line there may end in LF alone.
std::string WithNewlines(const std::string& text) {
#ifdef _WIN32
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    EXPECT_FALSE(text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) << "LF alone: " << text;
    lines += text[i];
  }
  return lines;
#else
  return text;
#endif
}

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
  ChildResult Inspect(std::vector<std::string> arguments, std::string locale = "LC_ALL=C",
                      Output output = Output::kCaptured) const {
    ChildRun run{std::move(arguments), {std::move(locale)}, scratch_.path()};
    run.output = output;
    if (output == Output::kFile) run.outputFile = "/dev/full";
    ChildResult result = RunChild(KLVU_INSPECT_PATH, run);
    result.output = WithNewlines(result.output);
    result.errors = WithNewlines(result.errors);
    return result;
  }
  fs::path source() const { return drive() / "TRIBBS" / "USERS.DAT"; }

  TempDirectory scratch_;
};

TEST_F(KlvuInspectTest, ChecksAndComparesTheConvertedSample) {
  const ChildResult check = Inspect({"--check", base().string()});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.output, "ok: 34 users\n");

  const ChildResult compare = Inspect({"--compare", source().string(), base().string()});
  EXPECT_EQ(compare.status, 0) << compare.output;
  EXPECT_EQ(compare.output,
            "skipped: USERS.DAT record 6 \"Orla Quillfeather (left the board)\"\n"
            "skipped: USERS.DAT record 14 \"Deleted account\"\n"
            "compared 34 users: 34 identical, 0 different, 0 without a pair; 6 date texts were no valid "
            "date; 2 records skipped\n");

  // The same base beside a USERS.DAT whose first two records changed places.
  const fs::path swapped = scratch_.path() / "USERS.DAT";
  const std::string bytes = ReadFile(source());
  WriteFile(swapped, bytes.substr(256, 256) + bytes.substr(0, 256) + bytes.substr(512));
  const ChildResult wrong = Inspect({"--json", "--compare", swapped.string(), base().string()});
  EXPECT_EQ(wrong.status, 1) << wrong.output;
  const std::vector<std::string> lines = Lines(wrong.output);
  ASSERT_EQ(lines.size(), 35u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["paired"], false);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["differences"][0]["expected"],
            "J\xC3\xBCrgen Falkenrath");
  EXPECT_EQ(nlohmann::json::parse(lines[34])["different"], 2);

  // Nothing to compare with.
  const ChildResult missing =
      Inspect({"--compare", (scratch_.path() / "nowhere").string(), base().string()});
  EXPECT_EQ(missing.status, 2);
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

// A second run keeps the first one's base as .KVB: its files are read as
// the kinds their names say, as the targets they were.
TEST_F(KlvuInspectTest, ReadsTheKeptGenerationByItsNames) {
  const ChildResult again = RunChild(
      KLVUCONV_PATH,
      {{"K:\\TRIBBS"}, {"KLV=K:\\", "KLV_DRIVE_K=" + drive().string(), "LC_ALL=C"}, drive()});
  ASSERT_EQ(again.status, 0) << again.output;
  for (const auto& [kept, target] : {std::pair{"USERS.KVB", "USERS.BBS"},
                                     std::pair{"USERSEXT.KVB", "USERSEXT.BBS"}}) {
    const ChildResult listing = Inspect({(base() / kept).string()});
    EXPECT_EQ(listing.status, 0) << listing.errors;
    EXPECT_EQ(Lines(listing.output).size(), 34u) << kept;
    EXPECT_EQ(listing.output, Inspect({"--as", target, (base() / kept).string()}).output);
  }
}

TEST_F(KlvuInspectTest, WrongFilesAndCommandLinesGetALine) {
  const fs::path cut = scratch_.path() / "users.dat";
  WriteFile(cut, ReadFile(drive() / "TRIBBS" / "USERS.DAT").substr(0, 300));
  const ChildResult truncated = Inspect({cut.string()});
  EXPECT_EQ(truncated.status, 1);
  EXPECT_EQ(Lines(truncated.output).size(), 1u);
  EXPECT_EQ(truncated.errors,
            "klvu-inspect: " + cut.string() + ": the last 44 bytes are no complete 256-byte record\n");

  // A wrong command line: its line, then where to read more; status 2.
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> usage{
      {{}, "name a file to show"},
      {{"--bogus", "x"}, "unrecognized option '--bogus'"},
      {{"--record", "0", "USERS.DAT"}, "--record takes a record number from 1, not 0"},
      {{"--as", "CONFIG.KLV", "x"},
       "--as takes USERS.DAT, USERS.BBS or USERSEXT.BBS, not CONFIG.KLV"},
      {{(base() / ".keep").string()},
       (base() / ".keep").string() +
           " is named neither USERS.DAT, USERS.BBS nor USERSEXT.BBS; give --as"},
      {{"--check", base().string(), "--record=1"},
       "--check takes one directory and no other option but --json"},
      {{"--compare", base().string()}, "--compare takes a USERS.DAT and a user-base directory"},
  };
  for (const Case& c : usage) {
    const ChildResult result = Inspect(c.arguments);
    EXPECT_EQ(result.status, 2) << c.error;
    EXPECT_EQ(result.errors, "klvu-inspect: " + c.error + "\nTry 'klvu-inspect --help'.\n");
    EXPECT_EQ(result.output, "");
  }

  // A file that cannot be read is status 2, a search that finds nothing 1.
  const ChildResult unreadable = Inspect({"--as", "users.bbs", base().string()});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.errors,
            "klvu-inspect: " + base().string() + " cannot be opened as a file\n");
  const fs::path nowhere = scratch_.path() / "nowhere";
  const ChildResult noDirectory = Inspect({"--check", nowhere.string()});
  EXPECT_EQ(noDirectory.status, 2);
  EXPECT_TRUE(noDirectory.errors.starts_with("klvu-inspect: " + nowhere.string() +
                                             ": cannot be read: "))
      << noDirectory.errors;
  EXPECT_EQ(noDirectory.output, "");
  const ChildResult nobody = Inspect({"--name", "nobody", source().string()});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.output, "");
  EXPECT_EQ(nobody.errors, "klvu-inspect: no record's name holds \"nobody\"\n");
}

TEST_F(KlvuInspectTest, AnswersHelpAndVersion) {
  const ChildResult version = Inspect({"--version"});
  EXPECT_EQ(version.status, 0);
  const std::vector<std::string> lines = Lines(version.output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "klvu-inspect 1.0.0");
  EXPECT_EQ(lines[1], "Copyright (C) 2026 The klvuconv developers");
  EXPECT_TRUE(lines[2].starts_with("License MIT")) << lines[2];

  const ChildResult help = Inspect({"--json", "--help", "--bogus"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.starts_with("Usage: klvu-inspect ")) << help.output;
  EXPECT_EQ(help.errors, "");
}

// The spellings of one option give the same output.
TEST_F(KlvuInspectTest, OptionsAreReadAsGetoptLongReadsThem) {
  const std::string users = (base() / "USERS.BBS").string();
  const ChildResult expected = Inspect({"--json", "--record=2", users});
  ASSERT_EQ(expected.status, 0) << expected.errors;
  ASSERT_EQ(Lines(expected.output).size(), 1u);
  for (const std::vector<std::string>& spelling : {std::vector<std::string>{"-j", "-r", "2", users},
                                                   {"-jr2", users},
                                                   {users, "--rec", "2", "--js"},
                                                   {"--json", "--record", "2", "--", users}}) {
    EXPECT_EQ(Inspect(spelling).output, expected.output) << spelling[0];
  }
}

// Texts as klvuconv writes its console: UTF-8 where the locale says so,
// else the code page 437 bytes; JSON is UTF-8 in every locale. (Windows
// writes UTF-8 to a console window only, so a file gets the bytes.)
TEST_F(KlvuInspectTest, TextsFollowTheLocale) {
  const std::vector<std::string> first{"--record", "1", source().string()};
  EXPECT_TRUE(Inspect(first, "LC_ALL=C").output.starts_with("1 Name=\"J\x81rgen Falkenrath\""));
#ifndef _WIN32
  EXPECT_TRUE(
      Inspect(first, "LC_ALL=C.UTF-8").output.starts_with("1 Name=\"J\xC3\xBCrgen Falkenrath\""));
  EXPECT_TRUE(
      Inspect(first, "LANG=de_DE.UTF-8").output.starts_with("1 Name=\"J\xC3\xBCrgen Falkenrath\""));
#endif
  // The search is typed in the same character set as the lines.
  EXPECT_EQ(Inspect({"--name", "J\x81rgen", source().string()}, "LC_ALL=C").status, 0);
  const ChildResult json = Inspect({"--json", "--record", "1", source().string()}, "LC_ALL=C");
  EXPECT_EQ(nlohmann::json::parse(json.output)["Name"], "J\xC3\xBCrgen Falkenrath");
}

// Lost standard output is a failure of the run, whatever was asked.
TEST_F(KlvuInspectTest, AFailedWriteToStandardOutputIsReportedAClosedPipeNot) {
  const std::vector<std::vector<std::string>> commands{
      {"--help"},
      {"--version"},
      {"--check", base().string()},
      {"--compare", source().string(), base().string()},
      {"--json", (base() / "USERSEXT.BBS").string()},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
#ifndef _WIN32  // a full disk to hand: /dev/full
    const ChildResult full = Inspect(command, "LC_ALL=C", Output::kFile);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.errors, "klvu-inspect: could not write standard output: disk full\n");
#endif
    // A reader that stopped early (head, less) is no failure to tell: no
    // line, and 141 as for a tool that SIGPIPE ends.
    const ChildResult closed = Inspect(command, "LC_ALL=C", Output::kClosedPipe);
    EXPECT_EQ(closed.status, 141);
    EXPECT_EQ(closed.signal, 0);
    EXPECT_EQ(closed.errors, "");
  }
}

}  // namespace
}  // namespace klv::cli
