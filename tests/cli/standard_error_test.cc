// What the command adds on standard error, and what it never changes: its
// console lines on standard output, byte for byte, and the user base, however
// standard output fares.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/tree.h"

namespace klv::cli {
namespace {

constexpr std::string_view kRootMark = "{ROOT}";

std::string WithRoot(std::string text, const fs::path& root) {
  for (std::size_t at = text.find(kRootMark); at != std::string::npos;
       at = text.find(kRootMark, at)) {
    text.replace(at, kRootMark.size(), root.string());
  }
  return text;
}

std::vector<std::string> WithRoot(std::vector<std::string> lines, const fs::path& root) {
  for (std::string& line : lines) line = WithRoot(line, root);
  return lines;
}

// The bytes of `lines`, each ended by "\n".
std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --- Stops: the console lines as ever; on standard error the same lines, then
// where the file was looked for on the host and why it is not there.

enum class Config { kKept, kMissing, kShort };

struct HintCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // before the tree's own, so that they win
  std::string userBasePath;
  std::string workingDirectory;  // below the root
  Config config;
  int status;
  std::vector<std::string> output;
  std::vector<std::string> errors;  // {ROOT} for the tree's root
};

const std::string kNotFound = Line("Could Not Find Old User Base");
const std::string kNoUserBase = Line("UserBase Path for the Kelvorn UserBase Does Not Exist");
const std::vector<std::string> kSystemPathInvalid{Line("System Path Invalid."),
                                                  Line("Please Change KLV Environment Variable.")};

const std::string kTry = "Try 'klvuconv --help'.";
const std::vector<std::string> kNoConfiguration{Line("CONFIG.KLV not found"),
                                                Line("Use CONFIG.EXE to Create it")};
const std::vector<std::string> kConfigurationNotThere{
    "klvuconv: looked for the configuration at {ROOT}/CONFIG.KLV (K:\\CONFIG.KLV)",
    "klvuconv: {ROOT}/CONFIG.KLV does not exist"};

// The line after a configuration not found: `state` is what KLV is.
std::string KlvLine(const std::string& state) {
  return "klvuconv: " + state +
         ": set KLV to the Kelvorn system directory, which holds CONFIG.KLV and CONSTANT.KLV, as "
         "in export KLV='C:\\KLV' (a shell) or set KLV=C:\\KLV (a Windows command prompt)";
}
const std::string kKlvIsK = KlvLine("KLV is set to K:\\");

// The hint for an argument that is no option of klvuconv.
std::string NoOption(const std::string& word) {
  return "klvuconv: " + word +
         " is no option of klvuconv, which knows --dry-run (-n), --undo, --redo, --generations, "
         "--quiet (-q), --report, --help (-h) and --version; a directory of that name is given "
         "after -- or as ./" + word;
}

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const HintCase kHintCases[] = {
    {"DirectoryOnTheWayMissing", {"K:\\NOPE"}, {}, "K:\\USERBASE\\", "", Config::kKept, 1,
     {kBanner, kNotFound},
     {kNotFound, "klvuconv: looked for the old user base at {ROOT}/NOPE/USERS.DAT (K:\\NOPE\\USERS.DAT)",
      "klvuconv: the directory {ROOT}/NOPE does not exist"}},
    // The shell turns an unquoted K:\TRIBBS into K:TRIBBS, which is relative
    // to the current directory of drive K:.
    {"ShellAteTheBackslash", {"K:TRIBBS"}, {}, "K:\\USERBASE\\", "TRIBBS", Config::kKept, 1,
     {kBanner, kNotFound},
     {kNotFound,
      "klvuconv: looked for the old user base at {ROOT}/TRIBBS/TRIBBS/USERS.DAT "
      "(K:TRIBBS\\USERS.DAT)",
      "klvuconv: the directory {ROOT}/TRIBBS/TRIBBS does not exist",
      "klvuconv: the argument K:TRIBBS has no separator after its drive, as when a shell removes "
      "unquoted backslashes: write the path in single quotes, as in 'K:\\TRIBBS', or with "
      "forward slashes, as in K:/TRIBBS"}},
    // Where the backslashes of K:\BBS\TRIBBS were cannot be known: the fix is
    // shown on an example, not on a guess.
    {"ShellAteTwoBackslashes", {"K:BBSTRIBBS"}, {}, "K:\\USERBASE\\", "", Config::kKept, 1,
     {kBanner, kNotFound},
     {kNotFound,
      "klvuconv: looked for the old user base at {ROOT}/BBSTRIBBS/USERS.DAT "
      "(K:BBSTRIBBS\\USERS.DAT)",
      "klvuconv: the directory {ROOT}/BBSTRIBBS does not exist",
      "klvuconv: the argument K:BBSTRIBBS has no separator after its drive, as when a shell "
      "removes unquoted backslashes: write the path in single quotes, as in 'K:\\TRIBBS', or "
      "with forward slashes, as in K:/TRIBBS"}},
    // The same for KLV; the configuration is found in the working directory,
    // CONSTANT.KLV is not.
    {"ShellAteTheBackslashOfKlv", {"K:\\TRIBBS"}, {"KLV=K:KLV"}, "K:\\USERBASE\\", "",
     Config::kKept, 1, {Line("CONSTANT.KLV not found"), Line("Use CONFIG.EXE to Create it")},
     {Line("CONSTANT.KLV not found"), Line("Use CONFIG.EXE to Create it"),
      "klvuconv: looked for CONSTANT.KLV at {ROOT}/KLV/CONSTANT.KLV (K:\\KLV\\CONSTANT.KLV)",
      "klvuconv: the directory {ROOT}/KLV does not exist",
      "klvuconv: KLV=K:KLV has no separator after its drive, as when a shell removes unquoted "
      "backslashes: write the path in single quotes, as in KLV='K:\\KLV', or with forward "
      "slashes, as in KLV=K:/KLV",
      KlvLine("KLV is set to K:KLV"), kTry}},
    // A TASK that names no node: a line on standard error, none on standard output.
    {"TaskNamesNoNode", {"K:\\NOPE"}, {"TASK=0"}, "K:\\USERBASE\\", "", Config::kKept, 1,
     {kBanner, kNotFound},
     {"klvuconv: TASK is \"0\", which is no node number from 1 to 250: node 1 is used", kNotFound,
      "klvuconv: looked for the old user base at {ROOT}/NOPE/USERS.DAT (K:\\NOPE\\USERS.DAT)",
      "klvuconv: the directory {ROOT}/NOPE does not exist"}},
    {"ArgumentNamesUsersDat", {"K:\\TRIBBS\\users.dat"}, {}, "K:\\USERBASE\\", "", Config::kKept,
     1, {kBanner, kNotFound},
     {kNotFound,
      "klvuconv: looked for the old user base at {ROOT}/TRIBBS/USERS.DAT/USERS.DAT "
      "(K:\\TRIBBS\\users.dat\\USERS.DAT)",
      "klvuconv: {ROOT}/TRIBBS/USERS.DAT is a file, not a directory",
      "klvuconv: the argument names USERS.DAT itself: give the directory that holds it"}},
    {"UnmappedDrive", {"Q:\\TRIBBS"}, {}, "K:\\USERBASE\\", "", Config::kKept, 1,
     {kBanner, kNotFound},
     {kNotFound, "klvuconv: looked for the old user base at Q:\\TRIBBS\\USERS.DAT",
      "klvuconv: drive Q: has no host directory: set KLV_DRIVE_Q to the directory that holds "
      "it"}},
    // The configuration of a tree copied from DOS names C:, and C: was left
    // on the host root.
    {"UserBaseOnTheHostRoot", {"K:\\TRIBBS"}, {}, "C:\\KLVU-TEST-NOWHERE\\USERS\\", "",
     Config::kKept, 1, {kBanner, kNoUserBase},
     {kNoUserBase,
      "klvuconv: looked for the user base directory of the configuration at "
      "/KLVU-TEST-NOWHERE/USERS/ (C:\\KLVU-TEST-NOWHERE\\USERS\\)",
      "klvuconv: the directory /KLVU-TEST-NOWHERE does not exist; drive C: is the host root / "
      "since KLV_DRIVE_C is not set: for a tree copied from DOS, set KLV_DRIVE_C to its "
      "directory"}},
    // KLV is right; the drive mapping is not.
    {"DriveDirectoryMissing", {"K:\\TRIBBS"}, {"KLV_DRIVE_K={ROOT}/gone"}, "K:\\USERBASE\\",
     "TRIBBS", Config::kKept, 1, kSystemPathInvalid,
     Join(kSystemPathInvalid,
          {"klvuconv: looked for the configuration at {ROOT}/gone/CONFIG.KLV (K:\\CONFIG.KLV)",
           "klvuconv: drive K: is {ROOT}/gone (KLV_DRIVE_K), which does not exist: set "
           "KLV_DRIVE_K to an existing directory",
           kKlvIsK, kTry})},
    {"NoConfiguration", {"K:\\TRIBBS"}, {}, "K:\\USERBASE\\", "", Config::kMissing, 1,
     kNoConfiguration, Join(Join(kNoConfiguration, kConfigurationNotThere), {kKlvIsK, kTry})},
    // A host path for KLV: the line names the file in its own letter case.
    {"ShortConfiguration", {"K:\\TRIBBS"}, {"KLV={ROOT}"}, "K:\\USERBASE\\", "TRIBBS", Config::kShort,
     100,
     {Line("Could not read {ROOT}/CONFIG.KLV: unexpected end of file"),
      "Runtime error 100 at 0002:0022."},
     {Line("Could not read {ROOT}/CONFIG.KLV: unexpected end of file"),
      "Runtime error 100 at 0002:0022."}},
    {"Usage", {}, {}, "K:\\USERBASE\\", "", Config::kKept, 1, Join({kBanner}, kUsage),
     Join(kUsage, {kTry})},
    // --- Usage errors: each ends in where the usage is; an argument that looks
    // like an option and is read as none is named, also when the start-up
    // stops for want of a configuration.
    {"NoConfigurationKlvUnset", {}, {"KLV="}, "K:\\USERBASE\\", "", Config::kMissing, 1,
     kNoConfiguration,
     Join(Join(kNoConfiguration, kConfigurationNotThere),
          {KlvLine("KLV is not set, so the system directory is the current directory"), kTry})},
    {"UnknownOptionNoConfiguration", {"--frobnicate"}, {}, "K:\\USERBASE\\", "",
     Config::kMissing, 1, kNoConfiguration,
     Join(Join(kNoConfiguration, kConfigurationNotThere),
          {kKlvIsK, NoOption("--frobnicate"), kTry})},
    {"HelpBesideAnArgumentNoConfiguration", {"--help", "extra"}, {}, "K:\\USERBASE\\", "",
     Config::kMissing, 1, kNoConfiguration,
     Join(Join(kNoConfiguration, kConfigurationNotThere), {kKlvIsK, kTry})},
    {"UnknownOption", {"--frobnicate"}, {}, "K:\\USERBASE\\", "", Config::kKept, 1,
     {kBanner, kNotFound},
     {kNotFound,
      "klvuconv: looked for the old user base at {ROOT}/--frobnicate/USERS.DAT "
      "(--frobnicate\\USERS.DAT)",
      "klvuconv: the directory {ROOT}/--frobnicate does not exist", NoOption("--frobnicate"),
      kTry}},
    // -N and a node number is the start-up's switch; -nh and -nn name no node.
    {"NoNodeNumber", {"-nh", "K:\\TRIBBS"}, {}, "K:\\USERBASE\\", "", Config::kKept, 1,
     Join({kBanner}, kUsage), Join(kUsage, {NoOption("-nh"), kTry})},
    {"NoNodeNumberAlone", {"-nn"}, {}, "K:\\USERBASE\\", "", Config::kKept, 1,
     {kBanner, kNotFound},
     {kNotFound, "klvuconv: looked for the old user base at {ROOT}/-nn/USERS.DAT (-nn\\USERS.DAT)",
      "klvuconv: the directory {ROOT}/-nn does not exist", NoOption("-nn"), kTry}},
    {"NodeSwitch", {"-N2", "K:\\TRIBBS"}, {}, "K:\\USERBASE\\", "", Config::kKept, 1,
     Join({kBanner}, kUsage), Join(kUsage, {kTry})},
    {"NoNodeNumberNoConfiguration", {"-nx", "K:\\TRIBBS"}, {}, "K:\\USERBASE\\", "",
     Config::kMissing, 1, kNoConfiguration,
     Join(Join(kNoConfiguration, kConfigurationNotThere), {kKlvIsK, NoOption("-nx"), kTry})},
    {"OptionWhereTheDirectoryIs", {"--dry-run", "--help"}, {}, "K:\\USERBASE\\", "",
     Config::kKept, 1, {kBanner, kNotFound},
     {kNotFound,
      "klvuconv: looked for the old user base at {ROOT}/--help/USERS.DAT (--help\\USERS.DAT)",
      "klvuconv: the directory {ROOT}/--help does not exist",
      "klvuconv: --help stands where the directory of the old user base is expected, so it is "
      "read as a directory name, not as the option",
      kTry}},
    // After -- a word is a directory name, however it looks.
    {"AfterTheEndOfOptions", {"--", "-x"}, {}, "K:\\USERBASE\\", "", Config::kKept, 1,
     {kBanner, kNotFound},
     {kNotFound, "klvuconv: looked for the old user base at {ROOT}/-x/USERS.DAT (-x\\USERS.DAT)",
      "klvuconv: the directory {ROOT}/-x does not exist"}},
};

void PrintTo(const HintCase& test, std::ostream* out) { *out << test.name; }

class StandardErrorHintTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(StandardErrorHintTest, SaysWhereAndWhy) {
  const HintCase& test = GetParam();
  // The root's name is of mixed case: host paths must keep it.
  const Tree tree(test.userBasePath);
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase({User("Ada")}));
  if (test.config == Config::kMissing) fs::remove(tree.root() / "CONFIG.KLV");
  if (test.config == Config::kShort) WriteFile(tree.root() / "CONFIG.KLV", std::string(100, 'x'));
  ChildRun run = tree.Child(test.arguments);
  std::vector<std::string> environment = WithRoot(test.environment, tree.root());
  environment.insert(environment.end(), run.environment.begin(), run.environment.end());
  run.environment = environment;
  run.workingDirectory = tree.root() / test.workingDirectory;

