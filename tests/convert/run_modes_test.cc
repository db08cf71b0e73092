// What a sysop does around a conversion, in-process over the fake platform:
// the command line's forms, a dry run that writes nothing, the room check
// before the first write, the warning of a base that shrank, and the undo
// and redo that step through the kept generations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/words.h"
#include "convert/command.h"
#include "convert/convert.h"
#include "convert/generation_record.h"
#include "convert/journal.h"
#include "convert/targets.h"
#include "tests/support/fake_platform.h"
#include "tests/support/faulty_platform.h"
#include "tools/sample_data.h"

namespace klv {
namespace {

using testing::FakePlatform;

// Ends in a backslash because file names are appended to it directly. SetUpSystem also writes this
// path into the config record, so the program and the checks look at the same directory.
const std::string kUserBase = "C:\\KLV\\USERS\\";
// The command line names only the directory, C:\TRIBBS; the program reads USERS.DAT inside it.
// Cases that need another source put new contents under this same path.
const std::string kSource = "C:\\TRIBBS\\USERS.DAT";
// The order matters: Base() returns contents in it and Kept() preserves it, so a base in place and
// a kept one can be compared element by element.
const std::vector<std::string> kTargets{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};

// The names of the targets as kept in `slot` (kKeptExtensions).
std::vector<std::string> Kept(std::size_t slot) {
  std::vector<std::string> names;
  for (const std::string& target : kTargets) {
    // Slot 0 gives USERS.KVB, USERSEXT.KVB and LASTCOMB.KVB, slot 1 the same names with .KV1. A
    // slot is a place and not an age: the second conversion in a row fills slot 1 while slot 0
    // still holds the older base.
    names.push_back(WithExtension(target, kKeptExtensions[slot]));
  }
  return names;
}

using Files = std::map<std::string, std::string>;

// Maps path to contents, so two equal snapshots mean that no file was added, removed, renamed or
// altered. Rewriting a file with the same bytes does not show.
Files Snapshot(const FakePlatform& fake) {
  Files files;
  for (const std::string& path : fake.files.FilePaths()) {
    files[path] = *fake.files.FileContents(path);
  }
  return files;
}

// Builds a source file as bare records one after another, with no header or separator, in the
// order of the names. Fields other than the name keep the defaults of SourceFields, and an empty
// list gives an empty file.
std::string Source(const std::vector<std::string>& names) {
  std::string contents;
  for (const std::string& name : names) {
    sample::SourceFields fields;
    fields.name = name;
    const SourceUserRecord record = sample::MakeSourceRecord(fields);
    contents.append(record.bytes.begin(), record.bytes.end());
  }
  return contents;
}

// A system whose user base holds `oldUsers` users of its own making.
void SetUpSystem(FakePlatform& fake, const std::vector<std::string>& sourceNames,
                 std::size_t oldUsers) {
  // Points at the directory that receives CONFIG.KLV and CONSTANT.KLV below; a command run over
  // this fake depends on both being there.
  fake.host.SetEnvironment("KLV", "C:\\KLV");
  const ConfigRecord config = sample::MakeConfigRecord("2.05", kUserBase, {});
  fake.files.AddFile("C:\\KLV\\CONFIG.KLV", std::string(config.bytes.begin(), config.bytes.end()));
  const ConstantRecord constant = sample::MakeConstantRecord();
  fake.files.AddFile("C:\\KLV\\CONSTANT.KLV",
                     std::string(constant.bytes.begin(), constant.bytes.end()));
  fake.files.AddFile(kSource, Source(sourceNames));
  // The directory exists even when oldUsers is 0. That case has no base files whatever, which is
  // not the same as a base of empty files; a test that wants the latter adds them itself.
  fake.files.AddDirectory(kUserBase);
  if (oldUsers > 0) {
    // The size alone carries the count of users: 3 old users are 3 * 128 = 384 bytes here and 3 *
    // 320 = 960 bytes in USERSEXT.BBS. The filler letters make the old base easy to tell from a
    // converted one.
    fake.files.AddFile(kUserBase + "USERS.BBS", std::string(oldUsers * kUserRecordSize, 'U'));
    fake.files.AddFile(kUserBase + "USERSEXT.BBS", std::string(oldUsers * kUserExtRecordSize, 'E'));
    std::string lastComb = "old last callers";
    // The text is 16 characters and a record is 34 bytes. Left unpadded, the kept copy would be
    // refused by an undo, which is what the PartOfALastCombRecord case provokes.
    lastComb.resize(kLastCombRecordSize, ' ');  // one whole record
    fake.files.AddFile(kUserBase + "LASTCOMB.BBS", lastComb);
  }
}

// Runs the whole command once and returns its exit status. The files stay in the fake between
// calls, so a test can chain a conversion, an undo and a redo on one system.
int RunKlvuconv(FakePlatform& fake, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"C:\\KLVUCONV.EXE"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  fake.host.SetCommandLine(words);
  // Cleared before each run, so the console lines a test reads afterwards belong to the last run
  // only. Lines needed for a later comparison must be copied before the next call.
  fake.console.ClearOutput();
  return RunCommand(fake);
}

// The three targets' contents, missing ones as nothing.
std::vector<std::optional<std::string>> Base(const FakePlatform& fake,
                                             const std::vector<std::string>& names) {
  std::vector<std::optional<std::string>> base;
  // A missing file gives nullopt and an empty one an empty string. The tests rely on the
  // difference, as when LASTCOMB.BBS has to be absent again after an undo.
  for (const std::string& name : names) base.push_back(fake.files.FileContents(kUserBase + name));
  return base;
}

// Compares only the beginning of each line, so callers may leave out a tail they do not pin down.
// Tests that need the exact text or the number of occurrences use std::count or compare whole
// lists.
bool HasErrorLine(const FakePlatform& fake, const std::string& start) {
  const auto& lines = fake.console.ErrorLines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(start); });
}

