// klvuconv converting into a user-base directory on a small tmpfs, too small
// for the new user base or without an entry left for a new file, while the
// system directory and the TriBBS user base lie on a disk with room. Needs
// root for the mount; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "convert/generation_record.h"
#include "convert/convert.h"
#include "convert/journal.h"
#include "platform/host_record_file.h"
#include "tests/cli/child.h"
#include "tests/reliability/host_tree.h"

namespace klv::reliability {
namespace {

namespace fs = std::filesystem;

// A tmpfs of `bytes` and at most `inodes` entries (0: no limit of its own)
// mounted on `where` for as long as the object lives.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& where, std::size_t bytes, std::size_t inodes) : where_(where) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_ && ::umount2(where_.c_str(), 0) != 0) ::umount2(where_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

constexpr std::size_t kUsers = 12000;

std::size_t Pages(std::size_t bytes, std::size_t page) { return (bytes + page - 1) / page; }

// How much room the tmpfs has beyond the pages of the old user base, against
// what the run asks for before it writes: a new record pair for every source
// record and a journal of three stages.
enum class Room { kFewPages, kHalf, kOnePageShort, kExact, kNoEntries };

struct FullDiskCase {
  const char* name;
  Room room;
};

const FullDiskCase kFullDiskCases[] = {
    {"FewPages", Room::kFewPages},
    {"HalfTheNewBase", Room::kHalf},
    {"OnePageShort", Room::kOnePageShort},
    {"JustFits", Room::kExact},
    {"NoEntryLeft", Room::kNoEntries},  // room for the bytes, not for a new file
};

// The line of a run that found the disk full while creating a new file.
const std::regex kDiskFullLine(
    "\xFE "
    R"(Could not (create|write|write out) (the journal )?/\S+/USERBASE/)"
    R"((USERS\.KVN|USERSEXT\.KVN|LASTCOMB\.KVN|KLVUCONV\.JNL) )"
    R"(\(K:\\USERBASE\\(USERS\.KVN|USERSEXT\.KVN|LASTCOMB\.KVN|KLVUCONV\.JNL)\): )"
    R"(disk full\. The old user base is unchanged\.)");

void PrintTo(const FullDiskCase& test, std::ostream* out) { *out << test.name; }

class FullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskTest, LeavesTheOldUserBaseOrTheCompleteNewOne) {
  const FullDiskCase& test = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";

  const cli::TempDirectory temp;
  const fs::path system = temp.path();
  const fs::path userBase = system / "USERBASE";
  WriteSystem(system, "K:\\USERBASE\\");
  const std::string source = GeneratedUserBase(kUsers);
  cli::WriteFile(system / "TRIBBS" / "USERS.DAT", source);
  std::size_t converted = 0;
  for (std::size_t at = 0; at < source.size(); at += kSourceUserRecordSize) {
    if (source[at + 149] == 0 && source[at + 150] == 0) ++converted;
  }
  const std::size_t usersBytes = converted * kUserRecordSize;
  const std::size_t extBytes = converted * kUserExtRecordSize;
  ASSERT_GT(extBytes, host::kBytesBeforeThread + 4 * host::kHandOverSize)
      << "the new USERSEXT.BBS must go through a writer thread, in several buffers";

  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string oldUsers(2 * page + 5, 'U');
  const std::string oldExt(3 * page, 'E');
  const std::string oldLastComb(34 * 7, 'L');
  const std::size_t oldPages = Pages(oldUsers.size(), page) + Pages(oldExt.size(), page) +
                               Pages(oldLastComb.size(), page);
  // Skipped records count too: the room is known before the source is read.
  // Each file takes whole pages, the blocks of a tmpfs.
  const std::size_t records = source.size() / kSourceUserRecordSize;
  const std::size_t needed =
      Pages(records * kUserRecordSize, page) + Pages(records * kUserExtRecordSize, page) +
      Pages(3 * kJournalRecordSize, page) +
      2 * Pages(kGenerationsSize, page);  // the record, and its temporary name
  const std::size_t neededBytes = needed * page;
  ASSERT_GE(neededBytes, usersBytes + extBytes + page) << "the new files and the journal fit";
  const std::size_t room = [&]() -> std::size_t {
    switch (test.room) {
      case Room::kFewPages: return 4;
      case Room::kHalf: return needed / 2;
      case Room::kOnePageShort: return needed - 1;
      case Room::kExact:
      case Room::kNoEntries: return needed;
    }
    return 0;
  }();

  fs::create_directories(userBase);
  // The root directory and the three old targets take an entry each.
  const TmpfsMount mount(userBase, (oldPages + room) * page,
                         test.room == Room::kNoEntries ? 4 : 0);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.error();
  cli::WriteFile(userBase / "USERS.BBS", oldUsers);
  cli::WriteFile(userBase / "USERSEXT.BBS", oldExt);
  cli::WriteFile(userBase / "LASTCOMB.BBS", oldLastComb);
  const TreeSnapshot before = Snapshot(system);

  const cli::ChildResult result = RunKlvuconv(system, {"K:\\TRIBBS"});

  const std::vector<std::string> lines = cli::Lines(result.output);
  ASSERT_FALSE(lines.empty()) << result.errors;
  const TreeSnapshot after = Snapshot(system);
  if (test.room == Room::kNoEntries) {
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_match(lines.back(), kDiskFullLine)) << lines.back();
    EXPECT_EQ(ChangedPaths(before, after), std::vector<std::string>{});
    return;
  }
  if (test.room != Room::kExact) {
    // Refused before anything is written.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines.back(), "\xFE The file system of " + userBase.string() +
                                "/ (K:\\USERBASE\\) has too little free space for the new user "
                                "base: it needs " + std::to_string(neededBytes) + " bytes, and " +
                                std::to_string(room * page) +
                                " are free. The old user base is unchanged.");
    EXPECT_EQ(ChangedPaths(before, after), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(lines.back(), "\xFE Finished Conversion") << result.errors;
  EXPECT_EQ(result.status, 0);
  // The new targets, the old ones kept whole beside them, and the record of
  // that kept generation.
  EXPECT_EQ(ChangedPaths(before, after),
            (std::vector<std::string>{"USERBASE/KLVUCONV.GEN", "USERBASE/LASTCOMB.BBS",
                                      "USERBASE/LASTCOMB.KVB", "USERBASE/USERS.BBS",
                                      "USERBASE/USERS.KVB", "USERBASE/USERSEXT.BBS",
                                      "USERBASE/USERSEXT.KVB"}));
  EXPECT_EQ(after.at("USERBASE/USERS.BBS").size(), usersBytes);
  EXPECT_EQ(after.at("USERBASE/USERSEXT.BBS").size(), extBytes);
  EXPECT_EQ(after.at("USERBASE/LASTCOMB.BBS"), "");
  EXPECT_EQ(after.at("USERBASE/USERS.KVB"), oldUsers);
  EXPECT_EQ(after.at("USERBASE/USERSEXT.KVB"), oldExt);
  EXPECT_EQ(after.at("USERBASE/LASTCOMB.KVB"), oldLastComb);
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FullDiskTest, ::testing::ValuesIn(kFullDiskCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace klv::reliability