  const ChildResult result = RunChild(KLVUCONV_PATH, run);

  EXPECT_EQ(result.status, test.status);
  EXPECT_EQ(result.output, Text(WithRoot(test.output, tree.root())));
  EXPECT_EQ(result.errors, Text(WithRoot(test.errors, tree.root())));
}

INSTANTIATE_TEST_SUITE_P(Paths, StandardErrorHintTest, ::testing::ValuesIn(kHintCases),
                         [](const auto& param) { return std::string(param.param.name); });

// With 2>&1 the lines are not doubled, and they stay in order: a fatal
// stop's runtime-error line comes last, after the line that says why.
TEST(StandardErrorTest, SameFileAsOutputGetsEachLineOnce) {
  const struct {
    const char* what;
    bool shortConfiguration;
    int status;
    std::vector<std::string> lines;  // {ROOT} for the tree's root
  } cases[] = {
      {"missing source", false, 1,
       {kBanner, kNotFound,
        "klvuconv: looked for the old user base at {ROOT}/NOPE/USERS.DAT (K:\\NOPE\\USERS.DAT)",
        "klvuconv: the directory {ROOT}/NOPE does not exist"}},
      {"fatal stop", true, 100,
       {Line("Could not read {ROOT}/CONFIG.KLV (CONFIG.KLV): unexpected end of file"),
        "Runtime error 100 at 0002:0022."}},
  };
  for (const auto& c : cases) {
    const Tree tree;
    if (c.shortConfiguration) WriteFile(tree.root() / "CONFIG.KLV", std::string(100, 'x'));
    const TempDirectory log;
    ChildRun run = tree.Child({"K:\\NOPE"});
    run.output = Output::kFile;
    run.outputFile = log.path() / "log";
    run.errorsToOutput = true;

    const ChildResult result = RunChild(KLVUCONV_PATH, run);

    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(Lines(ReadFile(log.path() / "log")), WithRoot(c.lines, tree.root())) << c.what;
  }
}

