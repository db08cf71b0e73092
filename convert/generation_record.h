// What the file KLVUCONV.GEN records of the kept generations (generations.h),
// as plain values, and its bytes.
//
// KLVUCONV.GEN, one record, all numbers little-endian:
//   0  "KLVGEN01"
//   8  1 when a run put the base in place, else 0; then why the base in
//      place must be kept (KeptBecause), 6 zero bytes
//  16  the base in place: a file block per target (below)
//  then a block of kSlotBlockSize bytes for each slot:
//    0  1 when the slot holds a generation, else 0
//    1  its side: 'B' behind the base in place, 'F' ahead of it
//    2  what replaced it (RunKind)
//    3  why it must be kept (KeptBecause)
//    4  its place in the line: greater is newer
//    8  when it was replaced, a DOS packed date-time
//   12  the length of the source's path (a conversion), then 3 zero bytes
//   16  the source's path, padded with zeros to kSourcePathMax bytes
//   96  a file block per target
//  a file block: 1 when the file existed, 7 zero bytes, its size and
//  checksum (24 bytes)
// ending in FNV-1a (64 bits) of the bytes before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/journal.h"
#include "convert/targets.h"
#include "platform/platform.h"

namespace klv {

// Why a generation, or the base in place, is kept, and whether a run may drop it.
enum class KeptBecause : std::uint8_t {
  kWrittenByRun = 'W',     // a run wrote it, and nothing changed it: a run may drop it
  kBeforeFirstRun = 'P',   // it stood before the first conversion: no run wrote it
  kChangedByBoard = 'X',   // the board changed it after a run wrote it
  kUnrecorded = '?',       // its files are there, but no record explains them
};

inline bool MayBeDropped(KeptBecause because) { return because == KeptBecause::kWrittenByRun; }

enum class GenerationSide : std::uint8_t { kBehind = 'B', kAhead = 'F' };

// The files of one base, target by target.
struct BaseFile {
  bool existed = false;
  Fingerprint contents;

  bool operator==(const BaseFile&) const = default;
};
using BaseFiles = std::array<BaseFile, kTargetCount>;

struct Generation {
  GenerationSide side = GenerationSide::kBehind;
  std::optional<RunKind> replacedBy;  // nothing: unrecorded
  KeptBecause because = KeptBecause::kUnrecorded;
  std::uint32_t place = 0;
  std::uint32_t replacedAt = 0;  // a DOS packed date-time; 0: unknown
  std::string source;            // the USERS.DAT a conversion read, when known
  BaseFiles files;

  bool operator==(const Generation&) const = default;
};

struct BaseInPlace {
  KeptBecause because = KeptBecause::kWrittenByRun;
  BaseFiles files;

  bool operator==(const BaseInPlace&) const = default;
};

struct Generations {
  std::optional<BaseInPlace> inPlace;  // nothing: no run recorded what it put in place
  std::array<std::optional<Generation>, kGenerationSlots> slots;

  bool operator==(const Generations&) const = default;
};

inline constexpr std::size_t kSourcePathMax = 80;
inline constexpr std::size_t kBaseFileBlockSize = 32;
inline constexpr std::size_t kSlotBlockSize = 96 + kTargetCount * kBaseFileBlockSize;
inline constexpr std::size_t kGenerationsSize =
    16 + kTargetCount * kBaseFileBlockSize + kGenerationSlots * kSlotBlockSize + 8;

std::vector<std::uint8_t> EncodeGenerations(const Generations& generations);
// Nothing for bytes that are not one whole record.
std::optional<Generations> DecodeGenerations(std::span<const std::uint8_t> bytes);

}  // namespace klv
