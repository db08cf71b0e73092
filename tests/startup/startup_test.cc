/*
 * Runs the start-up on an in-memory machine and compares what it leaves behind: the loaded system
 * or the stop, the console and standard-error lines, the pauses and the file counts. Most tests
 * fill a FakePlatform through SetUpMachine, change one thing, call RunStartUp and then read the
 * fake, which outlives the run. The order under test is free space first, then system path and
 * node number, then the search for both files, then CONSTANT.KLV loaded before CONFIG.KLV. The
 * last two tests go past the start-up, to the wording of a stop and the whole command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "convert/command.h"
#include "startup/startup.h"
#include "tests/support/fake_platform.h"
#include "tests/support/worded_run.h"
#include "tests/support/faulty_platform.h"

namespace klv {
namespace {

using testing::FakePlatform;
using testing::Fault;
using testing::FaultyPlatform;
using testing::IoOp;

// Held as a std::string so that joining a literal to it with + gives the strings that Lines
// compares.
const std::string kPrefix(kMessagePrefix);

// A record of `size` bytes whose leading counted text is `tag`, so a test
// can tell which file was loaded.
std::string TaggedRecord(std::size_t size, std::string_view tag, std::uint8_t snowCheck = 0) {
  // Zero-filled, so bytes that are not set below read as 0. The size must leave room for the count
  // byte, the tag and the closing mark.
  std::string bytes(size, '\0');
  // One count byte, then the text: "node 3" gives 6 in byte 0 and the text in bytes 1 to 6. The
  // count has to fit in one byte.
  bytes[0] = static_cast<char>(tag.size());
  // Replaces as many bytes as it puts in, so the record keeps its exact size.
  bytes.replace(1, tag.size(), tag);
  // The setting that the start-up hands to the console as the retrace wait;
  // ReadsTheFirstRecordOnly stores 1 here and expects 1 there. The test on size keeps the write
  // inside shorter records.
  if (size > 1632) bytes[1632] = static_cast<char>(snowCheck);
  // Marks the last byte, so that a test can see that the record was read to its end.
  bytes[size - 1] = 'Z';
  return bytes;
}

// A system directory with both configuration files.
void AddSystem(FakePlatform& fake, const std::string& directory) {
  // The tag is the file's own path, so Version() tells from which directory the configuration
  // came.
  fake.files.AddFile(directory + "CONFIG.KLV",
                     TaggedRecord(kConfigRecordSize, directory + "CONFIG.KLV"));
  fake.files.AddFile(directory + "CONSTANT.KLV", TaggedRecord(kConstantRecordSize, "constant"));
}

// The usual machine: KLV=C:\KLV, the current directory C:\BBS.
void SetUpMachine(FakePlatform& fake) {
  // The first word is the program's own path, which the free-space message repeats.
  fake.host.SetCommandLine({"C:\\KLV\\KLVUCONV.EXE"});
  fake.host.SetEnvironment("KLV", "C:\\KLV");
  // No file is put in the current directory here. A test that wants a configuration found there
  // adds it, and it then wins over the one in C:\KLV.
  fake.files.SetCurrentDirectory("C:\\BBS");
  AddSystem(fake, "C:\\KLV\\");
}

// The start-up, and for a stop what main makes of it: the runtime-error
// line of a fatal stop and the exit status.
using Outcome = testing::WordedStartUp;

Outcome RunStartUp(const Platform& platform) { return testing::StartUpWorded(platform); }

using Lines = std::vector<std::string>;

// The limit is 256 * 1024 = 262144 bytes: exactly that many pass and one fewer stops. A figure of
// -1 passes although it is below the limit, so a plain "less than" comparison would break that
// row.
TEST(StartUpFreeSpace, StopsOnlyBelow256K) {
  struct Case {
    std::int32_t bytes;
    bool stops;
  };
  for (const Case& c : std::vector<Case>{{262144, false}, {262143, true}, {0, true}, {-1, false}}) {
    FakePlatform fake;
    SetUpMachine(fake);
    fake.files.SetFreeSpaceBytes(c.bytes);
    const Outcome outcome = RunStartUp(fake);
    if (c.stops) {
      EXPECT_EQ(outcome.exitStatus, 1) << c.bytes;
      // An explained stop carries no call site, so no runtime-error line follows and the console
      // holds the one sentence alone.
      EXPECT_FALSE(outcome.stop->fatalSite) << c.bytes;
      EXPECT_EQ(fake.console.ConsoleLines(),
                Lines{kPrefix + "Sorry, at least 256K of free disk space is needed to run "
                                "C:\\KLV\\KLVUCONV.EXE"});
      // A completed start-up turns break checking off, as StartUpScreen expects. Finding it still
      // on shows that the stop came before that step.
      EXPECT_TRUE(fake.host.BreakChecking()) << "the check comes first";
    } else {
      EXPECT_TRUE(outcome.system.has_value()) << c.bytes;
      EXPECT_TRUE(fake.console.ConsoleLines().empty());
    }
  }
}

TEST(StartUpSystemPath, FromEnvironmentOrCurrentDirectory) {
  struct Case {
    std::optional<std::string> klv;
    std::string currentDirectory;
    std::string systemPath;
  };
  // In each row the path comes out absolute, in capitals and with one closing backslash. Trailing
  // blanks are dropped, and a relative value is resolved against the current directory: "..\KLV"
  // from C:\BBS\NODE1 becomes C:\BBS\KLV\.
  const std::vector<Case> cases = {
      {std::nullopt, "C:\\BBS", "C:\\BBS\\"},
      {std::nullopt, "D:\\", "D:\\"},
      {"", "c:\\bbs", "C:\\BBS\\"},
      {"c:\\klv  ", "C:\\BBS", "C:\\KLV\\"},
      {"C:\\KLV\\", "C:\\BBS", "C:\\KLV\\"},
      {"..\\KLV", "C:\\BBS\\NODE1", "C:\\BBS\\KLV\\"},
      {"d:klv", "D:\\BBS", "D:\\BBS\\KLV\\"},
      {"   ", "C:\\BBS", "C:\\BBS\\"},  // blanks only count as unset
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    // A null value leaves the variable unset, which is a different input from the empty string of
    // the third row, though both end at the current directory.
    if (c.klv) fake.host.SetEnvironment("KLV", *c.klv);
    fake.files.SetCurrentDirectory(c.currentDirectory);
    // The files exist in the expected directory only. CONSTANT.KLV is not looked for elsewhere, so
    // a wrongly formed path ends in a stop rather than in a loaded system.
    AddSystem(fake, c.systemPath);
    const Outcome outcome = RunStartUp(fake);
    ASSERT_TRUE(outcome.system.has_value())
        << c.systemPath << " " << fake.console.ConsoleLines().size();
    EXPECT_EQ(outcome.system->systemPath.str(), c.systemPath);
  }
}

// A TASK that names no node gets a line that says which node is used.
TEST(StartUpNodeNumber, TaskThenSwitch) {
  struct Case {
    std::optional<std::string> task;
    std::vector<std::string> arguments;
    int node;
    std::string note;  // on standard error, "" for none
  };
  // Builds the expected notice. The node is the one finally used, not the one TASK alone would
  // give, hence note("x", 5) in the last row.
  const auto note = [](std::string_view task, int node) {
    return "klvuconv: TASK is \"" + std::string(task) +
           "\", which is no node number from 1 to 250: node " + std::to_string(node) + " is used";
  };
  // Numbers are held to 1 to 250, so "251" gives 250 and "-4" gives 1, and text that is no number
  // gives 1. A leading blank is accepted but a trailing one is not, and "$0A" is read as
  // hexadecimal 10. Of several switches the first counts; "-N" without a value leaves TASK's node,
  // while "-Nx" gives 1. An unset or empty TASK and an out-of-range switch bring no notice.
  const std::vector<Case> cases = {
      {std::nullopt, {}, 1, ""},
      {"", {}, 1, ""},
      {"3", {}, 3, ""},
      {"0", {}, 1, note("0", 1)},
      {"250", {}, 250, ""},
      {"251", {}, 250, note("251", 250)},
      {"1000", {}, 250, note("1000", 250)},
      {"-4", {}, 1, note("-4", 1)},
      {"x", {}, 1, note("x", 1)},
      {" 3", {}, 3, ""},
      {"3 ", {}, 1, note("3 ", 1)},
      {"$0A", {}, 10, ""},
      {"7", {"-N2"}, 2, ""},
      {"7", {"-N"}, 7, ""},
      {"7", {"-Nx"}, 1, ""},
      {"7", {"-n2"}, 2, ""},
      {"7", {"-N2", "-N3"}, 2, ""},
      {"7", {"C:\\TRIBBS", "-N4"}, 4, ""},
      {"7", {"X-N5"}, 7, ""},
      {std::nullopt, {"-N300"}, 250, ""},
      // The switch decides the node; the line names the one used.
      {"x", {"-N5"}, 5, note("x", 5)},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    SetUpMachine(fake);
    // The program's path has to stay in front, so that the case's words stand where arguments are
    // expected.
    std::vector<std::string> words{"C:\\KLV\\KLVUCONV.EXE"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    fake.host.SetCommandLine(words);
    if (c.task) fake.host.SetEnvironment("TASK", *c.task);
    const Outcome outcome = RunStartUp(fake);
    ASSERT_TRUE(outcome.system.has_value());
    EXPECT_EQ(outcome.system->nodeNumber, c.node) << c.task.value_or("(unset)") << " "
                                                  << (c.arguments.empty() ? "" : c.arguments[0]);
    EXPECT_EQ(fake.console.ErrorLines(), c.note.empty() ? Lines{} : Lines{c.note})
        << c.task.value_or("(unset)");
  }
}

// Three configurations exist at once, each with its own tag, so the tag that was loaded shows
// which place was searched first.
TEST(StartUpConfigName, NodeFileThenCurrentDirectoryThenSystemDirectory) {
  FakePlatform fake;
  SetUpMachine(fake);
  fake.host.SetEnvironment("TASK", "3");
  fake.files.AddFile("C:\\BBS\\CONFIG.KLV", TaggedRecord(kConfigRecordSize, "local"));
  fake.files.AddFile("C:\\KLV\\CONFIG.3", TaggedRecord(kConfigRecordSize, "node 3"));
  Outcome outcome = RunStartUp(fake);
  ASSERT_TRUE(outcome.system.has_value());
  EXPECT_EQ(outcome.system->config.Version().str(), "node 3");
  // Byte 0 is the count, so byte 1 is the first letter of the tag "constant".
  EXPECT_EQ(outcome.system->constant.bytes[1], 'c');
  // The two names are the one the start-up formed and the one the open resolved. They agree here
  // because the system path is already absolute.
  EXPECT_EQ(outcome.system->configurationFile,
            (FilePath{"C:\\KLV\\CONFIG.3", "C:\\KLV\\CONFIG.3"}));

  // There is no CONFIG.4, so node 4 falls through to CONFIG.KLV in the current directory, and the
  // name comes back without a path.
  fake.host.SetEnvironment("TASK", "4");
  EXPECT_EQ(ResolveConfigName(fake.files, "C:\\KLV\\", 4, "CONFIG").str(), "CONFIG.KLV");
  outcome = RunStartUp(fake);
  ASSERT_TRUE(outcome.system.has_value());
  EXPECT_EQ(outcome.system->config.Version().str(), "local");
  // Named as the start-up formed it, and where that landed.
  EXPECT_EQ(outcome.system->configurationFile,
            (FilePath{"CONFIG.KLV", "C:\\BBS\\CONFIG.KLV"}));

  // With no candidate present the answer is still a name, the one in the system directory. A
  // result therefore does not mean that the file exists.
  EXPECT_EQ(ResolveConfigName(fake.files, "C:\\NONE\\", 4, "OTHER").str(), "C:\\NONE\\OTHER.KLV");
  EXPECT_EQ(fake.files.OpenFiles(), 0);
}

TEST(StartUpConfigName, JoinedNamesAreCutAt255) {
  FakePlatform fake;
  const CountedString longPath(std::string(250, 'A') + "\\");
  // The path takes 250 + 1 = 251 characters, which leaves 4 of the 255 for the file name: "CONF".
  // The cut is silent.
  EXPECT_EQ(ResolveConfigName(fake.files, longPath, 1, "CONFIG").str(), longPath.str() + "CONF");
}

TEST(StartUpMissingFiles, ExplainAndExitWithOne) {
  struct Case {
    const char* what;
    std::string klv;
    bool withoutConfig;
    Lines lines;
  };
  // The second row lacks CONSTANT.KLV in C:\KLV as well, yet CONFIG.KLV is the one named, so the
  // configuration is looked for first.
  const std::vector<Case> cases = {
      {"no system directory", "C:\\NONE", false,
       {kPrefix + "System Path Invalid.", kPrefix + "Please Change KLV Environment Variable."}},
      {"no configuration", "C:\\KLV", true,
       {kPrefix + "CONFIG.KLV not found", kPrefix + "Use CONFIG.EXE to Create it"}},
      {"constant only in the current directory", "C:\\KLV", false,
       {kPrefix + "CONSTANT.KLV not found", kPrefix + "Use CONFIG.EXE to Create it"}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    fake.files.SetCurrentDirectory("C:\\BBS");
    fake.host.SetEnvironment("KLV", c.klv);
    // The directory exists even when it is empty, so the second row gets past the complaint about
    // the system path.
    fake.files.AddDirectory("C:\\KLV");
    if (!c.withoutConfig) {
      fake.files.AddFile("C:\\KLV\\CONFIG.KLV", TaggedRecord(kConfigRecordSize, "x"));
    }
    // Present in the current directory in each row. Unlike the configuration, this file does not
    // count there, as the third row shows.
    fake.files.AddFile("C:\\BBS\\CONSTANT.KLV", TaggedRecord(kConstantRecordSize, "x"));
    const Outcome outcome = RunStartUp(fake);
    EXPECT_EQ(outcome.exitStatus, 1) << c.what;
    EXPECT_FALSE(outcome.stop->fatalSite) << c.what;
    EXPECT_EQ(fake.console.ConsoleLines(), c.lines) << c.what;
    // Both files are looked for before either is opened: the third row has its configuration and
    // still makes no open.
    EXPECT_EQ(fake.files.OpenAttempts(), 0) << c.what;
  }
}

// An unquoted KLV=C:\KLV reaches the program as C:KLV: after a stop for a
// missing system directory or file, a line says so (not on Windows, where
// C:KLV is a path on C:).
TEST(StartUpMissingFiles, HintAtAValueThatLostItsBackslashes) {
  struct Case {
    std::string klv;
    bool configInKlv;  // C:\BBS\KLV, where C:KLV lands, holds the configuration
    std::string stop;
    bool hint;
  };
  // The hint needs a drive, a colon and then text without a separator. "C:" has nothing after the
  // colon, "KLV" has no drive, and either kind of slash rules the hint out.
  const std::vector<Case> cases = {
      {"C:KLV", false, "System Path Invalid.", true},
      {"d:bbsklv", false, "System Path Invalid.", true},
      // The configuration found in the current directory; CONSTANT.KLV not.
      {"C:KLV", true, "CONSTANT.KLV not found", true},
      {"C:\\NONE", false, "System Path Invalid.", false},
      {"C:/NONE", false, "System Path Invalid.", false},
      {"C:", false, "CONFIG.KLV not found", false},
      {"KLV", false, "System Path Invalid.", false},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    fake.files.AddDirectory("D:\\");
    fake.files.SetCurrentDirectory("C:\\BBS");
    fake.host.SetEnvironment("KLV", c.klv);
    if (c.configInKlv) {
      // The file goes into the current directory itself, C:\BBS. Once it is found there the
      // start-up goes on to CONSTANT.KLV, so this row expects that file to be named and not the
      // system path.
      fake.files.AddFile("C:\\BBS\\CONFIG.KLV", TaggedRecord(kConfigRecordSize, "x"));
    }
    const Outcome outcome = RunStartUp(fake);
    EXPECT_EQ(outcome.exitStatus, 1) << c.klv;
    ASSERT_FALSE(fake.console.ConsoleLines().empty()) << c.klv;
    EXPECT_EQ(fake.console.ConsoleLines().front(), kPrefix + c.stop) << c.klv;
    // The drive is repeated as it was typed, so "d:bbsklv" is answered with KLV='d:\KLV' in lower
    // case.
    const std::string drive = c.klv.substr(0, 2);
    const std::string hint = "klvuconv: KLV=" + c.klv +
                             " has no separator after its drive, as when a shell removes unquoted "
                             "backslashes: write the path in single quotes, as in KLV='" + drive +
                             "\\KLV', or with forward slashes, as in KLV=" + drive + "/KLV";
    const Lines& errors = fake.console.ErrorLines();
    // Exactly one match counts; a hint printed twice would fail as surely as a missing one.
    const bool hinted = std::count(errors.begin(), errors.end(), hint) == 1;
    EXPECT_EQ(hinted, c.hint && !kWindowsHost) << c.klv;
    // Last of the lines on where it looked, before those on KLV and the usage.
    EXPECT_EQ(errors.size() >= 3 && errors[errors.size() - 3] == hint, hinted) << c.klv;
  }
  // A value of that shape that finds its files says nothing.
  FakePlatform fake;
  // The value has the same shape as in the first row, but C:\BBS\KLV now holds both files. The
  // shape alone must not bring the hint out.
  fake.files.SetCurrentDirectory("C:\\BBS");
  fake.host.SetEnvironment("KLV", "C:KLV");
  AddSystem(fake, "C:\\BBS\\KLV\\");
  EXPECT_TRUE(RunStartUp(fake).system.has_value());
  EXPECT_EQ(fake.console.ErrorLines(), Lines{});
}

TEST(StartUpLoading, ReadsTheFirstRecordOnly) {
  FakePlatform fake;
  SetUpMachine(fake);
  // The surplus bytes lie beyond the record. The record's last byte must still be the 'Z' mark,
  // and the longer file must not count as an error.
  std::string config = TaggedRecord(kConfigRecordSize, "long", 1) + "extra bytes";
  fake.files.AddFile("C:\\KLV\\CONFIG.KLV", config);
  const Outcome outcome = RunStartUp(fake);
  ASSERT_TRUE(outcome.system.has_value());
  EXPECT_EQ(outcome.system->config.Version().str(), "long");
  EXPECT_EQ(outcome.system->config.bytes.back(), 'Z');
  EXPECT_EQ(fake.console.RetraceWait(), 1);
  EXPECT_EQ(fake.files.OpenFiles(), 0);
}

// The line names the file as the open resolved it, and as the start-up
// formed it where that differs (a configuration in the current directory).
TEST(StartUpLoading, ShortFilesMakeAFatalStop) {
  struct Case {
    std::string name;
    std::size_t size;
    std::string named;
    std::string site;
  };
  // The site tells which read failed: 0002:0012 for the constant file, 0002:0022 for the
  // configuration. In the last row the 10-byte file in the current directory is chosen over the
  // complete one in C:\KLV, so it is named both as resolved and as formed.
  const std::vector<Case> cases = {
      {"C:\\KLV\\CONFIG.KLV", kConfigRecordSize - 1, "C:\\KLV\\CONFIG.KLV", "0002:0022"},
      {"C:\\KLV\\CONSTANT.KLV", kConstantRecordSize - 1, "C:\\KLV\\CONSTANT.KLV", "0002:0012"},
      {"C:\\KLV\\CONFIG.KLV", 0, "C:\\KLV\\CONFIG.KLV", "0002:0022"},
      {"C:\\BBS\\CONFIG.KLV", 10, "C:\\BBS\\CONFIG.KLV (CONFIG.KLV)", "0002:0022"},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    SetUpMachine(fake);
    // Takes the place of the complete file that SetUpMachine put under the same name, except in
    // the last row, where it is an additional one.
    fake.files.AddFile(c.name, std::string(c.size, 'x'));
    const Outcome outcome = RunStartUp(fake);
    EXPECT_EQ(outcome.exitStatus, 100) << c.name;
    EXPECT_EQ(fake.console.ConsoleLines(),
              (Lines{kPrefix + "Could not read " + c.named + ": unexpected end of file",
                     "Runtime error 100 at " + c.site + "."}));
    // A failed read must still close the file.
    EXPECT_EQ(fake.files.OpenFiles(), 0);
  }
}

TEST(StartUpLoading, WaitsWhileTheOpenIsRefused) {
  FakePlatform fake;
  SetUpMachine(fake);
  fake.files.RefuseOpens("C:\\KLV\\CONFIG.KLV", 2);
  const Outcome outcome = RunStartUp(fake);
  ASSERT_TRUE(outcome.system.has_value());
  EXPECT_EQ(outcome.system->config.Version().str(), "C:\\KLV\\CONFIG.KLV");
  // Two refusals cost two pauses of 500 ms, and the third attempt succeeds.
  EXPECT_EQ(fake.host.PausedMilliseconds(), 1000u);
  // One open for CONSTANT.KLV, which is loaded first, and three for the configuration.
  EXPECT_EQ(fake.files.OpenAttempts(), 1 + 3);
  EXPECT_TRUE(fake.console.ConsoleLines().empty());
  // One line when the waiting starts, naming the file.
  EXPECT_EQ(fake.console.ErrorLines(),
            (Lines{"klvuconv: C:\\KLV\\CONFIG.KLV: sharing violation; trying again every 500 ms, "
                   "19 times"}));
}

TEST(StartUpLoading, GivesUpAfterTwentyRefusals) {
  FakePlatform fake;
  SetUpMachine(fake);
  // Far more refusals than there are attempts, so the limit ends the waiting and not the file
  // becoming free.
  fake.files.RefuseOpens("C:\\KLV\\CONFIG.KLV", 1000);
  const Outcome outcome = RunStartUp(fake);
  EXPECT_EQ(outcome.exitStatus, kDosSharingViolation);
  EXPECT_EQ(fake.files.OpenAttempts(), 1 + 20);
  // Twenty attempts have 19 pauses between them; there is none after the last, when nothing is
  // left to wait for.
  EXPECT_EQ(fake.host.PausedMilliseconds(), 19u * 500u);
  EXPECT_EQ(fake.console.ConsoleLines(),
            (Lines{kPrefix + "Could not open C:\\KLV\\CONFIG.KLV: sharing violation, still "
                             "refused after 20 attempts",
                   "Runtime error 032 at 0002:0021."}));
}

// Only a file held by another program is waited for; a refusal nothing can
// lift (a directory, a FIFO, no permission) stops at once.
TEST(StartUpLoading, RefusalsThatCannotPassStopAtOnce) {
  struct Case {
    const char* what;
    bool constantIsDirectory;
    int code;
    const char* lastLines[2];
  };
  const Case cases[] = {
      {"access denied", false, kDosAccessDenied,
       {"Could not open C:\\KLV\\CONSTANT.KLV: access denied",
        "Runtime error 005 at 0002:0011."}},
      {"a directory", true, kDosAccessDenied,
       {"Could not open C:\\KLV\\CONSTANT.KLV: access denied",
        "Runtime error 005 at 0002:0011."}},
      {"read fault", false, kDosReadFault,
       {"Could not open C:\\KLV\\CONSTANT.KLV: read fault", "Runtime error 030 at 0002:0011."}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    SetUpMachine(fake);
    if (c.constantIsDirectory) {
      // Frees the name, so that the directory can take the place of the file.
      fake.files.RemoveEntry("C:\\KLV\\CONSTANT.KLV");
      fake.files.AddDirectory("C:\\KLV\\CONSTANT.KLV");
    } else {
      fake.files.RefuseOpens("C:\\KLV\\CONSTANT.KLV", 1, c.code);
    }
    const Outcome outcome = RunStartUp(fake);
    EXPECT_EQ(outcome.exitStatus, c.code) << c.what;
    // A single open shows both that there was no second attempt and that the configuration was not
    // tried after CONSTANT.KLV failed.
    EXPECT_EQ(fake.files.OpenAttempts(), 1) << c.what;
    EXPECT_EQ(fake.host.PausedMilliseconds(), 0u) << c.what;
    EXPECT_EQ(fake.console.ConsoleLines(), (Lines{kPrefix + c.lastLines[0], c.lastLines[1]}))
        << c.what;
  }
}

// Read or close failures of an opened file, and a console line that is lost:
// the stop's own line, then the runtime-error line, on the console and on
// standard error.
TEST(StartUpFailures, ReadCloseAndConsoleFailuresStopWithTheirCode) {
  struct Case {
    Fault fault;
    bool lowOnSpace;
    Lines lines;
    Lines errorLines;
  };
  const std::string sorry =
      kPrefix + "Sorry, at least 256K of free disk space is needed to run C:\\KLV\\KLVUCONV.EXE";
  // Each step has its own site: 0012 and 0013 for reading and closing the constant file, 0022 and
  // 0023 for the configuration, 0031 for a console line. The console fault names text that only
  // the free-space sentence contains, so the two lines of the stop still get through.
  const std::vector<Case> cases = {
      {{IoOp::kRead, "CONSTANT.KLV", kDosReadFault},
       false,
       {kPrefix + "Could not read C:\\KLV\\CONSTANT.KLV: read fault",
        "Runtime error 030 at 0002:0012."},
       {}},
      {{IoOp::kClose, "CONSTANT.KLV", kDosGeneralFailure},
       false,
       {kPrefix + "Could not close C:\\KLV\\CONSTANT.KLV: general failure",
        "Runtime error 031 at 0002:0013."},
       {}},
      {{IoOp::kRead, "CONFIG.KLV", kDosReadFault},
       false,
       {kPrefix + "Could not read C:\\KLV\\CONFIG.KLV: read fault",
        "Runtime error 030 at 0002:0022."},
       {}},
      {{IoOp::kClose, "CONFIG.KLV", kDosWriteProtected},
       false,
       {kPrefix + "Could not close C:\\KLV\\CONFIG.KLV: disk is write-protected",
        "Runtime error 019 at 0002:0023."},
       {}},
      // The lost line still reaches standard error; the stop's lines follow.
      {{IoOp::kConsole, "KLVUCONV.EXE", kDosWriteFault},
       true,
       {kPrefix + "Could not write to the console: write fault", "Runtime error 029 at 0002:0031."},
       {sorry, kPrefix + "Could not write to the console: write fault",
        "Runtime error 029 at 0002:0031."}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    SetUpMachine(fake);
    // No free space makes the start-up write the sentence that the console fault then loses.
    if (c.lowOnSpace) fake.files.SetFreeSpaceBytes(0);
    FaultyPlatform faulty(fake, {c.fault});
    // The start-up runs on the wrapper, while the results are read from the fake beneath it.
    const Outcome outcome = RunStartUp(faulty);
    EXPECT_EQ(outcome.exitStatus, c.fault.code) << c.lines[0];
    ASSERT_TRUE(outcome.stop && outcome.stop->fatalSite) << c.lines[0];
    EXPECT_EQ(fake.console.ConsoleLines(), c.lines);
    // An empty errorLines means the same lines as on the console, since both lines of a fatal stop
    // go to both places.
    EXPECT_EQ(fake.console.ErrorLines(), c.errorLines.empty() ? c.lines : c.errorLines);
    EXPECT_EQ(fake.files.OpenFiles(), 0) << c.lines[0];
  }
}

TEST(StartUpScreen, SwitchesOnlyModesOtherThan80ColumnText) {
  struct Case {
    int initialMode;
    int mode;
    int clears;
  };
  // Modes 2, 3 and 7 stay as they are; others become 3. The values 259 and 263 are 256 + 3 and 256
  // + 7, so a comparison of the low byte alone would wrongly leave them. The fake counts one clear
  // for each mode set, so 0 clears means the mode was not touched.
  const std::vector<Case> cases = {
      {3, 3, 0}, {2, 2, 0}, {7, 7, 0}, {1, 3, 1}, {0, 3, 1}, {0x13, 3, 1}, {259, 3, 1}, {263, 3, 1},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    SetUpMachine(fake);
    fake.console.SetInitialVideoMode(c.initialMode);
    ASSERT_TRUE(RunStartUp(fake).system.has_value());
    EXPECT_EQ(fake.console.CurrentVideoMode(), c.mode) << c.initialMode;
    EXPECT_EQ(fake.console.ScreenClears(), c.clears) << c.initialMode;
    // These settings are expected whether or not the mode changed. The fake begins with direct
    // video on and attribute 0, so the values here must come from the start-up.
    EXPECT_FALSE(fake.console.DirectVideo());
    EXPECT_EQ(fake.console.TextAttribute(), 7);
    EXPECT_FALSE(fake.host.BreakChecking());
    EXPECT_EQ(fake.console.RetraceWait(), 0);
  }
}

// What main does with a stop: the runtime-error line of a fatal one, and
// the exit status.
TEST(WordStop, PrintsTheRuntimeErrorLineOfAFatalStopOnly) {
  struct Case {
    StartUpStop stop;
    int status;
    Lines lines;
  };
  // Without a site the status passes through and nothing is printed. A fatal stop prints its code
  // with at least three digits, but a code of 0 or 256 exits with 255: 0 would report success, and
  // so would 256 where only the low byte is kept.
  const std::vector<Case> cases = {
      {{1, std::nullopt}, 1, {}},
      {{100, CallSite{0x0002, 0x0022}}, 100, {"Runtime error 100 at 0002:0022."}},
      {{255, CallSite{0x0002, 0x0031}}, 255, {"Runtime error 255 at 0002:0031."}},
      {{256, CallSite{0x0002, 0x0011}}, 255, {"Runtime error 256 at 0002:0011."}},
      {{0, CallSite{0x0002, 0x0011}}, 255, {"Runtime error 000 at 0002:0011."}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    EXPECT_EQ(WordStop(fake.console, c.stop), c.status) << c.stop.status;
    EXPECT_EQ(fake.console.ConsoleLines(), c.lines) << c.stop.status;
    EXPECT_EQ(fake.console.ErrorLines(), c.lines) << c.stop.status;
  }
}

// The whole command over a start-up that stops: the stop's own lines, for a
// fatal stop the runtime-error line last, and the status of the stop,
// whatever became of the console. A lost console is not noted after a stop,
// as it is after a run, and nothing of the conversion runs.
TEST(RunCommandStop, RuntimeErrorLineComesLastWithTheStopsStatus) {
  struct Case {
    const char* what;
    bool shortConfig;
    bool consoleLost;
    int status;
    Lines lines;
    Lines errors;  // standard error, which lost console lines still reach
  };
  const Lines fatal{kPrefix + "Could not read C:\\KLV\\CONFIG.KLV: unexpected end of file",
                    "Runtime error 100 at 0002:0022."};
  const Lines missing{kPrefix + "CONSTANT.KLV not found", kPrefix + "Use CONFIG.EXE to Create it"};
  const std::string looked = "klvuconv: looked for CONSTANT.KLV at C:\\KLV\\CONSTANT.KLV";
  // Losing the console leaves the status of a fatal stop at 100. An explained stop changes
  // instead: its first line is lost, its second is not attempted, and the status becomes that of
  // the write fault.
  const std::vector<Case> cases = {
      {"fatal", true, false, 100, fatal, fatal},
      {"fatal, console lost", true, true, 100, {}, fatal},
      {"explained", false, false, 1, missing, {missing[0], missing[1], looked}},
      // The first lost line makes the stop a fatal one.
      {"explained, console lost", false, true, kDosWriteFault, {},
       {missing[0], kPrefix + "Could not write to the console: write fault",
        "Runtime error 029 at 0002:0031."}},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    SetUpMachine(fake);
    fake.host.SetCommandLine({"C:\\KLV\\KLVUCONV.EXE", "C:\\TRIBBS"});
    if (c.shortConfig) {
      fake.files.AddFile("C:\\KLV\\CONFIG.KLV", std::string(kConfigRecordSize - 1, 'x'));
    } else {
      fake.files.RemoveEntry("C:\\KLV\\CONSTANT.KLV");
    }
    if (c.consoleLost) {
      // Fails each console line whatever its text, so ConsoleLines() stays empty and standard
      // error is the only record.
      fake.console.SetConsoleFault([](std::string_view) -> Status {
        return Failure{FileAction::kConsole, {}, {}, kDosWriteFault, 0};
      });
    }
    EXPECT_EQ(RunCommand(fake), c.status) << c.what;
    EXPECT_EQ(fake.console.ConsoleLines(), c.lines) << c.what;
    const Lines& errors = fake.console.ErrorLines();
    // Past the stop's lines only the fake's word on why the file is missing.
    ASSERT_GE(errors.size(), c.errors.size()) << c.what;
    // Compares the leading lines only. The size check before it keeps the end of this range inside
    // the vector.
    EXPECT_EQ(Lines(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(c.errors.size())),
              c.errors)
        << c.what;
    // Only the explained stop with a working console may add lines after those listed; the other
    // rows must match in number too.
    if (c.shortConfig || c.consoleLost) {
      EXPECT_EQ(errors.size(), c.errors.size()) << c.what;
    }
    EXPECT_EQ(fake.files.OpenFiles(), 0) << c.what;
  }
}

}  // namespace
}  // namespace klv
