// The conversion run in-process, over the fake platform: the checks before
// any file is touched, whole conversions, and failures at every step, each of
// which must leave the old user base exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "convert/command.h"
#include "convert/convert.h"
#include "convert/generation_record.h"
#include "convert/journal.h"
#include "convert/user_base.h"
#include "tests/support/fake_platform.h"
#include "tests/support/worded_run.h"
#include "tests/support/faulty_platform.h"
#include "tools/sample_data.h"

namespace klv {
namespace {

using testing::FakePlatform;

constexpr std::string_view kPrefix = "\xFE ";
const std::string kUserBase = "C:\\KLV\\USERS\\";
const std::string kSourceDir = "C:\\TRIBBS";
const std::string kSourceFile = kSourceDir + "\\USERS.DAT";

std::string Line(std::string_view text) { return std::string(kPrefix) + std::string(text); }
std::string Banner() { return Line("TriBBS USERS.DAT to Kelvorn USERS.BBS V2.05"); }
std::string Reason(int code) { return DosErrorText(code); }

SystemConfig MakeSystem(std::string_view userBasePath = kUserBase,
                        std::string_view version = "2.05") {
  SystemConfig system;
  system.systemPath = "C:\\KLV\\";
  system.configurationFile = {"C:\\KLV\\CONFIG.KLV", "C:\\KLV\\CONFIG.KLV"};
  system.config = sample::MakeConfigRecord(version, userBasePath,
                                           {.wordA = 1, .longValue = 2, .wordB = 3, .wordC = 4});
  return system;
}

std::string Bytes(const SourceUserRecord& record) {
  return std::string(record.bytes.begin(), record.bytes.end());
}

sample::SourceFields User(std::string name, std::uint16_t skipMark = 0) {
  sample::SourceFields fields;
  fields.name = std::move(name);
  fields.text47 = "from " + fields.name;
  fields.skipMark = skipMark;
  return fields;
}

std::string UserBaseFile(const std::vector<sample::SourceFields>& users,
                         std::size_t trailingBytes = 0) {
  std::string contents;
  for (const auto& fields : users) contents += Bytes(sample::MakeSourceRecord(fields));
  return contents + std::string(trailingBytes, 'x');
}

// Every file of the fake with its contents.
std::map<std::string, std::string> Snapshot(const FakePlatform& platform) {
  std::map<std::string, std::string> files;
  for (const std::string& path : platform.files.FilePaths()) {
    files[path] = *platform.files.FileContents(path);
  }
  return files;
}

// The fingerprint of a file's bytes, as a journal and the kept generations record it.
Fingerprint Contents(const std::string& bytes) {
  return FingerprintOf({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The contents of each target in their order; nothing: no such file.
using TargetContents = std::array<std::optional<std::string>, kTargetCount>;

// KLVUCONV.GEN, taken out of `files` (a snapshot), decoded: nothing where
// there is none, or it is no whole record.
std::optional<Generations> TakeGenerations(std::map<std::string, std::string>& files) {
  const auto record = files.find(kUserBase + "KLVUCONV.GEN");
  if (record == files.end()) return std::nullopt;
  const std::string bytes = record->second;
  files.erase(record);
  return DecodeGenerations({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// After a conversion, KLVUCONV.GEN, taken out of `files`: it records the
// base in place as `inPlace` and, in slot `slot`, the base the conversion
// replaced as `replaced`.
std::optional<Generations> ExpectConversionRecorded(std::map<std::string, std::string>& files,
                                                    const TargetContents& inPlace,
                                                    const TargetContents& replaced,
                                                    std::size_t slot = 0) {
  const auto recorded = [](const TargetContents& contents) {
    BaseFiles base;
    for (std::size_t i = 0; i < kTargetCount; ++i) {
      if (contents[i]) base[i] = {true, Contents(*contents[i])};
    }
    return base;
  };
  std::optional<Generations> generations = TakeGenerations(files);
  EXPECT_TRUE(generations && generations->inPlace && generations->slots[slot]);
  if (!generations || !generations->inPlace || !generations->slots[slot]) return std::nullopt;
  EXPECT_EQ(generations->inPlace->files, recorded(inPlace));
  EXPECT_EQ(generations->slots[slot]->side, GenerationSide::kBehind);
  EXPECT_EQ(generations->slots[slot]->replacedBy, RunKind::kConversion);
  EXPECT_EQ(generations->slots[slot]->files, recorded(replaced));
  return generations;
}

// The expected USERS.BBS and USERSEXT.BBS for the users that are not skipped.
std::pair<std::string, std::string> ExpectedTargets(
    const std::vector<sample::SourceFields>& users) {
  const SystemConfig system = MakeSystem();
  std::string usersBbs;
  std::string usersExt;
  for (const auto& fields : users) {
    if (fields.skipMark != 0) continue;
    UserRecord user;
    UserExtRecord ext;
    ConvertUser(testing::kFakeStartClock, system.config, sample::MakeSourceRecord(fields), user,
                ext);
    usersBbs.append(user.bytes.begin(), user.bytes.end());
    usersExt.append(ext.bytes.begin(), ext.bytes.end());
  }
  return {usersBbs, usersExt};
}

// --- Stops before any file is touched.

struct StopCase {
  const char* name;
  std::vector<std::string> arguments;
  bool sourceIsDirectory;  // C:\TRIBBS\USERS.DAT is a directory, not a file
  std::string userBasePath;
  std::vector<std::string> lines;  // after the banner
};

const StopCase kStopCases[] = {
    {"NoArgument", {}, false, kUserBase,
     {Line("Invalid Command Line Format."), Line("Valid Format : KLVUCONV <Old UserBase Path>"),
      Line("eg KLVUCONV C:\\BBS\\USERBASE\\")}},
    {"TwoArguments", {kSourceDir, "-N2"}, false, kUserBase,
     {Line("Invalid Command Line Format."), Line("Valid Format : KLVUCONV <Old UserBase Path>"),
      Line("eg KLVUCONV C:\\BBS\\USERBASE\\")}},
    {"NoSourceThere", {"C:\\ELSEWHERE"}, false, kUserBase, {Line("Could Not Find Old User Base")}},
    {"NoSourceDirectory", {"C:\\NONE\\AT\\ALL\\"}, false, kUserBase,
     {Line("Could Not Find Old User Base")}},
    {"SourceIsADirectory", {kSourceDir}, true, kUserBase, {Line("Could Not Find Old User Base")}},
    {"TargetPathMissing", {kSourceDir}, false, "C:\\MISSING\\USERS\\",
     {Line("UserBase Path for the Kelvorn UserBase Does Not Exist")}},
};

void PrintTo(const StopCase& test, std::ostream* out) { *out << test.name; }

class RunStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(RunStopTest, PrintsWhyAndTouchesNothing) {
  const StopCase& test = GetParam();
  FakePlatform platform;
  platform.files.AddDirectory(kUserBase);
  platform.files.AddFile(kUserBase + "USERS.BBS", "old users");
  if (test.sourceIsDirectory) {
    platform.files.AddDirectory(kSourceFile);
  } else {
    platform.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
  }
  std::vector<std::string> words{"C:\\KLVUCONV.EXE"};
  words.insert(words.end(), test.arguments.begin(), test.arguments.end());
  platform.host.SetCommandLine(words);
  const auto before = Snapshot(platform);

  EXPECT_EQ(RunWorded(platform, MakeSystem(test.userBasePath)), 1);

  std::vector<std::string> expected{Banner()};
  expected.insert(expected.end(), test.lines.begin(), test.lines.end());
  EXPECT_EQ(platform.console.ConsoleLines(), expected);
  // The stop reaches standard error too, before any hint.
  const auto& errors = platform.console.ErrorLines();
  ASSERT_GE(errors.size(), test.lines.size());
  EXPECT_EQ(std::vector<std::string>(errors.begin(),
                                     errors.begin() + static_cast<std::ptrdiff_t>(test.lines.size())),
            test.lines);
  EXPECT_EQ(Snapshot(platform), before);
  EXPECT_EQ(platform.files.OpenAttempts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Checks, RunStopTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(RunBannerTest, CutsTheWholeLineAt255) {
  const std::string version(300, 'v');
  FakePlatform platform;
  RunWorded(platform, MakeSystem(kUserBase, version));
  ASSERT_FALSE(platform.console.ConsoleLines().empty());
  EXPECT_EQ(platform.console.ConsoleLines()[0],
            Line("TriBBS USERS.DAT to Kelvorn USERS.BBS V" + std::string(214, 'v')));
}

// The help names the targets and their kept names from the targets' table,
// each paragraph broken at blanks to fit 79 columns.
TEST(HelpTest, NamesTheTargetsInLinesThatFit) {
  FakePlatform platform;
  platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", "--help"});
  ASSERT_TRUE(AnswerInformationRequest(platform));
  const std::vector<std::string>& lines = platform.console.ConsoleLines();
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 10),
            (std::vector<std::string>{
                "Converts the TriBBS user base USERS.DAT in OLD-USERBASE-DIRECTORY into the",
                "Kelvorn user base USERS.BBS, USERSEXT.BBS and LASTCOMB.BBS, in the user base",
                "directory that the Kelvorn configuration (CONFIG.KLV or CONFIG.n) names.",
                "The user base it replaces is kept beside it as USERS.KVB, USERSEXT.KVB and",
                "LASTCOMB.KVB, and the ones replaced after it under .KV1 to .KV8."}));
  for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
}

// --- Whole conversions.

struct ConvertRunCase {
  const char* name;
  std::vector<sample::SourceFields> users;
  std::size_t trailingBytes;
  std::string argument;
  std::string sourcePath;  // where USERS.DAT lies
  std::uint8_t attributes;
  std::vector<std::string> extraLines;  // between the progress lines and the count line
};

const std::vector<sample::SourceFields> kMixed{User("Ada"), User("Skipped one", 1), User("Bea"),
                                               User("Cy"), User("Skipped two", 0x8000),
                                               User("D\x81rte")};

const ConvertRunCase kConvertRunCases[] = {
    {"Empty", {}, 0, kSourceDir, kSourceFile, kAttrArchive, {}},
    {"AllSkipped", {User("X", 1), User("Y", 2)}, 0, kSourceDir, kSourceFile, kAttrArchive, {}},
    {"SomeSkipped", kMixed, 0, kSourceDir, kSourceFile, kAttrArchive, {}},
    {"TrailingBackslash", kMixed, 0, kSourceDir + "\\", kSourceFile, kAttrArchive, {}},
    {"HiddenReadOnlySystemSource", kMixed, 0, kSourceDir, kSourceFile,
     kAttrHidden | kAttrReadOnly | kAttrSystem, {}},
    {"BareDrive", kMixed, 0, "D:", "D:\\USERS.DAT", kAttrArchive, {}},
    {"TruncatedSource", kMixed, 100, kSourceDir, kSourceFile, kAttrArchive,
     {Line("Warning: the last 100 bytes of USERS.DAT are no complete record and "
           "were not converted")}},
    {"OnlyTrailingBytes", {}, 255, kSourceDir, kSourceFile, kAttrArchive,
     {Line("Warning: the last 255 bytes of USERS.DAT are no complete record and "
           "were not converted")}},
};

void PrintTo(const ConvertRunCase& test, std::ostream* out) { *out << test.name; }

class RunConvertTest : public ::testing::TestWithParam<ConvertRunCase> {};

TEST_P(RunConvertTest, WritesTheNewUserBase) {
  const ConvertRunCase& test = GetParam();
  FakePlatform platform;
  platform.files.AddDirectory(kUserBase);
  platform.files.AddDirectory("D:\\");
  // Old targets lose their contents, also when nothing is converted.
  platform.files.AddFile(kUserBase + "USERS.BBS", "old users");
  platform.files.AddFile(kUserBase + "USERSEXT.BBS", "old ext");
  platform.files.AddFile(kUserBase + "LASTCOMB.BBS", "old lastcomb");
  const std::string source = UserBaseFile(test.users, test.trailingBytes);
  platform.files.AddFile(test.sourcePath, source, test.attributes);
  platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", test.argument});

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 0);

  std::vector<std::string> expected{Banner()};
  std::size_t converted = 0;
  for (const auto& fields : test.users) {
    if (fields.skipMark != 0) continue;
    expected.push_back(Line("Converting " + fields.name));
    ++converted;
  }
  expected.insert(expected.end(), test.extraLines.begin(), test.extraLines.end());
  expected.push_back(Line(std::to_string(converted) + " User(s) Converted."));
  expected.push_back(Line("Finished Conversion"));
  EXPECT_EQ(platform.console.ConsoleLines(), expected);
  // A request to end the process waits while the new files are put in place,
  // and from then on until the process ends, with the run's own status.
  EXPECT_EQ(platform.files.RenamesNotHeld(), 0);
  EXPECT_EQ(platform.host.TerminationHolds(), 1);
  EXPECT_TRUE(platform.host.TerminationHeld());

  const auto [usersBbs, usersExt] = ExpectedTargets(test.users);
  // The replaced base stays as the first kept generation, byte for byte.
  const std::map<std::string, std::string> files{{kUserBase + "LASTCOMB.BBS", ""},
                                                 {kUserBase + "LASTCOMB.KVB", "old lastcomb"},
                                                 {kUserBase + "USERS.BBS", usersBbs},
                                                 {kUserBase + "USERS.KVB", "old users"},
                                                 {kUserBase + "USERSEXT.BBS", usersExt},
                                                 {kUserBase + "USERSEXT.KVB", "old ext"},
                                                 {test.sourcePath, source}};
  auto after = Snapshot(platform);
  const std::optional<Generations> generations = ExpectConversionRecorded(
      after, {usersBbs, usersExt, ""}, {"old users", "old ext", "old lastcomb"});
  EXPECT_EQ(after, files);
  ASSERT_TRUE(generations);
  EXPECT_EQ(generations->slots[0]->source, test.sourcePath);
  EXPECT_EQ(std::count(generations->slots.begin(), generations->slots.end(), std::nullopt),
            kGenerationSlots - 1);
  EXPECT_EQ(usersBbs.size(), converted * kUserRecordSize);
  EXPECT_EQ(platform.files.OpenFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Conversions, RunConvertTest, ::testing::ValuesIn(kConvertRunCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(RunCountTest, CountsBeyond65535) {
  FakePlatform platform;
  platform.files.AddDirectory(kUserBase);
  platform.files.AddFile(kSourceFile, std::string(70000 * kSourceUserRecordSize, '\0'));
  platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 0);

  const auto& lines = platform.console.ConsoleLines();
  ASSERT_EQ(lines.size(), 70003u);
  EXPECT_EQ(lines[70001], Line("70000 User(s) Converted."));
  EXPECT_EQ(platform.files.FileContents(kUserBase + "USERSEXT.BBS")->size(),
            70000 * kUserExtRecordSize);
}

TEST(RunClockTest, StampsEachConvertedUserWithAReadingOfItsOwn) {
  FakePlatform platform;
  platform.host.SetClock({1999, 12, 31, 23, 59, 56});
  platform.host.SetClockStepSeconds(2);
  platform.files.AddDirectory(kUserBase);
  platform.files.AddFile(kSourceFile, UserBaseFile({User("Ada"), User("Skipped", 1), User("Bob")}));
  platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 0);

  // The run reads the clock once as it begins (23:59:56), then 23:59:58 on
  // 31 December 1999 for Ada, the next reading, midnight, for Bob: the
  // skipped user reads no clock.
  const std::string ext = platform.files.FileContents(kUserBase + "USERSEXT.BBS").value_or("");
  ASSERT_EQ(ext.size(), 2 * kUserExtRecordSize);
  const auto stamp = [&](std::size_t record) {
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(ext.data()) + record * kUserExtRecordSize;
    return ReadLong({bytes, kUserExtRecordSize}, 26);
  };
  EXPECT_EQ(stamp(0), 0x279FBF7Du);
  EXPECT_EQ(stamp(1), 0x28210000u);
}

TEST(RunTargetCheckTest, OtherSearchFailureGoesOn) {
  // The directory search of C:\KLV\USERS fails with "file not found" only: the
  // run goes on, and taking the directory's lock is what fails.
  FakePlatform platform;
  platform.files.AddDirectory("C:\\KLV");
  platform.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
  platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
  const auto before = Snapshot(platform);

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);

  EXPECT_EQ(platform.console.ConsoleLines().back(),
            Line("Could not lock the user base directory C:\\KLV\\USERS\\: " +
                 Reason(kDosPathNotFound) + ". The old user base is unchanged."));
  EXPECT_EQ(Snapshot(platform), before);
}

// Refusals after the lock is taken and before anything is written: files
// of runs that no journal explains, and targets the board could not use
// after a replacement.
struct RefusalCase {
  const char* name;
  std::vector<std::string> files;  // in the user base, besides USERS.BBS
  std::string readOnly;             // a target that is read-only
  std::vector<std::string> linked;  // targets with a second name elsewhere
  std::vector<std::string> lines;  // the last lines
};

// The commands of the host's shell that give the targets `names` names of
// their own (the fake's host paths are its DOS paths).
std::string OwnNames(const std::vector<std::string>& names) {
  std::string commands;
  for (const std::string& name : names) {
    const std::string file = kUserBase + name;
    const std::string copy = file.substr(0, file.size() - 4) + ".TMP";
    if (!commands.empty()) commands += " && ";
    commands += kWindowsHost ? "copy \"" + file + "\" \"" + copy + "\" && move /y \"" + copy +
                                   "\" \"" + file + "\""
                             : "cp -p '" + file + "' '" + copy + "' && mv '" + copy + "' '" +
                                   file + "'";
  }
  return commands;
}

const RefusalCase kRefusalCases[] = {
    {"OlderRunsBackup", {"USERSEXT.BBS.KLVOLD"}, "", {},
     {Line(kUserBase + "USERSEXT.BBS.KLVOLD is left from an earlier or foreign run and may hold "
                       "the only copy of an old user base."),
      Line("Move these files out of " + kUserBase +
           " and keep them until you have checked them, then run again. Nothing was changed.")}},
    {"BackupAndNewFileWithoutJournal", {"USERS.KVO", "LASTCOMB.KVN"}, "", {},
     {Line(kUserBase + "USERS.KVO is left from an earlier or foreign run and may hold the only "
                       "copy of an old user base."),
      Line(kUserBase + "LASTCOMB.KVN is left from an earlier or foreign run and may hold the "
                       "only copy of an old user base."),
      Line("Move these files out of " + kUserBase +
           " and keep them until you have checked them, then run again. Nothing was changed.")}},
    {"ForeignJournal", {"KLVUCONV.JNL"}, "", {},
     {Line(kUserBase + "KLVUCONV.JNL is left from an earlier or foreign run and may hold the only "
                       "copy of an old user base."),
      Line("Move these files out of " + kUserBase +
           " and keep them until you have checked them, then run again. Nothing was changed.")}},
    {"ReadOnlyTarget", {}, "USERS.BBS", {},
     {Line(kUserBase + "USERS.BBS is read-only and is not replaced. Make it writable, then run "
                       "again.")}},
    {"HardLinkedTarget", {}, "", {"USERS.BBS"},
     {Line(kUserBase + "USERS.BBS has more than one name (a hard link) and is not replaced: the "
                       "other names would keep the old user base."),
      Line("Give it a name of its own, then run again: " + OwnNames({"USERS.BBS"}))}},
    // One refusal names them all, so that one remedy ends it.
    {"HardLinkedTargets", {"USERSEXT.BBS", "LASTCOMB.BBS"}, "",
     {"USERS.BBS", "LASTCOMB.BBS"},
     {Line(kUserBase + "USERS.BBS and " + kUserBase +
           "LASTCOMB.BBS have more than one name (a hard link) and are not replaced: the other "
           "names would keep the old user base."),
      Line("Give each a name of its own, then run again: " +
           OwnNames({"USERS.BBS", "LASTCOMB.BBS"}))}},
    // The links found before another refusal are named too.
    {"HardLinkedAndReadOnly", {"LASTCOMB.BBS"}, "LASTCOMB.BBS", {"USERS.BBS"},
     {Line(kUserBase + "USERS.BBS has more than one name (a hard link) and is not replaced: the "
                       "other names would keep the old user base."),
      Line("Give it a name of its own, then run again: " + OwnNames({"USERS.BBS"})),
      Line(kUserBase + "LASTCOMB.BBS is read-only and is not replaced. Make it writable, then "
                       "run again.")}},
};

void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.name; }

class RunRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RunRefusalTest, TouchesNothing) {
  const RefusalCase& test = GetParam();
  FakePlatform platform;
  platform.files.AddFile(kUserBase + "USERS.BBS", "old users");
  // Longer than one journal record, so that it cannot be a torn first one.
  for (const std::string& name : test.files) {
    platform.files.AddFile(kUserBase + name, name + " data!!");
  }
  if (!test.readOnly.empty()) platform.files.SetReadOnly(kUserBase + test.readOnly);
  for (const std::string& name : test.linked) {
    platform.files.AddLink(kUserBase + name, "C:\\ELSEWHERE\\" + name);
  }
  platform.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
  platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
  const auto before = Snapshot(platform);

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);

  const auto& lines = platform.console.ConsoleLines();
  ASSERT_EQ(lines.size(), 1 + test.lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), test.lines);
  EXPECT_EQ(Snapshot(platform), before);
  EXPECT_EQ(platform.files.OpenFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RunRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(RunLockTest, SecondRunRefusesAtOnce) {
  FakePlatform platform;
  platform.files.AddFile(kUserBase + "USERS.BBS", "old users");
  platform.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
  platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
  const auto before = Snapshot(platform);
  Result<std::unique_ptr<Directory>> directory = platform.files.OpenDirectory(kUserBase);
  ASSERT_TRUE(directory.ok());
  const Result<std::unique_ptr<DirectoryLock>> otherRun = (*directory)->Lock();
  ASSERT_TRUE(otherRun.ok());

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);

  EXPECT_EQ(platform.console.ConsoleLines().back(),
            Line("The user base in " + kUserBase +
                 " is in use by another run of klvuconv. Nothing was changed."));
  EXPECT_EQ(Snapshot(platform), before);
}

// A run finds what an interrupted one left, as its journal describes it,
// brings the user base back to one generation, says so, and converts.

// The journal of a conversion that got to the last of `stages`, about the
// files in the fake as they are: the old target of each that `existed` is
// the file beginning "old" at its name or its backup name, the new file the
// one beginning "new" or empty at its .KVN name or its name; it keeps the
// base it replaces in `keepSlot`. `cut` shortens it.
std::string Journal(const FakePlatform& fake, std::initializer_list<Stage> stages,
                    std::uint8_t existed, std::size_t cut = std::string::npos,
                    std::string_view userBasePath = kUserBase, std::size_t keepSlot = 0) {
  const UserBase base = DescribeUserBase(CountedString(userBasePath));
  // The first of `paths` that holds an old file (or a new one).
  const auto holding = [&](const TargetFile& target, bool old) -> const std::string* {
    for (const std::string* path : old ? std::array{&target.path, &target.oldPath}
                                       : std::array{&target.newPath, &target.path}) {
      const std::optional<std::string> contents = fake.files.FileContents(*path);
      if (contents && contents->starts_with("old") == old) return path;
    }
    return nullptr;
  };
  const auto identity = [&](const std::string* path) {
    return path == nullptr ? FileIdentity{} : fake.files.IdentityOf(*path).value_or(FileIdentity{});
  };
  JournalEntry entry;
  entry.step.keepSlot = keepSlot;
  // The numbers of the directory and of the journal there, if any: a
  // journal made before the file holding it has none of its own.
  const std::string directory = base.directory.substr(0, base.directory.size() - 1);
  entry.witness = {identity(&directory).file, identity(&base.journalPath).file};
  std::string journal;
  for (const Stage stage : stages) {
    entry.stage = stage;
    for (std::size_t i = 0; i < base.targets.size(); ++i) {
      const TargetFile& target = base.targets[i];
      JournalTarget& recorded = entry.targets[i];
      recorded.name = target.name;
      recorded.existed = (existed >> i & 1) != 0;
      if (const std::string* old = holding(target, true); recorded.existed && old != nullptr) {
        recorded.oldFile = identity(old);
        recorded.oldContents = Contents(*fake.files.FileContents(*old));
      }
      const std::string* made = holding(target, false);
      recorded.newFile = identity(made);
      if (stage != Stage::kPrepared) {
        if (made != nullptr) recorded.newContents = Contents(*fake.files.FileContents(*made));
        if (recorded.existed) recorded.backup = identity(&target.oldPath);
      }
    }
    const JournalRecord record = MakeJournalRecord(entry);
    journal.append(record.bytes.begin(), record.bytes.end());
  }
  return journal.substr(0, cut);
}

struct RecoveryCase {
  const char* name;
  std::map<std::string, std::string> left;  // the user base after the interruption
  std::vector<std::pair<std::string, std::string>> links;  // second names: existing, second
  std::initializer_list<Stage> stages;                     // in the journal
  std::size_t cut;                                         // of the journal
  std::string line;  // what the run says it found and did
  std::size_t keepSlot = 0;  // where the run keeps the base it replaces
};

const std::string kFound = "Found an interrupted run of klvuconv in " + kUserBase + ": ";
const std::string kNotReplaced =
    kFound + "it had not replaced the old user base yet, and what it wrote is removed.";
constexpr std::uint8_t kUsersAndLastComb = 0b101;
constexpr std::size_t kWhole = std::string::npos;

const RecoveryCase kRecoveryCases[] = {
    {"TornFirstRecord", {{"USERS.BBS", "old users"}}, {}, {Stage::kPrepared}, 9,
     kFound + "it had changed nothing."},
    {"EmptyNewFilesBeforeTheFirstRecord",
     {{"USERS.BBS", "old users"}, {"USERS.KVN", ""}, {"LASTCOMB.KVN", ""}}, {}, {}, kWhole,
     kFound + "it had changed nothing."},
    {"WhileWriting",
     {{"USERS.BBS", "old users"}, {"LASTCOMB.BBS", "old lastcomb"}, {"USERS.KVN", "half"},
      {"USERSEXT.KVN", "half"}},
     {}, {Stage::kPrepared}, kWhole, kNotReplaced},
    {"TornCommitRecord",
     {{"USERS.BBS", "old users"}, {"LASTCOMB.BBS", "old lastcomb"}, {"USERS.KVN", "new"},
      {"USERSEXT.KVN", "new"}, {"LASTCOMB.KVN", ""}},
     {{"USERS.BBS", "USERS.KVO"}, {"LASTCOMB.BBS", "LASTCOMB.KVO"}},
     {Stage::kPrepared, Stage::kCommitting}, kJournalRecordSize + 20,
     kNotReplaced},
    // Backups that are copies, as where a file system has no second names.
    {"MidRenames",
     {{"USERS.BBS", "new"}, {"USERSEXT.BBS", "new"}, {"LASTCOMB.BBS", "old lastcomb"},
      {"USERS.KVO", "old users"}, {"LASTCOMB.KVO", "old lastcomb"}, {"LASTCOMB.KVN", ""}},
     {}, {Stage::kPrepared, Stage::kCommitting}, kWhole, kFound + "put back the old user base."},
    // Stopped while it kept the backups: USERS.KVO had its kept name already.
    {"AfterRenames",
     {{"USERS.BBS", "new"}, {"USERSEXT.BBS", "new"}, {"LASTCOMB.BBS", ""},
      {"USERS.KVB", "old users"}, {"LASTCOMB.KVO", "old lastcomb"}},
     {}, {Stage::kPrepared, Stage::kCommitting, Stage::kDone}, kWhole,
     kFound + "kept the new user base it had put in place."},
    // A kept generation of the run before: untouched whether the old base
    // comes back or the new one stays, when the base the run found takes
    // the next slot.
    {"WhileWritingOverAKeptGeneration",
     {{"USERS.BBS", "old users"}, {"LASTCOMB.BBS", "old lastcomb"}, {"USERS.KVN", "half"},
      {"USERS.KVB", "older users"}, {"USERSEXT.KVB", "older ext"}},
     {}, {Stage::kPrepared}, kWhole, kNotReplaced, 1},
    {"AfterRenamesOverAKeptGeneration",
     {{"USERS.BBS", "new"}, {"USERSEXT.BBS", "new"}, {"LASTCOMB.BBS", ""},
      {"USERS.KVO", "old users"}, {"LASTCOMB.KVO", "old lastcomb"}, {"USERS.KVB", "older users"},
      {"USERSEXT.KVB", "older ext"}},
     {}, {Stage::kPrepared, Stage::kCommitting, Stage::kDone}, kWhole,
     kFound + "kept the new user base it had put in place.", 1},
};

// The user base of `test`, its journal last.
void AddInterruptedRun(FakePlatform& fake, const RecoveryCase& test) {
  for (const auto& [name, contents] : test.left) fake.files.AddFile(kUserBase + name, contents);
  for (const auto& [existing, second] : test.links) {
    fake.files.AddLink(kUserBase + existing, kUserBase + second);
  }
  fake.files.AddFile(kUserBase + "KLVUCONV.JNL", "");
  fake.files.ReplaceContents(kUserBase + "KLVUCONV.JNL",
                             Journal(fake, test.stages, kUsersAndLastComb, test.cut, kUserBase,
                                     test.keepSlot));
}

void PrintTo(const RecoveryCase& test, std::ostream* out) { *out << test.name; }

class RunRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RunRecoveryTest, BringsBackOneGenerationThenConverts) {
  const RecoveryCase& test = GetParam();
  for (const bool sourceReadable : {false, true}) {
    FakePlatform fake;
    AddInterruptedRun(fake, test);
    fake.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
    fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
    // An unreadable source stops the run right after the recovery.
    testing::FaultyPlatform platform(
        fake, sourceReadable ? std::vector<testing::Fault>{}
                             : std::vector<testing::Fault>{
                                   {testing::IoOp::kOpen, "USERS.DAT", kDosReadFault}});

    EXPECT_EQ(RunWorded(platform, MakeSystem()), sourceReadable ? 0 : 1);

    ASSERT_GE(fake.console.ConsoleLines().size(), 2u);
    EXPECT_EQ(fake.console.ConsoleLines()[1], Line(test.line));
    // The recovery leaves one generation of targets and, beside it, the kept
    // generations: those that were there, and after "done" the base the
    // stopped run found (its backups, under either name) in the slot the
    // journal names.
    std::map<std::string, std::string> recovered;
    std::map<std::string, std::string> kept;
    for (const auto& [name, contents] : test.left) {
      if (contents.starts_with("older ")) kept[name] = contents;
    }
    const bool keptNew = test.line.ends_with("kept the new user base it had put in place.");
    if (keptNew) {
      recovered = {{"USERS.BBS", "new"}, {"USERSEXT.BBS", "new"}, {"LASTCOMB.BBS", ""}};
      for (const auto& [name, contents] : test.left) {
        if (contents.starts_with("old ")) {
          kept[WithExtension(name, kKeptExtensions[test.keepSlot])] = contents;
        }
      }
    } else {
      recovered = {{"USERS.BBS", "old users"}};
      if (test.left.contains("LASTCOMB.KVO") || test.left.contains("LASTCOMB.BBS")) {
        recovered["LASTCOMB.BBS"] = "old lastcomb";
      }
    }
    std::map<std::string, std::string> expected = kept;
    if (sourceReadable) {
      // The conversion keeps the recovered base in the first slot that holds
      // no generation.
      std::size_t slot = 0;
      while (std::any_of(kept.begin(), kept.end(), [&](const auto& file) {
        return file.first.ends_with(kKeptExtensions[slot]);
      })) {
        ++slot;
      }
      const auto [usersBbs, usersExt] = ExpectedTargets({User("Ada")});
      expected.insert({{"USERS.BBS", usersBbs}, {"USERSEXT.BBS", usersExt}, {"LASTCOMB.BBS", ""}});
      for (const auto& [name, contents] : recovered) {
        expected[WithExtension(name, kKeptExtensions[slot])] = contents;
      }
    } else {
      expected.insert(recovered.begin(), recovered.end());
    }
    std::map<std::string, std::string> after;
    for (const auto& [path, contents] : Snapshot(fake)) {
      if (path.starts_with(kUserBase)) after[path.substr(kUserBase.size())] = contents;
    }
    // The generations are recorded once a run has put a base in place: the
    // conversion, or the stopped run whose new base stays.
    EXPECT_EQ(after.erase("KLVUCONV.GEN"), sourceReadable || keptNew ? 1u : 0u);
    EXPECT_EQ(after, expected) << (sourceReadable ? "converted" : "recovered only");
  }
}

INSTANTIATE_TEST_SUITE_P(Recoveries, RunRecoveryTest, ::testing::ValuesIn(kRecoveryCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A journal about other names in the same directory (a user-base path that
// lacked its closing backslash, "...\USERS\NEW") explains nothing about
// this run's names: replaying it would remove this user base's targets.
TEST(RunRecoveryTest, JournalOfOtherNamesIsNotReplayed) {
  FakePlatform fake;
  fake.files.AddFile(kUserBase + "USERS.BBS", "the only old users");
  fake.files.AddFile(kUserBase + "NEWUSERS.BBS", "half committed");
  fake.files.AddFile(kUserBase + "NEWUSERS.KVO", "older");
  fake.files.AddFile(
      kUserBase + "KLVUCONV.JNL",
      Journal(fake, {Stage::kPrepared, Stage::kCommitting}, 0, kWhole, kUserBase + "NEW"));
  fake.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
  const auto before = Snapshot(fake);

  EXPECT_EQ(RunWorded(fake, MakeSystem()), 1);

  const auto& lines = fake.console.ConsoleLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], Line(kUserBase + "KLVUCONV.JNL is left from an earlier or foreign run and "
                                       "may hold the only copy of an old user base."));
  EXPECT_EQ(Snapshot(fake), before);
}

// --- Failures, injected by a file system that passes every call on to a
// FakePlatform's but fails chosen operations on chosen files.

using testing::Fault;
using testing::FaultyPlatform;
using Op = testing::IoOp;

// Before a failing run: an old USERS.BBS and LASTCOMB.BBS, no USERSEXT.BBS, so
// that undoing shows both restoring a file and removing one that is new.
void AddOldUserBase(FakePlatform& platform) {
  platform.files.AddFile(kUserBase + "USERS.BBS", "old users");
  platform.files.AddFile(kUserBase + "LASTCOMB.BBS", "old lastcomb");
  platform.files.AddFile(kSourceFile, UserBaseFile({User("Ada"), User("Bea"), User("Cy")}));
  platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
}

const std::string kUnchanged = " The old user base is unchanged.";

struct FailureCase {
  const char* name;
  std::vector<Fault> faults;
  std::vector<std::string> lines;      // the last lines printed
  std::vector<std::string> leftovers{};  // temporary files that could not be removed
};

// A failure during the renames that could not be undone either.
const std::string kMixedAtCommit = "The user base in " + kUserBase +
                                   " may be a mix of old and new files: do not start the board. "
                                   "The next run of klvuconv puts it back, once the cause is "
                                   "mended.";

const FailureCase kFailureCases[] = {
    {"OpenSource", {{Op::kOpen, "USERS.DAT", kDosAccessDenied}},
     {Line("Could not open C:\\TRIBBS\\USERS.DAT: " + Reason(kDosAccessDenied) + "." + kUnchanged)}},
    {"CreateJournal", {{Op::kCreate, "KLVUCONV.JNL", kDosDiskFull}},
     {Line("Could not create the journal " + kUserBase + "KLVUCONV.JNL: " +
           Reason(kDosDiskFull) + "." + kUnchanged)}},
    {"DirectoryNotWritable", {{Op::kCreate, "KLVUCONV.JNL", kDosAccessDenied}},
     {Line("Could not write into the user base directory " + kUserBase + ": " +
           Reason(kDosAccessDenied) + "." + kUnchanged)}},
    // The owner is named only for a refusal: USERSEXT.BBS, which is not
    // there, takes that of its sibling USERS.BBS.
    {"CreateLikeASibling", {{Op::kCreate, "USERSEXT.KVN", kDosAccessDenied}},
     {Line("Could not create " + kUserBase + "USERSEXT.KVN with the owner and permissions of " +
           kUserBase + "USERS.BBS: " + Reason(kDosAccessDenied) + "." + kUnchanged)}},
    {"CreateOnAReadOnlyDisk", {{Op::kCreate, "USERS.KVN", kDosWriteProtected}},
     {Line("Could not create " + kUserBase + "USERS.KVN: " + Reason(kDosWriteProtected) + "." +
           kUnchanged)}},
    {"CreateSecond", {{Op::kCreate, "USERSEXT.KVN", kDosDiskFull}},
     {Line("Could not create " + kUserBase + "USERSEXT.KVN: " + Reason(kDosDiskFull) + "." +
           kUnchanged)}},
    {"CreateLikeTheOld", {{Op::kCreate, "USERS.KVN", kDosAccessDenied}},
     {Line("Could not create " + kUserBase + "USERS.KVN with the owner and permissions of " +
           kUserBase + "USERS.BBS: " + Reason(kDosAccessDenied) + "." + kUnchanged)}},
    {"ReadSecond", {{Op::kRead, "USERS.DAT", kDosReadFault, 1}},
     {Line("Could not read C:\\TRIBBS\\USERS.DAT: " + Reason(kDosReadFault) + "." + kUnchanged)}},
    {"WriteUsers", {{Op::kWrite, "USERS.KVN", kDosDiskFull, 2}},
     {Line("Converting Cy"),
      Line("Could not write " + kUserBase + "USERS.KVN: " + Reason(kDosDiskFull) + "." +
           kUnchanged)}},
    {"WriteExt", {{Op::kWrite, "USERSEXT.KVN", kDosShortWrite}},
     {Line("Converting Ada"),
      Line("Could not write " + kUserBase + "USERSEXT.KVN: " + Reason(kDosShortWrite) +
           "." + kUnchanged)}},
    {"FlushLastComb", {{Op::kFlush, "LASTCOMB.KVN", kDosWriteFault}},
     {Line("Could not write out " + kUserBase + "LASTCOMB.KVN: " + Reason(kDosWriteFault) +
           "." + kUnchanged)}},
    {"CloseExt", {{Op::kClose, "USERSEXT.KVN", kDosDiskFull}},
     {Line("Could not close " + kUserBase + "USERSEXT.KVN: " + Reason(kDosDiskFull) + "." +
           kUnchanged)}},
    {"CloseSource", {{Op::kClose, "USERS.DAT", kDosInvalidHandle}},
     {Line("Could not close C:\\TRIBBS\\USERS.DAT: " + Reason(kDosInvalidHandle) + "." +
           kUnchanged)}},
    {"BackUpLastComb", {{Op::kDuplicate, "LASTCOMB.BBS", kDosDiskFull}},
     {Line("Could not keep " + kUserBase + "LASTCOMB.BBS as " + kUserBase +
           "LASTCOMB.KVO: " + Reason(kDosDiskFull) + "." + kUnchanged)}},
    {"CommitRecord", {{Op::kFlush, "KLVUCONV.JNL", kDosWriteFault, 1}},
     {Line("Could not write the journal " + kUserBase + "KLVUCONV.JNL: " +
           Reason(kDosWriteFault) + "." + kUnchanged)}},
    // USERS.BBS is back from its backup, the new USERSEXT.BBS is removed.
    {"RenameLastComb", {{Op::kRename, "LASTCOMB.KVN", kDosAccessDenied}},
     {Line("Could not rename " + kUserBase + "LASTCOMB.KVN to " + kUserBase +
           "LASTCOMB.BBS: " + Reason(kDosAccessDenied) + "." + kUnchanged)}},
    {"RenameUsers", {{Op::kRename, "USERS.KVN", kDosAccessDenied}},
     {Line("Could not rename " + kUserBase + "USERS.KVN to " + kUserBase + "USERS.BBS: " +
           Reason(kDosAccessDenied) + "." + kUnchanged)}},
    // A temporary file that cannot be removed is named, and the journal kept for
    // the next run; the old base stays as it was.
    {"RenameAndLeftover",
     {{Op::kRename, "LASTCOMB.KVN", kDosAccessDenied},
      {Op::kRemove, "LASTCOMB.KVN", kDosAccessDenied}},
     {Line("Could not rename " + kUserBase + "LASTCOMB.KVN to " + kUserBase +
           "LASTCOMB.BBS: " + Reason(kDosAccessDenied) + "."),
      Line("Could not remove " + kUserBase + "LASTCOMB.KVN: " + Reason(kDosAccessDenied) + "."),
      Line(kMixedAtCommit)},
     {kUserBase + "LASTCOMB.KVN", kUserBase + "KLVUCONV.JNL"}},
};

void PrintTo(const FailureCase& test, std::ostream* out) { *out << test.name; }

class RunFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailureTest, LeavesTheOldUserBase) {
  const FailureCase& test = GetParam();
  FakePlatform fake;
  AddOldUserBase(fake);
  const auto before = Snapshot(fake);
  FaultyPlatform platform(fake, test.faults);

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);

  auto after = Snapshot(fake);
  for (const std::string& leftover : test.leftovers) EXPECT_EQ(after.erase(leftover), 1u);
  EXPECT_EQ(after, before);
  const auto& lines = fake.console.ConsoleLines();
  ASSERT_GE(lines.size(), test.lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(test.lines.size()),
                                     lines.end()),
            test.lines);
  EXPECT_EQ(fake.files.OpenFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, RunFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& param) { return std::string(param.param.name); });

// When undoing fails as well, the journal stays, and the next run finishes
// putting back the old user base.
TEST(RunRollBackTest, KeepsTheJournalForTheNextRun) {
  FakePlatform fake;
  AddOldUserBase(fake);
  const auto before = Snapshot(fake);
  {
    FaultyPlatform platform(fake, {{Op::kRename, "LASTCOMB.KVN", kDosAccessDenied},
                                   {Op::kRename, "USERS.KVO", kDosAccessDenied}});
    EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);
  }
  const std::vector<std::string> tail(fake.console.ConsoleLines().end() - 3,
                                      fake.console.ConsoleLines().end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      Line("Could not rename " + kUserBase + "LASTCOMB.KVN to " + kUserBase +
                           "LASTCOMB.BBS: " + Reason(kDosAccessDenied) + "."),
                      Line("Could not put back " + kUserBase + "USERS.BBS from " + kUserBase +
                           "USERS.KVO: " + Reason(kDosAccessDenied) + "."),
                      // Some targets are new, others old.
                      Line("The user base in " + kUserBase +
                           " may be a mix of old and new files: do not start the board. The next "
                           "run of klvuconv puts it back, once the cause is mended."),
                  }));
  EXPECT_EQ(fake.files.FileContents(kUserBase + "USERS.KVO"), "old users");

  // The next run, whose source cannot be opened, only recovers.
  FaultyPlatform platform(fake, {{Op::kOpen, "USERS.DAT", kDosReadFault}});
  EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);
  const auto& lines = fake.console.ConsoleLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      Line("Found an interrupted run of klvuconv in " + kUserBase +
                           ": put back the old user base.")),
            lines.end());
  EXPECT_EQ(Snapshot(fake), before);
}

