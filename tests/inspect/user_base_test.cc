// klvu-inspect --check and --compare over user bases written to a temporary
// directory: a good one, one broken in each way the board would trip on,
// and migrations that went wrong in each way a conversion can.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "inspect/inspect.h"
#include "inspect/record_fields.h"
#include "tests/cli/child.h"
#include "tests/inspect/fixtures.h"
#include "tools/sample_data.h"

namespace klv::inspect {
namespace {

namespace fs = std::filesystem;

// Half an hour after the fixtures' conversion.
constexpr DateTime kNow{1996, 6, 15, 13, 4, 56};

// Holds what one run of CheckUserBase or CompareUsers gave back, and the tests below judge a run
// by it alone. They write a Migration, a source file with the two files converted from it, into a
// temporary directory, damage it in one chosen way, run the check or the comparison, and compare
// status and output with exact lines. The text serves where the whole output must match, the lines
// where one line is picked by position or parsed as JSON.
struct Report {
  int status = -1;
  std::string text;
  std::vector<std::string> lines;
};

// Keeps the output twice, whole and split, so that an exact comparison still sees line ends and
// blank lines.
Report MakeReport(int status, const std::string& text) { return {status, text, cli::Lines(text)}; }

// The three files of a migration: the source and the base made of it.
struct Migration {
  // Source records of 256 bytes, including those marked to be skipped. A record number can
  // therefore run ahead of the user number: the sample has 36 records but 34 users.
  std::string source;
  // Records of 128 bytes, one for each converted user. The n-th belongs with the n-th record of
  // exts, and nothing but this order joins them.
  std::string users;
  // Records of 320 bytes in the same order as users. A test that adds, drops or swaps users has to
  // do so in both strings.
  std::string exts;
};

// Converts anew on each call and returns the strings by value, so a test can damage its copy
// without touching another's.
Migration SampleMigration() {
  const fixtures::ConvertedBase converted = fixtures::Convert(fixtures::SampleSourceRecords());
  return {fixtures::SampleSource(), converted.users, converted.exts};
}

// A directory holding the sample's converted base and an empty LASTCOMB.BBS.
class UserBaseTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each TEST_F and calls this first, so each test starts from
  // an undamaged base with its source beside it.
  void SetUp() override { Write(SampleMigration()); }
  // Takes a directory so that a test can set up bases outside dir(). It writes no source, which
  // the check does not need.
  static void WriteGoodBase(const fs::path& directory) {
    const Migration migration = SampleMigration();
    WriteBase(directory, migration);
  }
  // An empty LASTCOMB.BBS is enough: zero bytes are a whole number of its records, and only a
  // missing file or an odd size is reported in these tests.
  static void WriteBase(const fs::path& directory, const Migration& migration) {
    cli::WriteFile(directory / "USERS.BBS", migration.users);
    cli::WriteFile(directory / "USERSEXT.BBS", migration.exts);
    cli::WriteFile(directory / "LASTCOMB.BBS", "");
  }
  // Tests call this again to put a changed migration in the place of the one from SetUp.
  void Write(const Migration& migration) const {
    WriteBase(dir(), migration);
    cli::WriteFile(source(), migration.source);
  }
  fs::path dir() const { return scratch_.path(); }
  // The source lies in the checked directory under a name that the check passes over;
  // AGoodBaseIsOk would fail if it counted as a leftover.
  fs::path source() const { return scratch_.path() / "USERS.DAT.SOURCE"; }
  // Standard output and standard error together, as a terminal shows them.
  static Report Check(const fs::path& directory, Format format = Format::kText) {
    std::ostringstream out;
    // One stream is passed for both outputs, so the report also fixes the order in which results
    // and problems appear.
    const int status = CheckUserBase(directory, {format, true}, out, out);
    return MakeReport(status, out.str());
  }
  Report Check() const { return Check(dir()); }
  Report Compare(const Selection& selection = {}, Format format = Format::kText) const {
    std::ostringstream out;
    // The current time is an argument, and the fixed kNow makes "in the future" mean the same on
    // every run, whatever the machine's clock says.
    const int status = CompareUsers(source(), dir(), selection, {format, true}, kNow, out, out);
    return MakeReport(status, out.str());
  }

