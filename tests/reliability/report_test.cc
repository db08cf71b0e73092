// The report of a whole run (--report FILE): one JSON object a line, the
// account of a run that converted, of one that failed and of an undo, each
// ending in its exit status, and never a half-written file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "convert/command.h"
#include "tests/reliability/whole_run.h"
#include "tests/support/fake_platform.h"

namespace klv::reliability {
namespace {

using testing::FakePlatform;

const std::string kReport = "C:\\REPORT.JSON";

std::vector<std::string> ReportOf(FakePlatform& fake) {
  const std::optional<std::string> text = fake.files.FileContents(kReport);
  EXPECT_TRUE(text.has_value());
  std::vector<std::string> lines;
  std::istringstream in(text.value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(ReportTest, GivesTheWholeAccountOfARunAFailureAndAnUndo) {
  FakePlatform fake;
  SetUpSystem(fake, true);
  const std::vector<std::string> convert{"C:\\KLVUCONV.EXE", "--report", kReport, "C:\\TRIBBS"};
  fake.host.SetCommandLine(convert);
  ASSERT_EQ(RunCommand(fake), 0);
  std::vector<std::string> report = ReportOf(fake);
  ASSERT_GE(report.size(), 3u);
  EXPECT_TRUE(report.front().starts_with("{\"outcome\":\"run\""));
  EXPECT_TRUE(Has(report, "\"outcome\":\"converted\""));
  EXPECT_TRUE(Has(report, "\"outcome\":\"kept generation\""));
  EXPECT_EQ(report.back(), "{\"outcome\":\"exit\",\"status\":0}");
  EXPECT_TRUE(fake.console.ErrorLines().back().starts_with("klvuconv: report: "));
  EXPECT_FALSE(fake.files.FileContents(kReport + ".part").has_value());

  // A failed run replaces the report with its own account.
  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", "--report", kReport, "C:\\NOWHERE"});
  EXPECT_EQ(RunCommand(fake), 1);
  report = ReportOf(fake);
  EXPECT_TRUE(Has(report, "\"outcome\":\"source not found\""));
  EXPECT_FALSE(Has(report, "\"outcome\":\"converted\""));
  EXPECT_EQ(report.back(), "{\"outcome\":\"exit\",\"status\":1}");

  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", "--report", kReport, "--undo"});
  EXPECT_EQ(RunCommand(fake), 0);
  report = ReportOf(fake);
  EXPECT_TRUE(Has(report, "\"outcome\":\"put back\""));
  EXPECT_EQ(report.back(), "{\"outcome\":\"exit\",\"status\":0}");
}

}  // namespace
}  // namespace klv::reliability