// Once the new user base is in place, a failure no longer undoes it, but the
// status is 1.
struct AfterCommitCase {
  const char* name;
  Fault fault;
  std::vector<std::string> lines;  // after the progress lines
  std::vector<std::string> leftovers;  // besides the targets, the kept backups and their record
  // KLVUCONV.GEN records the new base: the clean-up got that far. Where it
  // stopped before, the next run's recovery records it.
  bool recorded;
};

const AfterCommitCase kAfterCommitCases[] = {
    // The clean-up stops at the first step that fails: LASTCOMB.KVO stays too.
    {"BackupNotRemoved", {Op::kRemove, "USERS.KVO", kDosAccessDenied},
     {Line("Could not remove " + kUserBase + "USERS.KVO: " + Reason(kDosAccessDenied) + "."),
      Line("The new user base is complete. The next run of klvuconv removes what is left of "
           "this one, and keeps the user base this one replaced."),
      Line("3 User(s) Converted."), Line("Finished Conversion")},
     {kUserBase + "KLVUCONV.JNL", kUserBase + "LASTCOMB.KVO", kUserBase + "USERS.KVO"},
     false},
    {"JournalNotClosed", {Op::kClose, "KLVUCONV.JNL", kDosDiskFull},
     {Line("Could not close the journal " + kUserBase + "KLVUCONV.JNL: " + Reason(kDosDiskFull) +
           "."),
      Line("The new user base is complete. The next run of klvuconv removes what is left of "
           "this one, and keeps the user base this one replaced."),
      Line("3 User(s) Converted."), Line("Finished Conversion")},
     {kUserBase + "KLVUCONV.JNL"},
     true},
    // The backups keep their names until their kept names are durable.
    {"KeptNamesNotSynced", {Op::kSync, "USERS\\", kDosWriteFault, 3},
     {Line("Could not write out the directory " + kUserBase + ": " + Reason(kDosWriteFault) + "."),
      Line("The new user base is complete. The next run of klvuconv removes what is left of "
           "this one, and keeps the user base this one replaced."),
      Line("3 User(s) Converted."), Line("Finished Conversion")},
     {kUserBase + "KLVUCONV.JNL", kUserBase + "LASTCOMB.KVO", kUserBase + "USERS.KVO"},
     false},
    {"LastSyncFails", {Op::kSync, "USERS\\", kDosWriteFault, 4},
     {Line("Could not write out the directory " + kUserBase + ": " + Reason(kDosWriteFault) + "."),
      Line("The new user base is complete. The next run of klvuconv removes what is left of "
           "this one, and keeps the user base this one replaced."),
      Line("3 User(s) Converted."), Line("Finished Conversion")},
     {kUserBase + "KLVUCONV.JNL"},
     true},
    // "Done" may be on disk although its flush failed: the new files stand,
    // and nothing of the run is left.
    {"DoneNotFlushed", {Op::kFlush, "KLVUCONV.JNL", kDosWriteFault, 2},
     {Line("Could not write the journal " + kUserBase + "KLVUCONV.JNL: " +
           Reason(kDosWriteFault) + ". The new user base is in place.")},
     {},
     true},
};

