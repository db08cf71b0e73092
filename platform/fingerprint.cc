// Fingerprints of file contents: XXH3 with 128 bits, from Debian's xxHash,
// built inline so that the programs need no library of it.
#include <new>

#include "platform/platform.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace klv {

struct FingerprintBuilder::State {
  XXH3_state_t xxh;
};

FingerprintBuilder::FingerprintBuilder() : state_(std::make_unique<State>()) {
  XXH3_128bits_reset(&state_->xxh);
}

FingerprintBuilder::~FingerprintBuilder() = default;

void FingerprintBuilder::Add(std::span<const std::uint8_t> bytes) {
  XXH3_128bits_update(&state_->xxh, bytes.data(), bytes.size());
  size_ += bytes.size();
}

Fingerprint FingerprintBuilder::Take() const {
  const XXH128_hash_t hash = XXH3_128bits_digest(&state_->xxh);
  return {size_, hash.low64, hash.high64};
}

Fingerprint FingerprintOf(std::span<const std::uint8_t> bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  return {bytes.size(), hash.low64, hash.high64};
}

}  // namespace klv
