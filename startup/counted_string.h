// The texts of the start-up and the conversion: at most 255 single-byte
// characters, held without allocation.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace klv {

// A text of at most 255 single-byte characters. Building one from a longer
// text keeps the first 255.
class CountedString {
 public:
  static constexpr std::size_t kCapacity = 255;

  constexpr CountedString() : bytes_{} {}
  CountedString(std::string_view text);  // NOLINT: texts convert implicitly
  CountedString(const char* text) : CountedString(std::string_view(text)) {}  // NOLINT

  std::string_view view() const { return {bytes_.data(), length_}; }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  char operator[](std::size_t i) const { return bytes_[i]; }
  char back() const { return bytes_[length_ - 1]; }

  friend bool operator==(const CountedString& a, const CountedString& b) {
    return a.view() == b.view();
  }
  // Joined texts are cut at 255 characters.
  friend CountedString operator+(const CountedString& a, std::string_view b);

 private:
  // The characters, then zero bytes; every constructor sets all of them.
  // No member initializer: GCC's inlined `rep stos` for it is slow (bench/convert_bench.cc).
  std::array<char, kCapacity> bytes_;
  std::size_t length_ = 0;
};

}  // namespace klv
