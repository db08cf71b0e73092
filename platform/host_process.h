// The shared piece of the process: the DOS command-line rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klv::host {

// The words of a command tail as DOS splits it: at any byte up to 0x20,
// with no quoting; empty words are dropped.
std::vector<std::string> SplitCommandLine(std::string_view tail);

}  // namespace klv::host
