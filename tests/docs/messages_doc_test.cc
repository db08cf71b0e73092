// doc/messages.md against the program: every kind of outcome a run meets,
// worded by the program's own wording, gives only lines that the document
// lists in the table of their stream, and the exit statuses it lists are
// those the program ends with.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "convert/command.h"
#include "convert/wording.h"
#include "tests/support/fake_platform.h"
#include "tests/support/worded_run.h"
#include "tools/sample_data.h"

namespace klv {
namespace {

using Lines = std::vector<std::string>;
using testing::FakePlatform;

// The words in capitals that stand for what a line names (doc/messages.md
// lists them above its tables).
const std::set<std::string> kPlaceholders = {
    "N",    "M",     "K",    "P",       "R",      "S",      "T",      "NNN",   "SSSS",
    "OOOO", "X",     "DIR",  "FILE",    "FILES",  "PATH",   "HOST",   "DOS",   "JOURNAL",
    "TARGET", "NAME", "NAMES", "WHAT",  "REASON", "ACTION", "SIGNAL", "SIGNS", "TEXT",
    "VALUE", "WORD", "OPTION", "WHEN"};
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…" in UTF-8

// Plain ASCII ranges keep the test independent of the locale. Dots, hyphens and blanks part words,
// so "USERS.DAT" is read as the two words USERS and DAT.
bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A documented line as a regular expression: a placeholder or "…" is any
// text, everything else itself.
std::regex LinePattern(std::string_view line) {
  std::string pattern;
  // The index moves past a whole ellipsis, a whole word or one other byte in each round. Words are
  // taken whole, so the capital N inside a longer word such as "NODE" is no placeholder.
  for (std::size_t i = 0; i < line.size();) {
    if (line.substr(i).starts_with(kEllipsis)) {
      // An ellipsis may stand for nothing at all, while a placeholder below needs at least one
      // character.
      pattern += ".*";
      i += kEllipsis.size();
    } else if (IsWordByte(line[i])) {
      std::size_t end = i;
      while (end < line.size() && IsWordByte(line[end])) ++end;
      const std::string word(line.substr(i, end - i));
      if (kPlaceholders.contains(word)) {
        pattern += "(?:.+)";
      } else if (pattern.ends_with("(?:.+) ") && word.ends_with('s')) {
        pattern += word + "?";  // a count of one in the singular: "1 user"
      } else {
        pattern += word;
      }
      i = end;
    } else {
      // Punctuation with a meaning in regular expressions is escaped, so that the dot of
      // "USERS.DAT" matches a dot and nothing else.
      if (std::string_view("\\^$.|?*+()[]{}").find(line[i]) != std::string_view::npos) {
        pattern += '\\';
      }
      pattern += line[i++];
    }
  }
  return std::regex(pattern);
}

// The code spans of a table row's first cell.
Lines FirstCellSpans(std::string_view row) {
  // The row must begin with "| ", which ReadDocument checks first; the 2 skips those bytes.
  // Without a closing " | " the length is larger than the row and substr stops at its end. A code
  // span in the document must not hold " | " itself, since the cell would end there.
  const std::string_view cell = row.substr(2, row.find(" | ", 2) - 2);
  Lines spans;
  // Backticks are taken in pairs: "`a` or `b`" gives a and b. A last backtick without a partner
  // ends the loop and adds nothing.
  for (std::size_t open = cell.find('`'); open != std::string_view::npos;) {
    const std::size_t close = cell.find('`', open + 1);
    if (close == std::string_view::npos) break;
    // The text is copied because the row behind the view is overwritten by the next getline.
    spans.emplace_back(cell.substr(open + 1, close - open - 1));
    open = cell.find('`', close + 1);
  }
  return spans;
}

// The two streams are kept as patterns to match lines against, the statuses as plain text to
// compare in order.
struct Documented {
  std::vector<std::regex> console;
  std::vector<std::regex> standardError;
  Lines statuses;  // the first cells of the exit status table
};

// A missing document is recorded as a failure but still returns empty tables; the first test stops
// on those with its ASSERT lines.
Documented ReadDocument() {
  std::ifstream in(KLV_MESSAGES_DOC);
  EXPECT_TRUE(in) << KLV_MESSAGES_DOC;
  Documented documented;
  std::string section;
  for (std::string row; std::getline(in, row);) {
    // A table belongs to the last "## " heading above it. A "### " heading does not begin with "##
    // ", so it leaves the section as it was.
    if (row.starts_with("## ")) section = row.substr(3);
    if (!row.starts_with("| ") || row.starts_with("|---")) continue;
    const Lines spans = FirstCellSpans(row);
    if (section == "Console lines") {
      for (const std::string& span : spans) documented.console.push_back(LinePattern(span));
    } else if (section == "Lines on standard error") {
      for (const std::string& span : spans) documented.standardError.push_back(LinePattern(span));
    } else if (section == "Exit statuses" && !row.starts_with("| Status ")) {
      documented.statuses.push_back(row.substr(2, row.find(" | ", 2) - 2));
    }
  }
  return documented;
}

// The document is read and its expressions compiled once, at the first call, and then shared by
// the tests. A failure to read it is therefore reported in whichever test asks first.
const Documented& Document() {
  static const Documented documented = ReadDocument();
  return documented;
}

bool Listed(const std::vector<std::regex>& patterns, std::string_view line,
            std::string_view prefix) {
  // The prefix is optional: it is taken off once if present, and a line without it is compared as
  // it stands.
  if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
  return std::ranges::any_of(patterns, [line](const std::regex& pattern) {
    // The whole line has to match, so a documented "N users" does not cover "34 users read". Text
    // added to the end of a message therefore needs a change in the document.
    return std::regex_match(line.begin(), line.end(), pattern);
  });
}

// Each console line must be in the table of console lines; each line of
// standard error that is no copy of one, in the table of standard error.
void ExpectDocumented(const FakePlatform& fake, const std::string& what) {
  const Lines& console = fake.console.ConsoleLines();
  for (const std::string& line : console) {
    EXPECT_TRUE(Listed(Document().console, line, "\xFE ")) << what << ": " << line;
  }
  for (const std::string& line : fake.console.ErrorLines()) {
    // The comparison is of the full text, prefix included, so a line that differs from the
    // console's in its prefix alone is looked up in the table of standard error.
    if (std::ranges::find(console, line) != console.end()) continue;
    EXPECT_TRUE(Listed(Document().standardError, line, "klvuconv: ")) << what << ": " << line;
  }
  // The fake keeps status lines in a list of their own, but the document lists them with the lines
  // on standard error.
  for (const std::string& line : fake.console.StatusLines()) {
    if (line.empty()) continue;  // the line erased at the end
    EXPECT_TRUE(Listed(Document().standardError, line, "klvuconv: ")) << what << ": " << line;
  }
}

// Each pair holds the DOS name first and the host's name second. The constants that follow use one
// another, so their order of definition matters: kFailure needs kFile, and kKept needs kDir.
const FilePath kFile{"C:\\KLV\\USERS\\USERS.BBS", "/srv/bbs/KLV/USERS/USERS.BBS"};
const FilePath kDirectory{"C:\\KLV\\USERS\\", "/srv/bbs/KLV/USERS/"};
const std::string kDir = "C:\\KLV\\USERS\\";
const FilePath kJournal{"C:\\KLV\\USERS\\KLVUCONV.JNL", "/srv/bbs/KLV/USERS/KLVUCONV.JNL"};
const Failure kFailure{FileAction::kWrite, kFile, {}, kDosWriteFault, 28};
const KeptGeneration kKept{{"USERS.KVB", "USERSEXT.KVB", "LASTCOMB.KVB"}, kDir, 7};

// Every value of an enumeration whose last value is `last`.
template <typename E>
std::vector<E> AllOf(E last) {
  std::vector<E> all;
  // This counts through the numbers from 0 to `last`, so the enumeration must have no gaps. An
  // enumerator added after the one a caller names is not worded until that call names the new last
  // one.
  for (int value = 0; value <= static_cast<int>(last); ++value)
    all.push_back(static_cast<E>(value));
  return all;
}

// The outcomes worded together, in order, on one platform.
using Sequence = std::vector<Outcome>;

// Every kind of outcome, each variant of its words at least once.
std::vector<Sequence> Sequences() {
  std::vector<Sequence> all;
  // Each outcome added this way is a sequence of its own and so meets a fresh platform and a fresh
  // Wording.
  const auto add = [&all](Outcome outcome) { all.push_back({std::move(outcome)}); };
  add(StartUpMet{TooLittleDiskSpace{"C:\\KLVUCONV.EXE"}});
  add(StartUpMet{NodeUnread{CountedString("node7"), 1}});
  for (const auto which : AllOf(ConfigurationMissing::Which::kConstant)) {
    // The value of KLV is tried empty, with a drive but no root, and as a full path.
    for (const std::string_view klv : {"", "C:KLV", "C:\\KLV"}) {
      add(StartUpMet{ConfigurationMissing{which, CountedString("C:\\KLV\\CONFIG.KLV"),
                                          CountedString(klv)}});
    }
  }
  add(StartUpMet{RetryingOpen{{FileAction::kOpen, {"C:\\KLV\\CONFIG.KLV", {}}, {},
                               kDosSharingViolation, 0},
                              500, 19}});
  add(StartUpMet{FatalFailure{{FileAction::kOpen, {"C:\\KLV\\CONSTANT.KLV", {}}, {},
                               kDosSharingViolation, 0},
                              20}});
  add(StartUpMet{SystemPathTooLong{"C:\\" + std::string(300, 'K'), true}});
  add(StartUpMet{SystemPathTooLong{"C:\\" + std::string(300, 'K'), false}});
  add(Banner{CountedString("2.05")});
  // This is the one sequence of two outcomes: both go to the same Wording, the misread options
  // first.
  all.push_back({MisreadOptions{{"--frob"}, "--help"}, InvalidCommandLine{{"--frob", "x"}}});
  for (const std::string_view argument : {"C:TRIBBS", "C:\\TRIBBS\\USERS.DAT", "Z:\\TRIBBS"}) {
    // The file name is joined to whatever was typed, so the second argument gives
    // "C:\TRIBBS\USERS.DAT\USERS.DAT".
    add(SourceNotFound{std::string(argument), std::string(argument) + "\\USERS.DAT"});
  }
  add(UserBaseDirectoryMissing{CountedString("C:\\KLV\\GONE\\")});
  // The directory lacks its last backslash, so joining "USERS.BBS" to "C:\KLV\USERS" gives
  // "C:\KLV\USERSUSERS.BBS". The empty directory in the next case leaves the bare file name.
  add(OddUserBasePath{CountedString("C:\\KLV\\USERS"), {"C:\\KLV\\USERSUSERS.BBS"}});
  add(OddUserBasePath{CountedString(""), {"USERS.BBS"}});
  // The attempts are varied here with one action, and the actions below with one attempt; the two
  // are not crossed.
  for (const auto attempt : AllOf(Attempt::kKeep)) {
    add(FailureMet{{FileAction::kRename, kFile, kJournal, kDosAccessDenied, 13}, attempt,
                   Then::kUnchanged});
  }
  for (const auto action : AllOf(FileAction::kConsole)) {
    add(FailureMet{{action, kFile, kJournal, kDosAccessDenied, 0}, Attempt::kAsRecorded,
                   Then::kNewInPlace});
  }
  add(FailureMet{kFailure, Attempt::kAsRecorded, Then::kNoteOnly});
  for (const auto kind : AllOf(FileMismatch::Kind::kBackupMissing)) {
    for (const auto then : {Then::kNothing, Then::kUnchanged, Then::kInMovedDirectory}) {
      add(FileMismatch{kind, kFile, Found::kLink, kJournal, then});
    }
  }
  for (const auto reason : AllOf(Refusal::Reason::kSourceNotRegular)) {
    add(Refusal{reason, kFile, Found::kDirectory});
  }
  add(InUse{kFile});
  add(InUseByAnotherRun{kDirectory});
  add(TooLittleRoom{kDirectory, 8192, 4096});
  add(FreeSpaceUnknown{{FileAction::kFreeSpace, kDirectory, {}, kDosGeneralFailure, 0}});
  add(LeftBehind{kFile});
  add(MoveLeftBehind{kDir, false});
  add(MoveLeftBehind{kDir, true});
  add(MoveRefused{kDir, 1});
  add(MoveRefused{kDir, 2});
  for (const auto remedy : AllOf(Remedy::kNone)) add(MayBeMixed{kDir, kJournal.dos, remedy});
  for (const auto why : AllOf(JournalDistrusted::Why::kFormerVersion)) {
    add(JournalDistrusted{why, kJournal, Found::kDirectory});
  }
  for (const auto action : AllOf(Recovered::Action::kRemovedWritten)) {
    add(Recovered{kDir, Stage::kCommitting, action, true});
    add(RecoveryForeseen{{kDir, Stage::kCommitting, action, true}});
  }
  add(RecoveryUnfinished{kDir});
  for (const auto because : AllOf(JournalKept::Because::kMayPutBack)) {
    add(JournalKept{kJournal.dos, because});
  }
  add(CompleteWithLeftovers{});
  add(Stopped{"SIGTERM", true});
  add(Stopped{"SIGHUP", false});
  add(StoppedAfter{"SIGTERM", false});
  add(StoppedAfter{"SIGQUIT", true});
  add(CtrlCIgnored{12, false});
  add(CtrlCIgnored{3, true});
  add(TrailingBytes{17});
  add(Converted{{.records = 3, .converted = 3}, kFile, kDirectory, std::nullopt, 400, kFile});
  // The counts have to agree with the lists: nine records are one converted and eight skipped
  // names, the last of them empty, and two unread dates have two texts. The case before has
  // nothing skipped, and the two optional arguments are filled the other way round.
  add(Converted{{.records = 9,
                 .converted = 1,
                 .skippedNames = {"A", "B", "C", "D", "E", "F", "G", ""},
                 .unreadDates = 2,
                 .unreadDateTexts = {{"H", {'0', '1', '/', '1', '5', '/', '0', '0'}},
                                     {"I", {'x', 'x'}}},
                 .cutTexts = 4},
                kFile, std::nullopt, kKept, 72'345, kFile});
  for (const bool dryRun : {false, true}) {
    // A dry run keeps no generation, so it passes nullopt where the real run names kKept.
    add(Shrinking{dryRun, 2, 30, dryRun ? std::nullopt : std::optional(kKept)});
    add(PutBackShrinking{{dryRun, 2, 30, dryRun ? std::nullopt : std::optional(kKept)}});
    add(Implausible{kFile, dryRun, true, Implausible::Share{3, 4}, Implausible::Share{5, 6},
                    Implausible::Share{7, 8}, Implausible::Share{1, 9}});
    add(GenerationDropped{dryRun, kKept, dryRun ? "" : "2027-01-02 10:04"});
  }
  add(DryRunForeseen{34, kDirectory, 35});
  add(DryRunForeseen{34, kDirectory, std::nullopt});
  add(NoKeptBase{kDir, false});
  add(NoKeptBase{kDir, true});
  const PutBack putBack{3, "2026-12-14 10:02", 5, kKept, false};
  // This is the variant without a date and without a count, so the wording has to do without both.
  const PutBack overNothing{3, "", std::nullopt, kKept, true};
  add(putBack);
  add(overNothing);
  add(UndoForeseen{putBack, kKept});
  add(UndoForeseen{{3, "", std::nullopt, {{}, kDir, 0}, false}, kKept});
  add(EmptyDirectoryArgument{"C:\\BBS"});
  add(SecondNames{{kFile}});
  add(SecondNames{{kFile, kJournal}});
  // The counts at the end of the first test cover Outcome and StartUpMet, not the kinds of
  // BaseProblem, so a new kind of problem has to be added to this list by hand.
  const std::vector<BaseProblem> problems{MissingFile{1}, UnreadableFile{0}, PartialRecord{0, 300},
                                          UserCountsDiffer{3, 4},
                                          TextTooLong{0, 2, "Name", 40, 35}};
  for (const BaseProblem& problem : problems) add(KeptBaseFlawed{problem, kFile, kJournal});
  add(KeptBaseRefused{kDir});
  add(NoGenerationSlot{kDir});
  add(GenerationsListed{kDir, {}});
  const auto generation = [](GenerationSide side, std::optional<RunKind> by, KeptBecause because) {
    Generation made;
    made.side = side;
    made.replacedBy = by;
    made.because = because;
    made.source = "C:\\TRIBBS\\USERS.DAT";
    return made;
  };
  std::vector<GenerationListed> listed;
  for (const auto because : {KeptBecause::kWrittenByRun, KeptBecause::kBeforeFirstRun,
                             KeptBecause::kChangedByBoard, KeptBecause::kUnrecorded}) {
    for (const auto side : {GenerationSide::kAhead, GenerationSide::kBehind}) {
      // The size is read before the entry is added, so the eight entries of these loops get the
      // numbers 1, 2, 3, 1, 2, 3, 1, 2.
      listed.push_back({kKept, generation(side, RunKind::kConversion, because),
                        listed.size() % 3 + 1, "2027-01-02 10:04"});
    }
  }
  // The loops above used kConversion throughout. These three add the undo, the redo and an unknown
  // run, each with an empty time, which makes eleven entries in one listing.
  for (const std::optional<RunKind> by : {std::optional(RunKind::kUndo),
                                          std::optional(RunKind::kRedo),
                                          std::optional<RunKind>()}) {
    listed.push_back(
        {kKept, generation(GenerationSide::kBehind, by, KeptBecause::kUnrecorded), 1, ""});
  }
  add(GenerationsListed{kDir, listed});
  return all;
}

TEST(MessagesDocumentTest, EveryOutcomeIsWordedOnlyInLinesTheDocumentLists) {
  // With an empty table no line could match; stopping here gives one clear failure in place of one
  // for each line.
  ASSERT_FALSE(Document().console.empty());
  ASSERT_FALSE(Document().standardError.empty());
  std::set<std::size_t> outcomeKinds;
  std::set<std::size_t> startUpKinds;
  for (const Sequence& sequence : Sequences()) {
    // A new platform for each sequence keeps its lines apart, so a failure names the outcome that
    // wrote the line.
    FakePlatform fake;
    Wording wording(fake);
    for (const Outcome& outcome : sequence) {
      outcomeKinds.insert(outcome.index());
      if (const auto* met = std::get_if<StartUpMet>(&outcome)) startUpKinds.insert(met->index());
      wording.Met(outcome);
    }
    ExpectDocumented(fake, "outcome " + std::to_string(sequence.back().index()));
  }
  // A kind of outcome added to the program must be worded here, and so documented.
  EXPECT_EQ(outcomeKinds.size(), std::variant_size_v<Outcome>);
  // StartUpMet is one kind of Outcome but holds several kinds itself. A single one of them would
  // satisfy the count above, so they are counted separately.
  EXPECT_EQ(startUpKinds.size(), std::variant_size_v<StartUpMet>);
}

// The lines a conversion writes as it goes, the status line among them,
// and those the command writes around a run.
TEST(MessagesDocumentTest, TheLinesOfARunAndOfTheCommandAreListed) {
  // The first size, 3 * 256 = 768 bytes, fits the three records converted below; the second, -1,
  // can be no real size.
  for (const std::int64_t sourceBytes : {std::int64_t{3 * 256}, std::int64_t{-1}}) {
    FakePlatform fake;
    fake.console.SetStatusLineShown(true);
    fake.host.SetMillisecondStep(700);
    Wording wording(fake);
    wording.ConversionStarts(sourceBytes);
    for (std::uint64_t done = 1; done <= 3; ++done) {
      wording.Converting(std::vector<std::uint8_t>{'A', 'd', 'a'});
      wording.Advance(done);
    }
    wording.ConversionEnds();
    // Without this check the test would also pass if no status line were written, since an empty
    // list has nothing undocumented in it.
    EXPECT_FALSE(fake.console.StatusLines().empty());
    ExpectDocumented(fake, "the record loop");
  }
  FakePlatform fake;
  const FilePath report{"C:\\REPORT.JSON", "/srv/REPORT.JSON"};
  WordReportWritten(fake.console, report, {});
  WordReportWritten(fake.console, report, kFailure);
  WordConsoleLost(fake.console, kFailure);
  // WordStop both words the stop and returns the exit status, here the DOS error number it was
  // given.
  EXPECT_EQ(WordStop(fake.console, {kDosSharingViolation, CallSite{0x0002, 0x0011}}),
            kDosSharingViolation);
  ExpectDocumented(fake, "the command");
}

// A run over the fake platform that converts, or finds no USERS.DAT.
int StatusOfRun(bool withSource, bool consoleLost) {
  FakePlatform fake;
  fake.files.AddDirectory("C:\\KLV\\USERS\\");
  // The source directory exists in either case, so a run without a source lacks the file and not
  // the directory.
  fake.files.AddDirectory("C:\\TRIBBS");
  if (withSource) {
    const SourceUserRecord record = sample::MakeSourceRecord({.name = "Ada"});
    fake.files.AddFile("C:\\TRIBBS\\USERS.DAT",
                       std::string(record.bytes.begin(), record.bytes.end()));
  }
  if (consoleLost) {
    // The fault is returned whatever the text is, so no console write of this run succeeds.
    fake.console.SetConsoleFault([](std::string_view) -> Status {
      return Failure{FileAction::kConsole, {}, {}, kDosWriteFault, 32};
    });
  }
  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", "C:\\TRIBBS"});
  SystemConfig system;
  system.systemPath = "C:\\KLV\\";
  system.configurationFile = {"C:\\KLV\\CONFIG.KLV", "C:\\KLV\\CONFIG.KLV"};
  // The configuration names the user base directory added above; the two have to stay the same
  // path.
  system.config = sample::MakeConfigRecord("2.05", "C:\\KLV\\USERS\\", {});
  const int status = testing::RunWorded(fake, system);
  ExpectDocumented(fake, "a whole run");
  // The status of the run is not yet the final one: StatusAfterConsole may replace it when the
  // console was lost, which turns the 0 of a good conversion into 29.
  return StatusAfterConsole(fake, status);
}

TEST(MessagesDocumentTest, TheExitStatusesListedAreTheProgramsOwn) {
  // Order and spelling count here. "NNN" and "128 + N" stand for many numbers; the last check
  // below gives one example of the first, and the second is compared as text only.
  EXPECT_EQ(Document().statuses, (Lines{"0", "1", "29", "NNN", "128 + N"}));
  EXPECT_EQ(StatusOfRun(true, false), 0);
  EXPECT_EQ(StatusOfRun(false, false), 1);
  EXPECT_EQ(StatusOfRun(true, true), 29);
  FakePlatform fake;
  EXPECT_EQ(WordStop(fake.console, {kDosFileNotFound, CallSite{0x0002, 0x0021}}), kDosFileNotFound);
}

}  // namespace
}  // namespace klv