 private:
  cli::TempDirectory scratch_;
};

TEST_F(UserBaseTest, AGoodBaseIsOk) {
  const Report report = Check();
  EXPECT_EQ(report.status, kStatusOk);
  // 34 users, not 36: the conversion leaves out source records 6 and 14, which carry the skip
  // mark.
  EXPECT_EQ(report.text, "ok: 34 users\n");
}

// Where the file system tells letter cases apart, opening the upper-case names would fail after
// these renames. The check has to find the entries by comparing names without regard to case.
TEST_F(UserBaseTest, NamesAreFoundInAnyLetterCase) {
  fs::rename(dir() / "USERS.BBS", dir() / "users.bbs");
  fs::rename(dir() / "LASTCOMB.BBS", dir() / "LastComb.Bbs");
  EXPECT_EQ(Check().text, "ok: 34 users\n");
}

TEST_F(UserBaseTest, EachBrokenBaseGetsItsLines) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> breakIt;
    // The complete output, line ends included, so a line too many fails the case as much as a
    // missing one.
    std::string lines;
  };
  const auto cut = [](const fs::path& file, std::uintmax_t size) { fs::resize_file(file, size); };
  // Changes one byte and leaves the size alone. The offset must lie inside the file, since
  // operator[] does not check it.
  const auto patch = [](const fs::path& file, std::size_t offset, char byte) {
    std::string bytes = cli::ReadFile(file);
    bytes[offset] = byte;
    cli::WriteFile(file, bytes);
  };
  // Each damage is as small as it can be: a count byte is set to one more than the field's
  // capacity, 36 for a Name of 35. A cut at 33 * 128 + 5 = 4229 bytes gives two lines, because the
  // 5 bytes are no record and only 33 users remain beside 34. Text0 sits at offset 0 of its
  // record, so 33 * 320 is its count byte in record 34.
  const std::vector<Case> cases{
      {"users missing", [](const fs::path& d) { fs::remove(d / "USERS.BBS"); },
       "USERS.BBS is missing\n"},
      {"ext missing", [](const fs::path& d) { fs::remove(d / "USERSEXT.BBS"); },
       "USERSEXT.BBS is missing\n"},
      {"lastcomb missing", [](const fs::path& d) { fs::remove(d / "LASTCOMB.BBS"); },
       "LASTCOMB.BBS is missing\n"},
      {"users a directory",
       [](const fs::path& d) {
         // The file has to go first, as a file system that ignores case would see both names as
         // one. The report then shows the entry's name as the directory spells it, not the
         // standard one.
         fs::remove(d / "USERS.BBS");
         fs::create_directory(d / "Users.bbs");
       },
       "Users.bbs is no file that can be read\n"},
      {"users cut", [&](const fs::path& d) { cut(d / "USERS.BBS", 33 * 128 + 5); },
       "USERS.BBS holds 4229 bytes, 5 more than a whole number of 128-byte records\n"
       "USERS.BBS holds 33 users, USERSEXT.BBS 34\n"},
      {"ext one short", [&](const fs::path& d) { cut(d / "USERSEXT.BBS", 33 * 320); },
       "USERS.BBS holds 34 users, USERSEXT.BBS 33\n"},
      {"lastcomb odd",
       [](const fs::path& d) { cli::WriteFile(d / "LASTCOMB.BBS", std::string(35, 'x')); },
       "LASTCOMB.BBS holds 35 bytes, 1 more than a whole number of 34-byte records\n"},
      {"name too long", [&](const fs::path& d) { patch(d / "USERS.BBS", 2 * 128, 36); },
       "USERS.BBS record 3: Name holds 36 characters, more than its 35\n"},
      {"text113 too long",
       [&](const fs::path& d) { patch(d / "USERS.BBS", 128 + kUserText113, 15); },
       "USERS.BBS record 2: Text113 holds 15 characters, more than its 14\n"},
      {"text0 too long", [&](const fs::path& d) { patch(d / "USERSEXT.BBS", 33 * 320, 26); },
       "USERSEXT.BBS record 34: Text0 holds 26 characters, more than its 25\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, so that no damage carries over into the next.
    const cli::TempDirectory scratch;
    WriteGoodBase(scratch.path());
    c.breakIt(scratch.path());
    const Report report = Check(scratch.path());
    EXPECT_EQ(report.status, kStatusProblems);
    EXPECT_EQ(report.text, c.lines);
  }
}

// The last line of a check that finds what an interrupted run left: the
// next step, which for a run of this version is klvuconv's own recovery.
const std::string kRunNext =
    "next: run klvuconv as the interrupted run was run (klvuconv OLD-USERBASE-DIRECTORY, or "
    "klvuconv --undo): it first finishes or undoes that run; klvuconv --dry-run "
    "OLD-USERBASE-DIRECTORY (or klvuconv --undo --dry-run) shows what it will do and changes "
    "nothing";
// A function and not a constant, because the advice names the directory. Leftovers of an older run
// get this advice to move the files by hand instead of the recovery by klvuconv.
std::string OlderRunNext(const fs::path& directory) {
  return "next: move the files an older run left out of " + directory.string() +
         " and keep them until you have checked them: one may hold the only copy of an old "
         "user base";
}

TEST_F(UserBaseTest, EveryLeftoverOfARunIsNamed) {
  // The report repeats each name as it is spelled on disk, so some are in mixed or lower case to
  // show that recognition ignores case while the message does not change it.
  const std::vector<std::pair<std::string, std::string>> leftovers{
      {"KLVUCONV.JNL", "the journal of an interrupted run"},
      {"users.kvn", "a new file an interrupted run was writing"},
      {"USERSEXT.KVN", "a new file an interrupted run was writing"},
      {"LASTCOMB.KVN", "a new file an interrupted run was writing"},
      {"USERS.KVO", "an old file an interrupted run kept"},
      {"UsersExt.Kvo", "an old file an interrupted run kept"},
      {"LASTCOMB.KVO", "an old file an interrupted run kept"},
      {"USERS.BBS.KLVNEW", "a new file an interrupted older run was writing"},
      {"USERSEXT.BBS.KLVNEW", "a new file an interrupted older run was writing"},
      {"lastcomb.bbs.klvnew", "a new file an interrupted older run was writing"},
      {"USERS.BBS.KLVOLD", "an old file an interrupted older run kept"},
      {"USERSEXT.BBS.KLVOLD", "an old file an interrupted older run kept"},
      {"LASTCOMB.BBS.KLVOLD", "an old file an interrupted older run kept"},
  };
  for (const auto& [name, what] : leftovers) {
    SCOPED_TRACE(name);
    // The file is empty: a leftover is known by its name alone.
    cli::WriteFile(dir() / name, "");
    const Report report = Check();
    EXPECT_EQ(report.status, kStatusProblems);
    // The description decides which advice is expected: those that contain "older" belong to the
    // names ending in KLVNEW and KLVOLD.
    const std::string next = what.find("older") == std::string::npos ? kRunNext : OlderRunNext(dir());
    EXPECT_EQ(report.text, name + " is left behind: " + what + "\n" + next + "\n");
    // Removed before the next round, which expects exactly one leftover.
    fs::remove(dir() / name);
  }
  // Several at once: one line each, in the order of their names.
  cli::WriteFile(dir() / "USERS.KVO", "");
  // Written after USERS.KVO but reported before it, so the order of creation cannot pass for the
  // order of names. Both share a single closing advice.
  cli::WriteFile(dir() / "KLVUCONV.JNL", "");
  EXPECT_EQ(Check().text,
            "KLVUCONV.JNL is left behind: the journal of an interrupted run\n"
            "USERS.KVO is left behind: an old file an interrupted run kept\n" +
                kRunNext + "\n");
  fs::remove(dir() / "USERS.KVO");
  fs::remove(dir() / "KLVUCONV.JNL");
  // Names that only look alike are no leftovers.
  cli::WriteFile(dir() / "USERS.KVN.TXT", "");
  // A suffix after a leftover's name or an extension of another kind must leave the verdict at ok.
  cli::WriteFile(dir() / "USERS.BAK", "");
  EXPECT_EQ(Check().text, "ok: 34 users\n");
}

