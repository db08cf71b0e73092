// The shared piece of the process: the rule that splits a raw command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace klv::host {

// The words of a command tail as the Windows build splits it: at any byte up
// to 0x20, as DOS did, except between double quotes, which group blanks into
// the word and are removed ("" is an empty word). A backslash is always
// itself: "C:\TRIBBS\" is C:\TRIBBS\, unlike the C runtime's rule.
std::vector<std::string> SplitCommandLine(std::string_view tail);

}  // namespace klv::host
