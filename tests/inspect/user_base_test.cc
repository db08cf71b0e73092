// klvu-inspect --check and --compare over user bases written to a temporary
// directory: a good one, and one broken in each way the board would trip on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "inspect/inspect.h"
#include "tests/cli/child.h"
#include "tests/inspect/fixtures.h"

namespace klv::inspect {
namespace {

namespace fs = std::filesystem;

struct Report {
  int status = -1;
  std::string text;
};

// A directory holding the sample's converted base and an empty LASTCOMB.BBS.
class UserBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteGoodBase(dir());
    cli::WriteFile(source(), fixtures::SampleSource());
  }
  static void WriteGoodBase(const fs::path& directory) {
    const fixtures::ConvertedBase converted = fixtures::Convert(fixtures::SampleSourceRecords());
    cli::WriteFile(directory / "USERS.BBS", converted.users);
    cli::WriteFile(directory / "USERSEXT.BBS", converted.exts);
    cli::WriteFile(directory / "LASTCOMB.BBS", "");
  }
  fs::path dir() const { return scratch_.path(); }
  fs::path source() const { return scratch_.path() / "USERS.DAT.SOURCE"; }
  static Report Check(const fs::path& directory) {
    std::ostringstream out;
    const int status = CheckUserBase(directory, out);
    return {status, out.str()};
  }
  Report Check() const { return Check(dir()); }
  Report Compare(const Selection& selection = {}) const {
    std::ostringstream out;
    const int status = CompareUsers(source(), dir(), selection, out);
    return {status, out.str()};
  }

 private:
  cli::TempDirectory scratch_;
};

TEST_F(UserBaseTest, AGoodBaseIsOk) {
  const Report report = Check();
  EXPECT_EQ(report.status, kStatusOk);
  EXPECT_EQ(report.text, "ok: 34 users\n");
}

TEST_F(UserBaseTest, NamesAreFoundInAnyLetterCase) {
  fs::rename(dir() / "USERS.BBS", dir() / "users.bbs");
  fs::rename(dir() / "LASTCOMB.BBS", dir() / "LastComb.Bbs");
  EXPECT_EQ(Check().text, "ok: 34 users\n");
}

TEST_F(UserBaseTest, EachBrokenBaseGetsItsLines) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> breakIt;
    std::string lines;
  };
  const auto cut = [](const fs::path& file, std::uintmax_t size) { fs::resize_file(file, size); };
  const auto patch = [](const fs::path& file, std::size_t offset, char byte) {
    std::string bytes = cli::ReadFile(file);
    bytes[offset] = byte;
    cli::WriteFile(file, bytes);
  };
  const std::vector<Case> cases{
      {"users missing", [](const fs::path& d) { fs::remove(d / "USERS.BBS"); },
       "USERS.BBS is missing\n"},
      {"ext missing", [](const fs::path& d) { fs::remove(d / "USERSEXT.BBS"); },
       "USERSEXT.BBS is missing\n"},
      {"lastcomb missing", [](const fs::path& d) { fs::remove(d / "LASTCOMB.BBS"); },
       "LASTCOMB.BBS is missing\n"},
      {"users a directory",
       [](const fs::path& d) {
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
    const cli::TempDirectory scratch;
    WriteGoodBase(scratch.path());
    c.breakIt(scratch.path());
    const Report report = Check(scratch.path());
    EXPECT_EQ(report.status, kStatusProblems);
    EXPECT_EQ(report.text, c.lines);
  }
}

TEST_F(UserBaseTest, EveryLeftoverOfARunIsNamed) {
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
    cli::WriteFile(dir() / name, "");
    const Report report = Check();
    EXPECT_EQ(report.status, kStatusProblems);
    EXPECT_EQ(report.text, name + " is left behind: " + what + "\n");
    fs::remove(dir() / name);
  }
  // Several at once: one line each, in the order of their names.
  cli::WriteFile(dir() / "USERS.KVO", "");
  cli::WriteFile(dir() / "KLVUCONV.JNL", "");
  EXPECT_EQ(Check().text,
            "KLVUCONV.JNL is left behind: the journal of an interrupted run\n"
            "USERS.KVO is left behind: an old file an interrupted run kept\n");
  fs::remove(dir() / "USERS.KVO");
  fs::remove(dir() / "KLVUCONV.JNL");
  // Names that only look alike are no leftovers.
  cli::WriteFile(dir() / "USERS.KVN.TXT", "");
  cli::WriteFile(dir() / "USERS.BAK", "");
  EXPECT_EQ(Check().text, "ok: 34 users\n");
}

TEST_F(UserBaseTest, AMissingDirectoryIsOneLine) {
  std::ostringstream out;
  EXPECT_EQ(CheckUserBase(dir() / "nowhere", out), kStatusProblems);
  const std::string text = out.str();
  EXPECT_TRUE(text.starts_with((dir() / "nowhere").string() + ": cannot be read: ")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(UserBaseTest, CompareSetsEachUserBesideItsSource) {
  const Report report = Compare();
  EXPECT_EQ(report.status, kStatusOk) << report.text;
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
  EXPECT_TRUE(report.text.starts_with(jurgen)) << report.text;
  // A cleared record, a tab, a date text of zero bytes.
  // The twelfth source record is the eleventh user: record 6 was skipped.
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
  EXPECT_NE(report.text.find(quentin), std::string::npos) << report.text;
  EXPECT_NE(report.text.find("USERS.DAT record 6: marked to be skipped, not converted: "
                             "\"Orla Quillfeather (left the board)\"\n"),
            std::string::npos);
  EXPECT_NE(report.text.find("USERS.DAT record 36, user 34: "), std::string::npos);

  const Report one = Compare({.record = 12, .name = "QUENTIN"});
  EXPECT_EQ(one.status, kStatusOk);
  EXPECT_EQ(one.text, quentin);
}

TEST_F(UserBaseTest, CompareCountsAsTheCheckDoes) {
  fs::resize_file(dir() / "USERS.BBS", 33 * 128);
  fs::resize_file(dir() / "USERSEXT.BBS", 33 * 320);
  const Report report = Compare({.record = 1});
  EXPECT_EQ(report.status, kStatusProblems);
  EXPECT_TRUE(report.text.ends_with("USERS.DAT holds 34 users to convert, USERS.BBS 33\n"))
      << report.text;

  fs::remove(dir() / "LASTCOMB.BBS");
  cli::WriteFile(source(), fixtures::SampleSource().substr(0, 256 * 3 + 10));
  const Report cut = Compare({.record = 1});
  EXPECT_EQ(cut.status, kStatusProblems);
  EXPECT_TRUE(
      cut.text.ends_with("LASTCOMB.BBS is missing\n"
                         "USERS.DAT.SOURCE: the last 10 bytes are no complete record and "
                         "were not converted\n"
                         "USERS.DAT holds 3 users to convert, USERS.BBS 33\n"))
      << cut.text;
}

}  // namespace
}  // namespace klv::inspect
