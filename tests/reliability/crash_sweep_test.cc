// A whole run over the fake platform, stopped dead right after its n-th
// operation, for every n, as a killed process or a power cut would stop it:
// nothing of its own undo runs, and what it had not made durable is kept,
// dropped, or kept in part. The next run must first bring the user base back
// to one generation, old or new, with nothing of the stopped run left; and
// the run after that converts as usual.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "convert/command.h"
#include "tests/reliability/whole_run.h"
#include "tests/support/fake_platform.h"
#include "tests/support/faulty_platform.h"

namespace klv::reliability {
namespace {

using testing::FakeCrash;
using testing::FakePlatform;
using testing::FaultyPlatform;
using testing::IoOp;

// What a power cut does to the changes that were not yet durable.
enum class Cut { kKeepAll, kDropAll, kKeepSome1, kKeepSome2, kKeepSome3 };

const char* CutName(Cut cut) {
  switch (cut) {
    case Cut::kKeepAll: return "KeepAll";
    case Cut::kDropAll: return "DropAll";
    case Cut::kKeepSome1: return "KeepSome1";
    case Cut::kKeepSome2: return "KeepSome2";
    case Cut::kKeepSome3: return "KeepSome3";
  }
  return "?";
}

void PrintTo(Cut cut, std::ostream* out) { *out << CutName(cut); }

std::function<bool()> Decider(Cut cut) {
  switch (cut) {
    case Cut::kKeepAll: return [] { return true; };
    case Cut::kDropAll: return [] { return false; };
    default: {
      auto random = std::make_shared<std::mt19937>(static_cast<unsigned>(cut));
      return [random] { return std::bernoulli_distribution(0.5)(*random); };
    }
  }
}

// The files by name and size, for a failure message.
std::string Describe(const Files& files) {
  std::ostringstream text;
  for (const auto& [path, contents] : files) {
    text << "\n  " << path << " (" << contents.size() << " bytes)";
  }
  return text.str();
}

class CrashSweepTest : public ::testing::TestWithParam<std::tuple<Cut, bool>> {};

TEST_P(CrashSweepTest, NextRunRecoversOneGeneration) {
  const auto& [cut, wholeOldBase] = GetParam();
  constexpr long kMostOperations = 1000;
  long crashes = 0;
  long recoveredOld = 0;
  long recoveredNew = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, kMostOperations) << "the sweep does not end";
    FakePlatform fake;
    SetUpSystem(fake, wholeOldBase);
    const Files before = Snapshot(fake);
    const Files after = Converted(before);

    std::string where;
    {
      FaultyPlatform platform(fake);
      platform.CrashAfter(n);
      try {
        const int status = RunCommand(platform);
        // Fewer than n operations: the sweep is complete.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Snapshot(fake), after);
        break;
      } catch (const FakeCrash& crash) {
        where = std::string(testing::IoOpName(crash.op)) + " of \"" + crash.name + "\"";
      }
    }
    ++crashes;
    fake.LoseUnsyncedState(Decider(cut));
    const Files stopped = Snapshot(fake);

    // A run whose source cannot be opened does nothing but the recovery.
    {
      FaultyPlatform platform(fake, {{IoOp::kOpen, "USERS.DAT", kDosReadFault}});
      EXPECT_EQ(RunCommand(platform), 1) << "after operation " << n << ", " << where;
    }
    const Files recovered = Snapshot(fake);
    if (recovered == before) {
      ++recoveredOld;
    } else if (recovered == after) {
      ++recoveredNew;
    } else {
      ADD_FAILURE() << "after operation " << n << ", " << where
                    << ", the next run left neither the old nor the new user base:"
                    << Describe(recovered) << "\nafter the stop:" << Describe(stopped);
    }
    EXPECT_EQ(fake.OpenFiles(), 0);

    EXPECT_EQ(RunCommand(fake), 0) << "after operation " << n << ", " << where;
    EXPECT_TRUE(Snapshot(fake) == after)
        << "after operation " << n << ", " << where << ":" << Describe(Snapshot(fake));
  }
  std::cout << CutName(cut) << (wholeOldBase ? ", whole old base: " : ", part old base: ")
            << crashes << " crash points; the next run kept the old base " << recoveredOld
            << " times, the new one " << recoveredNew << " times\n";
  EXPECT_GT(crashes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CrashSweepTest,
    ::testing::Combine(::testing::Values(Cut::kKeepAll, Cut::kDropAll, Cut::kKeepSome1,
                                         Cut::kKeepSome2, Cut::kKeepSome3),
                       ::testing::Bool()),
    [](const auto& param) {
      return std::string(CutName(std::get<0>(param.param))) +
             (std::get<1>(param.param) ? "WholeOldBase" : "PartOldBase");
    });

}  // namespace
}  // namespace klv::reliability
