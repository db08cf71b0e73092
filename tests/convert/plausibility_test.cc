// The thresholds of the plausibility warning: a sign counts where more than
// half of its whole shows it, and a date text that is empty is no sign.
#include "convert/plausibility.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace klv {
namespace {

struct ThresholdCase {
  const char* name;
  Tally tally;
  std::optional<std::uint64_t> replacedUsers;
  std::string signs;  // which showed: e(mpty) n(ames) d(ates) s(kipped) f(ewer)
};

Tally Counted(std::uint64_t records, std::uint64_t converted, std::uint64_t oddNames,
              std::uint64_t unreadDates, std::uint64_t emptyDates) {
  Tally tally;
  tally.records = records;
  tally.converted = converted;
  tally.oddNames = oddNames;
  tally.unreadDates = unreadDates;
  tally.emptyDates = emptyDates;
  return tally;
}

const ThresholdCase kThresholdCases[] = {
    {"Plain", Counted(10, 10, 0, 1, 4), 10, ""},
    {"HalfTheNames", Counted(10, 10, 5, 0, 0), std::nullopt, ""},
    {"MostNames", Counted(10, 10, 6, 0, 0), std::nullopt, "n"},
    // Of 20 date texts 12 are empty: 4 of the other 8 are half, 5 most.
    {"HalfTheDatesThatAreNotEmpty", Counted(10, 10, 0, 4, 12), std::nullopt, ""},
    {"MostDatesThatAreNotEmpty", Counted(10, 10, 0, 5, 12), std::nullopt, "d"},
    {"HalfSkipped", Counted(10, 5, 0, 0, 0), std::nullopt, ""},
    {"MostSkipped", Counted(10, 4, 0, 0, 0), std::nullopt, "s"},
    {"HalfTheReplacedBase", Counted(5, 5, 0, 0, 0), 10, ""},
    {"UnderHalfTheReplacedBase", Counted(4, 4, 0, 0, 0), 9, "f"},
    {"EmptyOverNoBase", Counted(0, 0, 0, 0, 0), std::nullopt, "e"},
    {"EmptyOverALiveBase", Counted(0, 0, 0, 0, 0), 3, "ef"},
    {"EmptyOverAnEmptyBase", Counted(0, 0, 0, 0, 0), 0, "e"},
};

void PrintTo(const ThresholdCase& test, std::ostream* out) { *out << test.name; }

class ThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, CountsASignWhereMostShowIt) {
  const ThresholdCase& test = GetParam();
  const std::optional<Implausible> found =
      Implausibility(test.tally, {"C:\\TRIBBS\\USERS.DAT", {}}, test.replacedUsers, false);
  std::string signs;
  if (found) {
    signs += found->empty ? "e" : "";
    signs += found->oddNames ? "n" : "";
    signs += found->unreadDates ? "d" : "";
    signs += found->skipped ? "s" : "";
    signs += found->fewerUsers ? "f" : "";
  }
  EXPECT_EQ(signs, test.signs);
  EXPECT_EQ(found.has_value(), !test.signs.empty());
}

INSTANTIATE_TEST_SUITE_P(Signs, ThresholdTest, ::testing::ValuesIn(kThresholdCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace klv