// The run's own lines name the host path first, in its own case and with
// "/" only, then the DOS path.
TEST(StandardErrorTest, LeftoverBackupNamedInBothForms) {
  const Tree tree("k:\\userbase\\");
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase({User("Ada")}));
  WriteFile(tree.userBase() / "UsersExt.bbs.KlvOld", "old ext");

  const ChildResult result = tree.Run({"K:\\TRIBBS"});

  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> lines{
      Line(tree.userBase().string() +
           "/UsersExt.bbs.KlvOld (k:\\userbase\\USERSEXT.BBS.KLVOLD) is left from an earlier or "
           "foreign run and may hold the only copy of an old user base."),
      Line("Move these files out of " + tree.userBase().string() +
           "/ (k:\\userbase\\) and keep them until you have checked them, then run again. "
           "Nothing was changed.")};
  std::vector<std::string> output{kBanner};
  output.insert(output.end(), lines.begin(), lines.end());
  EXPECT_EQ(Lines(result.output), output);
  EXPECT_EQ(Lines(result.errors), lines);
}

TEST(StandardErrorTest, WarnsOfAUserBasePathWithoutABackslash) {
  const Tree tree("K:\\USERBASE\\NEW");
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase({User("Ada")}));

  const ChildResult result = tree.Run({"K:\\TRIBBS"});

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Lines(result.output), (std::vector<std::string>{kBanner, Line("Converting Ada"),
                                                            Line("1 User(s) Converted."),
                                                            Line("Finished Conversion")}));
  const std::string base = tree.userBase().string();
  std::vector<std::string> errors = Lines(result.errors);
  ASSERT_EQ(errors.size(), 6u) << result.errors;
  EXPECT_TRUE(std::regex_match(errors.back(), std::regex("klvuconv: finished in [0-9.]+ s")));
  errors.pop_back();
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "klvuconv: warning: the user base directory of the configuration, "
                "K:\\USERBASE\\NEW, does not end in a backslash, so the files written are " +
                    base + "/NEWUSERS.BBS (K:\\USERBASE\\NEWUSERS.BBS), " + base +
                    "/NEWUSERSEXT.BBS (K:\\USERBASE\\NEWUSERSEXT.BBS) and " + base +
                    "/NEWLASTCOMB.BBS (K:\\USERBASE\\NEWLASTCOMB.BBS)",
                "klvuconv: configuration: " + tree.root().string() + "/CONFIG.KLV (CONFIG.KLV)",
                "klvuconv: old user base read: " + tree.root().string() +
                    "/TRIBBS/USERS.DAT (K:\\TRIBBS\\USERS.DAT)",
                "klvuconv: user base written: " + base + "/ (K:\\USERBASE\\)",
                "klvuconv: 1 user converted, 0 records skipped"}));
  EXPECT_TRUE(fs::exists(tree.userBase() / "NEWUSERS.BBS"));
}

