// The files of the Kelvorn user base that a run replaces, in one table: the
// order the journal records them in, each one's name and record size, and
// how the names a run gives it while it replaces it are made. The journal,
// the replacement, the recovery, the inspector and the help follow it.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "convert/convert.h"

namespace klv {

struct TargetKind {
  std::string_view name;  // in the user-base directory, after its prefix
  std::size_t recordSize;
};

inline constexpr std::array kTargetKinds{
    TargetKind{"USERS.BBS", kUserRecordSize},
    TargetKind{"USERSEXT.BBS", kUserExtRecordSize},
    TargetKind{"LASTCOMB.BBS", kLastCombRecordSize},
#ifdef KLV_TEST_EXTRA_TARGET
    // Only in a test build (CMake's KLV_TEST_EXTRA_TARGET): a fourth target,
    // written empty as LASTCOMB.BBS is, that shows what does not follow the count.
    TargetKind{"EXTRA.BBS", 24},
#endif
};
inline constexpr std::size_t kTargetCount = kTargetKinds.size();

// True in the test build whose table has a fourth target: its journal is
// no journal of this program's format.
#ifdef KLV_TEST_EXTRA_TARGET
inline constexpr bool kExtraTestTarget = true;
#else
inline constexpr bool kExtraTestTarget = false;
#endif

// The targets the record loop writes; the others are written empty.
inline constexpr std::size_t kUsersFile = 0;
inline constexpr std::size_t kUsersExtFile = 1;
static_assert(kTargetKinds[kUsersFile].recordSize == kUserRecordSize &&
              kTargetKinds[kUsersExtFile].recordSize == kUserExtRecordSize);

// The extensions that take the place of ".BBS": a run's new file and the old
// target kept while it replaces it.
inline constexpr std::string_view kNewExtension = ".KVN";
inline constexpr std::string_view kOldExtension = ".KVO";
// The kept generations: each user base a run replaced is kept under one of
// these, its slot, until an undo puts it back or a later run drops it. A slot
// is taken in this order and keeps its name: the first generation is .KVB.
inline constexpr std::array<std::string_view, 9> kKeptExtensions{
    ".KVB", ".KV1", ".KV2", ".KV3", ".KV4", ".KV5", ".KV6", ".KV7", ".KV8"};
inline constexpr std::size_t kGenerationSlots = kKeptExtensions.size();
// A run drops the oldest generation it may drop once more than this many are
// kept. It never drops one that no run of klvuconv wrote, or that the board
// changed after a run wrote it: those stay until every slot is taken.
inline constexpr std::size_t kKeptGenerations = 4;

// `path` (a target's name, or its path) with `extension` in place of its ".BBS".
inline std::string WithExtension(std::string_view path, std::string_view extension) {
  return std::string(path.substr(0, path.size() - 4)) + std::string(extension);
}

// "A", "A and B", "A, B and C": names as a sentence lists them.
std::string ListedNames(std::span<const std::string> names);

}  // namespace klv
