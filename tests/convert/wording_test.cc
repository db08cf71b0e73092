// The report of a completed run on standard error: what was loaded and
// written, the counts, the records behind them and the time taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/wording.h"
#include "tests/support/fake_platform.h"

namespace klv {
namespace {

using Lines = std::vector<std::string>;

UnreadDate Unread(std::string name, std::string_view text) {
  UnreadDate date;
  date.name = std::move(name);
  std::copy(text.begin(), text.end(), date.text.begin());
  return date;
}

const FilePath kConfiguration{"C:\\KLV\\CONFIG.KLV", "/srv/bbs/KLV/CONFIG.KLV"};
const FilePath kWritten{"C:\\KLV\\USERS\\", "/srv/bbs/KLV/USERS/"};
const std::string kMarked = " (USERS.DAT marks them to be skipped: a non-zero word at offset 149)";
const std::string kMarkedOne = " (USERS.DAT marks it to be skipped: a non-zero word at offset 149)";
const std::string kDates =
    " date texts were no valid date and took the default (years are read as 19xx): ";
const std::string kDate =
    " date text was no valid date and took the default (years are read as 19xx): ";

struct ReportCase {
  const char* name;
  Tally tally;
  bool written;
  std::optional<KeptGeneration> kept;
  std::uint64_t elapsedMilliseconds;
  Lines lines;  // after the configuration line (and the one of the base written)
};

const ReportCase kReportCases[] = {
    {"Plain", {.records = 3, .converted = 3}, true, std::nullopt, 400,
     {"3 users converted, 0 records skipped", "finished in 0.4 s"}},
    // A dry run writes nothing; a minute and more shows in minutes.
    {"DryRunWithSkippedAndBackup",
     {.records = 4, .converted = 2, .skippedNames = {"Ada", ""}}, false,
     KeptGeneration{{"USERS.KVB", "USERSEXT.KVB"}, "C:\\KLV\\USERS\\", 7}, 72'345,
     {"2 users converted, 2 records skipped" + kMarked, "skipped: Ada and (no name)",
      "the user base it replaced (7 users) is kept as USERS.KVB and USERSEXT.KVB in "
      "C:\\KLV\\USERS\\: klvuconv --undo puts it back",
      "finished in 1 min 12 s"}},
    {"OneOfEach",
     {.records = 2,
      .converted = 1,
      .skippedNames = {"Bea"},
      .unreadDates = 1,
      .unreadDateTexts = {Unread("Cy", "02/29/95")},
      .cutTexts = 1},
     true, std::nullopt, 0,
     {"1 user converted, 1 record skipped" + kMarkedOne, "skipped: Bea",
      "1" + kDate + "Cy (02/29/95)", "1 text was cut to the capacity of its field",
      "finished in 0.0 s"}},
    // The console names the first (the report names all); the rest are
    // counted. A date text shows without the zero bytes that pad it, and "?"
    // for other control bytes.
    {"MoreThanNamed",
     {.records = 9,
      .converted = 1,
      .skippedNames = {"A", "B", "C", "D", "E", "K", "L", "M"},
      .unreadDates = 7,
      .unreadDateTexts = {Unread("F", "13/01/90"), Unread("G", std::string("01/1\0/95", 8)),
                          Unread("H", "01\x1b[2J95"), Unread("I", std::string("1/1/5\0\0\0", 8)),
                          Unread("J", "1 /05/95"), Unread("N", "xx"), Unread("O", "yy")},
      .cutTexts = 12},
     true, std::nullopt, 59'999,
     {"1 user converted, 8 records skipped" + kMarked,
      "skipped: A, B, C, D, E and 3 more",
      "7" + kDates + "F (13/01/90), G (01/1?/95), H (01?[2J95), I (1/1/5), J (1 /05/95) and 2 more",
      "12 texts were cut to the capacity of their field", "finished in 59.9 s"}},
};

void PrintTo(const ReportCase& test, std::ostream* out) { *out << test.name; }

class RunReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(RunReportTest, SaysWhatTheRunSawInOrder) {
  const ReportCase& test = GetParam();
  testing::FakePlatform fake;
  Converted converted{test.tally, kConfiguration, {}, test.kept, test.elapsedMilliseconds,
                      {"D:\\SUB\\TRIBBS\\USERS.DAT", "/srv/old/TRIBBS/USERS.DAT"}};
  if (test.written) converted.written = kWritten;

