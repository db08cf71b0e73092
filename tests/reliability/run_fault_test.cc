// Single faults that once led the conversion run astray, each with the one
// situation that shows it: the run must stop with its line and leave every
// file as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "tests/support/fake_platform.h"
#include "tests/support/worded_run.h"
#include "tests/support/faulty_platform.h"
#include "tools/sample_data.h"

namespace klv {
namespace {

using testing::FakePlatform;
using testing::Fault;
using testing::FaultyPlatform;
using testing::IoOp;

const std::string kPrefix = "\xFE ";
const std::string kUserBase = "C:\\KLV\\USERS\\";
const std::string kSource = "C:\\TRIBBS\\USERS.DAT";

std::map<std::string, std::string> Snapshot(const FakePlatform& fake) {
  std::map<std::string, std::string> files;
  for (const std::string& path : fake.files.FilePaths()) {
    files[path] = *fake.files.FileContents(path);
  }
  return files;
}

struct RunFaultCase {
  const char* name;
  std::map<std::string, std::string> extraFiles;
  Fault fault;
  std::string lastLine;  // after the prefix
};

const RunFaultCase kRunFaultCases[] = {
    // A read that ends inside a record while the file goes on is no
    // incomplete last record: the users behind it would be lost unseen.
    {"ShortReadInsideTheFile", {}, {IoOp::kRead, "USERS.DAT", kDosShortRead, 1},
     "Could not read " + kSource + ": " + DosErrorText(kDosShortRead) +
         ". The old user base is unchanged."},
    {"ShortReadOfNothingInsideTheFile", {}, {IoOp::kAtEnd, "USERS.DAT", kDosShortRead, 2},
     "Could not read " + kSource + ": " + DosErrorText(kDosShortRead) +
         ". The old user base is unchanged."},
    // A backup of an earlier run that cannot be looked for may be there: it
    // may be the only copy of an old user base, and the run would replace it.
    {"LeftoverSearchFails",
     {{kUserBase + "USERS.BBS.KLVOLD", "the only copy of the oldest users"}},
     {IoOp::kExamine, "USERS.BBS.KLVOLD", kDosGeneralFailure},
     "Could not look for " + kUserBase + "USERS.BBS.KLVOLD: " +
         DosErrorText(kDosGeneralFailure) + ". The old user base is unchanged."},
};

void PrintTo(const RunFaultCase& test, std::ostream* out) { *out << test.name; }

class RunFaultTest : public ::testing::TestWithParam<RunFaultCase> {};

TEST_P(RunFaultTest, StopsAndLeavesEveryFile) {
  const RunFaultCase& test = GetParam();
  FakePlatform fake;
  std::string source;
  for (const char* name : {"Ada", "Bea", "Cy"}) {
    sample::SourceFields fields;
    fields.name = name;
    const SourceUserRecord record = sample::MakeSourceRecord(fields);
    source.append(record.bytes.begin(), record.bytes.end());
  }
  fake.files.AddFile(kSource, source);
  fake.files.AddFile(kUserBase + "USERS.BBS", "old users");
  fake.files.AddFile(kUserBase + "USERSEXT.BBS", "old ext");
  for (const auto& [path, contents] : test.extraFiles) fake.files.AddFile(path, contents);
  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", "C:\\TRIBBS"});
  const auto before = Snapshot(fake);
  FaultyPlatform platform(fake, {test.fault});
  SystemConfig system;
  system.config = sample::MakeConfigRecord("2.05", kUserBase, {});

  EXPECT_EQ(RunWorded(platform, system), 1);

  ASSERT_FALSE(fake.console.ConsoleLines().empty());
  EXPECT_EQ(fake.console.ConsoleLines().back(), kPrefix + test.lastLine);
  EXPECT_EQ(Snapshot(fake), before);
  EXPECT_EQ(fake.files.OpenFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, RunFaultTest, ::testing::ValuesIn(kRunFaultCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace klv
