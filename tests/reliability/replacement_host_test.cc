// The replacement of the user base by the real program on the host, against
// what a real board meets: the process killed at every point, its directory
// swapped for another board's at every point, links planted at the run's own
// names or put in place of a new file, two runs at once, a target another
// program has open, stop requests and Ctrl-C, a run as root over files of the
// board's account, targets the board could not use after a replacement, and
// sources that never end or never open.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <filesystem>
#include <future>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "tests/reliability/host_tree.h"

namespace klv::reliability {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTargets{"LASTCOMB.BBS", "USERS.BBS", "USERSEXT.BBS"};
const char* const kFinished = "\xFE Finished Conversion";

// After a run over the old base.
UserBaseState NewBase(const std::string& source) { return ConvertedOver(OldBase(), source); }

// The user base after a recovery is one generation, and the one the
// recovery's line says it is.
void ExpectTrueRecovery(const cli::ChildResult& recovered, const UserBaseState& state,
                        const UserBaseState& newBase, const std::string& where) {
  const bool isOld = state == OldBase();
  const bool isNew = state == newBase;
  EXPECT_TRUE(isOld || isNew) << where << ", the next run left neither generation: "
                              << recovered.output;
  if (Says(recovered, "put back the old user base") || Says(recovered, "it had changed nothing")) {
    EXPECT_TRUE(isOld) << where << ", not the old user base after: " << recovered.output;
  }
  if (Says(recovered, "kept the new user base")) {
    EXPECT_TRUE(isNew) << where << ", not the new user base after: " << recovered.output;
  }
}

// The number of users of the replaced base that `errors` give where they match `words`.
std::string ReplacedUsers(const std::string& errors, const std::string& words) {
  std::smatch found;
  return std::regex_search(errors, found, std::regex(words)) ? found[1].str() : "none";
}

// Until the run gets through: kill it dead at the n-th change, sync, open
// or output it makes; then a run that only recovers must leave one
// generation alone, and say which, and a plain run convert. A dry run
// before them changes nothing, and prints and counts what that plain run does.
TEST(KillTest, EveryKillPointIsRecoveredByTheNextRun) {
  long killPoints = 0;
  long keptOld = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 2000) << "the run does not end";
    const Board board;
    const cli::ChildResult killed =
        board.Run({kPreload, "KLVU_KILL_AT=" + std::to_string(n), kPreloadWithSanitizers});
    if (killed.signal != SIGKILL) {
      EXPECT_EQ(killed.status, 0) << killed.errors;
      EXPECT_EQ(Read(board.userBase()), NewBase(board.source()));
      break;
    }
    ++killPoints;

    const std::string where = "killed at " + std::to_string(n);
    // A dry run first changes nothing, and foresees the plain run below.
    const TreeSnapshot stopped = Snapshot(board.root());
    const cli::ChildResult dry = RunKlvuconv(board.root(), {"--dry-run", "K:\\TRIBBS"});
    EXPECT_TRUE(Snapshot(board.root()) == stopped) << where << ": " << dry.errors;

    const cli::ChildResult recovered = board.RecoverOnly();
    EXPECT_EQ(recovered.status, 1) << where << ": " << recovered.output;
    const UserBaseState state = Read(board.userBase());
    if (state == OldBase()) ++keptOld;
    ExpectTrueRecovery(recovered, state, NewBase(board.source()), where);

    const cli::ChildResult converted = board.Run();
    EXPECT_EQ(converted.status, 0) << where << ": " << converted.output;
    EXPECT_EQ(Read(board.userBase()), ConvertedOver(state, board.source())) << where;
    EXPECT_EQ(dry.status, converted.status) << where << ": " << dry.errors;
    EXPECT_EQ(dry.output, converted.output) << where;
    EXPECT_EQ(ReplacedUsers(dry.errors, "replacing a base of (\\d+) users"),
              ReplacedUsers(converted.errors, "the user base it replaced \\((\\d+) users\\)"))
        << where << ": " << dry.errors;
  }
  std::cout << killPoints << " kill points; the next run put back the old user base after "
            << keptOld << " and kept the new one after " << killPoints - keptOld << "\n";
  EXPECT_GT(killPoints, 20);
}

