// The real program killed before each of its calls while it replaces a user
// base on the file systems that boards share with DOS and Windows: exFAT and
// NTFS, through their FUSE drivers, in an image file of a few MiB. There
// every file has the owner and mode of the mount, and the file numbers change
// at each mount, so a run that finds a journal can prove its files only by
// what they hold. Every second kill point the image is unmounted and mounted
// again before the next run. The same sweep in the temporary directory is the
// control: it shows what the harness itself expects where identities hold.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/host_tree.h"
#include "tools/sample_data.h"

namespace klv::reliability {
namespace {

namespace fs = std::filesystem;

constexpr long kFuseMagic = 0x65735546;  // statfs f_type of a FUSE mount
constexpr std::uintmax_t kImageSize = 8u << 20;
constexpr std::size_t kFirstUsers = 20;
constexpr std::size_t kUsers = 30;

enum class Kind { kTemporaryDirectory, kExfat, kNtfs };

// Where the board lives and how it is mounted.
struct Place {
  const char* name;  // the test's name
  const char* what;  // for the messages
  Kind kind;
  bool boardAccount;  // mounted for uid and gid 1000 (the run is root, as under sudo), else
                      // for the run's own
  const char* umask;  // of the mount's files and directories
};

const Place kPlaces[] = {
    {"TemporaryDirectory", "the temporary directory (control)", Kind::kTemporaryDirectory, false,
     ""},
    {"ExfatOfTheRunsAccount", "exFAT mounted for the run's own account, umask 022", Kind::kExfat,
     false, "022"},
    {"ExfatOfUid1000", "exFAT mounted for uid 1000 (the run is root), umask 022", Kind::kExfat,
     true, "022"},
    {"ExfatOfUid1000ForAll", "exFAT mounted for uid 1000 (the run is root), umask 000",
     Kind::kExfat, true, "000"},
    {"NtfsOfTheRunsAccount", "NTFS mounted for the run's own account, umask 022", Kind::kNtfs,
     false, "022"},
    {"NtfsOfUid1000", "NTFS mounted for uid 1000 (the run is root), umask 022", Kind::kNtfs, true,
     "022"},
    {"NtfsOfUid1000ForAll", "NTFS mounted for uid 1000 (the run is root), umask 000", Kind::kNtfs,
     true, "000"},
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.what; }

std::optional<fs::path> Tool(const std::string& name) {
  for (const char* directory : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path path = fs::path(directory) / name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

cli::ChildRun ToolRun(std::vector<std::string> arguments, unsigned timeoutSeconds) {
  cli::ChildRun run;
  run.arguments = std::move(arguments);
  run.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
  run.workingDirectory = "/";
  run.timeoutSeconds = timeoutSeconds;
  run.errorsToOutput = true;
  return run;
}

// What a tool said, and how it ended.
std::string Said(const cli::ChildResult& result) {
  return (result.signal != 0 ? "killed by signal " + std::to_string(result.signal)
                             : "status " + std::to_string(result.status)) +
         ": " + result.output;
}

// An image file formatted with one file system, mounted (through a loop
// device where there is one) on a directory by its FUSE driver, kept in the
// foreground, so that its end tells that an unmount has written everything
// out. In the temporary directory, just a directory, which Remount leaves.
class Volume {
 public:
  explicit Volume(const Place& place) : place_(place) {}
  ~Volume() {
    if (!Unmount().empty()) ::umount2(mountPoint().c_str(), MNT_DETACH);
    if (!loop_.empty()) cli::RunChild(*Tool("losetup"), ToolRun({"--detach", loop_}, 60));
  }
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  // Formats and mounts it: empty, or why this machine cannot.
  std::string Open() {
    if (place_.kind == Kind::kTemporaryDirectory) {
      fs::create_directory(mountPoint());
      return {};
    }
    if (::geteuid() != 0) return "mounting an image needs root";
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) return std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    ::close(fuse);
    const bool exfat = place_.kind == Kind::kExfat;
    struct Needed {
      const char* tool;
      const char* package;
    };
    const Needed needed[] = {
        {"losetup", "mount"},
        {exfat ? "mkfs.exfat" : "mkntfs", exfat ? "exfatprogs" : "ntfs-3g"},
        {exfat ? "mount.exfat-fuse" : "ntfs-3g", exfat ? "exfat-fuse" : "ntfs-3g"}};
    for (const Needed& n : needed) {
      if (!Tool(n.tool))
        return std::string(n.tool) + " is missing (Debian package " + n.package + ")";
    }
    driver_ = *Tool(needed[2].tool);

    const fs::path image = temp_.path() / "image";
    cli::WriteFile(image, "");
    fs::resize_file(image, kImageSize);
    const cli::ChildResult made =
        exfat ? cli::RunChild(*Tool("mkfs.exfat"), ToolRun({image.string()}, 60))
              : cli::RunChild(*Tool("mkntfs"), ToolRun({"-F", "-Q", "-q", image.string()}, 60));
    if (made.status != 0) return "formatting the image failed, " + Said(made);
    // Run by root, the exFAT driver takes only a block device; the NTFS
    // driver takes the image itself where there is no loop device.
    const cli::ChildResult looped =
        cli::RunChild(*Tool("losetup"), ToolRun({"--find", "--show", image.string()}, 60));
    if (looped.status == 0 && looped.output.starts_with("/dev/")) {
      loop_ = looped.output.substr(0, looped.output.find('\n'));
      device_ = loop_;
    } else if (exfat) {
      return "no loop device for the image, " + Said(looped);
    } else {
      device_ = image.string();
    }
    fs::create_directory(mountPoint());
    return Mount();
  }

  // The board's root.
  fs::path root() const { return mountPoint(); }
  bool mounted() const { return place_.kind != Kind::kTemporaryDirectory; }
  // The owner and group of every file of the mount.
  uid_t owner() const { return place_.boardAccount ? 1000 : ::getuid(); }
  gid_t group() const { return place_.boardAccount ? 1000 : ::getgid(); }

  // Unmounts and mounts again: empty, or what failed.
  std::string Remount() {
    if (place_.kind == Kind::kTemporaryDirectory) return {};
    if (std::string failed = Unmount(); !failed.empty()) return failed;
    return Mount();
  }

 private:
  fs::path mountPoint() const { return temp_.path() / "mnt"; }

  std::string Mount() {
    const std::string options = "uid=" + std::to_string(owner()) +
                                ",gid=" + std::to_string(group()) + ",umask=" + place_.umask;
    // exFAT's -d is FUSE's debug mode, the one that keeps it in the foreground.
    std::vector<std::string> arguments =
        place_.kind == Kind::kExfat
            ? std::vector<std::string>{"-d", "-o", options, device_, mountPoint().string()}
            : std::vector<std::string>{"-o", "no_detach," + options, device_,
                                       mountPoint().string()};
    running_ = std::make_unique<cli::StartedChild>(driver_, ToolRun(std::move(arguments), 0));
    for (int tries = 0; tries < 3000; ++tries) {
      struct statfs mounted {};
      if (::statfs(mountPoint().c_str(), &mounted) == 0 &&
          static_cast<long>(mounted.f_type) == kFuseMagic) {
        return {};
      }
      siginfo_t ended{};
      if (::waitid(P_PID, static_cast<id_t>(running_->pid()), &ended,
                   WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid != 0) {
        const cli::ChildResult result = running_->Wait();
        running_.reset();
        return "the driver " + driver_.string() + " did not mount the image, " + Said(result);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(running_->pid(), SIGTERM);
    running_.reset();
    return "the image was not mounted after 30 s";
  }

  // Unmounts and waits for the driver to end: empty, or what failed.
  std::string Unmount() {
    if (!running_) return {};
    int result = -1;
    for (int tries = 0; tries < 100; ++tries) {
      result = ::umount2(mountPoint().c_str(), 0);
      if (result == 0 || errno != EBUSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (result != 0) return std::string("could not unmount the image: ") + std::strerror(errno);
    const cli::ChildResult ended = running_->Wait();
    running_.reset();
    if (ended.status != 0) return "the driver ended badly after the unmount, " + Said(ended);
    return {};
  }

  const Place& place_;
  cli::TempDirectory temp_;
  fs::path driver_;
  std::string loop_;    // the loop device, empty when there is none
  std::string device_;  // what the driver mounts: the loop device or the image
  std::unique_ptr<cli::StartedChild> running_;
};

const std::string kOldUsers(2 * kUserRecordSize, 'U');
const std::string kOldExt(2 * kUserExtRecordSize, 'E');
const std::string kOldLastComb(34, 'L');
const std::string kFound = "Found an interrupted run of klvuconv in ";
// Words that a recovery which knows its files never needs to say.
const char* const kNeverSaid[] = {"may be a mix of old and new files",   "is not acted on",
                                  "is not the file the journal",         "was not touched",
                                  "left from an earlier or foreign run", "do not start the board"};

UserBaseState Original() {
  return {{{"USERS.BBS", kOldUsers},
           {"USERSEXT.BBS", WithoutClock(kOldExt)},
           {"LASTCOMB.BBS", kOldLastComb}}};
}

// A board on a volume: the system and TRIBBS\USERS.DAT on drive K: (the
// volume), FIRST\USERS.DAT of the run that makes the old base, and on drive
// T: (the host's temporary directory) a FIFO as USERS.DAT, which a run
// refuses right after its recovery.
class Board {
 public:
  explicit Board(const fs::path& root)
      : root_(root), first_(GeneratedUserBase(kFirstUsers)), source_(GeneratedUserBase(kUsers)) {
    WriteSystem(root_, "K:\\USERBASE\\");
    cli::WriteFile(root_ / "FIRST" / "USERS.DAT", first_);
    cli::WriteFile(root_ / "TRIBBS" / "USERS.DAT", source_);
    fs::create_directory(host_.path() / "FIFO");
    if (::mkfifo((host_.path() / "FIFO" / "USERS.DAT").c_str(), 0600) != 0) {
      throw std::runtime_error("mkfifo failed");
    }
  }
  fs::path userBase() const { return root_ / "USERBASE"; }
  const fs::path& host() const { return host_.path(); }
  // The base that the killed run replaces: the first run's, kept the original.
  UserBaseState Old() const { return ConvertedOver(Original(), first_); }
  // The one it would have written.
  UserBaseState New() const { return ConvertedOver(Old(), source_); }
  const std::string& source() const { return source_; }

  // The original base, converted by a first run to completion: empty, or what went wrong.
  std::string Reset() const {
    fs::remove_all(userBase());
    cli::WriteFile(userBase() / "USERS.BBS", kOldUsers);
    cli::WriteFile(userBase() / "USERSEXT.BBS", kOldExt);
    cli::WriteFile(userBase() / "LASTCOMB.BBS", kOldLastComb);
    const cli::ChildResult first = RunKlvuconv(root_, {"K:\\FIRST"});
    if (first.status != 0) return "the first run failed, " + Said(first) + first.errors;
    if (Read(userBase()) != Old()) {
      return "the first run left " + ::testing::PrintToString(Read(userBase())) + "\ninstead of" +
             ::testing::PrintToString(Old());
    }
    return {};
  }
  cli::ChildResult Convert(std::vector<std::string> environment = {}) const {
    return RunKlvuconv(root_, {"K:\\TRIBBS"}, environment);
  }
  cli::ChildResult RecoverOnly() const {
    return RunKlvuconv(root_, {"T:\\FIFO"}, {"KLV_DRIVE_T=" + host_.path().string()});
  }

 private:
  fs::path root_;
  cli::TempDirectory host_;
  std::string first_;
  std::string source_;
};


std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The run's own files that an interrupted run leaves.
std::vector<std::string> LeftOver(const fs::path& userBase) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(userBase)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (name == "KLVUCONV.JNL" || name.ends_with(".KVN") || name.ends_with(".KVO")) {
      left.push_back(name);
    }
  }
  return left;
}

// The calls of a whole run, one a line of the shim's trace, and the kill
// points to try: every call but the writes of the console and the second
// and later of several writes in a row to one file (whose kills leave the
// same kind of state as the first).
struct Calls {
  std::vector<std::string> names;
  std::vector<long> killPoints;  // numbers of KLVU_KILL_AT
};

Calls KillPoints(const std::string& trace) {
  Calls calls;
  calls.names = cli::Lines(trace);
  for (std::size_t at = 0; at < calls.names.size(); ++at) {
    const std::string& call = calls.names[at];
    if (call == "write 1" || call == "write 2") continue;
    if (call.starts_with("write ") && at > 0 && calls.names[at - 1] == call) continue;
    calls.killPoints.push_back(static_cast<long>(at + 1));
  }
  return calls;
}

// What is wrong after `next`, the run after a killed one (`recoverOnly`: one
// refused on its source right after its recovery), where the killed run left
// a journal or not: the status, the lines "Found an interrupted run", words
// that only a distrusted journal or an unproven file make it say, the
// generation it leaves and says it leaves, and the run's own files left.
std::vector<std::string> Problems(const Board& board, const cli::ChildResult& next,
                                  bool recoverOnly, bool journalLeft) {
  std::vector<std::string> problems;
  const int status = recoverOnly ? 1 : 0;
  if (next.status != status) {
    problems.push_back("status " + std::to_string(next.status) + " instead of " +
                       std::to_string(status));
  }
  if (recoverOnly && next.output.find("is not a regular file") == std::string::npos) {
    problems.push_back("the run did not get as far as its source");
  }
  const std::size_t found = Count(next.output, kFound);
  if (found != (journalLeft ? 1u : 0u)) {
    problems.push_back(std::to_string(found) + " lines \"" + kFound + "...\" where " +
                       (journalLeft ? "a journal was left" : "no journal was left"));
  }
  for (const char* words : kNeverSaid) {
    if (next.output.find(words) != std::string::npos) {
      problems.push_back(std::string("it says \"") + words + "\"");
    }
  }
  // What the recovery left: after a plain run, what it converted over.
  const UserBaseState state = Read(board.userBase());
  const UserBaseState ifOld =
      recoverOnly ? board.Old() : ConvertedOver(board.Old(), board.source());
  const UserBaseState ifNew =
      recoverOnly ? board.New() : ConvertedOver(board.New(), board.source());
  if (state != ifOld && state != ifNew) {
    std::string holds = ::testing::PrintToString(state);
    for (std::size_t at = holds.find('\n'); at != std::string::npos;
         at = holds.find('\n', at + 1)) {
      holds.insert(at + 1, "  ");
    }
    problems.push_back("the user base is neither generation; it holds:" + holds);
  } else if (state == ifOld && next.output.find("kept the new user base") != std::string::npos) {
    problems.push_back("it says it kept the new user base, but the old one is there");
  } else if (state == ifNew &&
             (next.output.find("put back the old user base") != std::string::npos ||
              next.output.find("it had changed nothing") != std::string::npos)) {
    problems.push_back("it says the old user base is back, but the new one is there");
  }
  for (const std::string& name : LeftOver(board.userBase())) {
    problems.push_back(name + " is left");
  }
  if (recoverOnly && problems.empty()) {
    const cli::ChildResult converted = board.Convert();
    if (converted.status != 0 || Count(converted.output, kFound) != 0 ||
        Read(board.userBase()) != ConvertedOver(state, board.source())) {
      problems.push_back("the plain run after it did not convert cleanly, " + Said(converted));
    }
  }
  return problems;
}

class RealFileSystemTest : public ::testing::TestWithParam<Place> {};

// Until every chosen call was a kill point: the old base made by a first
// run (so a kept generation is there too), a second run killed before that
// call, the image unmounted and mounted again every second time, and then
// the next run, a plain one or (every second pair) one refused on its
// source right after the recovery: it says once that it found the
// interrupted run where a journal was left, says nothing that only a
// distrusted journal or an unproven file makes it say, and leaves one whole
// generation, the one it says, with none of the run's own files.
TEST_P(RealFileSystemTest, EveryKillPointIsRecoveredToOneGeneration) {
  const Place& place = GetParam();
  Volume volume(place);
  if (const std::string cannot = volume.Open(); !cannot.empty()) {
    GTEST_SKIP() << place.what << ": " << cannot;
  }
  const Board board(volume.root());
  const UserBaseState newBase = board.New();

  const fs::path tracePath = board.host() / "calls";
  ASSERT_EQ(board.Reset(), "") << place.what;
  const cli::ChildResult traced =
      board.Convert({kPreload, kPreloadWithSanitizers, "KLVU_TRACE=" + tracePath.string()});
  ASSERT_EQ(traced.status, 0) << place.what << ": " << traced.output << traced.errors;
  ASSERT_EQ(Read(board.userBase()), newBase) << place.what;
  const Calls calls = KillPoints(cli::ReadFile(tracePath));
  ASSERT_GT(calls.killPoints.size(), 20u) << place.what;
  // The premises: every file has the mount's owner, whoever wrote it; and
  // whether a file keeps its number across a remount (said, not required).
  std::string fileNumbers = "no mount of its own";
  if (volume.mounted()) {
    for (const auto& entry : fs::directory_iterator(board.userBase())) {
      struct stat status {};
      ASSERT_EQ(::stat(entry.path().c_str(), &status), 0) << entry.path();
      EXPECT_EQ(status.st_uid, volume.owner()) << place.what << ": " << entry.path();
      EXPECT_EQ(status.st_gid, volume.group()) << place.what << ": " << entry.path();
    }
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(::stat((board.userBase() / "USERS.BBS").c_str(), &before), 0);
    ASSERT_EQ(volume.Remount(), "") << place.what;
    ASSERT_EQ(::stat((board.userBase() / "USERS.BBS").c_str(), &after), 0);
    fileNumbers = before.st_ino == after.st_ino ? "file numbers kept by a remount"
                                                : "file numbers changed by a remount";
  }

  long recovered = 0;
  long journals = 0;
  long remounts = 0;
  for (std::size_t k = 0; k < calls.killPoints.size(); ++k) {
    const long n = calls.killPoints[k];
    const bool remount = volume.mounted() && k % 2 == 1;
    const bool recoverOnly = (k / 2) % 2 == 1;
    const std::string where =
        std::string(place.what) + ", killed before call " + std::to_string(n) + " of " +
        std::to_string(calls.names.size()) + " (" + calls.names[static_cast<std::size_t>(n - 1)] +
        "), " + (remount ? "the image mounted again" : "without a remount") + ", then " +
        (recoverOnly ? "a run refused on its source" : "a plain run");
    ASSERT_EQ(board.Reset(), "") << where;

    const cli::ChildResult killed =
        board.Convert({kPreload, kPreloadWithSanitizers, "KLVU_KILL_AT=" + std::to_string(n)});
    ASSERT_EQ(killed.signal, SIGKILL) << where << ": the run was not killed: " << killed.output;
    const bool journalLeft = fs::exists(board.userBase() / "KLVUCONV.JNL");
    journals += journalLeft ? 1 : 0;
    if (remount) {
      ++remounts;
      ASSERT_EQ(volume.Remount(), "") << where;
    }

    const cli::ChildResult next = recoverOnly ? board.RecoverOnly() : board.Convert();
    const std::vector<std::string> problems = Problems(board, next, recoverOnly, journalLeft);
    if (problems.empty()) {
      ++recovered;
    } else {
      std::string list;
      for (const std::string& problem : problems) list += "\n  " + problem;
      ADD_FAILURE() << where << ":" << list << "\nthe next run said:\n"
                    << next.output << "and on standard error:\n"
                    << next.errors;
    }
  }
  std::map<std::string, int> kinds;
  for (const long n : calls.killPoints) {
    const std::string& call = calls.names[static_cast<std::size_t>(n - 1)];
    ++kinds[call.substr(0, call.find(' '))];
  }
  std::string before;
  for (const auto& [call, count] : kinds) {
    before += (before.empty() ? "" : ", ") + std::to_string(count) + " " + call;
  }
  std::cout << place.what << ": killed before " << before << "\n";
  std::cout << place.what << ": " << recovered << " of " << calls.killPoints.size()
            << " kill points recovered (" << calls.names.size() << " calls; a journal was left at "
            << journals << "; " << remounts << " followed by a remount; " << fileNumbers << ")\n";
  EXPECT_EQ(recovered, static_cast<long>(calls.killPoints.size())) << place.what;
}

INSTANTIATE_TEST_SUITE_P(Places, RealFileSystemTest, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Place>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace klv::reliability
