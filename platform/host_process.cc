// The DOS command-line rule, for every OS that hands the program a raw
// command line.
#include "platform/host_process.h"

namespace klv::host {

std::vector<std::string> SplitCommandLine(std::string_view tail) {
  std::vector<std::string> words;
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t at = 0;
  while (at < tail.size()) {
    while (at < tail.size() && blank(tail[at])) ++at;
    const std::size_t start = at;
    while (at < tail.size() && !blank(tail[at])) ++at;
    if (at > start) words.emplace_back(tail.substr(start, at - start));
  }
  return words;
}

}  // namespace klv::host