// Until the run gets through: just before the n-th call after the lock, the
// user-base directory is renamed and a link to another board's directory
// put at its path. The other board's files never change; a run that says it
// finished put its output in the directory it locked; a run that says the
// old base is unchanged left it so; and what the next run says it did with
// a journal left behind is true.
TEST(DirectorySwapTest, AnotherBoardsDirectoryIsNeverWritten) {
  long swaps = 0;
  long finished = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 2000) << "the run does not end";
    const Board board;
    const fs::path other = board.root() / "OTHERBOARD";
    for (const std::string& name : kTargets) cli::WriteFile(other / name, "the other board's " + name);
    const fs::path moved = board.root() / "USERBASE.MOVED";
    const TreeSnapshot otherBefore = Snapshot(other);

    const cli::ChildResult result =
        board.Run({kPreload, kPreloadWithSanitizers, "KLVU_SWAP_AT=" + std::to_string(n),
                   "KLVU_SWAP_DIR=" + board.userBase().string(), "KLVU_SWAP_AWAY=" + moved.string(),
                   "KLVU_SWAP_LINK=" + other.string()});
    if (!fs::is_symlink(board.userBase())) {
      // Fewer than n calls after the lock.
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_EQ(Read(board.userBase()), NewBase(board.source()));
      break;
    }
    ++swaps;
    const std::string where = "swapped before call " + std::to_string(n) + " after the lock";
    EXPECT_EQ(ChangedPaths(otherBefore, Snapshot(other)), std::vector<std::string>{})
        << where << ": " << result.output;
    fs::remove(board.userBase());
    fs::rename(moved, board.userBase());

    const UserBaseState state = Read(board.userBase());
    const std::vector<std::string> lines = cli::Lines(result.output);
    // "Finished Conversion" may close the line that says the directory was
    // moved (status 1); either way the new base is in the locked directory.
    if (result.status == 0 || (!lines.empty() && lines.back() == kFinished)) {
      ++finished;
      EXPECT_EQ(state, NewBase(board.source())) << where << ": " << result.output;
    }
    if (result.status == 0) {
      EXPECT_FALSE(lines.empty() || lines.back() != kFinished) << where << ": " << result.output;
    }
    if (Says(result, "The old user base is unchanged.")) {
      EXPECT_EQ(state, OldBase()) << where << ": " << result.output;
    }

    const cli::ChildResult recovered = board.RecoverOnly();
    const UserBaseState recoveredState = Read(board.userBase());
    ExpectTrueRecovery(recovered, recoveredState, NewBase(board.source()), where);
    const cli::ChildResult converted = board.Run();
    EXPECT_EQ(converted.status, 0) << where << ": " << converted.output;
    EXPECT_EQ(Read(board.userBase()), ConvertedOver(recoveredState, board.source())) << where;
  }
  std::cout << swaps << " swap points; the run still finished after " << finished << "\n";
  EXPECT_GT(swaps, 20);
}