  Wording(fake).Met(converted);

  Lines expected{"configuration: /srv/bbs/KLV/CONFIG.KLV (C:\\KLV\\CONFIG.KLV)",
                 "old user base read: /srv/old/TRIBBS/USERS.DAT (D:\\SUB\\TRIBBS\\USERS.DAT)"};
  if (test.written) expected.push_back("user base written: /srv/bbs/KLV/USERS/ (C:\\KLV\\USERS\\)");
  expected.insert(expected.end(), test.lines.begin(), test.lines.end());
  for (std::string& line : expected) line = "klvuconv: " + line;
  EXPECT_EQ(fake.console.ErrorLines(), expected);
  EXPECT_EQ(fake.console.ConsoleLines(),
            (Lines{"\xFE " + std::to_string(test.tally.converted) + " User(s) Converted.",
                   "\xFE Finished Conversion"}));
}

INSTANTIATE_TEST_SUITE_P(Reports, RunReportTest, ::testing::ValuesIn(kReportCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Each outcome's lines on the console and on standard error alone, and its
// object in the report.
struct OutcomeCase {
  const char* name;
  Outcome outcome;
  Lines console;     // the console lines, standard error as well for an error
  Lines notes;       // the program's own lines, on standard error only
  std::string json;  // a part of the outcome's report line
  bool consoleAlone = false;  // the console lines are no error lines: not on standard error
};

const Failure kNoDevice{FileAction::kOpen, {"C:\\KLV\\CONSTANT.KLV", "/srv/KLV/CONSTANT.KLV"},
                        {}, kDosGeneralFailure, 6};

const OutcomeCase kOutcomeCases[] = {
    // A socket at a file's name: the DOS reason is coarse, the system's own says what it is.
    {"OsCodeBesideTheDosReason",
     FailureMet{kNoDevice, Attempt::kAsRecorded, Then::kUnchanged},
     {"\xFE Could not open /srv/KLV/CONSTANT.KLV (C:\\KLV\\CONSTANT.KLV): general failure. "
      "The old user base is unchanged."},
     {"klvuconv: the system's reason: " + NativeErrorText(6) + " (code 6)"},
     "\"dosCode\":31,\"dosReason\":\"general failure\",\"nativeCode\":6,"
     "\"nativeReason\":\"" + NativeErrorText(6) + "\""},
    {"NotTheFileFound",
     FileMismatch{FileMismatch::Kind::kNoLongerFound, {"C:\\U\\USERS.KVB", {}},
                  Found::kAnotherFile, {}, Then::kUnchanged},
     {"\xFE C:\\U\\USERS.KVB is no longer the file klvuconv found, so the user base was not "
      "replaced. The old user base is unchanged."},
     {},
     "\"outcome\":\"not the recorded file\""},
    {"TooLittleRoom", TooLittleRoom{{"C:\\U\\", {}}, 8192, 4096},
     {"\xFE The file system of C:\\U\\ has too little free space for the new user base: it "
      "needs 8192 bytes, and 4096 are free. The old user base is unchanged."},
     {},
     "\"needed\":8192,\"free\":4096"},
    {"Recovered",
     Recovered{"C:\\U\\", Stage::kCommitting, Recovered::Action::kPutBackOld, false},
     {"\xFE Found an interrupted run of klvuconv in C:\\U\\: put back the old user base."},
     {},
     "\"stage\":\"committing\",\"action\":\"put back the old user base\","
     "\"proof\":\"size and checksum\""},
    // A dry run's prediction: on standard error only, as the run's line is not the dry run's.
    {"RecoveryForeseen",
     RecoveryForeseen{{"C:\\U\\", Stage::kPrepared, Recovered::Action::kRemovedWritten, true}},
     {},
     {"klvuconv: dry run: found an interrupted run of klvuconv in C:\\U\\: a run first removes "
      "what it wrote, as it had not replaced the old user base yet, and then goes on as this dry "
      "run shows"},
     "\"outcome\":\"recovery foreseen\",\"stage\":\"prepared\",\"action\":\"removed what the run "
     "wrote\",\"proof\":\"file numbers\""},
    {"StoppedAfter", StoppedAfter{"SIGTERM", false}, {},
     {"klvuconv: stopped by SIGTERM after the new user base was put in place"},
     "\"signal\":\"SIGTERM\""},
    // Counts of one: the noun and the verb in the singular.
    {"OneTrailingByte", TrailingBytes{1},
     {"\xFE Warning: the last 1 byte of USERS.DAT is no complete record and was not converted"},
     {},
     "\"bytes\":1"},
    {"OneByteFree", TooLittleRoom{{"C:\\U\\", {}}, 8192, 1},
     {"\xFE The file system of C:\\U\\ has too little free space for the new user base: it "
      "needs 8192 bytes, and 1 is free. The old user base is unchanged."},
     {},
     "\"free\":1"},
    {"DryRunOfOneUser", DryRunForeseen{1, {"C:\\U\\", {}}, 1}, {},
     {"klvuconv: dry run: would write 1 user to C:\\U\\, replacing a base of 1 user; nothing "
      "was written"},
     "\"converted\":1"},
    // The undo's line on the console, as "Finished Conversion" is a conversion's.
    {"PutBackOverNoBase", PutBack{1, "", std::nullopt, KeptGeneration{{"USERS.KVB"}, "C:\\U\\", 0}},
     {"\xFE Put back the kept user base of 1 user."},
     {"klvuconv: put back the kept user base of 1 user; the files it replaced are kept as "
      "USERS.KVB in C:\\U\\: klvuconv --redo brings them back"},
     "\"users\":1", true},
    // A redo's line names the undo, which steps back to the base it replaced.
    {"RedoOverNoBase",
     PutBack{1, "", std::nullopt, KeptGeneration{{"USERS.KVB"}, "C:\\U\\", 0}, true},
     {"\xFE Put back the kept user base of 1 user."},
     {"klvuconv: put back the kept user base of 1 user; the files it replaced are kept as "
      "USERS.KVB in C:\\U\\: klvuconv --undo brings them back"},
     "\"redo\":true,\"users\":1", true},
};

void PrintTo(const OutcomeCase& test, std::ostream* out) { *out << test.name; }

class OutcomeWordingTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeWordingTest, WordsEachOutcomeOnceForEveryPlaceItGoes) {
  const OutcomeCase& test = GetParam();
  testing::FakePlatform fake;
  Wording(fake).Met(test.outcome);
  EXPECT_FALSE(NativeErrorText(6).empty());
  EXPECT_EQ(fake.console.ConsoleLines(), test.console);
  Lines errors = test.consoleAlone ? Lines{} : test.console;
  errors.insert(errors.end(), test.notes.begin(), test.notes.end());
  EXPECT_EQ(fake.console.ErrorLines(), errors);
  const std::vector<std::string> report = ReportLines({"C:\\TRIBBS"}, {test.outcome}, 1);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report.front(), "{\"outcome\":\"run\",\"version\":\"" KLV_TEST_VERSION
                            "\",\"arguments\":[\"C:\\\\TRIBBS\"]}");
  EXPECT_NE(report[1].find(test.json), std::string::npos) << report[1];
  EXPECT_EQ(report.back(), "{\"outcome\":\"exit\",\"status\":1}");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, OutcomeWordingTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace klv