// Goes into the failure messages, one indented line for each console line, so that a failed check
// shows what the program really said.
std::string Dump(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// --- The command line.

struct FormCase {
  const char* name;
  // The words after the program's own path, which the test puts in front.
  std::vector<std::string> arguments;
  RunMode mode;
  // With nullopt the form names nothing to convert. Forms that do not fit together, such as an
  // undo with a directory, are also expected as kConvert without a directory, so this field and
  // not the mode marks them.
  std::optional<std::string> directory;
};

// After "--" a word is a directory even if it looks like an option: "-n -- -n" is a dry run over a
// directory called "-n". An undo may be joined by a dry run in either order, but a second --undo
// or a directory makes the form fall back to kConvert with nullopt.
const FormCase kForms[] = {
    {"Directory", {"C:\\TRIBBS"}, RunMode::kConvert, "C:\\TRIBBS"},
    {"DashDashThenDirectory", {"--", "--undo"}, RunMode::kConvert, "--undo"},
    {"DryRun", {"--dry-run", "C:\\TRIBBS"}, RunMode::kDryRun, "C:\\TRIBBS"},
    {"ShortDryRun", {"-n", "C:\\TRIBBS"}, RunMode::kDryRun, "C:\\TRIBBS"},
    {"DryRunDashDash", {"-n", "--", "-n"}, RunMode::kDryRun, "-n"},
    {"Undo", {"--undo"}, RunMode::kUndo, std::nullopt},
    {"UndoDryRun", {"--undo", "--dry-run"}, RunMode::kUndoDryRun, std::nullopt},
    {"DryRunUndo", {"--dry-run", "--undo"}, RunMode::kUndoDryRun, std::nullopt},
    {"ShortDryRunUndo", {"-n", "--undo"}, RunMode::kUndoDryRun, std::nullopt},
    {"UndoShortDryRun", {"--undo", "-n"}, RunMode::kUndoDryRun, std::nullopt},
    {"UndoTwice", {"--undo", "--undo"}, RunMode::kConvert, std::nullopt},
    {"UndoDryRunWithADirectory", {"--undo", "-n", "C:\\TRIBBS"}, RunMode::kConvert, std::nullopt},
    {"Nothing", {}, RunMode::kConvert, std::nullopt},
    {"DryRunAlone", {"--dry-run"}, RunMode::kDryRun, std::nullopt},
    {"UndoWithADirectory", {"--undo", "C:\\TRIBBS"}, RunMode::kConvert, std::nullopt},
    {"TwoDirectories", {"C:\\A", "C:\\B"}, RunMode::kConvert, std::nullopt},
    {"NodeSwitchAndDirectory", {"-N2", "C:\\TRIBBS"}, RunMode::kConvert, std::nullopt},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const FormCase& test, std::ostream* out) { *out << test.name; }

// Used by the TEST_P below only. The plain TESTs that share the name derive from ::testing::Test
// and cannot call GetParam(); the parameterised cases run under the prefix Forms/.
class InvocationTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(InvocationTest, ReadsTheForm) {
  const FormCase& test = GetParam();
  testing::FakeHost host;
  std::vector<std::string> words{"C:\\KLVUCONV.EXE"};
  words.insert(words.end(), test.arguments.begin(), test.arguments.end());
  host.SetCommandLine(words);
  // Calls the parser directly instead of RunCommand, so a case needs no files and can check the
  // mode of a form that a full run would turn down.
  const Invocation invocation = ReadInvocation(host);
  EXPECT_EQ(invocation.mode, test.mode);
  EXPECT_EQ(invocation.directory, test.directory);
}

// The name becomes part of the test's name, so it must be unique within the table and consist of
// letters, digits and underscores. The same holds for the other tables that use this lambda.
INSTANTIATE_TEST_SUITE_P(Forms, InvocationTest, ::testing::ValuesIn(kForms),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(InvocationTest, NamesTheOptionsForOneThatIsNone) {
  // The unknown option is tried alone and before a valid directory: the directory does not rescue
  // the run. In both lists the option is the first word, which is why front() names it below.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--verbose"}, std::vector<std::string>{"-V", "C:\\TRIBBS"}}) {
    FakePlatform fake;
    SetUpSystem(fake, {"Ada"}, 0);
    EXPECT_EQ(RunKlvuconv(fake, arguments), 1);
    const std::string word = arguments.front();
    EXPECT_TRUE(HasErrorLine(fake, "klvuconv: " + word + " is no option of klvuconv, which knows "
                                                          "--dry-run (-n), --undo"))
        << Dump(fake.console.ErrorLines());
  }
  // A node switch is the start-up's, and no directory: no such line.
  FakePlatform fake;
  SetUpSystem(fake, {"Ada"}, 0);
  // The status is 1 all the same, since this form yields no directory, as NodeSwitchAndDirectory
  // shows; only the complaint about an unknown option must not appear.
  EXPECT_EQ(RunKlvuconv(fake, {"-N2", "C:\\TRIBBS"}), 1);
  EXPECT_FALSE(HasErrorLine(fake, "klvuconv: -N2 is no option")) << Dump(fake.console.ErrorLines());
}

// An empty directory argument (an unset variable in a script) reads the
// current directory, as the DOS program did; standard error says so.
TEST(InvocationTest, NamesAnEmptyDirectoryArgument) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{""}, std::vector<std::string>{"-n", ""}}) {
    FakePlatform named;
    SetUpSystem(named, {"Ada"}, 0);
    std::vector<std::string> explicitly = arguments;
    // The empty argument is the last word in both lists, so this turns each into the same command
    // with the directory spelled out. That run is the reference for the one with the empty
    // argument.
    explicitly.back() = "C:\\TRIBBS";
    ASSERT_EQ(RunKlvuconv(named, explicitly), 0);

    FakePlatform fake;
    SetUpSystem(fake, {"Ada"}, 0);
    // The source lies in this directory, so reading the current directory has to lead to the same
    // output and the same files as naming it.
    fake.files.SetCurrentDirectory("C:\\TRIBBS");
    EXPECT_EQ(RunKlvuconv(fake, arguments), 0);
    EXPECT_EQ(fake.console.ConsoleLines(), named.console.ConsoleLines());
    EXPECT_EQ(Snapshot(fake), Snapshot(named));
    EXPECT_TRUE(HasErrorLine(fake, "klvuconv: the directory argument is empty: the current "
                                   "directory C:\\TRIBBS is read"))
        << Dump(fake.console.ErrorLines());
  }
}

