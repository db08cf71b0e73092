// A Kelvorn system on the host for whole-command runs of klvuconv: drive K:
// mapped onto a directory that holds CONFIG.KLV and CONSTANT.KLV, and a
// snapshot of a whole directory tree to compare before and after a run.
#pragma once

#include <filesystem>
#include <map>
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

}  // namespace klv::reliability