// --- Progress: a status line on a terminal's standard error while standard
// output goes elsewhere, erased before the report.

TEST(StandardErrorTest, StatusLineOnATerminalOnly) {
  const Tree tree;
  std::vector<sample::SourceFields> users;
  std::vector<std::string> expected{kBanner};
  for (int i = 0; i < 600; ++i) {
    users.push_back(User("User " + std::to_string(i)));
    expected.push_back(Line("Converting User " + std::to_string(i)));
  }
  expected.push_back(Line("600 User(s) Converted."));
  expected.push_back(Line("Finished Conversion"));
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase(users));
  ChildRun run = tree.Child({"K:\\TRIBBS"});
  run.errorsOnTerminal = true;

  const ChildResult result = RunChild(KLVUCONV_PATH, run);

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, Text(expected));
  // The first state at once; later ones only as time passes.
  const std::regex terminal(
      "\r\x1b\\[Kklvuconv: 0 of 600 records, 0%"
      "(\r\x1b\\[Kklvuconv: [0-9]+ of 600 records, [0-9]+%, [0-9]+ users/s, [0-9]+:[0-9]{2} "
      "elapsed(, about [0-9]+:[0-9]{2} left)?)*"
      "\r\x1b\\[Kklvuconv: configuration: [^\n]*\n"
      "klvuconv: old user base read: [^\n]*\n"
      "klvuconv: user base written: [^\n]*\n"
      "klvuconv: 600 users converted, 0 records skipped\n"
      "klvuconv: finished in [0-9.]+ s\n");
  EXPECT_TRUE(std::regex_match(result.errors, terminal)) << result.errors;
}

