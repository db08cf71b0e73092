/*
 * Builds and joins texts by cutting what does not fit, keeping zero bytes behind the characters.
 */
#include <algorithm>

#include "startup/counted_string.h"

namespace klv {

CountedString::CountedString(std::string_view text)
    : length_(std::min(text.size(), kCapacity)) {
  const auto end = std::copy_n(text.begin(), length_, bytes_.begin());
  std::fill(end, bytes_.end(), '\0');
}

CountedString operator+(const CountedString& a, std::string_view b) {
  CountedString joined = a;
  const std::size_t added = std::min(b.size(), CountedString::kCapacity - a.length_);
  // With 250 characters in `a`, 5 of `b` fit and the rest are dropped.
  std::copy_n(b.begin(), added, joined.bytes_.begin() + static_cast<std::ptrdiff_t>(a.length_));
  joined.length_ += added;
  return joined;
}

}  // namespace klv
