// The command-line rule of the Windows build: words split at any byte up to
// 0x20 outside double quotes, backslashes literal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_process.h"

namespace klv {
namespace {

TEST(SplitCommandLine, SplitsAtControlBytesAndBlanksOutsideDoubleQuotes) {
  const struct {
    std::string tail;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {" C:\\TRIBBS", {"C:\\TRIBBS"}},
      {"C:\\TRIBBS\\  -N3", {"C:\\TRIBBS\\", "-N3"}},
      {"\"C:\\MY BBS\"", {"C:\\MY BBS"}},
      {"\"C:\\TRIBBS\\\" -N3", {"C:\\TRIBBS\\", "-N3"}},  // the backslash escapes nothing
      {"C:\\\"BBS Files\"\\TRIBBS", {"C:\\BBS Files\\TRIBBS"}},  // a quote inside a word
      {"\"\" x", {"", "x"}},  // an empty word, as a shell gives it
      {"a\"\"b", {"ab"}},
      {"\"C:\\MY BBS", {"C:\\MY BBS"}},  // an unclosed quote runs to the end
      {"\"tab\there\"", {"tab\there"}},
      {"'C:\\MY BBS'", {"'C:\\MY", "BBS'"}},  // single quotes group nothing
      {"a\1b\37c\177d\377e", {"a", "b", "c\177d\377e"}},  // only bytes up to 0x20 split
      {"one\r\ntwo", {"one", "two"}},
  };
  for (const auto& c : cases) EXPECT_EQ(host::SplitCommandLine(c.tail), c.words) << c.tail;
}

}  // namespace
}  // namespace klv