void PrintTo(const AfterCommitCase& test, std::ostream* out) { *out << test.name; }

class RunAfterCommitTest : public ::testing::TestWithParam<AfterCommitCase> {};

TEST_P(RunAfterCommitTest, KeepsTheNewUserBase) {
  const AfterCommitCase& test = GetParam();
  FakePlatform fake;
  AddOldUserBase(fake);
  FaultyPlatform platform(fake, {test.fault});

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);

  std::vector<std::string> expected{Banner(), Line("Converting Ada"), Line("Converting Bea"),
                                    Line("Converting Cy")};
  expected.insert(expected.end(), test.lines.begin(), test.lines.end());
  EXPECT_EQ(fake.console.ConsoleLines(), expected);
  const auto [usersBbs, usersExt] = ExpectedTargets({User("Ada"), User("Bea"), User("Cy")});
  EXPECT_EQ(fake.files.FileContents(kUserBase + "USERS.BBS"), usersBbs);
  EXPECT_EQ(fake.files.FileContents(kUserBase + "USERSEXT.BBS"), usersExt);
  EXPECT_EQ(fake.files.FileContents(kUserBase + "LASTCOMB.BBS"), "");
  // The old base is kept as it was: no USERSEXT.KVB, as there was no USERSEXT.BBS.
  EXPECT_EQ(fake.files.FileContents(kUserBase + "USERS.KVB"), "old users");
  EXPECT_EQ(fake.files.FileContents(kUserBase + "LASTCOMB.KVB"), "old lastcomb");
  auto after = Snapshot(fake);
  if (test.recorded) {
    ExpectConversionRecorded(after, {usersBbs, usersExt, ""},
                             {"old users", std::nullopt, "old lastcomb"});
  } else {
    EXPECT_FALSE(TakeGenerations(after));
  }
  std::vector<std::string> others;
  for (const auto& [path, contents] : after) {
    if (path.starts_with(kUserBase) && !path.ends_with(".BBS") &&
        path != kUserBase + "USERS.KVB" && path != kUserBase + "LASTCOMB.KVB") {
      others.push_back(path);
    }
  }
  EXPECT_EQ(others, test.leftovers);
  // A backup left behind still holds the old file.
  for (const auto& [backup, contents] : {std::pair{"USERS.KVO", "old users"},
                                         std::pair{"LASTCOMB.KVO", "old lastcomb"}}) {
    if (std::find(test.leftovers.begin(), test.leftovers.end(), kUserBase + backup) !=
        test.leftovers.end()) {
      EXPECT_EQ(fake.files.FileContents(kUserBase + backup), contents) << backup;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AfterCommit, RunAfterCommitTest, ::testing::ValuesIn(kAfterCommitCases),
                         [](const auto& param) { return std::string(param.param.name); });

// --- A lost console: it decides nothing but the exit status.

struct ConsoleLossCase {
  const char* name;
  std::string line;  // the end of the first console line that is lost; "" for all
};

const ConsoleLossCase kConsoleLossCases[] = {
    {"Banner", "V2.05"},
    {"MidRun", "Converting Bea"},
    {"CountLine", "User(s) Converted."},
    {"LastLine", "Finished Conversion"},
    {"Everything", ""},
};

void PrintTo(const ConsoleLossCase& test, std::ostream* out) { *out << test.name; }

class RunConsoleLossTest : public ::testing::TestWithParam<ConsoleLossCase> {};

TEST_P(RunConsoleLossTest, ConvertsAsWithAWorkingConsole) {
  FakePlatform fake;
  AddOldUserBase(fake);
  FaultyPlatform platform(fake, {{Op::kConsole, GetParam().line, kDosWriteFault}});

  const int status = RunWorded(platform, MakeSystem());

  EXPECT_EQ(status, 0);
  EXPECT_EQ(StatusAfterConsole(platform, status), kConsoleLostStatus);
  const auto [usersBbs, usersExt] = ExpectedTargets({User("Ada"), User("Bea"), User("Cy")});
  const std::map<std::string, std::string> files{
      {kUserBase + "LASTCOMB.BBS", ""},       {kUserBase + "LASTCOMB.KVB", "old lastcomb"},
      {kUserBase + "USERS.BBS", usersBbs},    {kUserBase + "USERS.KVB", "old users"},
      {kUserBase + "USERSEXT.BBS", usersExt}, {kSourceFile, *fake.files.FileContents(kSourceFile)}};
  auto after = Snapshot(fake);
  ExpectConversionRecorded(after, {usersBbs, usersExt, ""},
                           {"old users", std::nullopt, "old lastcomb"});
  EXPECT_EQ(after, files);
  EXPECT_EQ(fake.files.OpenFiles(), 0);
  EXPECT_EQ(fake.console.ErrorLines().back(),
            "klvuconv: could not write standard output: " + Reason(kDosWriteFault) +
                "; console lines are lost, the user base is not affected by that");
}

INSTANTIATE_TEST_SUITE_P(Console, RunConsoleLossTest, ::testing::ValuesIn(kConsoleLossCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A failed run keeps its status when the console is lost as well.
TEST(RunConsoleLossTest, FailureStatusStands) {
  FakePlatform fake;
  AddOldUserBase(fake);
  FaultyPlatform platform(fake, {{Op::kConsole, "", kDosWriteFault},
                                 {Op::kCreate, "USERSEXT.KVN", kDosDiskFull}});
  EXPECT_EQ(StatusAfterConsole(platform, RunWorded(platform, MakeSystem())), 1);
  EXPECT_EQ(fake.files.FileContents(kUserBase + "USERS.BBS"), "old users");
  // The failure still reaches standard error.
  EXPECT_NE(std::find(fake.console.ErrorLines().begin(), fake.console.ErrorLines().end(),
                      Line("Could not create " + kUserBase + "USERSEXT.KVN: " +
                           Reason(kDosDiskFull) + "." + kUnchanged)),
            fake.console.ErrorLines().end());
}

// --- Standard error around a conversion.

TEST(RunProgressTest, StatusLineAtMostTenTimesASecondThenErased) {
  FakePlatform platform;
  platform.files.AddDirectory(kUserBase);
  std::vector<sample::SourceFields> users(1024, User("Ada"));
  users[3].skipMark = 1;
  platform.files.AddFile(kSourceFile, UserBaseFile(users));
  platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
  platform.console.SetStatusLineShown(true);
  platform.host.SetMillisecondStep(60);  // each look at the clock: 60 ms later

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 0);

  // Looks at 0 ms (start), then after 256, 512 and 768 records at 60, 120
  // and 180 ms and after 1024 at 240 ms: only those 100 ms apart show.
  EXPECT_EQ(platform.console.StatusLines(),
            (std::vector<std::string>{
                "klvuconv: 0 of 1024 records, 0%",
                "klvuconv: 512 of 1024 records, 50%, 4266 users/s, 0:00 elapsed, about 0:01 left",
                "klvuconv: 1024 of 1024 records, 100%, 4266 users/s, 0:00 elapsed", ""}));
  // Then the report, with the run's time on the same clock.
  std::vector<std::string> errors = platform.console.ErrorLines();
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(std::regex_match(errors.back(), std::regex("klvuconv: finished in 0\\.[1-9] s")))
      << errors.back();
  errors.pop_back();
  EXPECT_EQ(errors, (std::vector<std::string>{"klvuconv: configuration: C:\\KLV\\CONFIG.KLV",
                                              "klvuconv: old user base read: C:\\TRIBBS\\USERS.DAT",
                                              "klvuconv: user base written: C:\\KLV\\USERS\\",
                                              "klvuconv: 1023 users converted, 1 record "
                                              "skipped (USERS.DAT marks it to be skipped: a "
                                              "non-zero word at offset 149)",
                                              "klvuconv: skipped: Ada"}));
}

TEST(RunUserBasePathTest, WarnsOfNamesWithoutABackslash) {
  struct Case {
    std::string userBasePath;
    std::string warning;
  };
  const std::vector<Case> cases{
      {"C:\\KLV\\USERS",
       "klvuconv: warning: the user base directory of the configuration, C:\\KLV\\USERS, does not "
       "end in a backslash, so the files written are C:\\KLV\\USERSUSERS.BBS, "
       "C:\\KLV\\USERSUSERSEXT.BBS and C:\\KLV\\USERSLASTCOMB.BBS"},
      {"", "klvuconv: warning: the configuration names no user base directory, so the files "
           "written are C:\\USERS.BBS (USERS.BBS), C:\\USERSEXT.BBS (USERSEXT.BBS) and "
           "C:\\LASTCOMB.BBS (LASTCOMB.BBS)"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.files.AddDirectory(kUserBase);
    platform.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
    platform.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
    EXPECT_EQ(RunWorded(platform, MakeSystem(c.userBasePath)), 0);
    ASSERT_FALSE(platform.console.ErrorLines().empty());
    EXPECT_EQ(platform.console.ErrorLines().front(), c.warning);
  }
}

}  // namespace
}  // namespace klv

namespace klv {
namespace {

// --- What the run trusts: identities, one directory, its own journal.

using testing::FakeCrash;
using testing::FakeOwner;
using testing::FakeTermination;

const std::string kMixedStart =
    "The user base in " + kUserBase + " may be a mix of old and new files: do not start the board.";
// Where no run can put it back.
const std::string kMayBeMixed = kMixedStart +
                                " Check it (klvu-inspect --check) and mend it by hand, then remove "
                                "the journal " +
                                kUserBase + "KLVUCONV.JNL.";
// Where the next run can, once the cause is mended.
const std::string kMayBeMixedForNow =
    kMixedStart + " The next run of klvuconv puts it back, once the cause is mended.";

std::string NotRecorded(const std::string& name, const std::string& what) {
  return Line(kUserBase + name + " is not the file the journal " + kUserBase +
              "KLVUCONV.JNL records (it is " + what + ") and was not touched.");
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool AnySays(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A first conversion into an empty user base, stopped dead just before or
// just after its first rename; then the sysop copies a base in. The next
// run, whose source cannot be read, keeps the copied base.
TEST(RunTrustTest, KeepsABaseCopiedInAfterAStoppedFirstConversion) {
  for (const bool afterRename : {false, true}) {
    FakePlatform fake;
    fake.files.AddDirectory(kUserBase);
    fake.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
    fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
    {
      FaultyPlatform platform(fake);
      bool renamed = false;
      platform.SetBeforeOperation([&](long, Op op, std::string_view) {
        if (renamed) throw FakeCrash{op, {}, 0};
        if (op == Op::kRename) {
          renamed = afterRename;
          if (!afterRename) throw FakeCrash{op, {}, 0};
        }
      });
      EXPECT_THROW(RunWorded(platform, MakeSystem()), FakeCrash);
    }
    for (const char* name : {"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"}) {
      fake.files.AddFile(kUserBase + name, std::string("copied ") + name);
    }
    const auto copied = Snapshot(fake);

    FaultyPlatform platform(fake, {{Op::kOpen, "USERS.DAT", kDosReadFault}});
    EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);

    auto after = Snapshot(fake);
    for (const auto& [path, contents] : copied) {
      if (path.ends_with(".BBS")) {
        EXPECT_EQ(after[path], contents) << path;
      }
    }
    EXPECT_TRUE(Contains(fake.console.ConsoleLines(), NotRecorded("USERS.BBS", "another file")));
    EXPECT_TRUE(Contains(fake.console.ConsoleLines(), Line(kMayBeMixed)));
    EXPECT_FALSE(AnySays(fake.console.ConsoleLines(), "put back the old user base"));
  }
}

// Journals whose word alone would destroy a file: each names what is there
// now wrongly, and the run touches nothing.
struct ForgedCase {
  const char* name;
  std::map<std::string, std::string> files;  // in the user base
  std::initializer_list<Stage> stages;
  std::uint8_t existed;
  std::map<std::string, std::string> after;  // files changed after the journal was made
  std::vector<std::string> refused;           // names with "another file"
  bool identitiesOfNothing = false;           // made where none of the files is
};

const ForgedCase kForgedCases[] = {
    // Made with identities of nothing: the targets are no run's new files.
    {"CommittingOverAWholeBase",
     {{"USERS.BBS", "old users"}, {"USERSEXT.BBS", "old ext"}, {"LASTCOMB.BBS", "old lastcomb"}},
     {Stage::kPrepared, Stage::kCommitting}, 0, {}, {"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"},
     true},
    // Backups with other bytes than the run kept: never renamed over the targets ...
    {"ForeignBackupsWhileCommitting",
     {{"USERS.BBS", "new"}, {"USERS.KVO", "old users"}},
     {Stage::kPrepared, Stage::kCommitting}, 0b001, {{"USERS.KVO", "foreign"}}, {"USERS.KVO"}},
    // ... nor removed where they differ from the targets.
    {"ForeignBackupPrepared",
     {{"USERS.BBS", "old users"}},
     {Stage::kPrepared}, 0b001, {{"USERS.KVO", "foreign"}}, {"USERS.KVO"}},
    {"ForeignBackupDone",
     {{"USERS.BBS", "new"}, {"USERS.KVO", "old users"}},
     {Stage::kPrepared, Stage::kCommitting, Stage::kDone}, 0b001, {{"USERS.KVO", "foreign"}},
     {"USERS.KVO"}},
    // A new file swapped for another of the same size.
    {"ForeignNewFile",
     {{"USERS.BBS", "old users"}, {"USERS.KVN", "new"}},
     {Stage::kPrepared}, 0b001, {{"USERS.KVN", "mew"}}, {"USERS.KVN"}},
};

void PrintTo(const ForgedCase& test, std::ostream* out) { *out << test.name; }

class RunForgedJournalTest : public ::testing::TestWithParam<ForgedCase> {};

TEST_P(RunForgedJournalTest, ActsOnNothing) {
  const ForgedCase& test = GetParam();
  FakePlatform fake;
  for (const auto& [name, contents] : test.files) fake.files.AddFile(kUserBase + name, contents);
  const FakePlatform empty;
  fake.files.AddFile(kUserBase + "KLVUCONV.JNL", "");
  const std::string journal =
      Journal(test.identitiesOfNothing ? empty : fake, test.stages, test.existed);
  // A new file at the name is another file, whatever it holds.
  for (const auto& [name, contents] : test.after) fake.files.AddFile(kUserBase + name, contents);
  fake.files.ReplaceContents(kUserBase + "KLVUCONV.JNL", journal);
  fake.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
  const auto before = Snapshot(fake);

  EXPECT_EQ(RunWorded(fake, MakeSystem()), 1);

  EXPECT_EQ(Snapshot(fake), before);
  std::vector<std::string> expected{Banner()};
  for (const std::string& name : test.refused) {
    expected.push_back(NotRecorded(name, "another file"));
  }
  expected.push_back(Line("Move " + std::string(test.refused.size() == 1 ? "it" : "them") +
                          " out of " + kUserBase + " and keep " +
                          (test.refused.size() == 1 ? "it" : "them") +
                          " until you have checked " +
                          (test.refused.size() == 1 ? "it" : "them") + ", then run again."));
  // At "done" the new base stands whole.
  if (std::data(test.stages)[test.stages.size() - 1] != Stage::kDone) {
    expected.push_back(Line(kMayBeMixed));
  }
  EXPECT_EQ(fake.console.ConsoleLines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Forged, RunForgedJournalTest, ::testing::ValuesIn(kForgedCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A journal that cannot be acted on leaves everything as it is, and the
// run never says that the old user base is unchanged: it may be mixed.
struct UntrustedCase {
  const char* name;
  std::optional<FakeOwner> journalOwner;
  std::vector<Fault> faults;
  bool formerFormat;
  std::string line;
  std::string mixed;  // what it says puts the base back
};

const std::string kJournal = kUserBase + "KLVUCONV.JNL";

const UntrustedCase kUntrustedCases[] = {
    // An account that may not write the directory (0755, the run's own).
    {"AnotherAccounts", FakeOwner{1234, 1234, 0600}, {}, false,
     "The journal " + kJournal +
         " belongs to an account that may not write the user base directory and is not acted "
         "on. Check the user base, then remove the journal.",
     kMayBeMixed},
    {"GroupWritable", FakeOwner{testing::kFakeUid, 4321, 0664}, {}, false,
     "The journal " + kJournal +
         " may be written by accounts that may not write the user base directory and is not "
         "acted on. Check the user base, then remove the journal.",
     kMayBeMixed},
    {"FormerFormat", std::nullopt, {}, true,
     "The journal " + kJournal +
         " was written by an earlier version of klvuconv and is not acted on: run that version "
         "to finish its run, or check the user base, then remove the journal.",
     kMixedStart + " The version of klvuconv that wrote the journal " + kJournal +
         " puts it back."},
    {"Unreadable", std::nullopt, {{Op::kOpen, "KLVUCONV.JNL", kDosAccessDenied}}, false,
     "Could not read the journal " + kJournal + ": " + Reason(kDosAccessDenied) + ".",
     kMayBeMixedForNow},
    {"ReadFails", std::nullopt, {{Op::kRead, "KLVUCONV.JNL", kDosReadFault}}, false,
     "Could not read the journal " + kJournal + ": " + Reason(kDosReadFault) + ".",
     kMayBeMixedForNow},
    {"LookUpFails", std::nullopt, {{Op::kExamine, "KLVUCONV.JNL", kDosGeneralFailure}}, false,
     "Could not look for " + kJournal + ": " + Reason(kDosGeneralFailure) + ".",
     kMayBeMixedForNow},
    {"LockRefused", std::nullopt, {{Op::kLock, "USERS\\", kDosAccessDenied}}, false,
     "Could not lock the user base directory " + kUserBase + ": " + Reason(kDosAccessDenied) +
         ".",
     kMayBeMixedForNow},
};

void PrintTo(const UntrustedCase& test, std::ostream* out) { *out << test.name; }

class RunUntrustedJournalTest : public ::testing::TestWithParam<UntrustedCase> {};

TEST_P(RunUntrustedJournalTest, SaysTheBaseMayBeMixed) {
  const UntrustedCase& test = GetParam();
  FakePlatform fake;
  fake.files.AddFile(kUserBase + "USERS.BBS", "new");
  fake.files.AddFile(kUserBase + "USERS.KVO", "old users");
  const std::uint8_t former[] = {'K', 'L', 'V', 'U', 'C', 'O', 'N', 'V', 'C', 0x01,
                                 0xD9, 0x1C, 0, 0, 0, 0};
  fake.files.AddFile(kJournal, "");
  fake.files.ReplaceContents(
      kJournal, test.formerFormat ? std::string(std::begin(former), std::end(former))
                                  : Journal(fake, {Stage::kPrepared, Stage::kCommitting}, 0b001));
  if (test.formerFormat) {
    // Its checksum, FNV-1a of the twelve bytes before it.
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < 12; ++i) hash = (hash ^ former[i]) * 16777619u;
    std::string bytes(std::begin(former), std::end(former));
    for (std::size_t i = 0; i < 4; ++i) bytes[12 + i] = static_cast<char>(hash >> (8 * i));
    fake.files.AddFile(kJournal, bytes);
  }
  if (test.journalOwner) {
    fake.files.SetOwner(kJournal, test.journalOwner->uid, test.journalOwner->gid,
                        test.journalOwner->mode);
  }
  fake.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
  const auto before = Snapshot(fake);
  FaultyPlatform platform(fake, test.faults);

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);

  EXPECT_EQ(Snapshot(fake), before);
  EXPECT_EQ(fake.console.ConsoleLines(),
            (std::vector<std::string>{Banner(), Line(test.line), Line(test.mixed)}));
}

INSTANTIATE_TEST_SUITE_P(Untrusted, RunUntrustedJournalTest, ::testing::ValuesIn(kUntrustedCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The run's operations after it took the lock, counted on a run like the
// one a test makes.
// With `until`, up to the last operation of that kind.
template <typename SetUp>
long OperationsAfterTheLock(SetUp setUp, std::optional<Op> until = std::nullopt) {
  FakePlatform fake;
  setUp(fake);
  FaultyPlatform platform(fake);
  long lockedAt = 0;
  long last = 0;
  platform.SetBeforeOperation([&](long n, Op op, std::string_view) {
    if (op == Op::kLock && lockedAt == 0) lockedAt = n;
    if (op == until) last = n;
  });
  EXPECT_EQ(RunWorded(platform, MakeSystem()), 0);
  return (until ? last : platform.OperationsSeen()) - lockedAt;
}

void AddBaseAndOtherBoard(FakePlatform& fake) {
  AddOldUserBase(fake);
  fake.files.AddFile("C:\\OTHER\\USERS.BBS", "the other board's users");
  fake.files.AddFile("C:\\OTHER\\LASTCOMB.BBS", "the other board's lastcomb");
}

// The user-base directory moved away and a link to another board's
// directory put at its path, between any two operations after the lock:
// the other directory is never written into, and the run fails.
TEST(RunDirectoryTest, AMovedDirectoryNeverRedirectsTheRun) {
  // After the last look at the directory's path, a move can no longer be seen.
  const long operations = OperationsAfterTheLock(AddBaseAndOtherBoard, Op::kStillThere);
  ASSERT_GT(operations, 10);
  for (long at = 1; at <= operations; ++at) {
    FakePlatform fake;
    AddBaseAndOtherBoard(fake);
    std::map<std::string, std::string> other;
    for (const auto& [path, contents] : Snapshot(fake)) {
      if (path.starts_with("C:\\OTHER\\")) other[path] = contents;
    }
    FaultyPlatform platform(fake);
    long lockedAt = 0;
    platform.SetBeforeOperation([&](long n, Op op, std::string_view) {
      if (op == Op::kLock && lockedAt == 0) lockedAt = n;
      if (lockedAt != 0 && n == lockedAt + at) {
        fake.files.MoveEntry("C:\\KLV\\USERS", "C:\\KLV\\MOVED");
        fake.files.AddSymbolicLink("C:\\KLV\\USERS", "C:\\OTHER");
      }
    });

    EXPECT_EQ(RunWorded(platform, MakeSystem()), 1) << "moved before operation " << at;

    std::map<std::string, std::string> otherAfter;
    for (const auto& [path, contents] : Snapshot(fake)) {
      if (path.starts_with("C:\\OTHER\\")) otherAfter[path] = contents;
    }
    EXPECT_EQ(otherAfter, other) << "moved before operation " << at;
    EXPECT_TRUE(AnySays(fake.console.ConsoleLines(), "was moved or replaced while klvuconv ran"))
        << "moved before operation " << at;
    // The run's files are in the directory it locked, wherever it is.
    EXPECT_FALSE(fake.files.FileContents("C:\\KLV\\MOVED\\KLVUCONV.JNL").has_value())
        << "moved before operation " << at;
  }
}

// USERS.KVN replaced by a symbolic link at any point between its writing
// and its rename: the link never stays USERS.BBS, and the old file is back.
TEST(RunRenameCheckTest, ASwappedNewFileIsNeverPutInPlace) {
  const auto setUp = [](FakePlatform& fake) { AddOldUserBase(fake); };
  const long operations = OperationsAfterTheLock(setUp);
  long swaps = 0;
  for (long at = 1; at <= operations; ++at) {
    FakePlatform fake;
    setUp(fake);
    fake.files.AddFile("C:\\ELSEWHERE\\USERS.BBS", "planted");
    FaultyPlatform platform(fake);
    bool closed = false;
    bool renamed = false;
    bool swapped = false;
    long n0 = 0;
    platform.SetBeforeOperation([&](long n, Op op, std::string_view name) {
      if (op == Op::kLock && n0 == 0) n0 = n;
      if (op == Op::kRename && name == "USERS.KVN") renamed = true;
      if (closed && !renamed && !swapped && n0 != 0 && n == n0 + at) {
        fake.files.RemoveEntry(kUserBase + "USERS.KVN");
        fake.files.AddSymbolicLink(kUserBase + "USERS.KVN", "C:\\ELSEWHERE\\USERS.BBS");
        swapped = true;
      }
      if (op == Op::kClose && name == "USERS.KVN") closed = true;
    });

    const int status = RunWorded(platform, MakeSystem());
    if (!swapped) continue;
    ++swaps;
    EXPECT_EQ(status, 1) << at;
    EXPECT_FALSE(fake.files.LinkTarget(kUserBase + "USERS.BBS").has_value()) << at;
    EXPECT_EQ(fake.files.FileContents(kUserBase + "USERS.BBS"), "old users") << at;
    EXPECT_EQ(fake.files.FileContents("C:\\ELSEWHERE\\USERS.BBS"), "planted") << at;
    // Seen before the rename, or, swapped just before it, after.
    EXPECT_TRUE(AnySays(fake.console.ConsoleLines(),
                        "USERS.KVN is no longer the file klvuconv wrote (it "
                        "is a symbolic link), so it was not put in place.") ||
                AnySays(fake.console.ConsoleLines(),
                        "USERS.BBS is not the file klvuconv put in place (it "
                        "is a symbolic link)."))
        << at << ::testing::PrintToString(fake.console.ConsoleLines());
  }
  EXPECT_GT(swaps, 3);
}

// New files take the owner of what they replace, of a sibling, or of the
// directory; the journal is the run's own and 0600 while it exists.
TEST(RunOwnershipTest, FilesThatReplaceNothingFollowTheirSiblingsOrTheDirectory) {
  constexpr std::uint32_t kBoard = 500;
  for (const bool fresh : {false, true}) {
    FakePlatform fake;
    fake.files.SetAccount(0, 0, true);
    fake.files.AddDirectory(kUserBase);
    fake.files.SetOwner("C:\\KLV\\USERS", kBoard, kBoard, 02770);
    if (!fresh) {
      for (const char* name : {"USERS.BBS", "USERSEXT.BBS"}) {
        fake.files.AddFile(kUserBase + name, "old");
        fake.files.SetOwner(kUserBase + name, kBoard, kBoard, 0600);
      }
    }
    fake.files.AddFile(kSourceFile, UserBaseFile({User("Ada")}));
    fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
    FaultyPlatform platform(fake);
    std::optional<FakeOwner> journal;
    platform.SetBeforeOperation([&](long, Op op, std::string_view name) {
      if (op == Op::kWrite && name == "USERS.KVN" && !journal) journal = fake.files.Owner(kJournal);
    });

    EXPECT_EQ(RunWorded(platform, MakeSystem()), 0);

    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(journal->uid, 0u);
    EXPECT_EQ(journal->mode, 0600u);
    const FakeOwner expected{kBoard, kBoard, fresh ? 0660u : 0600u};
    for (const char* name : {"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"}) {
      EXPECT_EQ(fake.files.Owner(kUserBase + name), expected) << name << (fresh ? " fresh" : "");
    }
  }
}

// A base another program has open is refused before anything is written.
TEST(RunInUseTest, RefusesATargetOpenElsewhere) {
  FakePlatform fake;
  AddOldUserBase(fake);
  fake.files.HoldOpenElsewhere(kUserBase + "LASTCOMB.BBS");
  const auto before = Snapshot(fake);

  EXPECT_EQ(RunWorded(fake, MakeSystem()), 1);

  EXPECT_EQ(fake.console.ConsoleLines().back(),
            Line(kUserBase + "LASTCOMB.BBS is open in another program, perhaps the board: close "
                             "it and run again. Nothing was changed."));
  EXPECT_EQ(Snapshot(fake), before);
}

// Opened elsewhere after the check, as Windows refuses the rename: nothing
// was replaced, so all is put back and the run says so.
TEST(RunInUseTest, AFirstRenameRefusedLeavesTheOldBase) {
  FakePlatform fake;
  AddOldUserBase(fake);
  fake.files.SetOpenElsewhereBlocksRename(true);
  const auto before = Snapshot(fake);
  FaultyPlatform platform(fake);
  platform.SetBeforeOperation([&](long, Op op, std::string_view) {
    if (op == Op::kRename) fake.files.HoldOpenElsewhere(kUserBase + "USERS.BBS");
  });

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 1);

  EXPECT_EQ(fake.console.ConsoleLines().back(),
            Line("Could not rename " + kUserBase + "USERS.KVN to " + kUserBase + "USERS.BBS: " +
                 Reason(kDosSharingViolation) + "." + kUnchanged));
  EXPECT_EQ(Snapshot(fake), before);
}

// A request to end the process at any operation: before the run holds it,
// the process ends with nothing changed; before "committing", the run rolls
// back and ends with 128 + the signal; after, the run finishes and the
// request takes effect once it is released.
TEST(RunStopTest, ARequestBeforeTheCommitRollsBack) {
  std::vector<sample::SourceFields> users(600, User("Ada"));
  const auto setUp = [&](FakePlatform& fake) {
    AddOldUserBase(fake);
    fake.files.AddFile(kSourceFile, UserBaseFile(users));
  };
  const long operations = OperationsAfterTheLock(setUp);
  int rolledBack = 0;
  int finished = 0;
  for (long at = 1; at <= operations; at += at < 40 || at > operations - 1300 ? 1 : 97) {
    FakePlatform fake;
    setUp(fake);
    const auto before = Snapshot(fake);
    FaultyPlatform platform(fake);
    long lockedAt = 0;
    int journalWrites = 0;
    bool committing = false;
    platform.SetBeforeOperation([&](long n, Op op, std::string_view name) {
      if (op == Op::kLock && lockedAt == 0) lockedAt = n;
      if (op == Op::kWrite && name == "KLVUCONV.JNL" && ++journalWrites == 2) committing = true;
      if (lockedAt != 0 && n == lockedAt + at) fake.host.RequestTermination(15, "SIGTERM");
    });
    int status = -1;
    try {
      status = RunWorded(platform, MakeSystem());
    } catch (const FakeTermination& stop) {
      // Not held: before the run began.
      EXPECT_EQ(stop.signal, 15);
      EXPECT_FALSE(committing) << at;
      EXPECT_EQ(Snapshot(fake), before) << at;
      continue;
    }
    if (!committing) {
      EXPECT_EQ(status, 143) << at;
      ++rolledBack;
      EXPECT_FALSE(committing) << at;
      EXPECT_EQ(Snapshot(fake), before) << at;
      EXPECT_EQ(fake.console.ErrorLines().back(),
                "klvuconv: stopped by SIGTERM: the old user base is unchanged")
          << at;
      EXPECT_FALSE(fake.host.TerminationTookEffect().has_value()) << at;
    } else {
      // From the commit on, the request waits until the run has finished
      // all it recorded; then the run says what stands, with 128 + 15. One
      // that comes once the run has finished changes nothing.
      ++finished;
      if (status != 0) {
        EXPECT_EQ(status, 143) << at;
        EXPECT_EQ(fake.console.ErrorLines().back(),
                  "klvuconv: stopped by SIGTERM after the new user base was put in place")
            << at;
      }
      EXPECT_FALSE(fake.host.TerminationTookEffect().has_value()) << at;
    }
  }
  EXPECT_GT(rolledBack, 10);
  EXPECT_GT(finished, 5);
}

TEST(RunStopTest, SaysOnceThatCtrlCIsIgnored) {
  FakePlatform fake;
  AddOldUserBase(fake);
  fake.files.AddFile(kSourceFile,
                     UserBaseFile(std::vector<sample::SourceFields>(1000, User("Ada"))));
  fake.host.SetBreakChecking(false);
  FaultyPlatform platform(fake);
  int writes = 0;
  platform.SetBeforeOperation([&](long, Op op, std::string_view name) {
    if (op == Op::kWrite && name == "USERS.KVN" && (++writes == 10 || writes == 600)) {
      fake.host.PressCtrlC();
    }
  });

  EXPECT_EQ(RunWorded(platform, MakeSystem()), 0);

  const auto& errors = fake.console.ErrorLines();
  const std::string notice =
      "klvuconv: Ctrl-C is ignored while the user base is converted; it finishes in about ";
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                          [&](const std::string& line) { return line.starts_with(notice); }),
            1);
}

}  // namespace
}  // namespace klv

namespace klv {
namespace {

// A power cut can keep a new file's entry and lose the journal's, which was
// created first: an empty new file of the run's account holds nothing and
// goes; one with bytes in it, or one of an account that may not write the
// directory, stops the run.
TEST(RunLeftoverTest, AnEmptyNewFileOfTheRunsAccountGoes) {
  struct Case {
    std::string contents;
    std::optional<testing::FakeOwner> owner;
    int status;
  };
  const std::vector<Case> cases{{"", std::nullopt, 0},
                                {"x", std::nullopt, 1},
                                {"", testing::FakeOwner{0, 0, 0600}, 0},
                                {"", testing::FakeOwner{1234, 1234, 0600}, 1}};
  for (const Case& c : cases) {
    FakePlatform fake;
    AddOldUserBase(fake);
    fake.files.AddFile(kUserBase + "USERSEXT.KVN", c.contents);
    if (c.owner) {
      fake.files.SetOwner(kUserBase + "USERSEXT.KVN", c.owner->uid, c.owner->gid, c.owner->mode);
    }
    EXPECT_EQ(RunWorded(fake, MakeSystem()), c.status) << c.contents.size();
    EXPECT_EQ(fake.files.FileContents(kUserBase + "USERSEXT.KVN").has_value(), c.status != 0);
  }
}

}  // namespace
}  // namespace klv
