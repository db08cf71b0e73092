// The DOS command-line rule: words split at any byte up to 0x20, no quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_process.h"

namespace klv {
namespace {

TEST(SplitCommandLine, SplitsAtEveryControlByteOrBlankWithoutQuoting) {
  const struct {
    std::string tail;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {" C:\\TRIBBS", {"C:\\TRIBBS"}},
      {"C:\\TRIBBS\\  -N3", {"C:\\TRIBBS\\", "-N3"}},
      {"\"C:\\MY BBS\"", {"\"C:\\MY", "BBS\""}},  // no quoting
      {"a\1b\37c\177d\377e", {"a", "b", "c\177d\377e"}},  // only bytes up to 0x20 split
      {"one\r\ntwo", {"one", "two"}},
  };
  for (const auto& c : cases) EXPECT_EQ(host::SplitCommandLine(c.tail), c.words) << c.tail;
}

}  // namespace
}  // namespace klv
