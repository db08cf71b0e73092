// Races between a look at a name and its use, by the real program on the
// host, run as root as CI runs it: the preloaded shim changes an entry just
// before the one call that uses it (a link planted at a target, a copy's
// source swapped for a link, a target saved by another program, a journal
// swapped for another account's), or a stopped run's files are changed
// before the next run (a target that grew, journals other accounts could
// write). Nothing may be lost, nothing outside may be read or written, and
// what each run says is true.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "tests/reliability/host_tree.h"

namespace klv::reliability {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTargets{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};
const char* const kFinished = "\xFE Finished Conversion";
const char* const kMixed = "may be a mix of old and new files";
const char* const kNotActedOn = "is not acted on";
const char* const kFound = "Found an interrupted run";
const std::string kSecret = "root-only bytes that no user base may hold";
constexpr uid_t kOtherAccount = 4321;

bool SaysFinished(const cli::ChildResult& result) {
  const std::vector<std::string> lines = cli::Lines(result.output);
  return !lines.empty() && lines.back() == kFinished;
}

struct stat LinkStatus(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

void SetOwner(const fs::path& path, uid_t owner, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The file `kSecret`, owned by `owner` with mode 0600, in a directory only
// root may enter: what a planted link would lead the run to.
fs::path MakeSecret(const Board& board, uid_t owner) {
  const fs::path directory = board.root() / "ROOTONLY";
  const fs::path secret = directory / "secret";
  cli::WriteFile(secret, kSecret);
  SetOwner(secret, owner, 0600);
  EXPECT_EQ(::chmod(directory.c_str(), 0700), 0);
  return secret;
}

void ExpectSecretUntouched(const fs::path& secret, uid_t owner, const std::string& where) {
  EXPECT_EQ(cli::ReadFile(secret), kSecret) << where;
  const struct stat status = LinkStatus(secret);
  EXPECT_EQ(status.st_uid, owner) << where;
  EXPECT_EQ(status.st_mode & 07777, 0600u) << where;
}

// The regular files of the user base that hold `bytes` anywhere in them.
std::vector<std::string> Holding(const Board& board, const std::string& bytes) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(board.userBase())) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    if (cli::ReadFile(entry.path()).find(bytes) != std::string::npos) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

// `state` without its empty new files (.KVN): a run may remove an empty
// one of the directory's own accounts wherever it stands, as it holds
// nothing.
UserBaseState WithoutEmptyNewFiles(UserBaseState state) {
  std::erase_if(state.files, [](const auto& entry) {
    return entry.first.ends_with(".KVN") && entry.second.empty();
  });
  return state;
}

// Runs until just before the run's exchange of USERSEXT.KVN with
// USERSEXT.BBS, and kills it there: USERS.BBS is the new one, the others
// old, and the journal records "committing".
void StopAfterTheFirstExchange(const Board& board) {
  const cli::ChildResult killed =
      board.RunShimmed({"KLVU_KILL_BEFORE=renameat2:USERSEXT.KVN"});
  ASSERT_EQ(killed.signal, SIGKILL) << "the run was not stopped: " << killed.output;
  ASSERT_TRUE(fs::exists(board.userBase() / "KLVUCONV.JNL"));
  ASSERT_EQ(cli::ReadFile(board.userBase() / "USERS.BBS"),
            board.New().files.at("USERS.BBS"));
  ASSERT_EQ(cli::ReadFile(board.userBase() / "USERS.KVO"), kOldUsers);
}

// --- A link planted at a target just before the new file takes its owner
// and mode from it.

TEST(PlantedAtTheLikeFileTest, TheNewFileNeverTakesTheLinkTargetsOwnerOrMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root";
  for (const std::string& name : kTargets) {
    const Board board;
    const fs::path secret = MakeSecret(board, kOtherAccount);
    const fs::path aside = board.root() / "aside";
    const fs::path planted = board.root() / "planted";

    // The first look at the target after the journal's creation is the one
    // that gives the new file its owner and mode. Were the new file made
    // all the same, the run is killed before it removes it, so that what it
    // was given is seen.
    const std::string newName = name.substr(0, name.find('.')) + ".KVN";
    const cli::ChildResult result = board.RunShimmed(
        {"KLVU_PLANT_BEFORE=openat:" + name, "KLVU_PLANT_AFTER=openat:KLVUCONV.JNL",
         "KLVU_PLANT_DO=link", "KLVU_PLANT_AWAY=" + aside.string(),
         "KLVU_PLANT_TO=" + secret.string(), "KLVU_PLANT_DONE=" + planted.string(),
         "KLVU_KILL_BEFORE=unlinkat:" + newName});

    ASSERT_TRUE(fs::exists(planted)) << name << ": the link was never planted: " << result.output;
    EXPECT_EQ(result.status, 1) << name << ": " << result.output;
    EXPECT_FALSE(SaysFinished(result)) << name << ": " << result.output;
    for (const auto& entry : fs::directory_iterator(board.userBase())) {
      const struct stat status = LinkStatus(entry.path());
      if (S_ISLNK(status.st_mode)) continue;
      EXPECT_NE(status.st_uid, kOtherAccount)
          << name << ": " << entry.path() << " took the owner of the link's target";
    }
    ExpectSecretUntouched(secret, kOtherAccount, name);
    // With the target back, the old base stands alone.
    ASSERT_TRUE(fs::is_symlink(board.userBase() / name)) << name;
    fs::remove(board.userBase() / name);
    fs::rename(aside, board.userBase() / name);
    EXPECT_EQ(Read(board.userBase()), OldBase()) << name << ": " << result.output;
  }
}

// --- The copy made where a second name cannot be linked, its source
// swapped for a link to a root-only file just before the copy opens it.

TEST(CopiedBackupTest, ARootOnlyFileNeverLandsInTheUserBase) {
  if (::geteuid() != 0) GTEST_SKIP() << "a root-only file that the run could read needs root";
  for (const std::string& name : kTargets) {
    const Board board;
    const fs::path secret = MakeSecret(board, 0);
    const fs::path aside = board.root() / "aside";
    const fs::path planted = board.root() / "planted";

    // No second links (EMLINK): the backup is a copy; the next open of the
    // target after its link failed is the copy's.
    const cli::ChildResult result = board.RunShimmed(
        {"KLVU_FAIL=linkat", "KLVU_FAIL_ERRNO=" + std::to_string(EMLINK),
         "KLVU_PLANT_BEFORE=openat:" + name, "KLVU_PLANT_AFTER=linkat:" + name,
         "KLVU_PLANT_DO=link", "KLVU_PLANT_AWAY=" + aside.string(),
         "KLVU_PLANT_TO=" + secret.string(), "KLVU_PLANT_DONE=" + planted.string()});

    ASSERT_TRUE(fs::exists(planted)) << name << ": the link was never planted: " << result.output;
    EXPECT_EQ(result.status, 1) << name << ": " << result.output;
    EXPECT_FALSE(SaysFinished(result)) << name << ": " << result.output;
    EXPECT_EQ(Holding(board, kSecret), std::vector<std::string>{})
        << name << ": the root-only file's bytes are in the user base: " << result.output;
    ExpectSecretUntouched(secret, 0, name);
    ASSERT_TRUE(fs::is_symlink(board.userBase() / name)) << name;
    fs::remove(board.userBase() / name);
    fs::rename(aside, board.userBase() / name);
    EXPECT_EQ(Read(board.userBase()), OldBase()) << name << ": " << result.output;
  }
}

// --- A target another program saves the safe way (a new file renamed over
// it) just before the run swaps its new file in.

// Where the saved bytes are: the target, or a file the run's lines name.
struct SavedAt {
  std::string name;  // empty when no file of the user base holds them
  bool named = false;
};

SavedAt FindSaved(const Board& board, const cli::ChildResult& result, const std::string& target,
                  const std::string& saved) {
  for (const auto& entry : fs::directory_iterator(board.userBase())) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    if (cli::ReadFile(entry.path()) != saved) continue;
    const std::string name = entry.path().filename().string();
    return {name, name == target || Says(result, "\\" + name + ")") ||
                      Says(result, entry.path().string())};
  }
  return {};
}

// For each target, saved by another program just before the run's exchange
// of names (`exchange`) or, where renameat2 fails with EINVAL as on a file
// system without the exchange, just before its rename: the saved bytes stay
// at the target's name or at one a line names; a run that lost them does not
// end with status 0; and the next plain run gets to one generation, leaving
// the saved file where it was.
void ExpectTheSavedFileSurvives(bool exchange) {
  for (const std::string& name : kTargets) {
    const Board board;
    const std::string where = name + (exchange ? ", exchanged" : ", renamed");
    const std::string stem = name.substr(0, name.find('.'));
    const std::string saved = "the board saved " + name + " meanwhile";
    const fs::path planted = board.root() / "planted";
    std::vector<std::string> settings{"KLVU_PLANT_DO=save", "KLVU_PLANT_ENTRY=" + name,
                                      "KLVU_PLANT_BYTES=" + saved,
                                      "KLVU_PLANT_DONE=" + planted.string()};
    if (exchange) {
      settings.push_back("KLVU_PLANT_BEFORE=renameat2:" + stem + ".KVN");
    } else {
      settings.push_back("KLVU_FAIL=renameat2");
      settings.push_back("KLVU_FAIL_ERRNO=" + std::to_string(EINVAL));
      // With no renameat2 the new file takes the target's name as a second
      // link, which is refused where the name is taken: saved just before it.
      settings.push_back("KLVU_PLANT_BEFORE=linkat:" + stem + ".KVN");
    }

    const cli::ChildResult result = board.RunShimmed(settings);

    ASSERT_TRUE(fs::exists(planted)) << where << ": never saved: " << result.output;
    const SavedAt at = FindSaved(board, result, name, saved);
    EXPECT_FALSE(at.name.empty()) << where << ": the saved file is lost; status " << result.status
                                  << ": " << result.output;
    EXPECT_TRUE(at.name.empty() || at.named)
        << where << ": the saved file is at " << at.name << ", which no line names: "
        << result.output;
    if (at.name.empty()) {
      EXPECT_NE(result.status, 0) << where << ": status 0 with the saved file lost";
    }
    if (at.name.empty() || !at.named) continue;

    // The next plain run gets to one generation and leaves the saved file.
    const cli::ChildResult next = board.Run();
    const UserBaseState state = Read(board.userBase());
    for (const char* leftover : {".KVN", ".KVO", ".JNL"}) {
      for (const auto& [file, contents] : state.files) {
        EXPECT_FALSE(file.ends_with(leftover))
            << where << ": " << file << " is left after the next run: " << result.output
            << next.output;
      }
    }
    UserBaseState before = OldBase();
    before.files[name] = saved;
    if (at.name == name && next.status == 0) {
      // Converted over the old base with the saved file in it.
      EXPECT_EQ(state, ConvertedOver(before, board.source())) << where << ": " << next.output;
    } else if (at.name == name) {
      EXPECT_EQ(state, before) << where << ": " << next.output;
    } else {
      ASSERT_TRUE(state.files.contains(at.name))
          << where << ": the saved file at " << at.name << " is gone: " << next.output;
      EXPECT_EQ(state.files.at(at.name), saved) << where << ": " << next.output;
    }
  }
}

TEST(SavedMeanwhileTest, BeforeTheExchangeTheOtherProgramsFileIsNeverLost) {
  ExpectTheSavedFileSurvives(true);
}

TEST(SavedMeanwhileTest, BeforeTheRenameWithoutExchangeTheOtherProgramsFileIsNeverLost) {
  ExpectTheSavedFileSurvives(false);
}

// --- The journal of a run killed mid-commit, swapped for a symbolic link
// to a journal-shaped file of another account in that account's directory.

// The journal swapped before the next run (`beforeTheRun`), or just before
// that run opens it to read it.
void ExpectASwappedJournalIsNotActedOn(bool beforeTheRun) {
  const struct {
    const char* what;
    bool beforeTheRun;
  } c{beforeTheRun ? "before the run" : "just before the journal is read", beforeTheRun};
  {
    const Board board;
    StopAfterTheFirstExchange(board);
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path journal = board.userBase() / "KLVUCONV.JNL";
    const fs::path other = board.root() / "OTHER";
    fs::create_directory(other);
    const fs::path forged = other / "KLVUCONV.JNL";
    fs::copy_file(journal, forged);
    SetOwner(forged, kOtherAccount, 0600);
    SetOwner(other, kOtherAccount, 0755);
    const std::string forgedBytes = cli::ReadFile(forged);
    const fs::path aside = board.root() / "journal.aside";
    std::vector<std::string> settings;
    if (c.beforeTheRun) {
      fs::rename(journal, aside);
      fs::create_symlink(forged, journal);
    } else {
      settings = {"KLVU_PLANT_BEFORE=openat:KLVUCONV.JNL", "KLVU_PLANT_DO=link",
                  "KLVU_PLANT_AWAY=" + aside.string(), "KLVU_PLANT_TO=" + forged.string(),
                  "KLVU_PLANT_DONE=" + (board.root() / "planted").string()};
    }
    UserBaseState before = WithoutEmptyNewFiles(Read(board.userBase()));
    before.files["KLVUCONV.JNL"] = "<link>";

    const cli::ChildResult result = board.RunShimmed(settings);

    if (!c.beforeTheRun) {
      ASSERT_TRUE(fs::exists(board.root() / "planted")) << c.what << ": " << result.output;
    }
    EXPECT_EQ(result.status, 1) << c.what << ": " << result.output;
    EXPECT_TRUE(Says(result, kNotActedOn) || Says(result, "Could not read the journal"))
        << c.what << ": " << result.output;
    EXPECT_TRUE(Says(result, kMixed)) << c.what << ": " << result.output;
    EXPECT_FALSE(Says(result, kFound)) << c.what << ": " << result.output;
    EXPECT_FALSE(SaysFinished(result)) << c.what << ": " << result.output;
    EXPECT_EQ(WithoutEmptyNewFiles(Read(board.userBase())), before)
        << c.what << ": " << result.output;
    EXPECT_EQ(cli::ReadFile(forged), forgedBytes) << c.what;
  }
}

TEST(SwappedJournalTest, ALinkPutThereBeforeTheRunIsNotActedOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another account needs root";
  ExpectASwappedJournalIsNotActedOn(true);
}

TEST(SwappedJournalTest, ALinkPutThereJustBeforeItIsReadIsNotActedOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another account needs root";
  ExpectASwappedJournalIsNotActedOn(false);
}

// --- A new USERS.BBS that grew after the stop, as the board appends to it.

TEST(GrownAfterTheStopTest, TheBackupIsNotRenamedOverIt) {
  const Board board;
  StopAfterTheFirstExchange(board);
  if (HasFatalFailure()) return;
  const fs::path users = board.userBase() / "USERS.BBS";
  const std::string grown = cli::ReadFile(users) + std::string(kUserRecordSize, 'n');
  {
    const int fd = ::open(users.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string more(kUserRecordSize, 'n');
    EXPECT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
  }

  const cli::ChildResult result = board.Run();

  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(cli::ReadFile(users), grown) << result.output;
  EXPECT_TRUE(Says(result, "USERS.BBS) is not the file the journal")) << result.output;
  EXPECT_TRUE(Says(result, kMixed)) << result.output;
  EXPECT_FALSE(SaysFinished(result)) << result.output;
  // Nothing of the old base is lost either: the backup of USERS.BBS stays,
  // and the targets never replaced are the old ones.
  const fs::path backup = board.userBase() / "USERS.KVO";
  ASSERT_TRUE(fs::exists(backup)) << result.output;
  EXPECT_EQ(cli::ReadFile(backup), kOldUsers) << result.output;
  EXPECT_EQ(cli::ReadFile(board.userBase() / "USERSEXT.BBS"), kOldExt) << result.output;
  EXPECT_EQ(cli::ReadFile(board.userBase() / "LASTCOMB.BBS"), kOldLastComb) << result.output;
}

// --- Journals of a run killed mid-commit, as other accounts could have
// written them: refused unless those accounts could already replace the
// user base directory's entries.

TEST(ForgedJournalTest, OnlyAJournalOfTheDirectorysOwnAccountsIsActedOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other accounts need root";
  const struct {
    const char* what;
    uid_t journalOwner;
    mode_t journalMode;
    uid_t directoryOwner;
    mode_t directoryMode;
    bool actedOn;
  } rows[] = {
      {"another account's journal in root's 0755 directory", kOtherAccount, 0600, 0, 0755, false},
      {"root's journal of mode 0666 in a 0755 directory", 0, 0666, 0, 0755, false},
      {"another account's journal in a sticky 1777 directory", kOtherAccount, 0600, 0, 01777,
       false},
      {"the directory owner's journal in its 0755 directory", 1000, 0600, 1000, 0755, true},
      {"a journal of mode 0666 in a 0777 directory", 0, 0666, 0, 0777, true},
  };
  for (const auto& row : rows) {
    const Board board;
    StopAfterTheFirstExchange(board);
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path journal = board.userBase() / "KLVUCONV.JNL";
    SetOwner(journal, row.journalOwner, row.journalMode);
    ASSERT_EQ(::chown(board.userBase().c_str(), row.directoryOwner, row.directoryOwner), 0);
    ASSERT_EQ(::chmod(board.userBase().c_str(), row.directoryMode), 0);
    const UserBaseState before = Read(board.userBase());

    const cli::ChildResult result = board.RecoverOnly();

    EXPECT_EQ(result.status, 1) << row.what << ": " << result.output;
    const UserBaseState after = Read(board.userBase());
    if (!row.actedOn) {
      EXPECT_TRUE(Says(result, kNotActedOn)) << row.what << ": " << result.output;
      EXPECT_TRUE(Says(result, kMixed)) << row.what << ": " << result.output;
      EXPECT_FALSE(Says(result, kFound)) << row.what << ": " << result.output;
      EXPECT_EQ(after, before) << row.what << ": " << result.output;
      continue;
    }
    EXPECT_TRUE(Says(result, kFound)) << row.what << ": " << result.output;
    EXPECT_FALSE(Says(result, kNotActedOn)) << row.what << ": " << result.output;
    EXPECT_TRUE(after == OldBase() || after == board.New())
        << row.what << ": not one generation after: " << result.output
        << ::testing::PrintToString(after);
    if (Says(result, "put back the old user base")) {
      EXPECT_EQ(after, OldBase()) << row.what << ": " << result.output;
    }
  }
}

}  // namespace
}  // namespace klv::reliability