// The rows a terminal `columns` wide shows after `bytes`, as it wraps a
// row that is too long: "\r" goes to the row's start, "\x1b[K" clears the
// rest of the row, "\n" begins the next.
std::vector<std::string> Screen(const std::string& bytes, std::size_t columns) {
  std::vector<std::string> rows(1);
  std::size_t column = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\r') {
      column = 0;
    } else if (bytes[at] == '\n') {
      rows.emplace_back();
      column = 0;
    } else if (bytes.compare(at, 3, "\x1b[K") == 0) {
      rows.back().resize(std::min(rows.back().size(), column));
      at += 2;
    } else {
      if (column == columns) {
        rows.emplace_back();
        column = 0;
      }
      if (rows.back().size() <= column) rows.back().resize(column + 1, ' ');
      rows.back()[column++] = bytes[at];
    }
  }
  return rows;
}

// A run of 200000 users on a terminal `columns` wide, held a moment as its
// record loop begins, so that the status line shows its rate, time so far and time
// left: what the terminal got, and standard output.
ChildResult RunHeldOnTerminal(const Tree& tree, std::vector<std::string> arguments,
                              unsigned short columns, Output output) {
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT",
            UserBase(std::vector<sample::SourceFields>(200000, User("Ada"))));
  ChildRun run = tree.Child(std::move(arguments));
  run.errorsOnTerminal = true;
  run.terminalColumns = columns;
  run.output = output;
  StartedChild child(KLVUCONV_PATH, run);
  child.ReadErrorsUntil("0 of 200000 records");  // drawn as the loop begins
  ::kill(child.pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(child.pid(), SIGCONT);
  return child.Wait();
}

