// A whole run (start-up and conversion) over the fake platform, repeated with
// the n-th input/output operation failing, for every n, once per flavour of
// fault. Whatever fails, the user base on disk is the old one or the complete
// new one, nothing temporary is left, and the failure is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "convert/command.h"
#include "convert/convert.h"
#include "startup/startup.h"
#include "tests/support/fake_platform.h"
#include "tests/support/faulty_platform.h"
#include "tools/sample_data.h"

namespace klv {
namespace {

using testing::FakeExit;
using testing::FakePlatform;
using testing::FaultFlavour;
using testing::FaultyPlatform;
using testing::InjectedFault;
using testing::IoOp;

using Files = std::map<std::string, std::string>;

const std::string kPrefix = "\xFE ";
const std::string kSystemDir = "C:\\KLV\\";
const std::string kUserBaseDir = "C:\\KLV\\USERS";
const std::string kUserBase = kUserBaseDir + "\\";
const std::string kSource = "C:\\TRIBBS\\USERS.DAT";
const std::vector<std::string> kTargetNames{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};
const std::string kUnchangedTail = " The old user base is unchanged.";
constexpr sample::NewUserDefaults kDefaults{7, 8, 9, 10, {1, 2, 3, 4, 5}};

std::string Line(const std::string& text) { return kPrefix + text; }

std::vector<sample::SourceFields> Users() {
  std::vector<sample::SourceFields> users(4);
  users[0].name = "Ada Quillfeather";
  users[1].name = "Skipped Sam";
  users[1].skipMark = 1;
  users[2].name = "Bea Oddvik";
  users[2].dateText100 = "12/31/95";
  users[3].name = "Cy M\x81hlbach";
  return users;
}

std::string Bytes(std::span<const std::uint8_t> record) {
  return std::string(record.begin(), record.end());
}

// A system directory with both configuration files, a TriBBS user base and
// an old Kelvorn user base whose every file is distinct: all three targets,
// or only USERS.BBS and LASTCOMB.BBS, so that undoing also removes a new file.
void SetUpSystem(FakePlatform& fake, bool wholeOldBase) {
  fake.SetEnvironment("KLV", "C:\\KLV");
  fake.AddFile(kSystemDir + "CONFIG.KLV",
               Bytes(sample::MakeConfigRecord("2.05", kUserBase, kDefaults).bytes));
  fake.AddFile(kSystemDir + "CONSTANT.KLV", Bytes(sample::MakeConstantRecord().bytes));
  std::string source;
  for (const auto& fields : Users()) source += Bytes(sample::MakeSourceRecord(fields).bytes);
  fake.AddFile(kSource, source);
  fake.AddFile(kUserBase + "USERS.BBS", std::string(3 * kUserRecordSize, 'U'));
  if (wholeOldBase) {
    fake.AddFile(kUserBase + "USERSEXT.BBS", std::string(3 * kUserExtRecordSize, 'E'));
  }
  fake.AddFile(kUserBase + "LASTCOMB.BBS", "old last callers");
  fake.SetCommandLine({"C:\\KLVUCONV.EXE", "C:\\TRIBBS"});
}

Files Snapshot(const FakePlatform& fake) {
  Files files;
  for (const std::string& path : fake.FilePaths()) files[path] = *fake.FileContents(path);
  return files;
}

// The files after a complete conversion: the old ones with the targets replaced.
Files Converted(Files files) {
  FakePlatform clock;
  const ConfigRecord config = sample::MakeConfigRecord("2.05", kUserBase, kDefaults);
  std::string users;
  std::string ext;
  for (const auto& fields : Users()) {
    if (fields.skipMark != 0) continue;
    UserRecord user;
    UserExtRecord userExt;
    ConvertUser(clock, config, sample::MakeSourceRecord(fields), user, userExt);
    users += Bytes(user.bytes);
    ext += Bytes(userExt.bytes);
  }
  files[kUserBase + "USERS.BBS"] = users;
  files[kUserBase + "USERSEXT.BBS"] = ext;
  files[kUserBase + "LASTCOMB.BBS"] = "";
  return files;
}

struct RunResult {
  int status = 0;
  bool stopped = false;  // ended by Exit or FatalStop during the start-up
};

RunResult RunWhole(Platform& platform) {
  try {
    const SystemConfig system = StartUp(platform);
    return {StatusAfterConsole(platform, RunConversion(platform, system)), false};
  } catch (const FakeExit& exit) {
    return {exit.status, true};
  }
}

// --- What a fault may lead to.

enum class Outcome {
  kUnchanged,       // a clear line, status non-zero, every file as before
  kTolerated,       // the fault is absorbed by design: the complete new base, status 0
  kBackupLeft,      // after the new base is in place: one backup left, named, status 1
  kConsoleLost,     // a console line is lost: the complete new base, status 29
};

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUnchanged: return "unchanged";
    case Outcome::kTolerated: return "tolerated";
    case Outcome::kBackupLeft: return "backup left";
    case Outcome::kConsoleLost: return "console lost";
  }
  return "?";
}

