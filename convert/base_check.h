// The checks of a Kelvorn user base as the board reads it, shared by
// klvu-inspect --check and klvuconv --undo: pure functions over the sizes of
// the target files and over their records, each giving what is wrong as
// values, which each caller words in its own way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/targets.h"

namespace klv {

// What a check found at one target's name.
struct FoundFile {
  enum class State : std::uint8_t {
    kMissing,
    kUnreadable,  // something is there, but no file whose size can be learnt
    kSized,
  };
  State state = State::kMissing;
  std::uint64_t size = 0;  // in bytes, when kSized
};
using FoundFiles = std::array<FoundFile, kTargetCount>;  // in the order of kTargetKinds

// The problems, each naming its target by its place in kTargetKinds.
struct MissingFile {
  std::size_t target = 0;
};
struct UnreadableFile {
  std::size_t target = 0;
};
// A file whose size is no whole number of records: `bytes` in all.
struct PartialRecord {
  std::size_t target = 0;
  std::uint64_t bytes = 0;
};
// USERS.BBS and USERSEXT.BBS hold different numbers of users: the board
// pairs record N of one with record N of the other, so they are not of one
// base.
struct UserCountsDiffer {
  std::uint64_t users = 0;
  std::uint64_t usersExt = 0;
};
// A counted text whose count byte exceeds its field's capacity.
struct TextTooLong {
  std::size_t target = 0;
  std::uint64_t record = 0;  // counted from 1
  std::string_view field;    // "Name", "Text0", ...
  std::uint8_t count = 0;
  std::size_t capacity = 0;
};
using BaseProblem =
    std::variant<MissingFile, UnreadableFile, PartialRecord, UserCountsDiffer, TextTooLong>;

// The target a problem is about; USERS.BBS for the counts of two.
std::size_t TargetOf(const BaseProblem& problem);

// Which targets a check requires: all of them (the inspector, as the board
// reads a base), or only those that hold the users (an undo, which puts back
// a kept generation as it was and removes a target it lacks).
enum class Required : std::uint8_t { kEveryTarget, kUserFiles };

// What is wrong with the files of a base by their sizes: a required file
// missing, a file that cannot be read, one that holds no whole number of
// records, and USERS.BBS and USERSEXT.BBS of different user counts.
std::vector<BaseProblem> CheckFiles(const FoundFiles& found, Required required);

// The whole records a file of `target` holds in `bytes`.
std::uint64_t WholeRecords(std::size_t target, std::uint64_t bytes);

// The counted texts of the record `number` of `target` (USERS.BBS or
// USERSEXT.BBS; no others hold any) whose count exceeds the capacity.
std::vector<TextTooLong> CheckCountedTexts(std::size_t target, std::uint64_t number,
                                           std::span<const std::uint8_t> record);

}  // namespace klv
