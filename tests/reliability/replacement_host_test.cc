// The replacement of the user base by the real program on the host, against
// what a real board meets: the process killed at every point, links planted
// at the run's own names, two runs at once, a run as root over files of the
// board's account, targets the board could not use after a replacement, and
// sources that never end or never open.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "tests/reliability/host_tree.h"
#include "tests/support/fake_platform.h"
#include "tools/sample_data.h"

namespace klv::reliability {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTargets{"LASTCOMB.BBS", "USERS.BBS", "USERSEXT.BBS"};
const std::string kOldUsers(2 * kUserRecordSize, 'U');
const std::string kOldExt(2 * kUserExtRecordSize, 'E');
const std::string kOldLastComb(34, 'L');
const char* const kFinished = "\xFE Finished Conversion";

// The fields of a USERSEXT.BBS record that the clock sets, zeroed.
std::string WithoutClock(std::string ext) {
  for (std::size_t at = 0; at + kUserExtRecordSize <= ext.size(); at += kUserExtRecordSize) {
    for (const std::size_t offset : {26u, 27u, 28u, 29u, 130u, 131u, 132u, 133u}) {
      ext[at + offset] = 0;
    }
  }
  return ext;
}

// A user base as the board reads it: each target's contents, USERSEXT.BBS
// without its clock fields; and every other file of the directory.
struct UserBaseState {
  std::map<std::string, std::string> files;
  bool operator==(const UserBaseState&) const = default;
};

UserBaseState Read(const fs::path& userBase) {
  UserBaseState state;
  for (const auto& entry : fs::directory_iterator(userBase)) {
    const std::string name = entry.path().filename().string();
    std::string contents = entry.is_symlink() ? "<link>" : cli::ReadFile(entry.path());
    if (name == "USERSEXT.BBS") contents = WithoutClock(contents);
    state.files[name] = contents;
  }
  return state;
}

UserBaseState OldBase() {
  return {{{"USERS.BBS", kOldUsers}, {"USERSEXT.BBS", WithoutClock(kOldExt)},
           {"LASTCOMB.BBS", kOldLastComb}}};
}

// What a conversion of `source` writes.
UserBaseState NewBase(const std::string& source) {
  const ConfigRecord config = sample::MakeConfigRecord("2.05", "K:\\USERBASE\\", {});
  std::string users;
  std::string ext;
  for (std::size_t at = 0; at + kSourceUserRecordSize <= source.size();
       at += kSourceUserRecordSize) {
    SourceUserRecord record;
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), kSourceUserRecordSize,
                record.bytes.begin());
    if (record.SkipMark() != 0) continue;
    UserRecord user;
    UserExtRecord userExt;
    ConvertUser(testing::kFakeStartClock, config, record, user, userExt);
    users.append(user.bytes.begin(), user.bytes.end());
    ext.append(userExt.bytes.begin(), userExt.bytes.end());
  }
  return {{{"USERS.BBS", users}, {"USERSEXT.BBS", WithoutClock(ext)}, {"LASTCOMB.BBS", ""}}};
}

// Drive K: with the system, TRIBBS\USERS.DAT and an old user base.
class Board {
 public:
  explicit Board(std::size_t users = 5) : source_(GeneratedUserBase(users)) {
    WriteSystem(root(), "K:\\USERBASE\\");
    cli::WriteFile(root() / "TRIBBS" / "USERS.DAT", source_);
    cli::WriteFile(userBase() / "USERS.BBS", kOldUsers);
    cli::WriteFile(userBase() / "USERSEXT.BBS", kOldExt);
    cli::WriteFile(userBase() / "LASTCOMB.BBS", kOldLastComb);
  }
  const fs::path& root() const { return temp_.path(); }
  fs::path userBase() const { return root() / "USERBASE"; }
  const std::string& source() const { return source_; }
  cli::ChildResult Run(const std::vector<std::string>& environment = {}) const {
    return RunKlvuconv(root(), {"K:\\TRIBBS"}, environment);
  }

 private:
  cli::TempDirectory temp_;
  std::string source_;
};

