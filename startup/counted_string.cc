#include <algorithm>

#include "startup/startup.h"

namespace klv {

CountedString::CountedString(std::string_view text)
    : length_(std::min(text.size(), kCapacity)) {
  std::copy_n(text.begin(), length_, bytes_.begin());
}

CountedString operator+(const CountedString& a, std::string_view b) {
  std::string joined = a.str();
  joined.append(b.substr(0, CountedString::kCapacity));
  return CountedString(joined);
}

}  // namespace klv