// --- The dry run.

TEST(DryRunTest, ShowsWhatARunWouldAndWritesNothing) {
  FakePlatform fake;
  SetUpSystem(fake, {"Ada", "Bea"}, 3);
  // Serves twice: to show that the dry run changed nothing, and further down as the old contents
  // that the real run must have kept as USERS.KVB.
  const Files before = Snapshot(fake);
  EXPECT_EQ(RunKlvuconv(fake, {"--dry-run", "C:\\TRIBBS"}), 0);
  EXPECT_EQ(Snapshot(fake), before);
  const std::vector<std::string> dryLines = fake.console.ConsoleLines();
  ASSERT_FALSE(fake.console.ErrorLines().empty());
  // The summary has to be the last line on standard error, hence back() and an exact comparison.
  // Both counts come from the setup: two names in the source, three old users.
  EXPECT_EQ(fake.console.ErrorLines().back(),
            "klvuconv: dry run: would write 2 users to C:\\KLV\\USERS\\, replacing a base of 3 "
            "users; nothing was written");
  // Standard output is what the run then prints.
  EXPECT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
  EXPECT_EQ(fake.console.ConsoleLines(), dryLines);
  EXPECT_EQ(fake.files.FileContents(kUserBase + "USERS.KVB"), before.at(kUserBase + "USERS.BBS"));
}

TEST(DryRunTest, ReportsAnInterruptedRunAndLeavesIt) {
  FakePlatform fake;
  SetUpSystem(fake, {"Ada"}, 1);
  // An empty USERS.KVN stands for what an interrupted run leaves behind. The dry run must still
  // succeed, and the snapshot below includes this file, so removing it would fail the test.
  fake.files.AddFile(kUserBase + "USERS.KVN", "");
  const Files before = Snapshot(fake);
  EXPECT_EQ(RunKlvuconv(fake, {"-n", "C:\\TRIBBS"}), 0) << Dump(fake.console.ErrorLines());
  EXPECT_EQ(Snapshot(fake), before);
  // The empty new file a real run removes silently is only passed over.
  EXPECT_FALSE(HasErrorLine(fake, "klvuconv: \xFE C:\\KLV\\USERS\\USERS.KVN"));
}

TEST(DryRunTest, RefusesWhatARunRefuses) {
  FakePlatform fake;
  SetUpSystem(fake, {"Ada"}, 1);
  // A leftover .KVO file makes a real run refuse. A dry run that answered 0 here would promise a
  // conversion that then does not take place.
  fake.files.AddFile(kUserBase + "USERS.KVO", "a backup a run left");
  const Files before = Snapshot(fake);
  EXPECT_EQ(RunKlvuconv(fake, {"--dry-run", "C:\\TRIBBS"}), 1);
  EXPECT_EQ(Snapshot(fake), before);
  EXPECT_TRUE(std::any_of(fake.console.ErrorLines().begin(), fake.console.ErrorLines().end(),
                          [](const std::string& line) {
                            // Searched for inside the line, because the phrase does not stand at
                            // its start, where HasErrorLine looks.
                            return line.find("is left from an earlier or foreign run") !=
                                   std::string::npos;
                          }))
      << Dump(fake.console.ErrorLines());
}

// --- Room, and a base that shrank.

// The new files and the journal each take their bytes rounded up to the
// file system's allocation unit, as the blocks a file gets do.
TEST(RoomTest, RefusesBeforeTheFirstWrite) {
  // For three users these are 384, 960 and 3720 bytes, and 2 * 1848 = 3696 for the record of the
  // generations. The sum has no term for LASTCOMB.BBS.
  constexpr std::uint64_t kUsers = 3 * kUserRecordSize;
  constexpr std::uint64_t kUsersExt = 3 * kUserExtRecordSize;
  constexpr std::uint64_t kJournal = 3 * kJournalRecordSize;
  // The record of the generations, under its temporary name and its own.
  constexpr std::uint64_t kRecords = 2 * kGenerationsSize;
  // With unit 1 the need is the plain sum, 384 + 960 + 3720 + 3696 = 8760 bytes. With 4096 each of
  // the five files takes a whole block, 20480 bytes; rounding only the sum would give three
  // blocks, 12288. The block counts for 512 and 4096 are worked out by hand, so a changed record
  // size means counting them again.
  const struct {
    std::uint64_t unit;
    std::uint64_t needed;
  } cases[] = {
      {1, kUsers + kUsersExt + kJournal + kRecords},
      {4096, 5 * 4096},                            // each file within one block
      {512, 512 + 2 * 512 + 8 * 512 + 2 * 4 * 512},  // 384, 960, 3720 and 1848 bytes
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    SetUpSystem(fake, {"Ada", "Bea", "Cy"}, 1);
    const Files before = Snapshot(fake);
    // One byte short of the need. Together with the exact amount further down, this pins the limit
    // from both sides: needed - 1 is refused and needed is enough.
    fake.files.SetDirectoryFreeSpace(c.needed - 1, c.unit);
    EXPECT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 1) << c.unit;
    EXPECT_EQ(Snapshot(fake), before);
    // A line with "Converting" is printed as users are converted, so its absence shows that the
    // refusal came before that work began, not just before the files were written.
    for (const std::string& line : fake.console.ConsoleLines()) {
      EXPECT_FALSE(line.find("Converting") != std::string::npos) << line;
    }
    EXPECT_TRUE(HasErrorLine(fake, "\xFE The file system of C:\\KLV\\USERS\\ has too little free "
                                   "space for the new user base: it needs " +
                                       std::to_string(c.needed) + " bytes, and " +
                                       std::to_string(c.needed - 1) +
                                       " are free. The old user base is unchanged."))
        << c.unit << Dump(fake.console.ErrorLines());
    // The same fake is used again. The second run can succeed because the refused one left nothing
    // behind that would stand in its way.
    fake.files.SetDirectoryFreeSpace(c.needed, c.unit);
    EXPECT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0) << c.unit << Dump(fake.console.ErrorLines());
  }
}