// A run that replaced a base keeps the replaced files; the check names them
// and does not fail for them, whatever they hold.
TEST_F(UserBaseTest, AKeptBackupIsNoProblem) {
  // 3 * 128 bytes are reported as 3 users from the size alone. Read as a record, the first byte
  // 'x', 120, would be a name far longer than its 35.
  cli::WriteFile(dir() / "USERS.KVB", std::string(3 * 128, 'x'));
  // Five bytes are no whole record of 320, yet a kept backup brings no complaint about its size.
  cli::WriteFile(dir() / "usersext.kvb", std::string(5, 'x'));
  cli::WriteFile(dir() / "LASTCOMB.KVB", "");
  const Report report = Check();
  EXPECT_EQ(report.status, kStatusOk);
  EXPECT_EQ(report.text,
            "kept backup of the replaced base: USERS.KVB (3 users), usersext.kvb, LASTCOMB.KVB\n"
            "ok: 34 users\n");

  // Beside a leftover, which stays a problem.
  cli::WriteFile(dir() / "USERS.KVN", "");
  // In JSON the leftover is an object of its own, and the backup moves into the summary. Only the
  // leftover counts there: problems is 1 although three kept files are named.
  const Report json = Check(dir(), Format::kJson);
  EXPECT_EQ(json.status, kStatusProblems);
  ASSERT_EQ(json.lines.size(), 2u) << json.text;
  EXPECT_EQ(
      nlohmann::json::parse(json.lines[0]),
      nlohmann::json::parse(
          R"({"problem":"USERS.KVN is left behind: a new file an interrupted run was writing"})"));
  // Both sides are parsed, so the order of keys does not matter. The advice is passed through
  // dump() to become a quoted JSON string before it is joined in.
  EXPECT_EQ(nlohmann::json::parse(json.lines[1]),
            nlohmann::json::parse(R"({"summary":"check","users":34,"problems":1,"status":1,
              "backup":{"files":["USERS.KVB","usersext.kvb","LASTCOMB.KVB"],"users":3},
              "next":)" + nlohmann::json(kRunNext).dump() + "}"));
  fs::remove(dir() / "USERS.KVN");
  EXPECT_EQ(nlohmann::json::parse(Check(dir(), Format::kJson).lines.at(0))["status"], 0);
}

// A directory that cannot be read is no verdict on a base: status 2, as for
// a file that cannot be read, and an error line of the program's own.
TEST_F(UserBaseTest, AMissingDirectoryIsOneLine) {
  std::ostringstream out;
  std::ostringstream errors;
  // Calls the function directly with two streams, because Check joins them and could not show
  // which one received the error.
  EXPECT_EQ(CheckUserBase(dir() / "nowhere", {}, out, errors), kStatusTrouble);
  const std::string text = errors.str();
  // Only the start is fixed; what follows is the reason for the failure, whose wording may differ
  // between systems.
  EXPECT_TRUE(text.starts_with("klvu-inspect: " + (dir() / "nowhere").string() + ": cannot be read: "))
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(out.str(), "");
}

