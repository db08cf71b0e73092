#include "convert/user_base.h"

#include <string_view>


namespace klv {
namespace {

constexpr std::string_view kJournalName = "KLVUCONV.JNL";
constexpr std::string_view kNewExtension = ".KVN";
constexpr std::string_view kOldExtension = ".KVO";
constexpr std::string_view kBackupExtension = ".KVB";
constexpr std::array<std::string_view, 2> kOlderRunSuffixes{".KLVNEW", ".KLVOLD"};

// The directory part of a path text: up to its last separator, or its
// drive; empty for a name in the current directory.
std::string DirectoryOf(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) return std::string(path.substr(0, separator + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return {};
}

}  // namespace

UserBase DescribeUserBase(const CountedString& userBasePath) {
  constexpr std::array<std::string_view, 3> kNames{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};
  UserBase base;
  // Not cut at 255 characters, so that the names always differ.
  const std::string prefix = userBasePath.str();
  base.directory = DirectoryOf(prefix);
  base.journalPath = base.directory + std::string(kJournalName);
  base.journalName = std::string(kJournalName);
  for (std::size_t i = 0; i < base.targets.size(); ++i) {
    TargetFile& target = base.targets[i];
    target.path = prefix + std::string(kNames[i]);
    const std::string stem = target.path.substr(0, target.path.size() - 4);  // less ".BBS"
    target.newPath = stem + std::string(kNewExtension);
    target.oldPath = stem + std::string(kOldExtension);
    target.backupPath = stem + std::string(kBackupExtension);
    target.name = target.path.substr(base.directory.size());
    target.newName = target.newPath.substr(base.directory.size());
    target.oldName = target.oldPath.substr(base.directory.size());
    target.backupName = target.backupPath.substr(base.directory.size());
    for (const std::string_view suffix : kOlderRunSuffixes) {
      base.olderRunNames.push_back(target.path + std::string(suffix));
    }
  }
  return base;
}

}  // namespace klv
