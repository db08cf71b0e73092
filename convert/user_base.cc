/*
 * Works out, as plain text and without touching the disk, the file names a run uses for the user
 * base the configuration names. DescribeUserBase derives the directory, the journal and each
 * target's names from the one path text. TakeStep must come after it, because the slot names of a
 * step are built from the target paths it filled in. TargetPaths and TargetsWith read one field of
 * the targets into arrays in table order.
 */
#include "convert/user_base.h"

#include <string_view>

namespace klv {
namespace {

constexpr std::string_view kJournalName = "KLVUCONV.JNL";
constexpr std::string_view kGenerationsName = "KLVUCONV.GEN";
constexpr std::array<std::string_view, 2> kOlderRunSuffixes{".KLVNEW", ".KLVOLD"};

// The directory part of a path text: up to its last separator, or its
// drive; empty for a name in the current directory.
std::string DirectoryOf(std::string_view path) {
  // The separator stays at the end, so that a file name can be appended directly: C:\BBS\NEW gives
  // C:\BBS\, and C:NEW gives C:.
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) return std::string(path.substr(0, separator + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return {};
}

}  // namespace

std::string ListedNames(std::span<const std::string> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

UserBase DescribeUserBase(const CountedString& userBasePath) {
  UserBase base;
  // Not cut at 255 characters, so that the names always differ.
  const std::string prefix = userBasePath.str();
  base.directory = DirectoryOf(prefix);
  base.journalPath = base.directory + std::string(kJournalName);
  base.journalName = std::string(kJournalName);
  base.generationsPath = base.directory + std::string(kGenerationsName);
  base.generationsName = std::string(kGenerationsName);
  for (std::size_t i = 0; i < base.targets.size(); ++i) {
    TargetFile& target = base.targets[i];
    target.path = prefix + std::string(kTargetKinds[i].name);
    target.newPath = WithExtension(target.path, kNewExtension);
    target.oldPath = WithExtension(target.path, kOldExtension);
    // Cutting off the directory keeps a prefix in the entry name: C:\BBS\NEW gives NEWUSERS.BBS.
    target.name = target.path.substr(base.directory.size());
    target.newName = target.newPath.substr(base.directory.size());
    target.oldName = target.oldPath.substr(base.directory.size());
    for (const std::string_view suffix : kOlderRunSuffixes) {
      base.olderRunNames.push_back(target.path + std::string(suffix));
    }
  }
  return base;
}

std::string SlotPath(std::string_view targetPath, std::size_t slot) {
  // `slot` is not checked here: it must be below kGenerationSlots.
  return WithExtension(targetPath, kKeptExtensions[slot]);
}

void TakeStep(UserBase& base, const GenerationStep& step) {
  base.step = step;
  for (TargetFile& target : base.targets) {
    const auto slotPath = [&](const std::optional<std::size_t>& slot) {
      return slot ? SlotPath(target.path, *slot) : std::string();
    };
    target.backupPath = slotPath(step.takenSlot);
    target.keepPath = slotPath(step.keepSlot);
    // EntryOf cuts off the directory's length, which on an empty path throws as soon as the
    // directory is not empty, so a step without the slot takes an empty name instead.
    target.backupName = step.takenSlot ? base.EntryOf(target.backupPath) : std::string_view();
    target.keepName = step.keepSlot ? base.EntryOf(target.keepPath) : std::string_view();
  }
}

std::array<std::string, kTargetCount> TargetPaths(const UserBase& base) {
  std::array<std::string, kTargetCount> paths;
  for (std::size_t i = 0; i < kTargetCount; ++i) paths[i] = base.targets[i].path;
  return paths;
}

TargetFlags TargetsWith(const UserBase& base, bool TargetFile::*flag) {
  TargetFlags flags{};
  for (std::size_t i = 0; i < kTargetCount; ++i) flags[i] = base.targets[i].*flag;
  return flags;
}

}  // namespace klv