TEST_F(UserBaseTest, CompareShowsASelectedUserBesideItsSource) {
  // The first user: every number differs from the others, so each row shows
  // that its two fields belong together.
  const std::string jurgen =
      "USERS.DAT record 1, user 1: \"J\xC3\xBCrgen Falkenrath\"\n"
      "  Name         \"J\xC3\xBCrgen Falkenrath\"                   Name     \"J\xC3\xBCrgen "
      "Falkenrath\"\n"
      "                                                     NameCopy \"J\xC3\xBCrgen Falkenrath\"\n"
      "  Text31       \"Falke\"                               Text72   \"Falke\"\n"
      "  Text47       \"Kleinmoorfeld\"                       Text0    \"Kleinmoorfeld\"\n"
      "  Text78       \"555-0142\"                            Text113  \"555-0142\"\n"
      "  DateText100  \"12/31/95\"                            Date132  1995-12-31\n"
      "  DateText124  \"03/14/92\"                            Date134  1992-03-14\n"
      "  Word133      20                                    Word88   20\n"
      "  clear        no\n"
      "  Word135      310                                   Word36   310\n"
      "  Word165      45                                    Word38   45\n"
      "  Word169      12                                    Word44   12\n"
      "  Long173      1234567                               Long46   1234567\n"
      "  Long177      89012                                 Long50   89012\n"
      "  Byte151      1                                     Byte185  1\n"
      "                                                     Stamp26  1996-06-15T12:34:56\n"
      "                                                     Date130  1996-06-15\n\n";
  const Report first = Compare({.record = 1});
  EXPECT_EQ(first.status, kStatusOk) << first.text;
  // The summary covers the selection only: it says 0 records skipped, although the whole sample
  // has two.
  EXPECT_EQ(first.text,
            jurgen +
                "compared 1 user: 1 identical, 0 different, 0 without a pair; 0 date texts were no valid "
                "date; 0 records skipped\n");

  // A cleared record, a tab, a date text of zero bytes. The twelfth source
  // record is the eleventh user: record 6 was skipped.
  const std::string quentin =
      "USERS.DAT record 12, user 11: \"Quentin \xC3\x96stergaard\"\n"
      "  Name         \"Quentin \xC3\x96stergaard\"                  Name     "
      "\"Quentin \xC3\x96stergaard\"\n"
      "                                                     NameCopy \"Quentin "
      "\xC3\x96stergaard\"\n"
      "  Text31       \"Q\"                                   Text72   \"Q\"\n"
      "  Text47       \"Ab\\x09Cd\"                            Text0    \"Ab\\x09Cd\"\n"
      "  Text78       \"555-0188\"                            Text113  \"555-0188\"\n"
      "  DateText100  \"04/01/96\"                            Date132  1996-04-01\n"
      "  DateText124  \"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\"    Date134  1980-01-01\n"
      "  Word133      5                                     Word88   0\n"
      "  clear        yes\n"
      "  Word135      0                                     Word36   0\n"
      "  Word165      0                                     Word38   0\n"
      "  Word169      77                                    Word44   77\n"
      "  Long173      0                                     Long46   0\n"
      "  Long177      0                                     Long50   0\n"
      "  Byte151      0                                     Byte185  0\n"
      "                                                     Stamp26  1996-06-15T12:34:56\n"
      "                                                     Date130  1996-06-15\n\n";
  // Number and name together must pick this record, the name in another letter case. Its Word133
  // is 5 and Word88 is 0, which still counts as identical because the record is marked clear.
  const Report one = Compare({.record = 12, .name = "QUENTIN"});
  EXPECT_EQ(one.status, kStatusOk);
  EXPECT_TRUE(one.text.starts_with(quentin)) << one.text;
  // The date text of eight zero bytes is not counted among the invalid ones: the summary says 0,
  // and Date134 holds the lowest date, 1980-01-01.
  EXPECT_EQ(one.lines.back(),
            "compared 1 user: 1 identical, 0 different, 0 without a pair; 0 date texts were no valid "
            "date; 0 records skipped");

  // A skipped record that is selected on purpose counts as found: nothing is compared, yet the
  // status stays ok.
  const Report skipped = Compare({.record = 6});
  EXPECT_EQ(skipped.status, kStatusOk);
  EXPECT_EQ(skipped.text,
            "USERS.DAT record 6: marked to be skipped, not converted: "
            "\"Orla Quillfeather (left the board)\"\n\n"
            "skipped: USERS.DAT record 6 \"Orla Quillfeather (left the board)\"\n"
            "compared 0 users: 0 identical, 0 different, 0 without a pair; 0 date texts were no valid "
            "date; 1 record skipped\n");

  // Records 6 and 14 are both skipped before this one, so record 36 pairs with user 34.
  const Report last = Compare({.record = 36});
  EXPECT_TRUE(last.text.starts_with("USERS.DAT record 36, user 34: ")) << last.text;

  // A selection that finds nothing is a failed search, as for grep.
  EXPECT_EQ(Compare({.name = "nobody"}).status, kStatusProblems);
  // The total of 36 in the message counts source records, skipped ones included.
  EXPECT_NE(Compare({.record = 99}).text.find("USERS.DAT has no record 99; it holds 36\n"),
            std::string::npos);
}

TEST_F(UserBaseTest, CompareCountsAsTheCheckDoes) {
  // Both files lose their last user, so the base agrees with itself and only the count against the
  // source is wrong.
  fs::resize_file(dir() / "USERS.BBS", 33 * 128);
  fs::resize_file(dir() / "USERSEXT.BBS", 33 * 320);
  // Just the first user is selected, and that pair is intact. The status shows that the counts are
  // checked over the whole files whatever the selection.
  const Report report = Compare({.record = 1});
  EXPECT_EQ(report.status, kStatusProblems);
  EXPECT_NE(report.text.find("\nUSERS.DAT holds 34 users to convert, USERS.BBS 33\n"),
            std::string::npos)
      << report.text;

  fs::remove(dir() / "LASTCOMB.BBS");
  // Three whole records and 10 bytes. None of the three is skipped, so 3 users are expected
  // against the 33 left in the base from the step above.
  cli::WriteFile(source(), fixtures::SampleSource().substr(0, 256 * 3 + 10));
  const Report cut = Compare({.record = 1});
  EXPECT_EQ(cut.status, kStatusProblems);
  // The missing LASTCOMB.BBS is reported but does not stop the comparison, which needs only the
  // source and the two user files.
  EXPECT_NE(cut.text.find("LASTCOMB.BBS is missing\n"
                          "USERS.DAT.SOURCE: the last 10 bytes are no complete record and "
                          "were not converted\n"
                          "USERS.DAT holds 3 users to convert, USERS.BBS 33\n"),
            std::string::npos)
      << cut.text;
}

// What cannot be compared is status 2, as cmp and diff have it.
TEST_F(UserBaseTest, FilesThatCannotBeReadStopTheComparison) {
  fs::remove(source());
  const Report noSource = Compare();
  EXPECT_EQ(noSource.status, kStatusTrouble);
  EXPECT_EQ(noSource.lines.at(0), "klvu-inspect: " + source().string() + " cannot be opened");

  // The source is put back first, so that the missing USERSEXT.BBS is the only reason for the
  // second failure.
  cli::WriteFile(source(), fixtures::SampleSource());
  fs::remove(dir() / "USERSEXT.BBS");
  const Report noExt = Compare();
  // The same missing file is kStatusProblems for the check, where it is a finding; here it leaves
  // nothing to compare with.
  EXPECT_EQ(noExt.status, kStatusTrouble);
  EXPECT_EQ(noExt.lines.at(0), "USERSEXT.BBS is missing");
}

