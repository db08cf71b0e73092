/*
 * Builds a throwaway drive K: on disk, runs klvuconv on it as a child process and works out in
 * memory what the run should leave behind. Two ways of comparing sit side by side: Snapshot and
 * ChangedPaths look at raw bytes over a whole tree, while Read, NewTargets, OldBase and
 * ConvertedOver deal in UserBaseState values whose clock fields are zeroed. Any new source of a
 * UserBaseState has to pass its USERSEXT contents through WithoutClock too, or equal bases will
 * compare as different.
 */
#include "tests/reliability/host_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "convert/convert.h"
#include "convert/targets.h"
#include "tests/support/fake_platform.h"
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

// The first pass finds entries removed or altered, the second only those added, so a path in both
// snapshots is listed at most once. With A and C before, and B and an altered C after, the passes
// push A, C, B, which is why the sort follows.
std::vector<std::string> ChangedPaths(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [path, contents] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != contents) changed.push_back(path);
  }
  for (const auto& [path, contents] : after) {
    if (!before.contains(path)) changed.push_back(path);
  }
  std::sort(changed.begin(), changed.end());
  return changed;
}

std::string WithoutClock(std::string ext) {
  // An incomplete record at the end is left as it is, so the offsets below never reach past the
  // string.
  for (std::size_t at = 0; at + kUserExtRecordSize <= ext.size(); at += kUserExtRecordSize) {
    for (const std::size_t offset : {26u, 27u, 28u, 29u, 130u, 131u, 132u, 133u}) {
      ext[at + offset] = 0;
    }
  }
  return ext;
}

void PrintTo(const UserBaseState& state, std::ostream* out) {
  for (const auto& [name, contents] : state.files) {
    *out << "\n  " << name << " (" << contents.size() << " bytes)";
  }
}

UserBaseState Read(const fs::path& userBase) {
  UserBaseState state;
  for (const auto& entry : fs::directory_iterator(userBase)) {
    const std::string name = entry.path().filename().string();
    // A link is marked without reading what it points to. The mark is shorter than one record, so
    // WithoutClock leaves it alone.
    std::string contents = entry.is_symlink() ? "<link>" : cli::ReadFile(entry.path());
    if (name.starts_with("USERSEXT.")) contents = WithoutClock(contents);
    if (name == kGenerationsName) contents = kGenerationsMark;
    state.files[name] = contents;
  }
  return state;
}

UserBaseState NewTargets(const std::string& source) {
  // ConvertUser takes this record as input, so it must be built with the same values as the one in
  // WriteSystem.
  const ConfigRecord config = sample::MakeConfigRecord("2.05", "K:\\USERBASE\\", {});
  std::string users;
  std::string ext;
  for (std::size_t at = 0; at + kSourceUserRecordSize <= source.size();
       at += kSourceUserRecordSize) {
    SourceUserRecord record;
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), kSourceUserRecordSize,
                record.bytes.begin());
    // A marked record adds nothing to either file, so the n-th entries of both belong to the same
    // user.
    if (record.SkipMark() != 0) continue;
    UserRecord user;
    UserExtRecord userExt;
    // The child process runs at another time than this fixed clock, hence the masking of `ext` in
    // the result.
    ConvertUser(testing::kFakeStartClock, config, record, user, userExt);
    users.append(user.bytes.begin(), user.bytes.end());
    ext.append(userExt.bytes.begin(), userExt.bytes.end());
  }
  return {{{"USERS.BBS", users}, {"USERSEXT.BBS", WithoutClock(ext)}, {"LASTCOMB.BBS", ""}}};
}

UserBaseState ConvertedOver(const UserBaseState& before, const std::string& source) {
  const auto holds = [&before](std::string_view extension) {
    return std::any_of(before.files.begin(), before.files.end(), [&](const auto& file) {
      return file.first.ends_with(extension);
    });
  };
  // One file is enough to occupy a slot: if only USERS.KVB exists, all three old targets are
  // expected under the next extension.
  const auto slot = std::find_if_not(kKeptExtensions.begin(), kKeptExtensions.end(), holds);
  // A fatal assertion cannot be used in a function that returns a value, so the loop below tests
  // `slot` again before dereferencing it.
  EXPECT_NE(slot, kKeptExtensions.end()) << "every slot holds a generation";
  UserBaseState after = NewTargets(source);
  for (const auto& [name, contents] : before.files) {
    // `after` already holds the new targets, so an old .BBS file may enter only under its kept
    // name; copied as it is, it would overwrite the new contents.
    if (!name.ends_with(".BBS")) {
      after.files[name] = contents;
    } else if (slot != kKeptExtensions.end()) {
      after.files[WithExtension(name, *slot)] = contents;
    }
  }
  after.files[kGenerationsName] = kGenerationsMark;
  return after;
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
  // The list needs one common element type, and the last entry is already a std::string, so the
  // literals are wrapped.
  for (const std::string& variable :
       {std::string("LC_ALL=C"), std::string("KLV=K:\\"), "KLV_DRIVE_K=" + driveK.string()}) {
    variables.push_back(variable);
  }
  return {std::move(arguments), variables, driveK, 0, 60};
}

cli::ChildResult RunKlvuconv(const fs::path& driveK, std::vector<std::string> arguments,
                             const std::vector<std::string>& environment) {
  return cli::RunChild(KLVUCONV_PATH, KlvuconvRun(driveK, std::move(arguments), environment));
}

// These are set up at program start in no fixed order relative to other source files, so static
// initialisers elsewhere must not read them or call OldBase.
const std::string kOldUsers(2 * kUserRecordSize, 'U');
const std::string kOldExt(2 * kUserExtRecordSize, 'E');
const std::string kOldLastComb(34, 'L');

UserBaseState OldBase() {
  return {{{"USERS.BBS", kOldUsers}, {"USERSEXT.BBS", WithoutClock(kOldExt)},
           {"LASTCOMB.BBS", kOldLastComb}}};
}

Board::Board(std::size_t users) : source_(GeneratedUserBase(users)) {
  WriteSystem(root(), "K:\\USERBASE\\");
  cli::WriteFile(root() / "TRIBBS" / "USERS.DAT", source_);
  cli::WriteFile(userBase() / "USERS.BBS", kOldUsers);
  cli::WriteFile(userBase() / "USERSEXT.BBS", kOldExt);
  cli::WriteFile(userBase() / "LASTCOMB.BBS", kOldLastComb);
}

cli::ChildResult Board::Run(const std::vector<std::string>& environment) const {
  return RunKlvuconv(root(), {"K:\\TRIBBS"}, environment);
}

cli::ChildResult Board::RunShimmed(std::vector<std::string> settings) const {
  settings.push_back(kPreload);
  settings.push_back(kPreloadWithSanitizers);
  return Run(settings);
}

// The source is put back afterwards, so the same Board can run a normal conversion next. A failed
// mkfifo marks the test as failed but does not stop it, and the file is still restored.
cli::ChildResult Board::RecoverOnly() const {
  const std::filesystem::path source = root() / "TRIBBS" / "USERS.DAT";
  const std::filesystem::path kept = root() / "TRIBBS" / "USERS.KEEP";
  std::filesystem::rename(source, kept);
  EXPECT_EQ(::mkfifo(source.c_str(), 0600), 0);
  cli::ChildResult result = Run();
  std::filesystem::remove(source);
  std::filesystem::rename(kept, source);
  return result;
}

// Searches standard output only, not `errors`, for the exact bytes.
bool Says(const cli::ChildResult& result, const std::string& text) {
  return result.output.find(text) != std::string::npos;
}

}  // namespace klv::reliability