// Of a terminal 80 or 40 columns wide, the status line takes at most all but
// one, so that it never wraps: no row of it is left when it is erased.
TEST(StandardErrorTest, StatusLineFitsTheTerminal) {
  for (const unsigned short columns : {std::uint16_t{80}, std::uint16_t{40}}) {
    SCOPED_TRACE(columns);
    const Tree tree;
    const ChildResult result = RunHeldOnTerminal(tree, {"K:\\TRIBBS"}, columns, Output::kCaptured);
    EXPECT_EQ(result.status, 0);
    // Drawn again and again, in place.
    const std::regex drawn("\r\x1b\\[K(klvuconv: [0-9]+ of 200000 records[^\r\n]*)");
    std::size_t lines = 0;
    for (auto it = std::sregex_iterator(result.errors.begin(), result.errors.end(), drawn);
         it != std::sregex_iterator(); ++it) {
      EXPECT_LT((*it)[1].length(), columns) << (*it)[1];
      ++lines;
    }
    EXPECT_GE(lines, 2u) << result.errors;
    // The screen is that of the report alone, which follows the last erasure.
    const std::size_t report = result.errors.rfind("\r\x1b[K");
    ASSERT_NE(report, std::string::npos);
    EXPECT_EQ(Screen(result.errors, columns), Screen(result.errors.substr(report), columns))
        << result.errors;
    EXPECT_TRUE(result.errors.substr(report).starts_with("\r\x1b[Kklvuconv: configuration: "));
  }
}

