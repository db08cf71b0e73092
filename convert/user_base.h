// The Kelvorn user base a run writes: the target files (targets.h), the
// temporary and backup names it gives each while it replaces them
// (replacement.h), the names of the kept generations, its journal, and the
// names earlier versions left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/journal.h"
#include "convert/targets.h"
#include "startup/startup.h"

namespace klv {

// One file of the user base and the names a run gives it.
// The paths are DOS path texts for messages; the names are the entries in
// the user-base directory that a run works on.
struct TargetFile {
  std::string path;       // the target itself
  std::string newPath;    // where a run writes it: the extension .KVN
  std::string oldPath;    // where the old target is kept meanwhile: .KVO
  // Of the run's step through the kept generations (GenerationStep): the
  // file of the generation it takes away (puts back, or drops), and the
  // name that keeps the target it replaces. Empty where the step has none.
  std::string backupPath;
  std::string keepPath;
  std::string name;       // the target's entry ("USERS.BBS", "NEWUSERS.BBS")
  std::string newName;
  std::string oldName;
  std::string backupName;
  std::string keepName;
  bool existed = false;   // there was a target when the run began
  FileIdentity identity;  // of the target that existed
  std::uint64_t size = 0;
  bool backupExisted = false;  // the generation taken away has this file
  FileIdentity backupIdentity;
  std::uint64_t backupSize = 0;
  // Its fingerprint, where the run read it already (a generation it drops,
  // checked against its record): not read again.
  Fingerprint backupContents;
  // The run writes no new file and removes the target: an undo that puts
  // back a base that had none.
  bool removes = false;
};

struct UserBase {
  std::string directory;    // the DOS path of the directory holding the targets
  std::string journalPath;  // KLVUCONV.JNL in it
  std::string journalName;
  // A user-base path without its closing backslash puts a prefix before
  // every target's name ("NEWUSERS.BBS"); the journal records the names.
  std::array<TargetFile, kTargetCount> targets;  // in the order of kTargetKinds
  std::vector<std::string> olderRunNames;  // what earlier versions left: .KLVNEW, .KLVOLD
  std::string generationsPath;  // KLVUCONV.GEN: what the kept generations are
  std::string generationsName;
  GenerationStep step;        // what the run does to the kept generations
  std::string convertedFrom;  // the source a conversion reads, as the generations record it

  // The entry in the directory of one of the paths above.
  std::string_view EntryOf(const std::string& path) const {
    return std::string_view(path).substr(directory.size());
  }
};

// The files of the user base at `userBasePath`, to which the file names are
// appended directly.
UserBase DescribeUserBase(const CountedString& userBasePath);

// The path of the file that keeps `targetPath` (or a name) in `slot`.
std::string SlotPath(std::string_view targetPath, std::size_t slot);

// Sets `base.step` and the names of its targets that follow from it.
void TakeStep(UserBase& base, const GenerationStep& step);

// The targets' paths, in their order.
std::array<std::string, kTargetCount> TargetPaths(const UserBase& base);

// For each target, in their order, whether its `flag` is set.
using TargetFlags = std::array<bool, kTargetCount>;
TargetFlags TargetsWith(const UserBase& base, bool TargetFile::*flag);

}  // namespace klv