// Bytes of the base as the layouts place them.
void PutWord(std::string& file, std::size_t at, std::uint16_t value) {
  // Low byte first: 310, which is 0x0136, is stored as 36 01.
  file[at] = static_cast<char>(value & 0xFF);
  file[at + 1] = static_cast<char>(value >> 8);
}
void PutLong(std::string& file, std::size_t at, std::uint32_t value) {
  // Low word first, which with PutWord gives four bytes from lowest to highest: 65536 is stored as
  // 00 00 01 00. Four bytes from the offset on must exist.
  PutWord(file, at, static_cast<std::uint16_t>(value & 0xFFFF));
  PutWord(file, at + 2, static_cast<std::uint16_t>(value >> 16));
}
// Users are counted from 1 as in the report, so User(3) is 2 * 128 = 256. With n = 0 the unsigned
// subtraction would wrap around.
std::size_t User(std::size_t n) { return (n - 1) * kUserRecordSize; }
// The same for the larger records: Ext(5) is 4 * 320 = 1280, to which a field's offset is added.
std::size_t Ext(std::size_t n) { return (n - 1) * kUserExtRecordSize; }
// Year from 1980, month and day all count from 0: 1995-12-31 is 15 * 512 + 11 * 32 + 30 = 8062.
// This differs from the date half of a DOS date-time, so Stamp26 goes through PackDosDateTime
// instead. A year before 1980 has no value here.
std::uint16_t Day(unsigned year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>((year - 1980) * 512 + (month - 1) * 32 + (day - 1));
}

// Gives a name the quoted UTF-8 form it has in a report, for names that the expected lines take
// from the records.
std::string Shown(const std::string& codePage437) { return ShowValue(Text{codePage437}, true); }

