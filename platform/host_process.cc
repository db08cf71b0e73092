// The command-line rule of the Windows build, the one OS that hands the
// program a raw command line.
#include "platform/host_process.h"

#include "platform/host_codepage.h"

namespace klv::host {

std::vector<std::string> SplitCommandLine(std::string_view tail) {
  std::vector<std::string> words;
  // A stand-in of a character code page 437 cannot hold is part of its word.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20 && !IsStandIn(c); };
  std::size_t at = 0;
  for (;;) {
    while (at < tail.size() && blank(tail[at])) ++at;
    if (at == tail.size()) return words;
    std::string word;
    bool quoted = false;
    for (; at < tail.size() && (quoted || !blank(tail[at])); ++at) {
      if (tail[at] == '"') {
        quoted = !quoted;
      } else {
        word += tail[at];
      }
    }
    words.push_back(std::move(word));
  }
}

}  // namespace klv::host