// -q on a terminal that standard output shares: no line a user, and the
// status line instead, erased before each console line.
TEST(StandardErrorTest, QuietShowsTheStatusLineBesideTheConsole) {
  const Tree tree;
  const ChildResult result =
      RunHeldOnTerminal(tree, {"-q", "K:\\TRIBBS"}, 80, Output::kErrorTerminal);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(result.errors.find("\r\x1b[Kklvuconv: 0 of 200000 records, 0%"), std::string::npos);
  std::vector<std::string> screen = Screen(result.errors, 80);
  // The line that names the source may be wider than the terminal: it takes
  // a row for each 80 columns.
  const std::string read = "klvuconv: old user base read: " + tree.root().string() +
                           "/TRIBBS/USERS.DAT (K:\\TRIBBS\\USERS.DAT)";
  std::vector<std::string> readRows;
  for (std::size_t at = 0; at < read.size(); at += 80) readRows.push_back(read.substr(at, 80));
  ASSERT_EQ(screen.size(), 8u + readRows.size()) << result.errors;
  const std::size_t finished = 6 + readRows.size();
  EXPECT_TRUE(screen[finished].starts_with("klvuconv: finished in ")) << screen[finished];
  screen[finished] = "finished";
  screen.erase(screen.begin() + 4, screen.begin() + 4 + static_cast<std::ptrdiff_t>(readRows.size()));
  EXPECT_EQ(Screen(result.errors, 80)[4], readRows[0]);
  EXPECT_EQ(screen, (std::vector<std::string>{
                        kBanner, Line("200000 User(s) Converted."), Line("Finished Conversion"),
                        "klvuconv: configuration: " + tree.root().string() + "/CONFIG.KLV (CONFIG.KLV)",
                        "klvuconv: user base written: " + tree.userBase().string() +
                            "/ (K:\\USERBASE\\)",
                        "klvuconv: 200000 users converted, 0 records skipped", "finished", ""}))
      << result.errors;
}

// --- A lost console: the user base as with a working one, status 29, and a
// line on standard error.

struct LossCase {
  const char* name;
  Output output;
  int users;
  std::string reason;
};

const LossCase kLossCases[] = {
    {"HungUpTerminalAtTheBanner", Output::kHungUpTerminal, 3, "write fault"},
    {"ClosedPipeMidRun", Output::kClosedPipe, 5000, "broken pipe"},
    {"FullDiskAtTheSummary", Output::kFile, 3, "disk full"},
    {"FullDiskMidRun", Output::kFile, 5000, "disk full"},
};

void PrintTo(const LossCase& test, std::ostream* out) { *out << test.name; }

class ConsoleLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(ConsoleLossTest, ConvertsAllTheSame) {
  const LossCase& test = GetParam();
  const Tree tree;
  std::vector<sample::SourceFields> users;
  for (int i = 0; i < test.users; ++i) users.push_back(User("User " + std::to_string(i)));
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase(users));
  for (const char* name : {"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"}) {
    WriteFile(tree.userBase() / name, "old");
  }
  ChildRun run = tree.Child({"K:\\TRIBBS"});
  run.output = test.output;
  run.outputFile = "/dev/full";

  const ChildResult result = RunChild(KLVUCONV_PATH, run);

  EXPECT_EQ(result.status, 29);
  const auto count = static_cast<std::size_t>(test.users);
  // The new targets, the old ones kept beside them, and the record of the
  // kept generations.
  std::map<std::string, std::size_t> sizes;
  std::map<std::string, std::string> kept;
  std::map<std::string, std::string> files = Files(tree.userBase());
  EXPECT_EQ(files.erase("KLVUCONV.GEN"), 1u);
  for (const auto& [name, contents] : files) {
    if (name.ends_with(".KVB")) {
      kept[name] = contents;
    } else {
      sizes[name] = contents.size();
    }
  }
  EXPECT_EQ(sizes, (std::map<std::string, std::size_t>{{"LASTCOMB.BBS", 0},
                                                        {"USERS.BBS", count * kUserRecordSize},
                                                        {"USERSEXT.BBS", count * kUserExtRecordSize}}));
  EXPECT_EQ(kept, (std::map<std::string, std::string>{
                      {"LASTCOMB.KVB", "old"}, {"USERS.KVB", "old"}, {"USERSEXT.KVB", "old"}}));
  const std::string written = ReadFile(tree.userBase() / "USERS.BBS");
  const std::string last = "User " + std::to_string(test.users - 1);
  EXPECT_EQ(written.substr((count - 1) * kUserRecordSize + 1, last.size()), last);
  const std::vector<std::string> errors = Lines(result.errors);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "klvuconv: could not write standard output: " + test.reason +
                               "; console lines are lost, the user base is not affected by that");
}

