// A whole run (start-up and conversion) over the fake platform, repeated with
// the n-th input/output operation failing, for every n, once per flavour of
// fault. Whatever fails, the user base on disk is the old one or the complete
// new one, nothing temporary is left, and the failure is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "convert/command.h"
#include "convert/convert.h"
#include "tests/reliability/whole_run.h"
#include "tests/support/fake_platform.h"
#include "tests/support/faulty_platform.h"

namespace klv::reliability {
namespace {

using testing::FakePlatform;
using testing::FaultFlavour;
using testing::FaultyPlatform;
using testing::InjectedFault;
using testing::IoOp;

// --- What a fault may lead to.

enum class Outcome {
  kUnchanged,     // a clear line, status non-zero, every file as before
  kTolerated,     // the fault is absorbed by design: the complete new base, status 0
  kLeftForNext,   // after the new base is in place: some of the run's files left, status 1
  kDoneUnrecorded,  // "done" could not be recorded: the new base stands, status 1
  kFalselyGone,   // a removal says "not found" but leaves the file: the new base, status 0
  kConsoleLost,   // a console line is lost: the complete new base, status 29
  kMovedAfterDone,  // the directory seems moved at the end: the new base, status 1
};

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUnchanged: return "unchanged";
    case Outcome::kTolerated: return "tolerated";
    case Outcome::kLeftForNext: return "left for the next run";
    case Outcome::kDoneUnrecorded: return "done unrecorded";
    case Outcome::kFalselyGone: return "falsely gone";
    case Outcome::kConsoleLost: return "console lost";
    case Outcome::kMovedAfterDone: return "moved after done";
  }
  return "?";
}

