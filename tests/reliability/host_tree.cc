/*
 * Sets up a K: drive in a host directory, runs klvuconv on it and works out which entries a run
 * changed. Tests write the system files first, then take a snapshot on each side of the run and
 * compare the two. Nothing is kept between calls, so both snapshots need the same root for their
 * relative paths to match.
 */
#include "tests/reliability/host_tree.h"

#include <algorithm>

#include "tools/sample_data.h"

namespace klv::reliability {

namespace fs = std::filesystem;

TreeSnapshot Snapshot(const fs::path& root) {
  TreeSnapshot entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    entries[path] = entry.is_directory() ? "<directory>" : cli::ReadFile(entry.path());
  }
  return entries;
}

std::vector<std::string> ChangedPaths(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [path, contents] : before) {
    const auto now = after.find(path);
    // Catches removed and altered entries; the second loop adds only new paths, so no path is
    // listed twice.
    if (now == after.end() || now->second != contents) changed.push_back(path);
  }
  for (const auto& [path, contents] : after) {
    if (!before.contains(path)) changed.push_back(path);
  }
  // Each loop follows map order, but their joined output may not: "b" removed and "a" added gives
  // b, a until sorted.
  std::sort(changed.begin(), changed.end());
  return changed;
}

void WriteSystem(const fs::path& systemDirectory, std::string_view userBasePath) {
  const ConfigRecord config = sample::MakeConfigRecord("2.05", userBasePath, {});
  const ConstantRecord constant = sample::MakeConstantRecord();
  cli::WriteFile(systemDirectory / "CONFIG.KLV",
                 std::string(config.bytes.begin(), config.bytes.end()));
  cli::WriteFile(systemDirectory / "CONSTANT.KLV",
                 std::string(constant.bytes.begin(), constant.bytes.end()));
}

std::string GeneratedUserBase(std::size_t count) {
  std::string contents;
  for (const SourceUserRecord& record : sample::MakeUserBase(count, 5)) {
    contents.append(record.bytes.begin(), record.bytes.end());
  }
  return contents;
}

cli::ChildRun KlvuconvRun(const fs::path& driveK, std::vector<std::string> arguments,
                          const std::vector<std::string>& environment) {
  std::vector<std::string> variables = environment;
  for (const std::string& variable :
       {std::string("LC_ALL=C"), std::string("KLV=K:\\"), "KLV_DRIVE_K=" + driveK.string()}) {
    variables.push_back(variable);
  }
  return {std::move(arguments), variables, driveK, 0, 60};
}

cli::ChildResult RunKlvuconv(const fs::path& driveK, std::vector<std::string> arguments,
                             const std::vector<std::string>& environment) {
  // Tests that signal the child mid-run hand the same KlvuconvRun to StartedChild instead.
  return cli::RunChild(KLVUCONV_PATH, KlvuconvRun(driveK, std::move(arguments), environment));
}

}  // namespace klv::reliability
