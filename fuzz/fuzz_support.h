// Shared pieces of the fuzz targets: taking the fuzzer's input apart, and
// stopping with a message when an invariant does not hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace klv::fuzz {

// What is left of the fuzzer's input. Past its end, every piece is empty or zero.
struct FuzzInput {
  std::span<const std::uint8_t> rest;
};

inline std::span<const std::uint8_t> TakeBytes(FuzzInput& input, std::size_t most) {
  const std::span<const std::uint8_t> taken = input.rest.first(std::min(most, input.rest.size()));
  input.rest = input.rest.subspan(taken.size());
  return taken;
}

inline std::uint8_t TakeByte(FuzzInput& input) {
  const auto taken = TakeBytes(input, 1);
  return taken.empty() ? 0 : taken[0];
}

inline std::uint16_t TakeWord(FuzzInput& input) {
  const auto low = TakeByte(input);
  return static_cast<std::uint16_t>(low | TakeByte(input) << 8);
}

// A text of up to `most` bytes, its length given by the next byte.
inline std::string TakeText(FuzzInput& input, std::size_t most) {
  const std::size_t length = std::min<std::size_t>(TakeByte(input), most);
  const auto taken = TakeBytes(input, length);
  return std::string(taken.begin(), taken.end());
}

inline std::string TakeRest(FuzzInput& input) {
  const auto taken = TakeBytes(input, input.rest.size());
  return std::string(taken.begin(), taken.end());
}

// Ends the run as a crash that the fuzzer reports, with `what` on stderr.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace klv::fuzz