struct Expectation {
  Outcome outcome = Outcome::kUnchanged;
  std::string lastLine;  // when known exactly; otherwise the general rule applies
  bool fatal = false;    // a stop of the start-up with a runtime error
  bool moved = false;    // the line says that the directory was moved
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A fault's name in full: the user-base directory's operations name an
// entry of it alone; a search (of the file system) names what it was given.
std::string Full(const InjectedFault& fault) {
  const bool entry = fault.op != IoOp::kSearch && fault.name.find_first_of(":\\/") == std::string::npos;
  return entry ? kUserBase + fault.name : fault.name;
}

bool IsTarget(const std::string& name) {
  for (const std::string& target : kTargetNames) {
    if (name == kUserBase + target) return true;
  }
  return false;
}

// What a fault leads to, from what it hits and what was durable when it hit:
// `durable` is what a power cut right before the faulted operation would
// have left, `converted` the complete new base.
Expectation Expect(const InjectedFault& fault, const Files& durable, const Files& converted) {
  const std::string name = Full(fault);
  const bool absent = fault.code == kDosFileNotFound || fault.code == kDosPathNotFound;
  // The start-up loads CONSTANT.KLV and CONFIG.KLV, and stops with a runtime
  // error where that fails; it waits while another program holds them.
  const bool load =
      fault.op == IoOp::kOpen || fault.op == IoOp::kRead || fault.op == IoOp::kClose;
  if (load && (name == kSystemDir + "CONSTANT.KLV" || name == kSystemDir + "CONFIG.KLV")) {
    if (fault.op == IoOp::kOpen && fault.code == kDosSharingViolation) {
      return {Outcome::kTolerated, {}};
    }
    return {Outcome::kUnchanged, {}, true};
  }
  // The record of the kept generations is not there before a first
  // conversion, under either name, until the run writes it; it does so once
  // the journal durably says "done": where that fails, the new base stands,
  // and the next run records the generation kept.
  if (name == kGenerationsRecord || name == kNewGenerationsRecord) {
    if (fault.code == kDosFileNotFound && fault.op != IoOp::kRename) {
      return {Outcome::kTolerated, {}};
    }
    if (JournalStage(durable) == Stage::kDone) return {Outcome::kLeftForNext, {}};
  }
  switch (fault.op) {
    case IoOp::kSearch:
      // Names that are not there anyway: the node file and CONFIG.KLV in the
      // current directory.
      if (name == kSystemDir + "CONFIG.1" || name == "CONFIG.KLV") return {Outcome::kTolerated, {}};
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
        // Only "path not found" stops the run; it converts all the same.
        if (fault.code != kDosPathNotFound) return {Outcome::kTolerated, {}};
        return {Outcome::kUnchanged,
                Line("UserBase Path for the Kelvorn UserBase Does Not Exist")};
      }
      return {};
    case IoOp::kExamine:
      // A journal or leftover said to be absent is absent here; a target
      // said to be absent is replaced without a backup.
      if (fault.code == kDosFileNotFound && name != kSource) return {Outcome::kTolerated, {}};
      if (absent && !IsTarget(name) && name != kSource) return {Outcome::kTolerated, {}};
      return {};
    case IoOp::kWrite:
    case IoOp::kFlush:
      // A journal record written once the new base is durably in place says
      // "done"; whether or not it is on disk, the new base stands.
      if (name == kJournal && NewBaseInPlace(durable, converted)) {
        return {Outcome::kDoneUnrecorded, {}};
      }
      return {};
    case IoOp::kClose:
      if (name == kJournal) return {Outcome::kLeftForNext, {}};
      return {};
    case IoOp::kRemove:
      // Only the last clean-up removes anything.
      if (fault.code == kDosFileNotFound) {
        // Its own new files are gone already, but after "done" the name of a
        // new file holds the old target's second name; a backup or the
        // journal is not gone either.
        if (EndsWith(name, ".KVN") && JournalStage(durable) != Stage::kDone) {
          return {Outcome::kTolerated, {}};
        }
        return {Outcome::kFalselyGone, {}};
      }
      return {Outcome::kLeftForNext, {}};
    case IoOp::kDuplicate:
      // After "done" a backup gets its kept name: the new base stands.
      if (JournalStage(durable) == Stage::kDone) return {Outcome::kLeftForNext, {}};
      return {};
    case IoOp::kSync:
      // Once the journal durably says "done", the new base stands: the
      // clean-up that the sync was to make durable is left to the next run.
      if (JournalStage(durable) == Stage::kDone) return {Outcome::kLeftForNext, {}};
      return {};
    case IoOp::kConsole:
      // A whole run without a fault writes no line of the start-up.
      return {Outcome::kConsoleLost, {}};
    case IoOp::kStillThere:
      // The directory is checked before the commit and at the end.
      if (NewBaseInPlace(durable, converted)) return {Outcome::kMovedAfterDone, {}};
      return {Outcome::kUnchanged, {}, false, true};
    default:
      return {};
  }
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The problems with one run's result, none when it meets its expectation.
std::vector<std::string> Check(const InjectedFault& fault, const Expectation& expected,
                               int status, const FakePlatform& fake, const Files& before) {
  std::vector<std::string> problems;
  const auto require = [&problems](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };
  const std::vector<std::string>& lines = fake.console.ConsoleLines();
  const std::string last = lines.empty() ? std::string() : lines.back();
  const Files after = Snapshot(fake);
  const Files converted = Converted(before);
  const std::string reason = DosErrorText(fault.code);

  require(fake.files.OpenFiles() == 0, "files left open");
  // Once the new base may be in place, requests to end the process wait
  // until it ends, so that the run ends with its own status.
  require(expected.outcome != Outcome::kUnchanged || !fake.host.TerminationHeld(),
          "termination still held");
  switch (expected.outcome) {
    case Outcome::kUnchanged:
      require(status != 0, "status 0");
      require(after == before, "the files differ from before the run");
      if (!expected.lastLine.empty()) {
        require(status == 1, "status " + std::to_string(status));
        require(last == expected.lastLine, "last line: " + last);
      } else if (expected.fatal) {
        char stop[32];
        std::snprintf(stop, sizeof stop, "Runtime error %03d at ", fault.code);
        require(status == fault.code, "status " + std::to_string(status));
        require(last.starts_with(stop), "last line: " + last);
        require(lines.size() >= 2 && lines[lines.size() - 2].find(reason) != std::string::npos,
                "the stop does not say why");
      } else if (expected.moved) {
        require(status == 1, "status " + std::to_string(status));
        require(last.find(" was moved or replaced while klvuconv ran") != std::string::npos &&
                    EndsWith(last, kUnchangedTail),
                "last line: " + last);
      } else {
        require(status == 1, "status " + std::to_string(status));
        require(last.starts_with(Line("Could not ")) &&
                    EndsWith(last, ": " + reason + "." + kUnchangedTail),
                "last line: " + last);
        // The hint about owners only where the owner may be the cause.
        require(fault.code == kDosAccessDenied ||
                    last.find("with the owner and permissions of") == std::string::npos,
                "an ownership hint for " + reason + ": " + last);
      }
      break;
    case Outcome::kTolerated:
      require(status == 0, "status " + std::to_string(status));
      require(after == converted, "not the complete new user base");
      require(last == Line("Finished Conversion"), "last line: " + last);
      break;
    case Outcome::kLeftForNext: {
      require(status == 1, "status " + std::to_string(status));
      for (const std::string& target : kTargetNames) {
        require(after.contains(kUserBase + target) &&
                    after.at(kUserBase + target) == converted.at(kUserBase + target),
                target + " is not the new one");
      }
      for (const auto& [path, contents] : after) {
        // Backups, the old targets' second names under the new files'
        // names, which the exchange of names left there, and the record of
        // the generations as it was being written.
        require(converted.contains(path) || path == kJournal || EndsWith(path, ".KVO") ||
                    EndsWith(path, ".KVN") || path == kNewGenerationsRecord,
                "unexpected " + path);
      }
      require(Has(lines, Line("The new user base is complete. The next run of klvuconv removes "
                              "what is left of this one, and keeps the user base this one replaced.")),
              "no line says what is left");
      require(last == Line("Finished Conversion"), "last line: " + last);
      break;
    }
    case Outcome::kDoneUnrecorded:
      require(status == 1, "status " + std::to_string(status));
      require(after == converted, "not the complete new user base alone");
      require(EndsWith(last, ": " + reason + ". The new user base is in place."),
              "last line: " + last);
      break;
    case Outcome::kFalselyGone: {
      require(status == 0, "status " + std::to_string(status));
      Files expectedFiles = converted;
      const std::string name = Full(fault);
      if (after.contains(name)) expectedFiles[name] = after.at(name);
      require(after == expectedFiles, "not the new user base with the file left");
      break;
    }
    case Outcome::kMovedAfterDone:
      require(status == 1, "status " + std::to_string(status));
      require(after == converted, "not the complete new user base");
      require(Has(lines, Line("The user base directory " + kUserBase +
                              " was moved or replaced while klvuconv ran. The new user base is "
                              "in the directory that was there, wherever it is now.")),
              "no line says that the directory was moved");
      break;
    case Outcome::kConsoleLost:
      require(status == kConsoleLostStatus, "status " + std::to_string(status));
      require(after == converted, "not the complete new user base");
      require(!fake.console.ErrorLines().empty() &&
                  fake.console.ErrorLines().back().starts_with(
                      "klvuconv: could not write standard output"),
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
      {IoOp::kRemove, kDosWriteFault}, {IoOp::kSync, kDosWriteFault}}},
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
    // The directory handle's own operations and the identities.
    {"DirectoryHandle",
     {{IoOp::kOpenDirectory, kDosGeneralFailure}, {IoOp::kInUse, kDosGeneralFailure},
      {IoOp::kStillThere, kDosPathNotFound}, {IoOp::kIdentity, kDosGeneralFailure}}},
};

void PrintTo(const FlavourCase& test, std::ostream* out) { *out << test.name; }

// The place in the timeline of the operation a fault hit. Up to the fault a
// run is the plain run, so the fault hit the ordinal-th operation there of a
// kind that the flavour counts; nothing when that is another operation.
std::optional<std::size_t> PlaceOf(const Timeline& timeline, const FaultFlavour& flavour,
                                   const InjectedFault& fault) {
  long counted = 0;
  for (std::size_t at = 0; at < timeline.steps.size(); ++at) {
    const Step& step = timeline.steps[at];
    if (!flavour.contains(step.op) || ++counted != fault.ordinal) continue;
    if (step.op != fault.op || step.name != fault.name) return std::nullopt;
    return at;
  }
  return std::nullopt;
}

class FaultSweepTest : public ::testing::TestWithParam<std::tuple<FlavourCase, bool>> {};

TEST_P(FaultSweepTest, EveryFailureLeavesOldOrCompleteNewBase) {
  const auto& [test, wholeOldBase] = GetParam();
  const Timeline& timeline = RunTimeline(wholeOldBase);
  constexpr long kMostOperations = 1000;  // far more than a run of four users makes
  long injected = 0;
  long passed = 0;
  std::map<Outcome, long> outcomes;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, kMostOperations) << "the sweep does not end";
    FakePlatform fake;
    SetUpSystem(fake, wholeOldBase);
    const Files before = Snapshot(fake);
    int status = 0;
    std::vector<InjectedFault> faults;
    {
      FaultyPlatform platform(fake);
      platform.FailNth(n, test.flavour);
      status = RunCommand(platform);
      faults = platform.Injected();
    }

