// klvuconv with hostile path texts and names: "..", both separators, long
// components, bytes from 0x80 up, wildcards and zero bytes in the user-base
// path of CONFIG.KLV, in the command-line argument and in the user names.
// Whatever they hold, the run changes no file but the three targets in the
// user-base directory, the kept backups of the old ones and the record of
// them, and prints no control byte to the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "tests/cli/child.h"
#include "tests/reliability/host_tree.h"
#include "tools/sample_data.h"

namespace klv::reliability {
namespace {

namespace fs = std::filesystem;

// Drive K: is <temp>/sys; <temp>/outside lies on no drive and holds a
// TriBBS user base and files named like the targets.
constexpr std::string_view kTempMark = "{TEMP}";
const std::string kLong(200, 'L');
const std::string kHigh = "\x81\xFE\xE1";
const std::vector<std::string> kTargets{"LASTCOMB.BBS", "USERS.BBS", "USERSEXT.BBS"};

std::string Bytes(const SourceUserRecord& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}

sample::SourceFields Named(std::string name) {
  sample::SourceFields fields;
  fields.name = std::move(name);
  return fields;
}

const std::vector<sample::SourceFields> kPlainUsers{Named("Ada"), Named("Bea")};

// What a conversion writes in a directory relative to the temporary tree,
// where no old base is: the three targets, their names beginning with
// `prefix`, and the record of the kept generations; sorted.
std::vector<std::string> NewBaseIn(const std::string& directory, const std::string& prefix = "") {
  std::vector<std::string> paths{directory + "/" + kGenerationsName};
  for (const std::string& name : kTargets) paths.push_back(directory + "/" + prefix + name);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// What a conversion changes in such a directory that holds an old base:
// also the kept backups of the old targets beside the new ones; sorted.
std::vector<std::string> ReplacedIn(const std::string& directory) {
  std::vector<std::string> paths = NewBaseIn(directory);
  for (const std::string& name : kTargets) {
    paths.push_back(directory + "/" + name.substr(0, name.find('.')) + ".KVB");
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

struct HostileCase {
  const char* name;
  std::string userBasePath;  // {TEMP} stands for the temporary tree
  std::string argument;
  std::vector<sample::SourceFields> users;
  int status;
  std::string lastLine;              // after the prefix
  std::vector<std::string> changed;  // relative to the temporary tree, sorted
};

const std::string kConverted = "Finished Conversion";
const std::string kNoTargetDirectory = "UserBase Path for the Kelvorn UserBase Does Not Exist";

const HostileCase kHostileCases[] = {
    // --- The user-base path of CONFIG.KLV.
    {"DotDotStopsAtTheDriveRoot", "K:\\USERBASE\\..\\..\\..\\..\\outside\\", "K:\\TRIBBS",
     kPlainUsers, 1,
     "Could not lock the user base directory {TEMP}/sys/outside/ "
     "(K:\\USERBASE\\..\\..\\..\\..\\outside\\): path not found. The old user base is "
     "unchanged.",
     {}},
    {"DotDotBackInside", "K:\\TRIBBS\\..\\USERBASE\\", "K:\\TRIBBS", kPlainUsers, 0, kConverted,
     ReplacedIn("sys/USERBASE")},
    {"MixedSeparators", "K:/USERBASE\\.././USERBASE/", "K:\\TRIBBS", kPlainUsers, 0, kConverted,
     ReplacedIn("sys/USERBASE")},
    {"HighBytes", "K:\\USERBASE\\" + kHigh + "\\", "K:\\TRIBBS", kPlainUsers, 0, kConverted,
     NewBaseIn("sys/USERBASE/" + kHigh)},
    {"LongComponent", "K:\\USERBASE\\" + kLong + "\\", "K:\\TRIBBS", kPlainUsers, 0, kConverted,
     NewBaseIn("sys/USERBASE/" + kLong)},
    // The first name the run looks for in the directory is too long for it.
    {"NameBeyondTheHostLimit", "K:\\" + std::string(252, 'N'), "K:\\TRIBBS", kPlainUsers, 1,
     "Could not look for {TEMP}/sys/" + std::string(252, 'N') + "USERS.KVN (K:\\" +
         std::string(252, 'N') + "USERS.KVN): path not found. The old user base is unchanged.",
     {}},
    // The targets are the path followed by their names, also without a
    // closing backslash.
    {"NoClosingBackslash", "K:\\USERBASE\\NEW", "K:\\TRIBBS", kPlainUsers, 0, kConverted,
     NewBaseIn("sys/USERBASE", "NEW")},
    {"WildcardDirectory", "K:\\USER*\\", "K:\\TRIBBS", kPlainUsers, 1,
     "Could not lock the user base directory {TEMP}/sys/USER*/ (K:\\USER*\\): path not found. "
     "The old user base is unchanged.",
     {}},
    // A wildcard is a character of the names, not a pattern: USERS.BBS is
    // left alone, and the run writes "*USERS.BBS" and its fellows.
    {"WildcardName", "K:\\USERBASE\\*", "K:\\TRIBBS", kPlainUsers, 0, kConverted,
     NewBaseIn("sys/USERBASE", "*")},
    {"HostPathWithDotDot", std::string(kTempMark) + "/sys/USERBASE/../../outside/", "K:\\TRIBBS",
     kPlainUsers, 0, kConverted, ReplacedIn("outside")},
    // A zero byte ends no host name early: "K:\OTHER.TXT" is not the user base.
    {"ZeroByteAfterAFileName", std::string("K:\\OTHER.TXT\0", 13), "K:\\TRIBBS", kPlainUsers, 1,
     kNoTargetDirectory, {}},
    {"ZeroByteInADirectory", std::string("K:\\USERBASE\0\\", 13), "K:\\TRIBBS", kPlainUsers, 1,
     kNoTargetDirectory, {}},
    // --- The command-line argument.
    {"ArgumentDotDotStopsAtTheDriveRoot", "K:\\USERBASE\\", "..\\..\\..\\..\\outside",
     kPlainUsers, 1, "Could Not Find Old User Base", {}},
    {"ArgumentMixedSeparators", "K:\\USERBASE\\", "K:/TRIBBS\\..//TRIBBS/", kPlainUsers, 0,
     kConverted, ReplacedIn("sys/USERBASE")},
    {"ArgumentHostPathOutside", "K:\\USERBASE\\", std::string(kTempMark) + "/outside",
     kPlainUsers, 0, kConverted, ReplacedIn("sys/USERBASE")},
    {"ArgumentLongWithHighBytes", "K:\\USERBASE\\", "K:\\" + std::string(300, '\xE9'),
     kPlainUsers, 1, "Could Not Find Old User Base", {}},
    {"ArgumentWildcard", "K:\\USERBASE\\", "K:\\TRIB*", kPlainUsers, 1,
     "Could Not Find Old User Base", {}},
    // --- User names are data, never paths, and never drive the terminal.
    {"HostileUserNames", "K:\\USERBASE\\", "K:\\TRIBBS",
     {Named("..\\..\\outside\\USERS.BBS"), Named("/etc/passwd"), Named("\x1B[2J\x1B]0;owned\x07"),
      Named("\xFF\xFE\x80\x9B" + std::string(40, '\xDB')), Named("a\r\nb\tc\x7F"),
      Named("K:\\TRIBBS\\USERS.DAT"), Named("")},
     0, kConverted, ReplacedIn("sys/USERBASE")},
};

void PrintTo(const HostileCase& test, std::ostream* out) { *out << test.name; }

std::string WithTemp(std::string text, const fs::path& temp) {
  for (std::size_t at = text.find(kTempMark); at != std::string::npos;
       at = text.find(kTempMark, at)) {
    text.replace(at, kTempMark.size(), temp.string());
  }
  return text;
}

class HostileNamesTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileNamesTest, ChangesOnlyTheTargets) {
  const HostileCase& test = GetParam();
  const cli::TempDirectory temp;
  const fs::path system = temp.path() / "sys";
  const fs::path outside = temp.path() / "outside";
  WriteSystem(system, WithTemp(test.userBasePath, temp.path()));
  std::string source;
  for (const auto& fields : test.users) source += Bytes(sample::MakeSourceRecord(fields));
  cli::WriteFile(system / "TRIBBS" / "USERS.DAT", source);
  cli::WriteFile(system / "OTHER.TXT", "not a user base");
  for (const std::string& name : kTargets) {
    cli::WriteFile(system / "USERBASE" / name, "old " + name);
    cli::WriteFile(outside / name, "bait " + name);
  }
  cli::WriteFile(outside / "USERS.DAT", source);
  fs::create_directories(system / "USERBASE" / kHigh);
  fs::create_directories(system / "USERBASE" / kLong);
  const TreeSnapshot before = Snapshot(temp.path());

  const cli::ChildResult result = RunKlvuconv(system, {WithTemp(test.argument, temp.path())});

  EXPECT_EQ(result.status, test.status) << result.errors;
  const std::vector<std::string> lines = cli::Lines(result.output);
  ASSERT_FALSE(lines.empty()) << result.errors;
  // The failure lines name host and DOS paths in full; the others are short.
  EXPECT_EQ(lines.back(), "\xFE " + WithTemp(test.lastLine, temp.path()));
  const TreeSnapshot after = Snapshot(temp.path());
  EXPECT_EQ(ChangedPaths(before, after), test.changed);
  // A kept backup holds the bytes of the target it replaced.
  for (const std::string& path : test.changed) {
    if (!path.ends_with(".KVB") || !after.contains(path)) continue;
    const std::string target = path.substr(0, path.size() - 3) + "BBS";
    EXPECT_EQ(after.at(path), before.at(target)) << path;
  }
  for (const char c : result.output) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "control byte " << int{byte};
  }
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNamesTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace klv::reliability
