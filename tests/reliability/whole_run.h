// A whole run (start-up and conversion) over the fake platform, on a small
// system whose old and new user bases are known byte for byte: the fixture
// of the fault and crash sweeps. Also the run's timeline: what the files are,
// and what of them is durable, after each of its operations.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/journal.h"
#include "convert/targets.h"
#include "platform/platform.h"
#include "tests/support/fake_platform.h"
#include "tests/support/faulty_platform.h"

namespace klv::reliability {

using Files = std::map<std::string, std::string>;

inline const std::string kPrefix = "\xFE ";
inline const std::string kSystemDir = "C:\\KLV\\";
inline const std::string kUserBaseDir = "C:\\KLV\\USERS";
inline const std::string kUserBase = kUserBaseDir + "\\";
inline const std::string kSource = "C:\\TRIBBS\\USERS.DAT";
inline const std::string kJournal = kUserBase + "KLVUCONV.JNL";
// The targets' names, in the order of the run's table.
inline const std::vector<std::string> kTargetNames = [] {
  std::vector<std::string> names;
  for (const TargetKind& kind : kTargetKinds) names.emplace_back(kind.name);
  return names;
}();
inline const std::string kUnchangedTail = " The old user base is unchanged.";

inline std::string Line(const std::string& text) { return kPrefix + text; }

// A target's names in the user base: the target itself, the run's new file,
// its backup of the old one, and the kept backup of the base a run replaced.
struct TargetNames {
  std::string path;
  std::string newPath;     // .KVN
  std::string oldPath;     // .KVO
  std::string backupPath;  // .KVB
};
std::vector<TargetNames> Targets();

// A system directory with both configuration files, a TriBBS user base and
// an old Kelvorn user base whose every file is distinct: all targets, or all
// but the last, written empty (LASTCOMB.BBS), so that undoing also removes a
// new file.
void SetUpSystem(testing::FakePlatform& fake, bool wholeOldBase);

// Writes CONFIG.KLV anew with another user-base path.
void SetUserBasePath(testing::FakePlatform& fake, const std::string& path);

// Every file of the fake with its contents.
// What the kept generations are: metadata, left out of a snapshot, whose
// files the snapshot holds; its own tests check it.
inline const std::string kGenerationsRecord = kUserBase + "KLVUCONV.GEN";
// The record under the name it is written with, before it is renamed over the last.
inline const std::string kNewGenerationsRecord = kUserBase + "KLVUCONV.GNN";
Files Snapshot(const testing::FakePlatform& fake);

// The files after a complete conversion: the old ones with the targets
// replaced, and the old targets kept as the backup generation.
Files Converted(Files files);

// `files` are the new base over `before`, after a second run: the one
// kept is the old base, or the new one a first run left in place.
bool NewBaseKeepingEither(const Files& files, const Files& before);

// Every target among `files` holds its contents of `converted`, and no new
// file is left under its temporary name.
bool NewBaseInPlace(const Files& files, const Files& converted);

// The journal among `files` read as the recovery reads it; nothing when
// there is none.
std::optional<JournalReading> ReadJournal(const Files& files);

// The last stage the journal among `files` records; nothing when there is
// no journal, it records none, or it is no intact journal of these targets.
std::optional<Stage> JournalStage(const Files& files);

// One operation of a whole run without a fault, and the files right after
// it: as they are, and as a power cut then leaves them when it keeps nothing
// that was not yet durable.
struct Step {
  testing::IoOp op;
  std::string name;
  Files live;
  Files durable;
};

struct Timeline {
  Files before;  // live and durable alike
  std::vector<Step> steps;

  // What was durable before the operation with the place `at` in `steps`.
  const Files& DurableBefore(std::size_t at) const {
    return at == 0 ? before : steps[at - 1].durable;
  }
};

// The timeline of a plain run on SetUpSystem(fake, wholeOldBase), made by
// stopping the run dead after each of its operations in turn. Made once.
const Timeline& RunTimeline(bool wholeOldBase);

}  // namespace klv::reliability