    if (faults.empty()) {
      // The run made fewer than n operations: the sweep is complete, and
      // this run had no fault at all.
      EXPECT_EQ(status, 0);
      EXPECT_EQ(Snapshot(fake), Converted(before));
      break;
    }
    ASSERT_EQ(faults.size(), 1u);
    const InjectedFault& fault = faults.front();
    const std::optional<std::size_t> place = PlaceOf(timeline, test.flavour, fault);
    ASSERT_TRUE(place) << "operation " << n << ", " << IoOpName(fault.op) << " of \""
                       << fault.name << "\", is not the plain run's";
    const Expectation expected = Expect(fault, timeline.DurableBefore(*place), Converted(before));
    ++injected;
    ++outcomes[expected.outcome];
    std::vector<std::string> problems = Check(fault, expected, status, fake, before);
    // Whatever the fault left, the next plain run makes the new base, and
    // nothing else is left; but a backup that no journal explains any more
    // stops it, and it changes nothing.
    const Files left = Snapshot(fake);
    const int next = RunCommand(fake);
    const std::string name = Full(fault);
    if (expected.outcome == Outcome::kFalselyGone && name != kJournal && left.contains(name)) {
      if (next != 1 || Snapshot(fake) != left ||
          !Has(fake.console.ConsoleLines(), Line(name + " is left from an earlier or foreign run "
                                                        "and may hold the only copy of an old user "
                                                        "base."))) {
        problems.push_back("the next run did not stop at the backup left");
      }
    } else if (const bool converted = NewBaseKeepingEither(Snapshot(fake), before);
               next != 0 || !converted) {
      problems.push_back("the next run gave status " + std::to_string(next) +
                         (converted ? "" : " and not the new base alone"));
    }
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
}  // namespace klv::reliability