// A new file replaced by a symbolic link between its writing and its
// rename: the run does not put the link in place, and does not say it
// finished.
TEST(RenamedEntryTest, ALinkInPlaceOfANewFileIsNeverPutInPlace) {
  for (const char* name : {"USERS.KVN", "USERSEXT.KVN", "LASTCOMB.KVN"}) {
    const Board board;
    const fs::path victim = board.root() / "victim";
    cli::WriteFile(victim, "the victim's own bytes");

    const cli::ChildResult result =
        board.Run({kPreload, kPreloadWithSanitizers, std::string("KLVU_RELINK=") + name,
                   "KLVU_RELINK_TO=" + victim.string()});

    EXPECT_NE(result.status, 0) << name << ": " << result.output;
    const std::vector<std::string> lines = cli::Lines(result.output);
    ASSERT_FALSE(lines.empty()) << name;
    EXPECT_NE(lines.back(), kFinished) << name;
    for (const std::string& target : kTargets) {
      EXPECT_FALSE(fs::is_symlink(board.userBase() / target))
          << name << ": " << target << " is the link: " << result.output;
    }
    EXPECT_EQ(cli::ReadFile(victim), "the victim's own bytes") << name;
    // Whatever was left, the next run gets to one generation, and a plain
    // one converts once the link is gone.
    const cli::ChildResult recovered = board.RecoverOnly();
    fs::remove(board.userBase() / name);
    const cli::ChildResult converted = board.Run();
    EXPECT_EQ(converted.status, 0) << name << ": " << recovered.output << converted.output;
    // The kept generation is the old base, or the new one the first run left.
    const UserBaseState after = Read(board.userBase());
    EXPECT_TRUE(after == NewBase(board.source()) ||
                after == ConvertedOver(NewBase(board.source()), board.source()))
        << name << ":" << ::testing::PrintToString(after);
  }
}

// Whether this file system gives a write lease to the test itself; without
// one the run cannot tell a file that another program has open.
bool LeasesWork(const fs::path& directory) {
  const fs::path probe = directory / "lease-probe";
  cli::WriteFile(probe, "");
  const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  const bool works = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (works) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  if (fd >= 0) ::close(fd);
  fs::remove(probe);
  return works;
}