// Until the run gets through: kill it dead at the n-th change, sync or
// output it makes; then a run whose source is a FIFO (refused right after
// the recovery) must leave one generation alone, and a plain run convert.
TEST(KillTest, EveryKillPointIsRecoveredByTheNextRun) {
  long killPoints = 0;
  long keptOld = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 2000) << "the run does not end";
    const Board board;
    const cli::ChildResult killed =
        board.Run({"LD_PRELOAD=" KILL_SHIM_PATH, "KLVU_KILL_AT=" + std::to_string(n),
                   "ASAN_OPTIONS=verify_asan_link_order=0"});
    if (killed.status != -1) {
      EXPECT_EQ(killed.status, 0) << killed.errors;
      EXPECT_EQ(Read(board.userBase()), NewBase(board.source()));
      break;
    }
    ++killPoints;

    const fs::path source = board.root() / "TRIBBS" / "USERS.DAT";
    fs::rename(source, board.root() / "TRIBBS" / "USERS.KEEP");
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    const cli::ChildResult recovered = board.Run();
    EXPECT_EQ(recovered.status, 1) << "killed at " << n << ": " << recovered.output;
    const UserBaseState state = Read(board.userBase());
    if (state == OldBase()) {
      ++keptOld;
    } else {
      EXPECT_EQ(state, NewBase(board.source()))
          << "killed at " << n << ", the next run left neither generation: " << recovered.output;
    }

    fs::remove(source);
    fs::rename(board.root() / "TRIBBS" / "USERS.KEEP", source);
    const cli::ChildResult converted = board.Run();
    EXPECT_EQ(converted.status, 0) << "killed at " << n << ": " << converted.output;
    EXPECT_EQ(Read(board.userBase()), NewBase(board.source())) << "killed at " << n;
  }
  std::cout << killPoints << " kill points; the next run put back the old user base after "
            << keptOld << " and kept the new one after " << killPoints - keptOld << "\n";
  EXPECT_GT(killPoints, 20);
}