// A migration gone wrong in one way each, and the lines that name it. The
// lines before the summary must be exactly these: nothing right is
// reported, nothing wrong is left out.
TEST_F(UserBaseTest, CompareFindsWhatAMigrationGotWrong) {
  const std::vector<SourceUserRecord> sample = fixtures::SampleSourceRecords();
  std::string otherSource;
  std::string otherFirst;
  for (const SourceUserRecord& record : sample::MakeUserBase(40, 99)) {
    otherSource.append(record.bytes.begin(), record.bytes.end());
    // User 1 is paired with the first record that is not skipped, so that is the name the report
    // will expect. Once set, the string holds at least its quotes, and later records leave it
    // alone.
    if (otherFirst.empty() && record.SkipMark() == 0) otherFirst = Shown(record.Name().str());
  }
  // The last sample record is not skipped, so it is the source of user 34, the one missing in a
  // case below.
  const std::string lastName = Shown(sample.back().Name().str());

  struct Case {
    std::string name;
    std::function<void(Migration&)> breakIt;
    int status;
    // All lines before the line that starts with "skipped: ", in order; the names in them show how
    // the base spells the user, right or wrong.
    std::vector<std::string> lines;
    // How many pairs must still count as identical, which shows that the damage did not spread to
    // other users.
    std::uint64_t identical;
  };
  // Swaps the records in both files, so each user keeps the right second record and only the order
  // is wrong. Users 1 and 2 then both fail by name, and 32 pairs remain identical.
  const auto swapUsers = [](Migration& m) {
    std::swap_ranges(m.users.begin(), m.users.begin() + 128, m.users.begin() + 128);
    std::swap_ranges(m.exts.begin(), m.exts.begin() + 320, m.exts.begin() + 320);
  };
  // User(3) + 1 + 3 passes the count byte and three letters and so lands on the "e" of the name,
  // which is one byte per letter in code page 437. Cutting NameCopy to 6 gives two lines: the 11
  // characters behind it now lie in unused space, the first at 36 + 1 + 6 = 43. Long46 ends in an
  // odd digit, so flipping its lowest bit makes 1234567 into 1234566.
  const std::vector<Case> cases{
      {"a good migration", [](Migration&) {}, kStatusOk, {}, 34},
      {"users 1 and 2 swapped",
       swapUsers,
       kStatusProblems,
       {"user 1 (USERS.DAT record 1) \"\xC3\x84nne Brinkhaus\" Name: expected \"J\xC3\xBCrgen "
        "Falkenrath\", found \"\xC3\x84nne Brinkhaus\"; not its pair, no other field compared",
        "user 2 (USERS.DAT record 2) \"J\xC3\xBCrgen Falkenrath\" Name: expected \"\xC3\x84nne "
        "Brinkhaus\", found \"J\xC3\xBCrgen Falkenrath\"; not its pair, no other field compared"},
       32},
      {"a name altered",
       [](Migration& m) { m.users[User(3) + 1 + 3] = 'i'; },
       kStatusProblems,
       {"user 3 (USERS.DAT record 3) \"S\xC3\xB6rin Tiedemann\" Name: expected \"S\xC3\xB6ren "
        "Tiedemann\", found \"S\xC3\xB6rin Tiedemann\"; not its pair, no other field compared"},
       33},
      {"the name's copy cut",
       [](Migration& m) { m.users[User(1) + kUserNameCopy] = 6; },
       kStatusProblems,
       {"user 1 (USERS.DAT record 1) \"J\xC3\xBCrgen Falkenrath\" NameCopy: expected "
        "\"J\xC3\xBCrgen Falkenrath\", found \"J\xC3\xBCrgen\"",
        "user 1 (USERS.DAT record 1) \"J\xC3\xBCrgen Falkenrath\" unused bytes of USERS.BBS: "
        "expected zero bytes, found 11 set, the first at offset 43 (0x20)"},
       33},
      {"a number flipped",
       [](Migration& m) { m.exts[Ext(1) + kExtLong46] ^= 1; },
       kStatusProblems,
       {"user 1 (USERS.DAT record 1) \"J\xC3\xBCrgen Falkenrath\" Long46: expected 1234567, "
        "found 1234566"},
       33},
      {"a cleared number taken over",
       [](Migration& m) { PutWord(m.users, User(11) + kUserWord88, 5); },
       kStatusProblems,
       {"user 11 (USERS.DAT record 12) \"Quentin \xC3\x96stergaard\" Word88: expected 0, found 5"},
       33},
      {"a text not trimmed",
       [](Migration& m) {
         // The first byte is the count: 10 is two spaces and the eight letters of the name. The
         // hex escape ends at the space, which is no hex digit.
         const std::string text = "\x0A  Ostervik";
         // Replaces as many bytes as it writes, so the string keeps its length and the records
         // behind it stay in place.
         m.exts.replace(Ext(3) + kExtText0, text.size(), text);
       },
       kStatusProblems,
       {"user 3 (USERS.DAT record 3) \"S\xC3\xB6ren Tiedemann\" Text0: expected \"Ostervik\", "
        "found \"  Ostervik\""},
       33},
      {"a date wrong",
       [](Migration& m) { PutWord(m.exts, Ext(1) + kExtDate132, Day(1995, 12, 30)); },
       kStatusProblems,
       {"user 1 (USERS.DAT record 1) \"J\xC3\xBCrgen Falkenrath\" Date132: expected 1995-12-31, "
        "found 1995-12-30"},
       33},
      {"a default date not the day of the conversion",
       [](Migration& m) { PutWord(m.exts, Ext(5) + kExtDate132, Day(1996, 6, 14)); },
       kStatusProblems,
       {"user 5 (USERS.DAT record 5) \"Ren\xC3\xA9"
        "e Dufresne\" Date132: expected 1996-06-15, "
        "found 1996-06-14"},
       33},
      {"an unread date not zero",
       [](Migration& m) { PutWord(m.exts, Ext(5) + kExtDate134, Day(1996, 6, 15)); },
       kStatusProblems,
       {"user 5 (USERS.DAT record 5) \"Ren\xC3\xA9"
        "e Dufresne\" Date134: expected 1980-01-01, "
        "found 1996-06-15"},
       33},
      {"a conversion in the future",
       [](Migration& m) {
         // Stamp and Date130 move to the same later day, so they still agree with each other and
         // only the rule about the future is broken: 17 June lies after kNow, 15 June.
         PutLong(m.exts, Ext(2) + kExtStamp26, PackDosDateTime({1996, 6, 17, 12, 0, 0}));
         PutWord(m.exts, Ext(2) + kExtDate130, Day(1996, 6, 17));
       },
       kStatusProblems,
       {"user 2 (USERS.DAT record 2) \"\xC3\x84nne Brinkhaus\" Stamp26: expected the moment of "
        "the conversion, not in the future, found 1996-06-17T12:00:00"},
       33},
      {"no moment of the conversion",
       [](Migration& m) { PutLong(m.exts, Ext(5) + kExtStamp26, 0); },
       kStatusProblems,
       {"user 5 (USERS.DAT record 5) \"Ren\xC3\xA9"
        "e Dufresne\" Stamp26: expected the moment "
        "of the conversion, not in the future, found invalid(0x00000000)",
        "user 5 (USERS.DAT record 5) \"Ren\xC3\xA9"
        "e Dufresne\" Date130: expected the day of "
        "Stamp26, which is no moment, found 1996-06-15",
        "user 5 (USERS.DAT record 5) \"Ren\xC3\xA9"
        "e Dufresne\" Date132: expected the day of "
        "the conversion (Stamp26 is no moment), found 1996-06-15"},
       33},
      {"the day of the conversion not the stamp's",
       [](Migration& m) { PutWord(m.exts, Ext(1) + kExtDate130, Day(1996, 6, 14)); },
       kStatusProblems,
       {"user 1 (USERS.DAT record 1) \"J\xC3\xBCrgen Falkenrath\" Date130: expected 1996-06-15, "
        "found 1996-06-14"},
       33},
      {"a new-user default in one user only",
       [](Migration& m) { PutLong(m.users, User(2) + kUserLong94, 1); },
       kStatusProblems,
       {"user 2 (USERS.DAT record 2) \"\xC3\x84nne Brinkhaus\" Long94: expected 65536, found 1"},
       33},
      {"a fixed value wrong",
       [](Migration& m) { m.exts[Ext(4) + kExtBytes126 + 2] = 0; },
       kStatusProblems,
       {"user 4 (USERS.DAT record 4) \"Carmela Pe\xC3\xB1"
        "alver\" Bytes126: expected "
        "255,255,255,255, found 255,255,0,255"},
       33},
      {"a stray byte",
       [](Migration& m) { m.users[User(3) + 90] = 'A'; },
       kStatusProblems,
       {"user 3 (USERS.DAT record 3) \"S\xC3\xB6ren Tiedemann\" unused bytes of USERS.BBS: "
        "expected zero bytes, found 1 set, the first at offset 90 (0x41)"},
       33},
      {"the last user missing",
       [](Migration& m) {
         // Both files end after user 33. The report names the source record left alone, and then
         // the totals that differ.
         m.users.resize(33 * 128);
         m.exts.resize(33 * 320);
       },
       kStatusProblems,
       {"USERS.DAT record 36 " + lastName + " has no user 34 to pair with",
        "USERS.DAT holds 34 users to convert, USERS.BBS 33"},
       33},
      {"a user too many",
       [](Migration& m) {
         // A copy of user 1 is appended to both files. All 34 pairs stay identical, and the extra
         // user is reported as having no source record.
         m.users += m.users.substr(0, 128);
         m.exts += m.exts.substr(0, 320);
       },
       kStatusProblems,
       {"user 35 \"J\xC3\xBCrgen Falkenrath\" has no USERS.DAT record to pair with",
        "USERS.DAT holds 34 users to convert, USERS.BBS 35"},
       34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so each damage is the only one in its migration.
    Migration migration = SampleMigration();
    c.breakIt(migration);
    Write(migration);
    const Report report = Compare();
    EXPECT_EQ(report.status, c.status) << report.text;
    // The sample has skipped records, so their line marks where the findings end and the closing
    // lines begin. Were it missing, the search would give the end and the comparison below would
    // fail on the extra lines.
    const auto summary =
        std::find_if(report.lines.begin(), report.lines.end(),
                     [](const std::string& line) { return line.starts_with("skipped: "); });
    EXPECT_EQ(std::vector<std::string>(report.lines.begin(), summary), c.lines) << report.text;
    // The colon and space before the number keep it whole: a search for "4 identical" alone would
    // also be met by 34.
    EXPECT_NE(report.lines.back().find(": " + std::to_string(c.identical) + " identical, "),
              std::string::npos)
        << report.lines.back();
  }

  // The base of one USERS.DAT beside another: no user is taken for its pair.
  Migration other = SampleMigration();
  // Only the source is exchanged; the base stays the sample's, sound in itself but made from other
  // records.
  other.source = otherSource;
  Write(other);
  const Report report = Compare();
  EXPECT_EQ(report.status, kStatusProblems);
  EXPECT_EQ(report.lines.at(0),
            "user 1 (USERS.DAT record 1) \"J\xC3\xBCrgen Falkenrath\" Name: expected " +
                otherFirst +
                ", found \"J\xC3\xBCrgen Falkenrath\"; not its pair, no other field compared");
  // No field beyond the name is compared for a wrong pair, so each of the 34 users counts once as
  // different.
  EXPECT_TRUE(report.lines.back().starts_with("compared 34 users: 0 identical, 34 different"))
      << report.lines.back();
}

// Every byte of a converted pair is held to a rule: one bit changed anywhere
// makes the comparison fail. Only the time of day in Stamp26 is free: any
// time of that day is a plausible moment of the conversion.
TEST_F(UserBaseTest, EveryByteOfAPairIsChecked) {
  const std::vector<SourceUserRecord> records = fixtures::SampleSourceRecords();
  // Three users are enough to have a neighbour on each side of the one that is damaged, and they
  // keep the several hundred comparisons below short.
  const std::vector<SourceUserRecord> three(records.begin(), records.begin() + 3);
  const fixtures::ConvertedBase converted = fixtures::Convert(three);
  std::string source;
  for (const SourceUserRecord& record : three)
    source.append(record.bytes.begin(), record.bytes.end());
  Write({source, converted.users, converted.exts});
  // An assertion that stops the test: if the undamaged base already failed, each failure below
  // would be met without proving anything.
  ASSERT_EQ(Compare().status, kStatusOk);

  for (const bool inUsers : {true, false}) {
    const std::size_t size = inUsers ? kUserRecordSize : kUserExtRecordSize;
    for (std::size_t offset = 0; offset < size; ++offset) {
      // The stamp is stored low byte first and a DOS date-time keeps the time in its low half, so
      // the first two bytes are the time of day. The two date bytes after them are tested.
      if (!inUsers && (offset == kExtStamp26 || offset == kExtStamp26 + 1)) continue;
      // The lowest and the highest bit of each byte. With 128 and 318 offsets this makes 892
      // damaged bases.
      for (const std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
        // Starts from the good strings again, so exactly one bit differs from a sound migration.
        Migration broken{source, converted.users, converted.exts};
        (inUsers ? broken.users : broken.exts)[size + offset] ^= static_cast<char>(bit);
        Write(broken);
        EXPECT_EQ(Compare().status, kStatusProblems)
            << (inUsers ? "USERS.BBS" : "USERSEXT.BBS") << " offset " << offset << " bit "
            << static_cast<int>(bit);
      }
    }
  }
}

// The conversion and the comparison read date texts each their own way;
// converted by the one, verified by the other, they must agree, and both
// must give the date that the text means.
TEST_F(UserBaseTest, BothReadingsOfTheDateTextsAgree) {
  // One text and the date it must give, written by hand so that neither of the two readings serves
  // as the measure.
  struct Case {
    std::string text;
    std::string date;  // empty: the text does not read
  };
  // The texts that read have month, day and year in two places each, at offsets 0, 3 and 6. A
  // leading space or plus sign passes, and so does $ with a hex digit: "$C.$F.99" is month 12, day
  // 15. The separators may vary. "1/1/95" fails because its parts are not at those places, and
  // "01/01/79" because packed dates start in 1980.
  const std::vector<Case> cases{
      {"12/31/95", "1995-12-31"},
      {"02/29/96", "1996-02-29"},
      {"02/29/95", ""},
      {"13/01/95", ""},
      {"00/10/95", ""},
      {"01/32/95", ""},
      {"04/31/96", ""},
      {" 1/ 2/85", "1985-01-02"},
      {"+1-+2-85", "1985-01-02"},
      {"$C.$F.99", "1999-12-15"},
      {"$c/$f/80", "1980-12-15"},
      {"-1/10/95", ""},
      {"01/01/79", ""},
      {"01/01/-5", ""},
      {"01/01/ 5", ""},
      {"1 /01/95", ""},
      {"1/1/95", ""},
      {"", ""},
      {"$G/01/95", ""},
      {"  /01/95", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    // The same text goes into both date fields, since the two fall back to different values when
    // it does not read.
    const std::vector<SourceUserRecord> records{sample::MakeSourceRecord(
        {.name = "Dora Datum", .dateText100 = c.text, .dateText124 = c.text})};
    const fixtures::ConvertedBase converted = fixtures::Convert(records);
    Write({std::string(records[0].bytes.begin(), records[0].bytes.end()), converted.users,
           converted.exts});
    const Report report = Compare({}, Format::kJson);
    ASSERT_EQ(report.lines.size(), 2u) << report.text;
    EXPECT_EQ(report.status, kStatusOk) << report.text;
    // An unreadable text counts twice, once for each field; an empty one falls back in the same
    // way but is not counted as invalid.
    EXPECT_EQ(nlohmann::json::parse(report.lines[1])["invalidDates"], c.date.empty() && !c.text.empty() ? 2 : 0);

    UserExtRecord ext;
    // The base has a single user, so its record is the first 320 bytes of the file.
    std::copy_n(converted.exts.begin(), ext.bytes.size(), ext.bytes.begin());
    // Looks at the converted bytes directly. A passing comparison shows only that both readings
    // agree, and they could agree on a wrong date. Without a readable text Date132 is the day of
    // the conversion.
    EXPECT_EQ(ShowValue(PackedDateWord{ext.Date132()}, true),
              c.date.empty() ? "1996-06-15" : c.date);
    // The other fallback is the packed word 0, shown as 1980-01-01, not the day of the conversion.
    EXPECT_EQ(ShowValue(PackedDateWord{ext.Date134()}, true),
              c.date.empty() ? "1980-01-01" : c.date);
  }
}

// Generated users, with texts and dates of every kind, converted by the
// conversion and verified by the table: the two readings agree throughout.
TEST_F(UserBaseTest, AGeneratedBaseIsVerifiedIdentical) {
  const std::vector<SourceUserRecord> records = sample::MakeUserBase(2000, 5);
  std::string source;
  std::size_t skipped = 0;
  for (const SourceUserRecord& record : records) {
    source.append(record.bytes.begin(), record.bytes.end());
    // Counted from the records themselves, so the number of users expected below does not come
    // from the code under test.
    if (record.SkipMark() != 0) ++skipped;
  }
  const fixtures::ConvertedBase converted = fixtures::Convert(records);
  Write({source, converted.users, converted.exts});
  const Report report = Compare();
  // At most 2000 characters are printed on failure, as a report on this many users could be very
  // long.
  EXPECT_EQ(report.status, kStatusOk) << report.text.substr(0, 2000);
  const std::string users = std::to_string(records.size() - skipped);
  // Compared and identical must be the same number. The text stops before the count of invalid
  // dates, which is left open for generated texts.
  EXPECT_TRUE(report.lines.back().starts_with("compared " + users + " users: " + users +
                                              " identical, 0 different, 0 without a pair; "))
      << report.lines.back();
}

TEST_F(UserBaseTest, CompareInJsonIsOneObjectPerUserAndASummary) {
  Migration migration = SampleMigration();
  // One wrong number in user 1, whose right value is 310, for a difference that has an exact
  // expected value.
  PutWord(migration.exts, Ext(1) + kExtWord36, 311);
  // A stamp of 0 has month 0 and day 0, which is no DOS date, so user 2 breaks a rule that has no
  // single expected value.
  PutLong(migration.exts, Ext(2) + kExtStamp26, 0);
  Write(migration);
  const Report report = Compare({}, Format::kJson);
  EXPECT_EQ(report.status, kStatusProblems);
  // 34 users and the summary; identical users get an object as well.
  ASSERT_EQ(report.lines.size(), 35u);
  EXPECT_EQ(nlohmann::json::parse(report.lines[0]), nlohmann::json::parse(R"({
      "user":1,"record":1,"name":"Jürgen Falkenrath","paired":true,"identical":false,
      "invalidDates":0,"differences":[{"field":"Word36","expected":310,"found":311}]})"));
  const nlohmann::json second = nlohmann::json::parse(report.lines[1]);
  // A difference against a rule carries "rule" in place of "expected". The raw string needs the
  // delimiter json because the text itself contains a parenthesis followed by a quote, which would
  // end a plain one.
  EXPECT_EQ(second["differences"][0], nlohmann::json::parse(R"json({"field":"Stamp26",
              "rule":"the moment of the conversion, not in the future",
              "found":"invalid(0x00000000)"})json"));
  // Index 5 is user 6, which comes from record 7 because record 6 was skipped.
  EXPECT_EQ(nlohmann::json::parse(report.lines[5])["record"], 7);
  EXPECT_EQ(nlohmann::json::parse(report.lines[5])["identical"], true);
  // 32 identical and 2 different make the 34 compared. "problems" stays 0 although the status is
  // 1: differing users are counted under "different" and not there.
  EXPECT_EQ(nlohmann::json::parse(report.lines[34]), nlohmann::json::parse(R"json({
      "summary":"compare","compared":34,"identical":32,"different":2,"unpaired":0,
      "invalidDates":6,"problems":0,"status":1,
      "skipped":[{"record":6,"name":"Orla Quillfeather (left the board)"},
                 {"record":14,"name":"Deleted account"}]})json"));
}

}  // namespace
}  // namespace klv::inspect