// A target that another program (here the test) has open, as the running
// board has its user base: the run refuses before it changes anything.
TEST(HeldTargetTest, RefusesWhileAnotherProgramHasATargetOpen) {
  {
    const Board probe;
    if (!LeasesWork(probe.root())) {
      GTEST_SKIP() << "no write leases on " << probe.root() << ": the run cannot tell";
    }
  }
  for (const std::string& name : kTargets) {
    const Board board;
    const TreeSnapshot before = Snapshot(board.root());
    const int held = ::open((board.userBase() / name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    const cli::ChildResult result = board.Run();
    ::close(held);

    EXPECT_EQ(result.status, 1) << name << ": " << result.output;
    const std::vector<std::string> lines = cli::Lines(result.output);
    ASSERT_FALSE(lines.empty()) << name;
    EXPECT_EQ(lines.back(), "\xFE " + (board.userBase() / name).string() + " (K:\\USERBASE\\" +
                                name +
                                ") is open in another program, perhaps the board: close it and "
                                "run again. Nothing was changed.")
        << name;
    EXPECT_EQ(ChangedPaths(before, Snapshot(board.root())), std::vector<std::string>{}) << name;
  }
}

// --- Signals while a large user base is converted.

constexpr std::size_t kLargeBase = 200000;

std::uintmax_t SizeOrZero(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Waits until `ready` holds, with a generous bound.
bool WaitFor(const std::function<bool()>& ready) {
  for (int tries = 0; tries < 60000; ++tries) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A run of the large base, stopped (SIGSTOP) while its record loop writes
// USERSEXT.KVN; it goes on at Continue.
class RunInTheLoop {
 public:
  explicit RunInTheLoop(const Board& board)
      : newExt_(board.userBase() / "USERSEXT.KVN"),
        finalSize_(NewBase(board.source()).files.at("USERSEXT.BBS").size()),
        child_(KLVUCONV_PATH, KlvuconvRun(board.root(), {"K:\\TRIBBS"})) {}

  // Stops it once USERSEXT.KVN has grown past `size`; false when the run
  // has left the loop by then.
  bool StopInTheLoop(std::uintmax_t size = 0) {
    // Past the first records, or (later) gone, renamed by the commit.
    WaitFor([&] { return SizeOrZero(newExt_) > size || (size > 0 && !fs::exists(newExt_)); });
    ::kill(child_.pid(), SIGSTOP);
    seen_ = SizeOrZero(newExt_);
    return seen_ > size && seen_ < finalSize_;
  }
  std::uintmax_t seen() const { return seen_; }
  void Signal(int signal) { ::kill(child_.pid(), signal); }
  void Continue() { ::kill(child_.pid(), SIGCONT); }
  cli::ChildResult Wait() { return child_.Wait(); }

 private:
  fs::path newExt_;
  std::uintmax_t finalSize_;
  std::uintmax_t seen_ = 0;
  cli::StartedChild child_;
};

// A request to end the run before it commits rolls it back: one line, the
// status of the signal, the old user base alone.
TEST(SignalTest, StopRequestBeforeTheCommitRollsBack) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
  for (const auto& c : cases) {
    const Board board(kLargeBase);
    RunInTheLoop run(board);
    const bool inTheLoop = run.StopInTheLoop();
    run.Signal(c.signal);
    run.Continue();
    const cli::ChildResult result = run.Wait();
    ASSERT_TRUE(inTheLoop) << c.name << ": the run left its record loop before it was stopped";

    EXPECT_EQ(result.status, 128 + c.signal) << c.name << ": " << result.output << result.errors;
    EXPECT_EQ(result.errors, std::string("klvuconv: stopped by ") + c.name +
                                 ": the old user base is unchanged\n")
        << c.name << ": " << result.output;
    EXPECT_EQ(Read(board.userBase()), OldBase()) << c.name;
  }
}

// Ctrl-C is ignored once the start-up has begun, and the first one says
// so on standard error, once; the run completes.
TEST(SignalTest, CtrlCIsNoticedOnceAndTheRunCompletes) {
  const Board board(kLargeBase);
  RunInTheLoop run(board);
  const bool inTheLoop = run.StopInTheLoop();
  run.Signal(SIGINT);
  run.Continue();
  // A second one later in the loop, where the run is still in it.
  if (inTheLoop && run.StopInTheLoop(run.seen())) run.Signal(SIGINT);
  run.Continue();
  const cli::ChildResult result = run.Wait();
  ASSERT_TRUE(inTheLoop) << "the run left its record loop before it was stopped";

  EXPECT_EQ(result.status, 0) << result.output << result.errors;
  EXPECT_EQ(Read(board.userBase()), NewBase(board.source()));
  const std::regex notice(
      "Ctrl-C is ignored while the user base is converted; it finishes in about [0-9]+ s");
  const auto count = std::distance(
      std::sregex_iterator(result.errors.begin(), result.errors.end(), notice),
      std::sregex_iterator());
  EXPECT_EQ(count, 1) << result.errors;
  EXPECT_FALSE(Says(result, "Ctrl-C")) << "standard output changed: " << result.output;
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
    // A run's output, over the old base or over the other run's output.
    const auto outputOf = [&state](const std::string& source, const std::string& before) {
      return state == NewBase(source) || state == ConvertedOver(NewBase(before), source);
    };
    const bool isA = outputOf(first.source(), otherSource);
    const bool isB = outputOf(otherSource, first.source());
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
      EXPECT_EQ(state, NewBase(finishedA ? first.source() : otherSource))
          << "pair " << pair << ": the finished run's output is gone";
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

// A base of the board's account in its set-group-ID directory (2770), its
// files 0600, without LASTCOMB.BBS; with no targets at all when `fresh`.
void MakeBoardOwned(const Board& board, bool fresh) {
  ASSERT_EQ(::chown(board.userBase().c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(board.userBase().c_str(), 02770), 0);
  fs::remove(board.userBase() / "LASTCOMB.BBS");
  for (const char* name : {"USERS.BBS", "USERSEXT.BBS"}) {
    const fs::path path = board.userBase() / name;
    if (fresh) {
      fs::remove(path);
      continue;
    }
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }
}

// Run as root over such a base: a target that replaces nothing takes the
// owner, group and mode of a sibling target, or where there is none the
// directory's owner and group, 0600 and what the directory's group bits
// grant (read and write here).
TEST(OwnershipTest, NewTargetsTakeTheirSiblingsOrTheDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  for (const bool fresh : {false, true}) {
    const Board board;
    MakeBoardOwned(board, fresh);
    if (HasFatalFailure()) return;

    const cli::ChildResult result = board.Run();

    ASSERT_EQ(result.status, 0) << result.output;
    const mode_t mode = fresh ? 0660 : 0600;
    for (const std::string& name : kTargets) {
      struct stat status {};
      ASSERT_EQ(::stat((board.userBase() / name).c_str(), &status), 0);
      const std::string what = name + (fresh ? " of a fresh base" : " beside the board's files");
      EXPECT_EQ(status.st_uid, 4321u) << what;
      EXPECT_EQ(status.st_gid, 4322u) << what;
      EXPECT_EQ(status.st_mode & 07777, mode) << what;
    }
  }
}

// The journal is the run's own and 0600 for as long as it exists, wherever
// the run is stopped, also in a directory where root's files would be
// readable by the board's group.
TEST(OwnershipTest, TheJournalIsTheRunsOwnWhereverTheRunStops) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  long journals = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 2000) << "the run does not end";
    const Board board;
    MakeBoardOwned(board, false);
    if (HasFatalFailure()) return;
    const cli::ChildResult killed =
        board.Run({kPreload, "KLVU_KILL_AT=" + std::to_string(n), kPreloadWithSanitizers});
    if (killed.signal != SIGKILL) {
      EXPECT_EQ(killed.status, 0) << killed.output;
      break;
    }
    struct stat status {};
    if (::lstat((board.userBase() / "KLVUCONV.JNL").c_str(), &status) != 0) continue;
    ++journals;
    EXPECT_EQ(status.st_uid, 0u) << "killed at " << n;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "killed at " << n;
  }
  EXPECT_GT(journals, 0);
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
       "USERSEXT.BBS) has more than one name (a hard link) and is not replaced"},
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

// Every target with a second name is named in one refusal, and its remedy,
// followed word for word in a shell, lets the next run convert; the other
// names keep the old files and the targets their permission bits.
TEST(TargetRefusalTest, TheRemedyForSecondNamesWorksAsWritten) {
  const Board board;
  const fs::path users = board.userBase() / "USERS.BBS";
  const fs::path ext = board.userBase() / "USERSEXT.BBS";
  fs::permissions(users, static_cast<fs::perms>(0640));
  fs::create_hard_link(users, board.root() / "users-link");
  fs::create_hard_link(ext, board.root() / "ext-link");
  const UserBaseState before = Read(board.userBase());

  const cli::ChildResult refused = board.Run();

  ASSERT_EQ(refused.status, 1) << refused.output;
  const std::string both = "USERS.BBS (K:\\USERBASE\\USERS.BBS) and " + ext.string() +
                           " (K:\\USERBASE\\USERSEXT.BBS) have more than one name";
  EXPECT_TRUE(Says(refused, both)) << refused.output;
  EXPECT_EQ(Read(board.userBase()), before);
  const std::string marker = "then run again: ";
  std::string remedy;
  for (const std::string& line : cli::Lines(refused.output)) {
    if (const std::size_t at = line.find(marker); at != std::string::npos) {
      remedy = line.substr(at + marker.size());
    }
  }
  ASSERT_FALSE(remedy.empty()) << refused.output;
  ASSERT_EQ(std::system(remedy.c_str()), 0) << remedy;

  const cli::ChildResult converted = board.Run();

  EXPECT_EQ(converted.status, 0) << converted.output << converted.errors;
  EXPECT_EQ(Read(board.userBase()), ConvertedOver(before, board.source()));
  EXPECT_EQ(cli::ReadFile(board.root() / "users-link"), kOldUsers);
  EXPECT_EQ(cli::ReadFile(board.root() / "ext-link"), kOldExt);
  EXPECT_EQ(fs::status(users).permissions(), static_cast<fs::perms>(0640));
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
