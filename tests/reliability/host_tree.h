// A Kelvorn system on the host for whole-command runs of klvuconv: drive K:
// mapped onto a directory that holds CONFIG.KLV and CONSTANT.KLV, a
// snapshot of a whole directory tree to compare before and after a run, and
// a user base as the board reads it, with what a conversion makes of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cli/child.h"

namespace klv::reliability {

// Every entry below `root` by its path relative to it: a file with its
// contents, a directory with the text "<directory>".
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot Snapshot(const std::filesystem::path& root);

// The paths whose entries differ between two snapshots, or that only one
// has, sorted.
std::vector<std::string> ChangedPaths(const TreeSnapshot& before, const TreeSnapshot& after);

// The fields of each USERSEXT.BBS record in `ext` that the clock sets, zeroed.
std::string WithoutClock(std::string ext);

// A user base as the board reads it: every file of the directory by name
// with its contents (a symbolic link as "<link>"), each USERSEXT file (the
// target, its kept backups) without its clock fields, and the record of
// the kept generations as kGenerationsMark: it holds times and checksums,
// and its own tests check them.
inline const std::string kGenerationsName = "KLVUCONV.GEN";
inline const std::string kGenerationsMark = "<record of the generations>";
struct UserBaseState {
  std::map<std::string, std::string> files;
  bool operator==(const UserBaseState&) const = default;
};
// Names and sizes, for a failure message.
void PrintTo(const UserBaseState& state, std::ostream* out);
UserBaseState Read(const std::filesystem::path& userBase);

// What a conversion of the USERS.DAT contents `source` writes, with the
// configuration WriteSystem writes for K:\USERBASE\.
UserBaseState NewTargets(const std::string& source);

// The user base after a run that converts `source` over `before`: the new
// targets, the targets of `before` kept in the first slot (.KVB, .KV1, ...)
// that holds none of its files, and the record of the generations; other
// files stay.
UserBaseState ConvertedOver(const UserBaseState& before, const std::string& source);

// Writes CONFIG.KLV (version "2.05", the user base `userBasePath`) and
// CONSTANT.KLV into `systemDirectory`.
void WriteSystem(const std::filesystem::path& systemDirectory, std::string_view userBasePath);

// USERS.DAT contents of `count` generated users.
std::string GeneratedUserBase(std::size_t count);

// A run of klvuconv in `driveK` (K:\), the system directory, with these
// arguments and variables besides KLV and the drive; ended after a minute.
cli::ChildRun KlvuconvRun(const std::filesystem::path& driveK, std::vector<std::string> arguments,
                          const std::vector<std::string>& environment = {});
// Runs it.
cli::ChildResult RunKlvuconv(const std::filesystem::path& driveK,
                             std::vector<std::string> arguments,
                             const std::vector<std::string>& environment = {});

// The kill shim preloaded into klvuconv, with the sanitizers' own check of
// the order of the libraries turned off.
inline const std::string kPreload = "LD_PRELOAD=" KILL_SHIM_PATH;
inline const std::string kPreloadWithSanitizers = "ASAN_OPTIONS=verify_asan_link_order=0";

// The old user base a Board starts with, and as the board reads it.
extern const std::string kOldUsers;
extern const std::string kOldExt;
extern const std::string kOldLastComb;
UserBaseState OldBase();

// Drive K: with the system, TRIBBS\USERS.DAT of `users` generated users and
// the old user base.
class Board {
 public:
  explicit Board(std::size_t users = 5);
  const std::filesystem::path& root() const { return temp_.path(); }
  std::filesystem::path userBase() const { return root() / "USERBASE"; }
  const std::string& source() const { return source_; }
  // The user base after a run over the old one.
  UserBaseState New() const { return ConvertedOver(OldBase(), source_); }
  cli::ChildResult Run(const std::vector<std::string>& environment = {}) const;
  // A run through the kill shim with these settings.
  cli::ChildResult RunShimmed(std::vector<std::string> settings) const;
  // A run whose source is a FIFO, refused right after the recovery: it does
  // nothing but finish or undo what it finds.
  cli::ChildResult RecoverOnly() const;

 private:
  cli::TempDirectory temp_;
  std::string source_;
};

bool Says(const cli::ChildResult& result, const std::string& text);

}  // namespace klv::reliability
