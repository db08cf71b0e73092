// The whole command over a Kelvorn system on drive K: (tests/cli/tree.h):
// the stops before any file is touched, conversions, a failed write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/tree.h"

namespace klv::cli {
namespace {

// --- Runs that stop before touching a file.

struct StopCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  std::vector<std::string> arguments;
  // WriteFile makes the directories on the way, so a path such as TRIBBS/USERS.DAT needs no entry
  // in directories.
  std::map<std::string, std::string> files;  // under K:\, besides the configuration
  std::vector<std::string> directories;
  std::string userBasePath;
  // Together with the banner this is the whole of standard output: one line more or less fails the
  // test.
  std::vector<std::string> lines;  // after the banner
};

// Must stay above kStopCases: both are initialized at run time in the order of the file, and the
// table copies this map.
const std::map<std::string, std::string> kSourceAndOldBase{
    {"TRIBBS/USERS.DAT", UserBase({User("Ada")})}, {"USERBASE/USERS.BBS", "old users"}};

// A directory named USERS.DAT must be answered just as a missing file is. The last case has a good
// source, so only the target path can stop it.
const StopCase kStopCases[] = {
    {"NoArgument", {}, kSourceAndOldBase, {}, "K:\\USERBASE\\", kUsage},
    {"TwoArguments", {"K:\\TRIBBS", "-N2"}, kSourceAndOldBase, {}, "K:\\USERBASE\\", kUsage},
    {"MissingSource", {"K:\\TRIBBS"}, {{"USERBASE/USERS.BBS", "old users"}}, {},
     "K:\\USERBASE\\", {Line("Could Not Find Old User Base")}},
    {"SourceIsADirectory", {"K:\\TRIBBS"}, {{"USERBASE/USERS.BBS", "old users"}},
     {"TRIBBS/USERS.DAT"}, "K:\\USERBASE\\", {Line("Could Not Find Old User Base")}},
    {"MissingTargetDirectory", {"K:\\TRIBBS"}, kSourceAndOldBase, {}, "K:\\GONE\\USERBASE\\",
     {Line("UserBase Path for the Kelvorn UserBase Does Not Exist")}},
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of StopCase;
// without it a failure would show the raw bytes of the case.
void PrintTo(const StopCase& test, std::ostream* out) { *out << test.name; }

class KlvuconvStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(KlvuconvStopTest, PrintsWhyAndTouchesNothing) {
  const StopCase& test = GetParam();
  const Tree tree(test.userBasePath);
  for (const auto& [path, contents] : test.files) WriteFile(tree.root() / path, contents);
  for (const auto& directory : test.directories) fs::create_directories(tree.root() / directory);
  // Taken after the case's own files and directories are made, so that only the run's changes can
  // make a difference.
  const auto before = Files(tree.root());

  const ChildResult result = tree.Run(test.arguments);

  EXPECT_EQ(result.status, 1) << result.errors;
  std::vector<std::string> expected{kBanner};
  expected.insert(expected.end(), test.lines.begin(), test.lines.end());
  EXPECT_EQ(Lines(result.output), expected);
  // A file left behind fails here just as a missing one does.
  EXPECT_EQ(Files(tree.root()), before);
}

INSTANTIATE_TEST_SUITE_P(Checks, KlvuconvStopTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& param) { return std::string(param.param.name); });

// --- Conversions.

struct ConvertCase {
  const char* name;
  std::string sourceName;  // in K:\TRIBBS
  std::vector<sample::SourceFields> users;
  std::size_t trailingBytes;
  // Also decides which .KVB files the test expects: one for each entry, with the same contents.
  std::map<std::string, std::string> oldTargets;  // in K:\USERBASE
  mode_t oldMode;                                  // of the old targets
  // May stand in any order, since the test sorts its expected names before comparing.
  std::vector<std::string> names;  // the targets in K:\USERBASE afterwards, besides the .KVB
  std::vector<std::string> extraLines;             // between progress and count lines
  // The signs of a source that looks like no TriBBS user base, as the warning
  // on standard error lists them; none for a plain one.
  std::string implausible = {};
};

const std::vector<std::string> kTargetNames{"LASTCOMB.BBS", "USERS.BBS", "USERSEXT.BBS"};
// Each file has its own text, so a kept copy that holds another file's contents is noticed.
const std::map<std::string, std::string> kOldTargets{{"USERS.BBS", "old users"},
                                                     {"USERSEXT.BBS", "old ext"},
                                                     {"LASTCOMB.BBS", "old lastcomb"}};
// Four users to convert and two to skip. The marks 1 and 2 show that any non-zero value skips a
// record, not just 1, and the bytes 0x81 and 0x94 that characters beyond ASCII come through
// unchanged.
const std::vector<sample::SourceFields> kMixed{User("Ada"), User("Gone", 1), User("Bea"),
                                               User("Cy \x81\x94"), User("Gone too", 2),
                                               User("Dora")};

// The cases differ in one respect at a time: the records, the old targets, the case of a file
// name, or bytes behind the last record.
const ConvertCase kConvertCases[] = {
    {"Empty", "USERS.DAT", {}, 0, kOldTargets, 0644, kTargetNames, {},
     "it holds no complete record"},
    {"AllSkipped", "USERS.DAT", {User("X", 1), User("Y", 1)}, 0, kOldTargets, 0644, kTargetNames,
     {}, "2 of 2 records are marked to be skipped"},
    {"SomeSkippedNoOldBase", "USERS.DAT", kMixed, 0, {}, 0644, kTargetNames, {}},
    {"SomeSkippedOverOldBase", "USERS.DAT", kMixed, 0, kOldTargets, 0644, kTargetNames, {}},
    {"LowerCaseSource", "users.dat", kMixed, 0, {}, 0644, kTargetNames, {}},
    // Replaced under its own name, with its permission bits.
    {"LowerCaseOldTarget", "USERS.DAT", kMixed, 0, {{"users.bbs", "old users"}}, 0640,
     {"LASTCOMB.BBS", "USERSEXT.BBS", "users.bbs"}, {}},
    {"TruncatedSource", "USERS.DAT", kMixed, 100, kOldTargets, 0644, kTargetNames,
     {Line("Warning: the last 100 bytes of USERS.DAT are no complete record and "
           "were not converted")}},
};

void PrintTo(const ConvertCase& test, std::ostream* out) { *out << test.name; }

class KlvuconvConvertTest : public ::testing::TestWithParam<ConvertCase> {};

// Builds the expected output, report and directory from the case's own fields, runs the command
// once, and then compares both streams, the file names, the records and the permissions. A new
// case therefore needs only a new row in the table.
TEST_P(KlvuconvConvertTest, ReplacesTheUserBase) {
  const ConvertCase& test = GetParam();
  const Tree tree;
  WriteFile(tree.root() / "TRIBBS" / test.sourceName, UserBase(test.users, test.trailingBytes));
  for (const auto& [name, contents] : test.oldTargets) {
    WriteFile(tree.userBase() / name, contents);
    fs::permissions(tree.userBase() / name, static_cast<fs::perms>(test.oldMode));
  }

  const ChildResult result = tree.Run({"K:\\TRIBBS"});

  EXPECT_EQ(result.status, 0) << result.errors;
  std::vector<std::string> expected{kBanner};
  std::vector<std::string> converted;
  for (const auto& fields : test.users) {
    // A skipped record gets no progress line and no place in converted, which later gives the
    // expected count, file sizes and record order.
    if (fields.skipMark != 0) continue;
    converted.push_back(fields.name);
    expected.push_back(Line("Converting " + fields.name));
  }
  // The place matters, as the lists are compared in order: the warnings come after the last
  // progress line and before the count.
  expected.insert(expected.end(), test.extraLines.begin(), test.extraLines.end());
  expected.push_back(Line(std::to_string(converted.size()) + " User(s) Converted."));
  expected.push_back(Line("Finished Conversion"));
  EXPECT_EQ(Lines(result.output), expected);
  // Standard error: the warnings again, then the report: the files, the
  // counts and the skipped names, and last the time taken.
  std::vector<std::string> errors = test.extraLines;
  const std::string root = tree.root().string();
  if (!test.implausible.empty()) {
    // The path on the host uses the file's real name, the DOS path in brackets the upper-case one:
    // users.dat is still reported as K:\TRIBBS\USERS.DAT.
    errors.push_back("klvuconv: warning: " + root + "/TRIBBS/" + test.sourceName +
                     " (K:\\TRIBBS\\USERS.DAT) does not look like a TriBBS user base: " +
                     test.implausible + "; it is converted all the same");
  }
  errors.push_back("klvuconv: configuration: " + root + "/CONFIG.KLV (CONFIG.KLV)");
  errors.push_back("klvuconv: old user base read: " + root + "/TRIBBS/" + test.sourceName +
                   " (K:\\TRIBBS\\USERS.DAT)");
  errors.push_back("klvuconv: user base written: " + root + "/USERBASE/ (K:\\USERBASE\\)");
  std::vector<std::string> skipped;
  for (const auto& fields : test.users) {
    if (fields.skipMark != 0) skipped.push_back(fields.name);
  }
  // The wording follows the numbers. kMixed gives "4 users converted, 2 records skipped" with
  // "marks them"; the empty base gives "0 users converted, 0 records skipped" and no bracket at
  // all.
  errors.push_back(
      "klvuconv: " + std::to_string(converted.size()) +
      (converted.size() == 1 ? " user" : " users") + " converted, " +
      std::to_string(skipped.size()) + (skipped.size() == 1 ? " record" : " records") + " skipped" +
      (skipped.empty() ? ""
       : skipped.size() == 1
           ? " (USERS.DAT marks it to be skipped: a non-zero word at offset 149)"
           : " (USERS.DAT marks them to be skipped: a non-zero word at offset 149)"));
  if (!skipped.empty()) {
    std::string names;
    for (const std::string& name : skipped) {
      // The last name is recognized by its value, so no other skipped name of a case may equal it.
      // "Gone" and "Gone too" give "Gone and Gone too"; three names would give "A, B and C".
      if (!names.empty()) names += name == skipped.back() ? " and " : ", ";
      names += name;
    }
    errors.push_back("klvuconv: skipped: " + names);
  }
  const std::vector<std::string> lines = Lines(result.errors);
  // At least one line must follow the expected ones. This also keeps the range below inside the
  // vector and lines.back() valid. Further lines before the last are allowed.
  ASSERT_GT(lines.size(), errors.size()) << result.errors;
  EXPECT_EQ(std::vector<std::string>(lines.begin(),
                                     lines.begin() + static_cast<std::ptrdiff_t>(errors.size())),
            errors);
  // The time differs from run to run, so only its form is checked: seconds with one decimal.
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("klvuconv: finished in [0-9]+\\.[0-9] s")))
      << lines.back();

  // The replaced targets stay beside the new ones as the first kept
  // generation, byte for byte, under upper-case names, and KLVUCONV.GEN
  // records the generations, also where the run replaced no base.
  std::map<std::string, std::string> kept;
  for (const auto& [name, contents] : test.oldTargets) {
    // The part before the first dot gets the new extension and is then upper-cased: users.bbs is
    // expected as USERS.KVB.
    std::string keptName = name.substr(0, name.find('.')) + ".KVB";
    // The cast comes first because toupper is undefined for a negative char.
    for (char& c : keptName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    kept[keptName] = contents;
  }
  std::vector<std::string> expectedNames = test.names;
  expectedNames.push_back("KLVUCONV.GEN");
  for (const auto& [name, contents] : kept) expectedNames.push_back(name);
  // Sorted by bytes, to match the order in which Files lists them; upper case comes before lower
  // case, so users.bbs stands after USERSEXT.BBS.
  std::sort(expectedNames.begin(), expectedNames.end());
  std::vector<std::string> names;
  for (const auto& [name, contents] : Files(tree.userBase())) names.push_back(name);
  // Stops the test on a difference, since ReadFile below gives an empty text for a missing file
  // and would hide the real cause.
  ASSERT_EQ(names, expectedNames);
  for (const auto& [name, contents] : kept) {
    EXPECT_EQ(ReadFile(tree.userBase() / name), contents) << name;
  }

  // The pairs in source order: the name in USERS.BBS, Text0 in USERSEXT.BBS.
  const auto usersName = std::find_if(test.names.begin(), test.names.end(), [](std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "USERS.BBS";
  });
  ASSERT_NE(usersName, test.names.end());
  const std::string users = ReadFile(tree.userBase() / *usersName);
  const std::string ext = ReadFile(tree.userBase() / "USERSEXT.BBS");
  // Both sizes must be exact before the loop, whose views would otherwise reach past the end of
  // the data. Skipped records leave no gap: four converted users make four records in each file.
  ASSERT_EQ(users.size(), converted.size() * kUserRecordSize);
  ASSERT_EQ(ext.size(), converted.size() * kUserExtRecordSize);
  for (std::size_t i = 0; i < converted.size(); ++i) {
    const std::string_view user(users.data() + i * kUserRecordSize, kUserRecordSize);
    const std::string_view pair(ext.data() + i * kUserExtRecordSize, kUserExtRecordSize);
    // Byte 0 holds the length and the characters follow. The cast keeps a length above 127 from
    // turning negative.
    EXPECT_EQ(user.substr(1, static_cast<unsigned char>(user[0])), converted[i]);
    // Checked at the same index as the user, so a pair out of step fails even when both files have
    // the right size.
    EXPECT_EQ(pair.substr(1, static_cast<unsigned char>(pair[0])), "from " + converted[i]);
  }
  // An empty text alone would not prove that the file exists; the comparison of names above did
  // that.
  EXPECT_EQ(ReadFile(tree.userBase() / "LASTCOMB.BBS"), "");
  for (const auto& [name, contents] : test.oldTargets) {
    // The new file under the old name must carry the old one's bits. The case with 0640 shows that
    // they are taken over, as the others all use 0644.
    EXPECT_EQ(fs::status(tree.userBase() / name).permissions(),
              static_cast<fs::perms>(test.oldMode))
        << name;
  }
}