struct Expectation {
  Outcome outcome = Outcome::kUnchanged;
  std::string lastLine;  // when known exactly; otherwise the general rule applies
};

bool IsTarget(const std::string& name) {
  for (const std::string& target : kTargetNames) {
    if (name == kUserBase + target) return true;
  }
  return false;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

Expectation Expect(const InjectedFault& fault) {
  const std::string& name = fault.name;
  switch (fault.op) {
    case IoOp::kSearch:
      // Names that are not there anyway: the node file and CONFIG.KLV in the
      // current directory.
      if (name == kSystemDir + "CONFIG.1" || name == "CONFIG.KLV") return {Outcome::kTolerated, {}};
      // A backup of an earlier run counts as absent only when the search says so.
      if (EndsWith(name, ".KLVOLD")) {
        if (fault.code == kDosFileNotFound || fault.code == kDosPathNotFound) {
          return {Outcome::kTolerated, {}};
        }
        return {};
      }
      if (name == kSystemDir + "CONFIG.KLV") {
        return {Outcome::kUnchanged, Line(fault.code == kDosPathNotFound
                                              ? "Please Change KLV Environment Variable."
                                              : "Use CONFIG.EXE to Create it")};
      }
      if (name == kSystemDir + "CONSTANT.KLV") {
        return {Outcome::kUnchanged, Line("Use CONFIG.EXE to Create it")};
      }
      if (name == kSource) return {Outcome::kUnchanged, Line("Could Not Find Old User Base")};
      if (name == kUserBaseDir) {
        // Only "path not found" stops the run; it creates the files all the same.
        if (fault.code != kDosPathNotFound) return {Outcome::kTolerated, {}};
        return {Outcome::kUnchanged,
                Line("UserBase Path for the Kelvorn UserBase Does Not Exist")};
      }
      // A target that the search says is not there is replaced without a backup.
      if (IsTarget(name) && fault.code == kDosFileNotFound) return {Outcome::kTolerated, {}};
      return {};
    case IoOp::kOpen:
      // The start-up waits while another program refuses its open.
      if (fault.code == kDosAccessDenied && name.starts_with(kSystemDir)) {
        return {Outcome::kTolerated, {}};
      }
      return {};
    case IoOp::kRemove:
      if (EndsWith(name, ".KLVOLD")) return {Outcome::kBackupLeft, {}};
      return {};
    case IoOp::kConsole:
      // A whole run without a fault writes no line of the start-up.
      return {Outcome::kConsoleLost, {}};
    default:
      return {};
  }
}

// The problems with one run's result, none when it meets its expectation.
std::vector<std::string> Check(const InjectedFault& fault, const Expectation& expected,
                               const RunResult& result, const FakePlatform& fake,
                               const Files& before) {
  std::vector<std::string> problems;
  const auto require = [&problems](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };
  const std::vector<std::string>& lines = fake.ConsoleLines();
  const std::string last = lines.empty() ? std::string() : lines.back();
  const Files after = Snapshot(fake);
  const Files converted = Converted(before);
  const std::string reason = DosErrorText(fault.code);

  require(fake.OpenFiles() == 0, "files left open");
  switch (expected.outcome) {
    case Outcome::kUnchanged:
      require(result.status != 0, "status 0");
      require(after == before, "the files differ from before the run");
      if (!expected.lastLine.empty()) {
        require(result.status == 1, "status " + std::to_string(result.status));
        require(last == expected.lastLine, "last line: " + last);
      } else if (result.stopped) {
        char stop[32];
        std::snprintf(stop, sizeof stop, "Runtime error %03d at ", fault.code);
        require(result.status == fault.code, "status " + std::to_string(result.status));
        require(last.starts_with(stop), "last line: " + last);
        require(lines.size() >= 2 && lines[lines.size() - 2].find(reason) != std::string::npos,
                "the stop does not say why");
      } else {
        require(result.status == 1, "status " + std::to_string(result.status));
        require(last.starts_with(Line("Could not ")) &&
                    EndsWith(last, ": " + reason + "." + kUnchangedTail),
                "last line: " + last);
      }
      break;
    case Outcome::kTolerated:
      require(result.status == 0, "status " + std::to_string(result.status));
      require(after == converted, "not the complete new user base");
      require(last == Line("Finished Conversion"), "last line: " + last);
      break;
    case Outcome::kBackupLeft: {
      Files expectedFiles = converted;
      const std::string target = fault.name.substr(0, fault.name.size() - 7);  // less ".KLVOLD"
      expectedFiles[fault.name] = before.at(target);
      require(result.status == 1, "status " + std::to_string(result.status));
      require(after == expectedFiles, "not the new user base with one backup");
      const std::string named = Line("Could not remove the backup " + fault.name + ": " + reason +
                                     ". The new user base is complete; the backup holds the old " +
                                     target.substr(kUserBase.size()) + " and may be deleted.");
      bool found = false;
      for (const std::string& line : lines) found = found || line == named;
      require(found, "no line names the backup");
      break;
    }
    case Outcome::kConsoleLost:
      require(result.status == kConsoleLostStatus, "status " + std::to_string(result.status));
      require(after == converted, "not the complete new user base");
      require(!fake.ErrorLines().empty() &&
                  fake.ErrorLines().back().starts_with("klvuconv: could not write standard output"),
              "standard error does not say that the console was lost");
      break;
  }
  return problems;
}

// --- The sweep.

struct FlavourCase {
  const char* name;
  FaultFlavour flavour;
};

const FlavourCase kFlavours[] = {
    {"DiskFull",
     {{IoOp::kCreate, kDosDiskFull}, {IoOp::kWrite, kDosDiskFull}, {IoOp::kFlush, kDosDiskFull},
      {IoOp::kClose, kDosDiskFull}, {IoOp::kDuplicate, kDosDiskFull},
      {IoOp::kRename, kDosDiskFull}}},
    {"ShortWrite",
     {{IoOp::kWrite, kDosShortWrite}, {IoOp::kFlush, kDosShortWrite},
      {IoOp::kClose, kDosShortWrite}, {IoOp::kDuplicate, kDosShortWrite}}},
    {"IoError",
     {{IoOp::kSearch, kDosGeneralFailure}, {IoOp::kOpen, kDosReadFault},
      {IoOp::kCreate, kDosWriteFault}, {IoOp::kRead, kDosReadFault},
      {IoOp::kAtEnd, kDosReadFault}, {IoOp::kWrite, kDosWriteFault},
      {IoOp::kFlush, kDosWriteFault}, {IoOp::kClose, kDosWriteFault},
      {IoOp::kRename, kDosWriteFault}, {IoOp::kDuplicate, kDosWriteFault},
      {IoOp::kRemove, kDosWriteFault}}},
    {"AccessDenied",
     {{IoOp::kSearch, kDosAccessDenied}, {IoOp::kOpen, kDosAccessDenied},
      {IoOp::kCreate, kDosAccessDenied}, {IoOp::kRename, kDosAccessDenied},
      {IoOp::kDuplicate, kDosAccessDenied}, {IoOp::kRemove, kDosAccessDenied}}},
    {"SharingViolation",
     {{IoOp::kOpen, kDosSharingViolation}, {IoOp::kCreate, kDosSharingViolation},
      {IoOp::kRename, kDosSharingViolation}, {IoOp::kDuplicate, kDosSharingViolation},
      {IoOp::kRemove, kDosSharingViolation}}},
    {"TooManyOpenFiles",
     {{IoOp::kOpen, kDosTooManyOpenFiles}, {IoOp::kCreate, kDosTooManyOpenFiles},
      {IoOp::kDuplicate, kDosTooManyOpenFiles}}},
    {"ShortRead", {{IoOp::kRead, kDosShortRead}}},
    {"NotFound",
     {{IoOp::kSearch, kDosFileNotFound}, {IoOp::kOpen, kDosFileNotFound},
      {IoOp::kRename, kDosFileNotFound}, {IoOp::kDuplicate, kDosFileNotFound},
      {IoOp::kRemove, kDosFileNotFound}}},
    {"PathNotFound",
     {{IoOp::kSearch, kDosPathNotFound}, {IoOp::kOpen, kDosPathNotFound},
      {IoOp::kCreate, kDosPathNotFound}, {IoOp::kRename, kDosPathNotFound},
      {IoOp::kDuplicate, kDosPathNotFound}}},
    {"ConsoleWriteFault", {{IoOp::kConsole, kDosWriteFault}}},
};

void PrintTo(const FlavourCase& test, std::ostream* out) { *out << test.name; }

class FaultSweepTest : public ::testing::TestWithParam<std::tuple<FlavourCase, bool>> {};

TEST_P(FaultSweepTest, EveryFailureLeavesOldOrCompleteNewBase) {
  const auto& [test, wholeOldBase] = GetParam();
  constexpr long kMostOperations = 1000;  // far more than a run of four users makes
  long injected = 0;
  long passed = 0;
  std::map<Outcome, long> outcomes;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, kMostOperations) << "the sweep does not end";
    FakePlatform fake;
    SetUpSystem(fake, wholeOldBase);
    const Files before = Snapshot(fake);
    FaultyPlatform platform(fake);
    platform.FailNth(n, test.flavour);

    const RunResult result = RunWhole(platform);

    if (platform.Injected().empty()) {
      // The run made fewer than n operations: the sweep is complete, and
      // this run had no fault at all.
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(Snapshot(fake), Converted(before));
      break;
    }
    ASSERT_EQ(platform.Injected().size(), 1u);
    const InjectedFault& fault = platform.Injected().front();
    const Expectation expected = Expect(fault);
    ++injected;
    ++outcomes[expected.outcome];
    const std::vector<std::string> problems = Check(fault, expected, result, fake, before);
    if (problems.empty()) {
      ++passed;
      continue;
    }
    std::ostringstream report;
    for (const std::string& problem : problems) report << "\n  " << problem;
    ADD_FAILURE() << "operation " << n << ", " << IoOpName(fault.op) << " of \"" << fault.name
                  << "\" failing with " << fault.code << " (" << DosErrorText(fault.code)
                  << "), expected " << OutcomeName(expected.outcome) << ":" << report.str();
  }

  std::ostringstream summary;
  summary << test.name << (wholeOldBase ? ", whole old base: " : ", part old base: ") << injected
          << " faults injected, " << passed << " runs passed";
  for (const auto& [outcome, count] : outcomes) {
    summary << "; " << OutcomeName(outcome) << " " << count;
  }
  std::cout << summary.str() << "\n";
  RecordProperty("faults_injected", static_cast<int>(injected));
  RecordProperty("runs_passed", static_cast<int>(passed));
  EXPECT_GT(injected, 0);
}

INSTANTIATE_TEST_SUITE_P(Flavours, FaultSweepTest,
                         ::testing::Combine(::testing::ValuesIn(kFlavours), ::testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "WholeOldBase" : "PartOldBase");
                         });

}  // namespace
}  // namespace klv
