// ParseDateText on arbitrary eight-byte date texts, against the plain model.
#include <array>
#include <cstdint>
#include <string>

#include "convert/convert.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reference.h"

// Packs eight input bytes with ParseDateText and aborts when the result differs from
// ReferenceDateText or has a field out of range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klv;
  using namespace klv::fuzz;
  FuzzInput input{{data, size}};
  // Short input leaves zero bytes at the end.
  std::array<std::uint8_t, 8> text{};
  const auto taken = TakeBytes(input, text.size());
  std::copy(taken.begin(), taken.end(), text.begin());

  const std::int16_t packed = ParseDateText(text);
  Require(packed == ReferenceDateText(std::string(text.begin(), text.end())),
          "date differs from the model");
  if (packed != -1) {
    const auto bits = static_cast<std::uint16_t>(packed);
    // Two digits reach 99 at most, so 1999 - 1980 = 19 is the top.
    Require(bits >> 9 <= 19, "a year outside 1980..1999");
    Require((bits >> 5 & 0x0F) <= 11, "a month field above 11");
  }
  return 0;
}
