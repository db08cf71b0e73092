/*
 * Pins the exact text that names a path and words a failed file action. A path carries a DOS and a
 * host form, which Named joins into one string; Attempted builds its phrase around that string,
 * and CouldNot puts the phrase and the reason into a sentence. The expected strings are written
 * out in full, so a change of wording must be made here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/words.h"
#include "tests/support/fake_file_system.h"

namespace klv {
namespace {

TEST(Named, HostFormThenDosFormWhereTheyDiffer) {
  struct Case {
    FilePath path;
    std::string named;
  };
  // Differing forms are not enough for the brackets: in the third row the DOS field itself holds a
  // host path, so the host form stands alone. With an empty host form the DOS form is used.
  const std::vector<Case> cases = {
      {{"K:\\USERS.BBS", "/srv/bbs/USERS.BBS"}, "/srv/bbs/USERS.BBS (K:\\USERS.BBS)"},
      {{"Q:\\USERS.BBS", ""}, "Q:\\USERS.BBS"},                  // a drive with no host directory
      {{"/srv/bbs/users.bbs", "/srv/bbs/USERS.BBS"}, "/srv/bbs/USERS.BBS"},  // a host path
      {{"C:\\KLV\\CONFIG.KLV", "C:\\KLV\\CONFIG.KLV"}, "C:\\KLV\\CONFIG.KLV"},
      {{"", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Named(c.path), c.named) << c.path.dos;
}

// The words of each kind of failure, as the console lines have them.
TEST(CouldNot, WordsEveryAction) {
  const FilePath users{"K:\\USERS.BBS", "/b/USERS.BBS"};
  const FilePath other{"K:\\USERS.KVN", "/b/USERS.KVN"};
  const std::string u = "/b/USERS.BBS (K:\\USERS.BBS)";
  const std::string o = "/b/USERS.KVN (K:\\USERS.KVN)";
  struct Case {
    FileAction action;
    FilePath second;
    std::string attempted;
  };
  // A second path changes the phrase: kCreate has a row without one and a row with one, which adds
  // the owner and permissions.
  const std::vector<Case> cases = {
      {FileAction::kSearch, {}, "look for " + u},
      {FileAction::kExamine, {}, "look for " + u},
      {FileAction::kOpen, {}, "open " + u},
      {FileAction::kCreate, {}, "create " + u},
      {FileAction::kCreate, other, "create " + u + " with the owner and permissions of " + o},
      {FileAction::kRead, {}, "read " + u},
      {FileAction::kWrite, {}, "write " + u},
      {FileAction::kFlush, {}, "write out " + u},
      {FileAction::kClose, {}, "close " + u},
      {FileAction::kRename, other, "rename " + u + " to " + o},
      {FileAction::kDuplicate, other, "keep " + u + " as " + o},
      {FileAction::kRemove, {}, "remove " + u},
      {FileAction::kSyncDirectory, {}, "write out the directory " + u},
      {FileAction::kLock, {}, "lock the directory " + u},
      {FileAction::kFreeSpace, {}, "learn the free space of " + u},
      {FileAction::kConsole, {}, "write to the console"},
  };
  for (const Case& c : cases) {
    // Each row gets the same first path, though the kConsole phrase leaves it out. "disk full"
    // comes from the DOS code; the 28 does not show in the sentence.
    const Failure failure{c.action, users, c.second, kDosDiskFull, 28};
    EXPECT_EQ(Attempted(failure), c.attempted);
    EXPECT_EQ(CouldNot(failure), "Could not " + c.attempted + ": disk full.");
  }
  const Failure denied{FileAction::kRead, users, {}, kDosAccessDenied, 13};
  EXPECT_EQ(Reason(denied), "access denied");
  // This overload takes the caller's phrase instead of the one Attempted would give, and adds only
  // the reason from the failure.
  EXPECT_EQ(CouldNot("read the journal " + Named(denied.path), denied),
            "Could not read the journal " + u + ": access denied.");
}

TEST(BothForms, NamesAPathWhereItLandsNow) {
  testing::FakeFileSystem fake;
  // The relative name below resolves against this directory, giving the full path first and the
  // name as typed in brackets.
  fake.SetCurrentDirectory("C:\\BBS");
  EXPECT_EQ(BothForms(fake, "C:\\BBS\\USERS.DAT"), "C:\\BBS\\USERS.DAT");
  EXPECT_EQ(BothForms(fake, "USERS.DAT"), "C:\\BBS\\USERS.DAT (USERS.DAT)");
}

}  // namespace
}  // namespace klv