INSTANTIATE_TEST_SUITE_P(Outputs, ConsoleLossTest, ::testing::ValuesIn(kLossCases),
                         [](const auto& param) { return std::string(param.param.name); });

// --- --help and --version: answered before the start-up, which here would
// find no configuration.

TEST(InformationTest, HelpAndVersionNeedNoSystem) {
  struct Case {
    std::vector<std::string> arguments;
    std::string pattern;
  };
  const std::vector<Case> cases{
      {{"--help"}, "Usage: klvuconv \\[--report FILE\\] \\[-q\\] \\[--dry-run\\] \\[--\\] "
                   "OLD-USERBASE-DIRECTORY\n[^]*KLV_DRIVE_X[^]*"
                   "KLV='C:\\\\KLV' klvuconv 'C:\\\\TRIBBS'\n[^]*"},
      {{"-h"}, "Usage: klvuconv \\[--report FILE\\] \\[-q\\] \\[--dry-run\\] \\[--\\] "
               "OLD-USERBASE-DIRECTORY\n[^]*"},
      // The version, then the copyright, the licence and the warranty.
      {{"--version"}, "klvuconv [0-9]+\\.[0-9]+\\.[0-9]+\nCopyright \\(C\\) [0-9]{4} [^\n]+\n"
                      "License [^\n]+\n[^\n]+\nThere is NO WARRANTY[^\n]*\n"},
  };
  const TempDirectory empty;
  for (const Case& c : cases) {
    const ChildResult result = RunChild(KLVUCONV_PATH, {c.arguments, {}, empty.path()});
    EXPECT_EQ(result.status, 0) << c.arguments[0];
    EXPECT_TRUE(std::regex_match(result.output, std::regex(c.pattern))) << result.output;
    EXPECT_EQ(result.errors, "");
  }
  // Beside another argument it is an argument like any other.
  const ChildResult both = RunChild(KLVUCONV_PATH, {{"--help", "K:\\TRIBBS"}, {}, empty.path()});
  EXPECT_EQ(Lines(both.output), (std::vector<std::string>{Line("CONFIG.KLV not found"),
                                                          Line("Use CONFIG.EXE to Create it")}));
  EXPECT_EQ(both.status, 1);
}

// --- The locale as the user set it: a name that says UTF-8 means UTF-8, also
// when no such locale is installed; the first of LC_ALL, LC_CTYPE, LANG wins.

TEST(LocaleTest, UsesTheCharacterSetTheNameSays) {
  struct Case {
    std::vector<std::string> variables;
    std::string prefix;  // of the banner
  };
  const std::vector<Case> cases{
      {{"LANG=xx_YY.UTF-8"}, "\xE2\x96\xA0 "},
      {{"LC_CTYPE=xx_YY.utf8", "LANG=C"}, "\xE2\x96\xA0 "},
      {{"LC_ALL=C", "LANG=xx_YY.UTF-8"}, "\xFE "},
      {{"LANG=xx_YY.ISO-8859-1"}, "\xFE "},
  };
  const Tree tree;
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase({}));
  for (const Case& c : cases) {
    ChildRun run = tree.Child({"K:\\TRIBBS"});
    run.environment = c.variables;
    run.environment.push_back("KLV=K:\\");
    run.environment.push_back("KLV_DRIVE_K=" + tree.root().string());
    const ChildResult result = RunChild(KLVUCONV_PATH, run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.substr(0, c.prefix.size()), c.prefix) << c.variables[0];
  }
}

}  // namespace
}  // namespace klv::cli