struct ShrinkCase {
  const char* name;
  std::size_t oldUsers;
  std::vector<std::string> newUsers;
  // The limit is half of the old count, and exactly half is still accepted: 5 old and 2 new users
  // warn, 4 old and 2 new do not. With no old base there is nothing to have shrunk.
  bool warned;
};

const ShrinkCase kShrinkCases[] = {
    {"NoneLeft", 3, {}, true},
    {"UnderHalf", 5, {"Ada", "Bea"}, true},
    {"Half", 4, {"Ada", "Bea"}, false},
    {"NoOldBase", 0, {}, false},
};

void PrintTo(const ShrinkCase& test, std::ostream* out) { *out << test.name; }

class ShrinkTest : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkTest, SaysSoWithBothCountsAndTheUndo) {
  const ShrinkCase& test = GetParam();
  FakePlatform fake;
  SetUpSystem(fake, test.newUsers, test.oldUsers);
  // The warning does not change the outcome: a base that shrank is converted with status 0 all the
  // same.
  EXPECT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
  // The text is put together with the plural "users"; no case in the table has a count of one.
  const std::string warning =
      "klvuconv: warning: the new user base has " + std::to_string(test.newUsers.size()) +
      " users; the one it replaced had " + std::to_string(test.oldUsers) +
      ", kept as USERS.KVB, USERSEXT.KVB and LASTCOMB.KVB in C:\\KLV\\USERS\\: klvuconv --undo "
      "puts it back";
  const auto& lines = fake.console.ErrorLines();
  // Compares whole lines and counts them, so a warning given twice fails as much as one that is
  // missing.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), test.warned ? 1 : 0)
      << Dump(lines);
}

