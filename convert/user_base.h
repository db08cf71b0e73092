// The Kelvorn user base a run writes: the three target files, the
// temporary and backup names it gives each while it replaces them
// (replacement.h), its journal, and the names earlier versions left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "startup/startup.h"

namespace klv {

// One file of the user base and the names a run gives it.
struct TargetFile {
  std::string path;       // the target itself
  std::string newPath;    // where a run writes it: the extension .KVN
  std::string oldPath;    // where the old target is kept meanwhile: .KVO
  bool existed = false;   // there was a target when the run began
};

inline constexpr std::size_t kUsersFile = 0;
inline constexpr std::size_t kUsersExtFile = 1;

struct UserBase {
  std::string directory;    // the DOS path of the directory holding the targets
  std::string journalPath;  // KLVUCONV.JNL in it
  // Which names the journal is about: a user-base path without its closing
  // backslash puts a prefix before every name ("NEWUSERS.BBS"), and a journal
  // about other names explains nothing here.
  std::uint16_t namesTag = 0;
  std::array<TargetFile, 3> targets;
  std::vector<std::string> olderRunNames;  // what earlier versions left: .KLVNEW, .KLVOLD
};

// The files of the user base at `userBasePath`, to which the file names are
// appended directly.
UserBase DescribeUserBase(const CountedString& userBasePath);

}  // namespace klv