// Without this function the tests would be numbered; with it a failure names its case, such as
// TruncatedSource.
INSTANTIATE_TEST_SUITE_P(Conversions, KlvuconvConvertTest, ::testing::ValuesIn(kConvertCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A write that fails in the middle of the run (the file size limit is far
// below what USERSEXT.BBS needs) leaves the old user base as it was.
TEST(KlvuconvFailureTest, FailedWriteLeavesTheOldUserBase) {
  const Tree tree;
  std::vector<sample::SourceFields> users;
  // The names differ only in their number, and none is marked, so all 400 records are to be
  // written.
  for (int i = 0; i < 400; ++i) users.push_back(User("User " + std::to_string(i)));
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase(users));
  for (const auto& [name, contents] : kOldTargets) WriteFile(tree.userBase() / name, contents);
  const auto before = Files(tree.userBase());

  // The limit holds for every file the child writes, its captured output too. 400 progress lines
  // of a little over 20 characters are about 9 KB, well below 64 KB, so only the user base meets
  // it.
  const ChildResult result = tree.Run({"K:\\TRIBBS"}, 64 * 1024);

  EXPECT_EQ(result.status, 1) << result.errors;
  const std::vector<std::string> lines = Lines(result.output);
  ASSERT_FALSE(lines.empty());
  // Either new file may meet the limit first, and buffering decides whether the write, the flush
  // or the close reports it, so all of these are accepted.
  EXPECT_TRUE(std::regex_match(
      lines.back(), std::regex("\xFE Could not (write|write out|close) " + tree.root().string() +
                               "/USERBASE/USERS(EXT)?\\.KVN "
                               "\\(K:\\\\USERBASE\\\\USERS(EXT)?\\.KVN\\): disk full\\. "
                               "The old user base is unchanged\\.")))
      << lines.back();
  // Also shows that no .KVN file is left beside the old ones.
  EXPECT_EQ(Files(tree.userBase()), before);
}

// A path past the 255 characters of the DOS view's texts is never cut into
// one the user did not give: an argument that long is taken whole.
TEST(KlvuconvLongPathTest, ALongArgumentIsTakenWhole) {
  const Tree tree;
  // 9 + 3 * 81 = 252 characters, and with \USERS.DAT 262.
  std::string argument = "K:\\TRIBBS";
  fs::path directory = tree.root() / "TRIBBS";
  // Each step adds a backslash and 80 letters to the DOS argument and the same directory on the
  // host, so both name one place.
  for (const char step : {'A', 'B', 'C'}) {
    argument += "\\" + std::string(80, step);
    directory /= std::string(80, step);
  }
  fs::create_directories(directory);
  WriteFile(directory / "USERS.DAT", UserBase({User("Ada"), User("Bob")}));

  const ChildResult result = tree.Run({argument});

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(fs::file_size(tree.userBase() / "USERS.BBS"), 2 * kUserRecordSize);
  // Looks for the full 262 characters in the report; a path cut at 255 would not be found.
  EXPECT_NE(result.errors.find("klvuconv: old user base read: " + directory.string() +
                               "/USERS.DAT (" + argument + "\\USERS.DAT)\n"),
            std::string::npos)
      << result.errors;
}

// A system directory whose files' names would pass 255 characters, named by
// KLV or as the current directory, is refused with a line that says so.
TEST(KlvuconvLongPathTest, ASystemDirectoryTooLongForItsFilesIsRefused) {
  const Tree tree;
  // The limit is passed by just one character: with 239 letters CONSTANT.KLV would end at exactly
  // 255.
  const std::string name(240, 'S');  // K:\ and a backslash: 244, and CONSTANT.KLV 256
  fs::create_directories(tree.root() / name);
  const std::string refusal = " is 244 characters long: with the names of its files, such as "
                              "CONSTANT.KLV, its paths must fit in 255 characters. Nothing was "
                              "changed: name it by a shorter path, such as a drive letter mapped "
                              "to it.";
  const struct {
    std::vector<std::string> environment;
    fs::path workingDirectory;
    std::string line;
  } cases[] = {
      {{"KLV=K:\\" + name}, tree.root(),
       "The system directory K:\\" + name + "\\ (KLV)" + refusal},
      {{}, tree.root() / name,
       "The system directory K:\\" + name + "\\ (the current directory; KLV is not set)" +
           refusal},
  };
  for (const auto& c : cases) {
    ChildRun run = tree.Child({"K:\\TRIBBS"});
    // Replaces the whole environment instead of adding to it, so that the second case surely runs
    // without KLV.
    run.environment = {"LC_ALL=C", "KLV_DRIVE_K=" + tree.root().string()};
    run.environment.insert(run.environment.end(), c.environment.begin(), c.environment.end());
    // In the second case this alone names the system directory; in the first KLV does, and the run
    // starts elsewhere.
    run.workingDirectory = c.workingDirectory;

    const ChildResult result = RunChild(KLVUCONV_PATH, run);

    EXPECT_EQ(result.status, 1) << c.line;
    // The refusal is the only line: unlike the stops above, it comes without the banner.
    EXPECT_EQ(Lines(result.output), std::vector<std::string>{Line(c.line)});
    EXPECT_EQ(result.errors, Line(c.line) + "\n");
  }
}

// The bundled sample converts as a whole.
TEST(KlvuconvSampleTest, ConvertsTheSample) {
  const Tree tree;
  // overwrite_existing lets the sample replace files the tree already holds; without it the copy
  // would fail on the first of them.
  fs::copy(SAMPLE_DIR, tree.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const ChildResult result = tree.Run({"K:\\TRIBBS"});

  EXPECT_EQ(result.status, 0) << result.errors;
  std::size_t converted = 0;
  // The expected number comes from the sample's own description, so a changed sample needs no new
  // number here.
  for (const auto& fields : sample::SampleUsers()) converted += fields.skipMark == 0 ? 1 : 0;
  const std::vector<std::string> lines = Lines(result.output);
  // The line before the last is read next, and with fewer than two lines that index would wrap
  // around.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], Line(std::to_string(converted) + " User(s) Converted."));
  EXPECT_EQ(fs::file_size(tree.userBase() / "USERS.BBS"), converted * kUserRecordSize);
}

// The report goes where the shell's path says, under the name as typed.
TEST(KlvuconvReportTest, IsWrittenUnderTheNameAsTyped) {
  const Tree tree;
  fs::copy(SAMPLE_DIR, tree.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The blank and the mixed case are the point: a name split into words or upper-cased like a DOS
  // path would not be found under this spelling.
  const fs::path report = tree.root() / "Run report.json";
  const ChildResult result = tree.Run({"--report", report.string(), "K:\\TRIBBS"});

  EXPECT_EQ(result.status, 0) << result.errors;
  // Stops here when there is no report, as ReadFile would only give an empty text.
  ASSERT_TRUE(fs::exists(report)) << result.errors;
  const std::vector<std::string> lines = Lines(ReadFile(report));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines.front().starts_with("{\"outcome\":\"run\""));
  // The last entry repeats the exit status, so a report cut short does not pass.
  EXPECT_EQ(lines.back(), "{\"outcome\":\"exit\",\"status\":0}");
  // No file with the added .part may remain once the report is there under its own name.
  EXPECT_FALSE(fs::exists(report.string() + ".part"));
}

}  // namespace
}  // namespace klv::cli