INSTANTIATE_TEST_SUITE_P(Counts, ShrinkTest, ::testing::ValuesIn(kShrinkCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A source that converts without a failure into users no board can use is
// named on standard error, with its signs, before the base is replaced, and
// in the dry run as in the run.
struct PlausibilityCase {
  const char* name;
  std::function<void(FakePlatform&)> arrange;  // after SetUpSystem
  // Several signs are joined by "; " in the order in which the program reports them, and the text
  // is matched exactly.
  std::string signs;                            // none: no warning
};

// Unlike Source(), which sets only names, this takes the full fields of the sample users, so names
// and dates look like those of a real base and no sign should turn up.
std::string SampleSource() {
  std::string contents;
  for (const sample::SourceFields& fields : sample::SampleUsers()) {
    const SourceUserRecord record = sample::MakeSourceRecord(fields);
    contents.append(record.bytes.begin(), record.bytes.end());
  }
  return contents;
}

// The two figures of 34 are unrelated. In the second case 34 is a number of bad names among the 42
// records read out of the wrong file; in the third it is the size of the old base the test sets
// up.
const PlausibilityCase kPlausibilityCases[] = {
    {"TheSample", [](FakePlatform& fake) { fake.files.AddFile(kSource, SampleSource()); }, ""},
    {"UsersExtCopiedAsUsersDat",
     [](FakePlatform& fake) {
       fake.files.AddFile(kSource, SampleSource());
       // A first conversion is needed to produce a USERSEXT.BBS, which then takes the place of the
       // source. ASSERT_EQ is allowed here because the lambda returns void, but on failure it
       // leaves only the lambda, not the test.
       ASSERT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
       fake.files.AddFile(kSource, *fake.files.FileContents(kUserBase + "USERSEXT.BBS"));
     },
     "34 of 42 names are empty or begin with a control character; 24 of 24 date texts that are "
     "not empty are no date"},
    {"EmptyOverALiveBase", [](FakePlatform& fake) { fake.files.AddFile(kSource, ""); },
     "it holds no complete record; it gives 0 users where the user base in place has 34"},
};

void PrintTo(const PlausibilityCase& test, std::ostream* out) { *out << test.name; }

class PlausibilityTest : public ::testing::TestWithParam<PlausibilityCase> {};

TEST_P(PlausibilityTest, WarnsBeforeReplacingAndInTheDryRun) {
  const PlausibilityCase& test = GetParam();
  for (const bool dryRun : {false, true}) {
    FakePlatform fake;
    // The source starts out empty and arrange() supplies the contents of the case. The 34 old
    // users make a live base for the third case to be compared with.
    SetUpSystem(fake, {}, 34);
    test.arrange(fake);
    const std::string warning =
        "klvuconv: warning: " + kSource + " does not look like a TriBBS user base: " +
        test.signs +
        (dryRun ? "; a run would convert it all the same" : "; it is converted all the same");
    // Reads the error lines at the moment it is called. It is used in the middle of the run, from
    // the hook below, and again after the run.
    const auto warnings = [&] {
      std::vector<std::string> found;
      for (const std::string& line : fake.console.ErrorLines()) {
        if (line.find("does not look like") != std::string::npos) found.push_back(line);
      }
      return found;
    };
    // Said by the first rename of the commit, the first that changes the base.
    std::optional<std::vector<std::string>> warnedByCommit;
    testing::FaultyPlatform platform(fake);
    // The hook runs before each operation and keeps what it finds at the first rename only, so a
    // warning that came after the commit had begun would not be in it.
    platform.SetBeforeOperation([&](long, testing::IoOp op, std::string_view) {
      if (op == testing::IoOp::kRename && !warnedByCommit) warnedByCommit = warnings();
    });
    std::vector<std::string> words{"C:\\KLVUCONV.EXE", "C:\\TRIBBS"};
    if (dryRun) words.insert(words.begin() + 1, "--dry-run");
    // Done by hand instead of through RunKlvuconv, which runs over the bare fake and would bypass
    // the hook. The wrapper works on the same fake, so files and console lines are still read from
    // there.
    fake.host.SetCommandLine(words);
    fake.console.ClearOutput();

    EXPECT_EQ(RunCommand(platform), 0);

    const std::vector<std::string> expected =
        test.signs.empty() ? std::vector<std::string>{} : std::vector<std::string>{warning};
    EXPECT_EQ(warnings(), expected) << "dry run: " << dryRun << Dump(fake.console.ErrorLines());
    if (!dryRun) {
      // An unset optional is unequal to any list, so this also fails if the run never renamed a
      // file. The dry run is left out because it writes nothing.
      EXPECT_EQ(warnedByCommit, expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, PlausibilityTest, ::testing::ValuesIn(kPlausibilityCases),
                         [](const auto& param) { return std::string(param.param.name); });

// --- The undo.

// Two conversions keep two generations behind the base in place. Each undo
// steps one further back and keeps the base it replaces, ahead, in the slot
// it emptied; each redo steps forward again the same way.
TEST(UndoTest, StepsBackThenForwardThroughTheGenerations) {
  FakePlatform fake;
  SetUpSystem(fake, {"Ada", "Bea"}, 3);
  // Three bases that cannot be confused: first has the 3 filler users, second Ada and Bea, third
  // Cy alone. The counts in the messages below follow from these.
  const auto first = Base(fake, kTargets);
  ASSERT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
  const auto second = Base(fake, kTargets);
  fake.files.ReplaceContents(kSource, Source({"Cy"}));
  ASSERT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
  const auto third = Base(fake, kTargets);
  // The first conversion kept its base in slot 0 and the second used slot 1, so the more recent of
  // the two lies in slot 1 and is the one the first undo takes.
  EXPECT_EQ(Base(fake, Kept(0)), first);
  EXPECT_EQ(Base(fake, Kept(1)), second);

  // A step puts back a base and keeps the one it replaces in a slot. A
  // base put back that a conversion made says when it was made.
  const auto putBack = [](const std::string& what, const std::string& replaced,
                          const std::string& slot, const std::string& back) {
    return "klvuconv: put back the kept user base of " + what + "; the one it replaced (" +
           replaced + ") is kept as USERS" + slot + ", USERSEXT" + slot + " and LASTCOMB" + slot +
           " in C:\\KLV\\USERS\\: klvuconv " + back + " brings it back";
  };
  // Only second and third came from a conversion and carry this time. The base of 3 users was
  // placed by the setup, so its message has the count alone.
  const std::string converted = ", converted 1996-06-15 12:34";
  // Where there is no step further, nothing changes.
  using Contents = std::vector<std::optional<std::string>>;
  // The rows form one chain, each starting from the files the row before left, so they cannot be
  // reordered. A successful step swaps the base in place with one slot: from third in place with
  // first and second kept, an undo gives second in place with first and third kept.
  const struct {
    std::string option;
    int status;
    const Contents& inPlace;
    const Contents& inFirstSlot;
    const Contents& inSecondSlot;
    std::string said;  // the start of a line on standard error
  } steps[] = {
      {"--undo", 0, second, first, third,
       putBack("2 users" + converted, "1 user", ".KV1", "--redo")},
      {"--undo", 0, first, second, third, putBack("3 users", "2 users", ".KVB", "--redo")},
      {"--undo", 1, first, second, third,
       "\xFE There is no kept user base in C:\\KLV\\USERS\\ to put back"},
      {"--redo", 0, second, first, third,
       putBack("2 users" + converted, "3 users", ".KVB", "--undo")},
      {"--redo", 0, third, first, second,
       putBack("1 user" + converted, "2 users", ".KV1", "--undo")},
      {"--redo", 1, third, first, second,
       "\xFE There is no kept user base in C:\\KLV\\USERS\\ that an undo replaced, so klvuconv "
       "--redo has nothing to put back"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.said);
    const Files before = Snapshot(fake);
    EXPECT_EQ(RunKlvuconv(fake, {step.option}), step.status) << Dump(fake.console.ErrorLines());
    // A step with nowhere to go must leave every file alone, not just the bases; the snapshot
    // covers whatever else the program keeps in the directory.
    if (step.status != 0) {
      EXPECT_EQ(Snapshot(fake), before);
    }
    EXPECT_EQ(Base(fake, kTargets), step.inPlace);
    EXPECT_EQ(Base(fake, Kept(0)), step.inFirstSlot);
    EXPECT_EQ(Base(fake, Kept(1)), step.inSecondSlot);
    EXPECT_TRUE(HasErrorLine(fake, step.said)) << Dump(fake.console.ErrorLines());
  }
  EXPECT_EQ(fake.files.OpenFiles(), 0);
}

TEST(UndoTest, PutsBackABaseThatLackedAFile) {
  FakePlatform fake;
  SetUpSystem(fake, {"Ada"}, 2);
  // The old base now lacks one of its three files. That is a valid state to keep and to restore,
  // and the missing file has to stay missing instead of turning into an empty one.
  fake.files.RemoveEntry(kUserBase + "LASTCOMB.BBS");
  const auto first = Base(fake, kTargets);
  ASSERT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
  const auto second = Base(fake, kTargets);
  EXPECT_FALSE(fake.files.FileContents(kUserBase + "LASTCOMB.KVB"));

  EXPECT_EQ(RunKlvuconv(fake, {"--undo"}), 0) << Dump(fake.console.ErrorLines());
  EXPECT_EQ(Base(fake, kTargets), first);  // LASTCOMB.BBS is gone again
  EXPECT_EQ(Base(fake, Kept(0)), second);
  EXPECT_EQ(RunKlvuconv(fake, {"--redo"}), 0) << Dump(fake.console.ErrorLines());
  EXPECT_EQ(Base(fake, kTargets), second);
  // After the redo the slot again holds first without its LASTCOMB, so the gap survives the way
  // back as well as the way there.
  EXPECT_EQ(Base(fake, Kept(0)), first);
}

TEST(UndoTest, WithoutAKeptBaseSaysSoAndChangesNothing) {
  FakePlatform fake;
  SetUpSystem(fake, {"Ada"}, 2);
  // There is an old base here, but no conversion has replaced it, so nothing is kept. The base in
  // place must not be taken for something to undo.
  const Files before = Snapshot(fake);
  EXPECT_EQ(RunKlvuconv(fake, {"--undo"}), 1);
  EXPECT_EQ(Snapshot(fake), before);
  EXPECT_TRUE(HasErrorLine(fake, "\xFE There is no kept user base in C:\\KLV\\USERS\\ to put back"))
      << Dump(fake.console.ErrorLines());
}

TEST(UndoTest, RefusesAKeptBackupThatIsNoFile) {
  FakePlatform fake;
  SetUpSystem(fake, {"Ada"}, 2);
  ASSERT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
  fake.files.RemoveEntry(kUserBase + "USERS.KVB");
  // A directory under the name of a kept file is a different case from a missing file: the undo
  // has to name it and stop before it moves anything.
  fake.files.AddDirectory(kUserBase + "USERS.KVB");
  const Files before = Snapshot(fake);
  EXPECT_EQ(RunKlvuconv(fake, {"--undo"}), 1);
  EXPECT_EQ(Snapshot(fake), before);
  EXPECT_TRUE(HasErrorLine(fake, "\xFE C:\\KLV\\USERS\\USERS.KVB is a directory, where klvuconv "
                                 "keeps the user base it replaces"))
      << Dump(fake.console.ErrorLines());
}

// The lines of the program's own that begin with the console's prefix:
// errors and warnings, as the console shows them too.
std::vector<std::string> AlertLines(const FakePlatform& fake) {
  std::vector<std::string> alerts;
  for (const std::string& line : fake.console.ErrorLines()) {
    // Lines that begin with "klvuconv:" are left out. The order is kept, so the result can be
    // compared with a full list of expected refusals.
    if (line.starts_with("\xFE ")) alerts.push_back(line);
  }
  return alerts;
}

// A kept generation the board could not use, made out of the good one a
// conversion kept (3 users) beside the new base (2 users).
struct FlawedKeptCase {
  const char* name;
  // Applied after a conversion has succeeded, so the kept base was good until then and each flaw
  // reported comes from this change.
  std::function<void(FakePlatform&)> damage;
  // In the order the program prints them. The closing refusal is the same in each case, so the
  // test adds it.
  std::vector<std::string> lines;  // the flaws, each as its line
};

const std::string kKeptDir = "C:\\KLV\\USERS\\";

// A file is checked for whole records and the counts are then compared, so one damage can give two
// lines. 860 bytes are two records of 320 and 220 over, and 260 bytes are two of 128 and 4 over;
// either leaves 2 users against 3. FilesOfTwoRuns has whole records and gives the mismatch only.
const FlawedKeptCase kFlawedKept[] = {
    {"TruncatedUsersExt",
     [](FakePlatform& fake) {
       fake.files.AddFile(kUserBase + "USERSEXT.KVB", std::string(3 * kUserExtRecordSize - 100, 'E'));
     },
     {"\xFE " + kKeptDir + "USERSEXT.KVB holds 860 bytes, 220 more than a whole number of 320-byte "
      "records: it is cut short or no file of a user base.",
      "\xFE " + kKeptDir + "USERS.KVB holds 3 users and " + kKeptDir + "USERSEXT.KVB 2: they are "
      "not of one user base."}},
    {"TextFileAsUsers",
     [](FakePlatform& fake) { fake.files.AddFile(kUserBase + "USERS.KVB", std::string(260, 't')); },
     {"\xFE " + kKeptDir + "USERS.KVB holds 260 bytes, 4 more than a whole number of 128-byte "
      "records: it is cut short or no file of a user base.",
      "\xFE " + kKeptDir + "USERS.KVB holds 2 users and " + kKeptDir + "USERSEXT.KVB 3: they are "
      "not of one user base."}},
    {"FilesOfTwoRuns",
     [](FakePlatform& fake) {
       fake.files.AddFile(kUserBase + "USERS.KVB", std::string(1966 * kUserRecordSize, 'U'));
       fake.files.AddFile(kUserBase + "USERSEXT.KVB", std::string(2951 * kUserExtRecordSize, 'E'));
     },
     {"\xFE " + kKeptDir + "USERS.KVB holds 1966 users and " + kKeptDir + "USERSEXT.KVB 2951: they "
      "are not of one user base."}},
    {"OnlyUsersKept",
     [](FakePlatform& fake) {
       // Both files go, but only USERSEXT.KVB is named as lacking: a kept base without LASTCOMB is
       // acceptable, as PutsBackABaseThatLackedAFile shows.
       fake.files.RemoveEntry(kUserBase + "USERSEXT.KVB");
       fake.files.RemoveEntry(kUserBase + "LASTCOMB.KVB");
     },
     {"\xFE The kept user base lacks " + kKeptDir + "USERSEXT.KVB, without which the board cannot "
      "use it."}},
    {"OnlyLastCombKept",
     [](FakePlatform& fake) {
       // Each of the two missing files gets its own line, and no comparison of counts is expected
       // when there is nothing to count.
       fake.files.RemoveEntry(kUserBase + "USERS.KVB");
       fake.files.RemoveEntry(kUserBase + "USERSEXT.KVB");
     },
     {"\xFE The kept user base lacks " + kKeptDir + "USERS.KVB, without which the board cannot use "
      "it.",
      "\xFE The kept user base lacks " + kKeptDir + "USERSEXT.KVB, without which the board cannot "
      "use it."}},
    {"PartOfALastCombRecord",
     [](FakePlatform& fake) { fake.files.AddFile(kUserBase + "LASTCOMB.KVB", "old last callers"); },
     {"\xFE " + kKeptDir + "LASTCOMB.KVB holds 16 bytes, 16 more than a whole number of 34-byte "
      "records: it is cut short or no file of a user base."}},
};

void PrintTo(const FlawedKeptCase& test, std::ostream* out) { *out << test.name; }

class FlawedKeptTest : public ::testing::TestWithParam<FlawedKeptCase> {};

// The undo and its dry run refuse alike, one line a flaw, and change nothing.
TEST_P(FlawedKeptTest, IsRefusedWithEveryFlawAndNothingChanged) {
  const FlawedKeptCase& test = GetParam();
  for (const std::vector<std::string>& undo :
       {std::vector<std::string>{"--undo"}, std::vector<std::string>{"--undo", "--dry-run"}}) {
    SCOPED_TRACE(undo.back());
    FakePlatform fake;
    SetUpSystem(fake, {"Ada", "Bea"}, 3);
    ASSERT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
    test.damage(fake);
    // Taken after the damage, so the refusal must leave even the flawed files as they are.
    const Files before = Snapshot(fake);
    EXPECT_EQ(RunKlvuconv(fake, undo), 1);
    EXPECT_EQ(Snapshot(fake), before);
    std::vector<std::string> expected = test.lines;
    expected.push_back("\xFE The kept user base in C:\\KLV\\USERS\\ is not one the board can use, "
                       "so klvuconv --undo does not put it back. Nothing was changed.");
    // The whole list is compared, so an extra line, a missing one or a changed order fails. The
    // dry run is held to the very same text, including the mention of klvuconv --undo.
    EXPECT_EQ(AlertLines(fake), expected) << Dump(fake.console.ErrorLines());
    EXPECT_EQ(fake.files.OpenFiles(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kept, FlawedKeptTest, ::testing::ValuesIn(kFlawedKept),
                         [](const auto& param) { return std::string(param.param.name); });

// A kept generation of far fewer users than the base it replaces is put
// back with a warning, as a conversion's is.
TEST(UndoTest, WarnsOfABasePutBackWithFarFewerUsers) {
  const struct {
    const char* name;
    // The users of the old base, which the conversion keeps and the undo puts back; currentUsers
    // are those the conversion makes. The limit matches the conversion's: 1 for 3 is under half
    // and warns, 2 for 4 does not.
    std::size_t keptUsers;
    std::vector<std::string> currentUsers;
    bool warned;
  } cases[] = {
      {"None", 0, {"Ada", "Bea"}, true},
      {"UnderHalf", 1, {"Ada", "Bea", "Cy"}, true},
      {"Half", 2, {"Ada", "Bea", "Cy", "Di"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    SetUpSystem(fake, c.currentUsers, c.keptUsers);
    // SetUpSystem writes no files for 0 users, and then there would be no kept base to put back.
    // Three empty files make a base that exists and holds nobody.
    for (const std::string& name : c.keptUsers == 0 ? kTargets : std::vector<std::string>{}) {
      fake.files.AddFile(kUserBase + name, "");  // a base of no users
    }
    ASSERT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
    const std::string kept = Counted(c.keptUsers, "user");
    const std::string current = std::to_string(c.currentUsers.size());
    const std::string rehearsed = "klvuconv: warning: the user base an undo would put back has " +
                                  kept + "; the one it would replace has " + current;
    const std::string warning =
        "klvuconv: warning: the user base put back has " + kept + "; the one it replaced "
        "had " + current + ", kept as USERS.KVB, USERSEXT.KVB and LASTCOMB.KVB in "
        "C:\\KLV\\USERS\\: klvuconv --redo brings it back";
    // The rehearsal has to come first: it writes nothing, so the undo after it still finds the
    // kept base. The other way round, the undo would already have used it up.
    for (const auto& [undo, line] : {std::pair{std::vector<std::string>{"-n", "--undo"}, rehearsed},
                                     std::pair{std::vector<std::string>{"--undo"}, warning}}) {
      EXPECT_EQ(RunKlvuconv(fake, undo), 0) << Dump(fake.console.ErrorLines());
      const auto& lines = fake.console.ErrorLines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), c.warned ? 1 : 0) << Dump(lines);
    }
    // The size tells how many users are in place, 128 bytes for each. With no users the file still
    // exists and is empty, so the optional holds a value.
    EXPECT_EQ(fake.files.FileContents(kUserBase + "USERS.BBS")->size(),
              c.keptUsers * kUserRecordSize);
  }
}

// A dry run of the undo checks all, says what it would put back and keep,
// and writes nothing, not even the recovery of an interrupted run; its
// standard output is what the undo then prints.
TEST(UndoTest, ADryRunSaysWhatItWouldDoAndWritesNothing) {
  for (const std::vector<std::string>& rehearsal :
       {std::vector<std::string>{"--undo", "--dry-run"}, std::vector<std::string>{"--dry-run", "--undo"},
        std::vector<std::string>{"-n", "--undo"}}) {
    SCOPED_TRACE(rehearsal.front());
    FakePlatform fake;
    SetUpSystem(fake, {"Ada", "Bea"}, 3);
    ASSERT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);
    const auto converted = Base(fake, kTargets);
    const auto kept = Base(fake, Kept(0));
    fake.files.AddFile(kUserBase + "USERS.KVN", "");  // an undo removes it
    const Files before = Snapshot(fake);
    EXPECT_EQ(RunKlvuconv(fake, rehearsal), 0) << Dump(fake.console.ErrorLines());
    EXPECT_EQ(Snapshot(fake), before);
    ASSERT_FALSE(fake.console.ErrorLines().empty());
    // Both bases are named with the .KVB files because the undo empties that slot and puts the
    // replaced base into it. The two counts, 3 and 2, tell which base is meant.
    EXPECT_EQ(fake.console.ErrorLines().back(),
              "klvuconv: dry run: would put back the kept user base of 3 users from USERS.KVB, "
              "USERSEXT.KVB and LASTCOMB.KVB in C:\\KLV\\USERS\\, and keep the one it replaces (2 "
              "users) as USERS.KVB, USERSEXT.KVB and LASTCOMB.KVB in C:\\KLV\\USERS\\; nothing was "
              "written");
    const std::vector<std::string> dryLines = fake.console.ConsoleLines();
    // USERS.KVN still lies there at this point, so the real undo has to deal with the leftover and
    // still print the same standard output as the rehearsal.
    EXPECT_EQ(RunKlvuconv(fake, {"--undo"}), 0) << Dump(fake.console.ErrorLines());
    EXPECT_EQ(fake.console.ConsoleLines(), dryLines);
    EXPECT_EQ(Base(fake, kTargets), kept);
    EXPECT_EQ(Base(fake, Kept(0)), converted);
  }
}

}  // namespace
}  // namespace klv

namespace klv {
namespace {

// --- The terminal: -q leaves out the line a user and nothing else, and
// shows the status line where standard output is the terminal too.

TEST(QuietTest, LeavesOutTheLineAUser) {
  FakePlatform plain;
  SetUpSystem(plain, {"Ada", "Bea"}, 3);
  plain.console.SetStatusLineShown(true);
  plain.console.SetOutputOnTerminal(true);
  ASSERT_EQ(RunKlvuconv(plain, {"C:\\TRIBBS"}), 0);
  std::vector<std::string> expected = plain.console.ConsoleLines();
  // The reference is the plain output without its lines for single users. The count of 2, one each
  // for Ada and Bea, makes sure that the filter really removed them and nothing more.
  EXPECT_EQ(std::erase_if(expected,
                          [](const std::string& line) { return line.starts_with("\xFE Converting "); }),
            2u);
  // Without -q there is no status line when standard output is on the terminal too, even though
  // showing one is switched on above.
  EXPECT_TRUE(plain.console.StatusLines().empty());

  // Both spellings, with a dry run and with a report. One expected output serves for all four,
  // since neither of those may change what standard output shows.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-q", "C:\\TRIBBS"}, {"--quiet", "C:\\TRIBBS"},
        {"--dry-run", "-q", "C:\\TRIBBS"}, {"--report", "C:\\REPORT", "-q", "--", "C:\\TRIBBS"}}) {
    SCOPED_TRACE(arguments.front());
    FakePlatform fake;
    SetUpSystem(fake, {"Ada", "Bea"}, 3);
    // For the last form, whose C:\REPORT lies directly under the root.
    fake.files.AddDirectory("C:\\");
    fake.console.SetStatusLineShown(true);
    fake.console.SetOutputOnTerminal(true);
    EXPECT_EQ(RunKlvuconv(fake, arguments), 0) << Dump(fake.console.ErrorLines());
    EXPECT_EQ(fake.console.ConsoleLines(), expected);
    ASSERT_FALSE(fake.console.StatusLines().empty());
    EXPECT_EQ(fake.console.StatusLines().front(), "klvuconv: 0 of 2 records, 0%");
    // The last status is empty, so no stale progress line is left on the terminal when the run
    // ends.
    EXPECT_EQ(fake.console.StatusLines().back(), "");
  }
}

// The first Ctrl-C says what stops the run instead, and what then stands:
// a conversion leaves the old user base, an undo the current one.
TEST(CtrlCTest, TheNoteNamesWhatStopsTheRun) {
  // The keys that still stop a run depend on the system the tests are built for, so the expected
  // note is chosen the same way.
  const std::string stops = kWindowsHost ? "Ctrl-Break or closing the window stops it"
                                         : "Ctrl-\\ or SIGTERM stops it";
  const struct {
    std::vector<std::string> arguments;
    std::string note;
  } cases[] = {
      {{"C:\\TRIBBS"},
       "klvuconv: Ctrl-C is ignored while the user base is converted; it finishes in about 1 s; " +
           stops +
           " and leaves the old user base unchanged, unless the new one is going into place "
           "already"},
      {{"--undo"},
       "klvuconv: Ctrl-C is ignored while the kept user base is put back; it finishes in about "
       "1 s; " +
           stops +
           " and leaves the current user base in place, unless the kept one is going into place "
           "already"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    SetUpSystem(fake, {"Ada", "Bea"}, 3);
    // The first case therefore converts a second time, over a base that is already converted; its
    // note does not depend on that.
    ASSERT_EQ(RunKlvuconv(fake, {"C:\\TRIBBS"}), 0);  // a kept base for the undo
    fake.host.SetBreakChecking(false);
    // Pressed before the command starts, so the key is already waiting when the run begins. The
    // run must still finish with status 0 and print the note once.
    fake.host.PressCtrlC();
    EXPECT_EQ(RunKlvuconv(fake, c.arguments), 0) << Dump(fake.console.ErrorLines());
    const std::vector<std::string>& errors = fake.console.ErrorLines();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), c.note), 1) << Dump(errors);
  }
}

}  // namespace
}  // namespace klv