// A link at any name the run writes under, to a file elsewhere or to
// nothing: the run refuses, and nothing outside the directory changes.
TEST(PlantedLinkTest, NothingOutsideIsWritten) {
  const std::vector<std::string> names{
      "USERS.KVN",        "USERSEXT.KVN",     "LASTCOMB.KVN",        "USERS.KVO",
      "USERSEXT.KVO",     "LASTCOMB.KVO",     "KLVUCONV.JNL",        "users.kvn",
      "USERS.BBS.KLVNEW", "USERS.BBS.KLVOLD", "USERSEXT.BBS.KLVNEW", "LASTCOMB.BBS.KLVOLD"};
  for (const std::string& name : names) {
    for (const bool dangling : {false, true}) {
      const Board board;
      const fs::path victim = board.root() / "victim";
      if (!dangling) {
        cli::WriteFile(victim, "the victim's own bytes");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
      }
      fs::create_symlink(victim, board.userBase() / name);
      const UserBaseState before = Read(board.userBase());

      const cli::ChildResult result = board.Run();

      const std::string what = name + (dangling ? " to nothing" : " to a file");
      EXPECT_EQ(result.status, 1) << what;
      EXPECT_EQ(Read(board.userBase()), before) << what;
      EXPECT_TRUE(fs::is_symlink(board.userBase() / name)) << what;
      if (dangling) {
        EXPECT_FALSE(fs::exists(victim)) << what;
      } else {
        EXPECT_EQ(cli::ReadFile(victim), "the victim's own bytes") << what;
        EXPECT_EQ(fs::status(victim).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write)
            << what;
      }
      // The line names the file as the run forms its name, in upper case.
      std::string formed = name;
      std::transform(formed.begin(), formed.end(), formed.begin(),
                     [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
      EXPECT_NE(result.output.find("\\" + formed + ") is left from an earlier or foreign run"),
                std::string::npos)
          << what << ": " << result.output;
    }
  }
}

// Two runs on one user base with different sources, started together, many
// times: the base is always one run's whole output, and a run that says it
// finished is one whose output stands.
TEST(TwoRunsTest, NeverMixOrClaimASuccessThatDidNotStand) {
  constexpr int kPairs = 40;
  int bothFinished = 0;
  int oneRefused = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    const Board first(4000);
    const std::string otherSource = GeneratedUserBase(3000);
    const fs::path second = first.root() / "OTHER";
    cli::WriteFile(second / "USERS.DAT", otherSource);

    auto a = std::async(std::launch::async, [&] { return first.Run(); });
    auto b = std::async(std::launch::async,
                        [&] { return RunKlvuconv(first.root(), {"K:\\OTHER"}); });
    const cli::ChildResult ra = a.get();
    const cli::ChildResult rb = b.get();

    const UserBaseState state = Read(first.userBase());
    const bool isA = state == NewBase(first.source());
    const bool isB = state == NewBase(otherSource);
    EXPECT_TRUE(isA || isB) << "pair " << pair << ": neither run's output";
    const bool finishedA = cli::Lines(ra.output).back() == kFinished;
    const bool finishedB = cli::Lines(rb.output).back() == kFinished;
    EXPECT_TRUE(finishedA || finishedB) << "pair " << pair;
    EXPECT_EQ(ra.status, finishedA ? 0 : 1);
    EXPECT_EQ(rb.status, finishedB ? 0 : 1);
    if (finishedA && finishedB) {
      ++bothFinished;  // one after the other
    } else {
      ++oneRefused;
      EXPECT_TRUE(finishedA ? isA : isB) << "pair " << pair << ": the finished run's output is gone";
      const std::string& refusal = finishedA ? rb.output : ra.output;
      EXPECT_NE(refusal.find("is in use by another run of klvuconv. Nothing was changed."),
                std::string::npos)
          << refusal;
    }
  }
  std::cout << kPairs << " pairs: one refused in " << oneRefused << ", one after the other in "
            << bothFinished << "\n";
}

// Run as root (as under sudo) over files of the board's account: each new
// target keeps the owner, group and permission bits of the old one, less
// set-user-ID and set-group-ID.
TEST(OwnershipTest, TargetsKeepOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const Board board;
  const auto set = [&](const char* name, uid_t owner, gid_t group, mode_t mode) {
    const fs::path path = board.userBase() / name;
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  set("USERS.BBS", 4321, 4322, 0660);
  set("USERSEXT.BBS", 4321, 4322, 06640);
  set("LASTCOMB.BBS", 0, 4322, 0604);

  const cli::ChildResult result = board.Run();

  ASSERT_EQ(result.status, 0) << result.output;
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
  } expected[] = {{"USERS.BBS", 4321, 4322, 0660},
                  {"USERSEXT.BBS", 4321, 4322, 0640},
                  {"LASTCOMB.BBS", 0, 4322, 0604}};
  for (const auto& e : expected) {
    struct stat status {};
    ASSERT_EQ(::stat((board.userBase() / e.name).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, e.owner) << e.name;
    EXPECT_EQ(status.st_gid, e.group) << e.name;
    EXPECT_EQ(status.st_mode & 07777, e.mode) << e.name;
  }
  EXPECT_EQ(Read(board.userBase()), NewBase(board.source()));
}

// Targets that a replacement would break for the board are refused before
// anything is touched.
TEST(TargetRefusalTest, LinksSecondNamesAndReadOnlyFilesStay) {
  const struct {
    const char* what;
    std::function<void(const Board&)> arrange;
    const char* line;
  } cases[] = {
      {"symbolic link",
       [](const Board& board) {
         fs::rename(board.userBase() / "USERS.BBS", board.root() / "real-users.bbs");
         fs::create_symlink(board.root() / "real-users.bbs", board.userBase() / "USERS.BBS");
       },
       "USERS.BBS) is a symbolic link and is not replaced."},
      {"hard link",
       [](const Board& board) {
         fs::create_hard_link(board.userBase() / "USERSEXT.BBS", board.root() / "ext-copy");
       },
       "USERSEXT.BBS) has more than one name (a hard link) and is not replaced."},
      {"read-only",
       [](const Board& board) {
         fs::permissions(board.userBase() / "LASTCOMB.BBS",
                         fs::perms::owner_read | fs::perms::group_read);
       },
       "LASTCOMB.BBS) is read-only and is not replaced."},
  };
  for (const auto& c : cases) {
    const Board board;
    c.arrange(board);
    const TreeSnapshot before = Snapshot(board.root());

    const cli::ChildResult result = board.Run();

    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << c.what << ": " << result.output;
    EXPECT_EQ(ChangedPaths(before, Snapshot(board.root())), std::vector<std::string>{})
        << c.what;
  }
}

// Sources and configuration files that are no regular files are refused at
// once, whatever they would give: a FIFO with no writer never opens, a
// device never ends.
TEST(NonRegularInputTest, RefusedAtOnce) {
  const struct {
    const char* what;
    const char* path;  // below the root of drive K:
    bool fifo;         // else a link to /dev/zero
    int status;
    const char* line;
  } cases[] = {
      {"FIFO as USERS.DAT", "TRIBBS/USERS.DAT", true, 1,
       "(K:\\TRIBBS\\USERS.DAT) is not a regular file"},
      {"/dev/zero as USERS.DAT", "TRIBBS/USERS.DAT", false, 1,
       "(K:\\TRIBBS\\USERS.DAT) is not a regular file"},
      {"FIFO as CONFIG.KLV", "CONFIG.KLV", true, kDosAccessDenied,
       "Runtime error 005 at 0002:0021."},
      {"/dev/zero as CONSTANT.KLV", "CONSTANT.KLV", false, kDosAccessDenied,
       "Runtime error 005 at 0002:0011."},
  };
  for (const auto& c : cases) {
    const Board board;
    const fs::path path = board.root() / c.path;
    fs::remove(path);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", path);
    }
    const UserBaseState before = Read(board.userBase());

    const cli::ChildResult result = board.Run();

    EXPECT_EQ(result.status, c.status) << c.what << ": " << result.output;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << c.what << ": " << result.output;
    EXPECT_EQ(Read(board.userBase()), before) << c.what;
  }
}

}  // namespace
}  // namespace klv::reliability
