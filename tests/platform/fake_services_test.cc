// The fakes of the host and the console, and the composite of the three
// fakes (the file system's own tests are in fake_file_system_test.cc).
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace klv::testing {
namespace {

int Code(const Status& status) { return status ? status->dosCode : kDosOk; }

// A request to end the process waits while held, and takes effect on
// release unless it was taken; Ctrl-C with break checking off waits for
// TakeInterrupt.
TEST(FakeHostProcess, TerminationRequestsAndCtrlC) {
  FakeHost fake;
  EXPECT_THROW(fake.RequestTermination(15, "SIGTERM"), FakeTermination);
  fake.HoldTermination(true);
  fake.RequestTermination(1, "SIGHUP");
  fake.RequestTermination(15, "SIGTERM");
  const auto first = fake.TakeTerminationRequest();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->signal, 1);
  EXPECT_EQ(first->name, "SIGHUP");
  EXPECT_EQ(fake.TakeTerminationRequest()->name, "SIGTERM");
  EXPECT_FALSE(fake.TakeTerminationRequest().has_value());
  fake.HoldTermination(false);
  EXPECT_FALSE(fake.TerminationTookEffect().has_value()) << "both were taken";
  fake.HoldTermination(true);
  fake.RequestTermination(3, "SIGQUIT");
  fake.HoldTermination(false);
  ASSERT_TRUE(fake.TerminationTookEffect().has_value());
  EXPECT_EQ(fake.TerminationTookEffect()->signal, 3);

  try {
    fake.PressCtrlC();
    ADD_FAILURE() << "Ctrl-C with break checking on ends the process";
  } catch (const FakeTermination& ended) {
    EXPECT_EQ(ended.signal, 2);
  }
  fake.SetBreakChecking(false);
  EXPECT_FALSE(fake.TakeInterrupt());
  fake.PressCtrlC();
  fake.PressCtrlC();
  EXPECT_TRUE(fake.TakeInterrupt());
  EXPECT_TRUE(fake.TakeInterrupt());
  EXPECT_FALSE(fake.TakeInterrupt());
}

// The composite is the platform of its three fakes, and a rename counts
// against the termination hold of its host.
TEST(FakePlatformServices, ConvertsToAPlatformOfItsThreeFakes) {
  FakePlatform fake;
  const Platform platform = fake;
  EXPECT_EQ(&platform.files, &fake.files);
  EXPECT_EQ(&platform.console, &fake.console);
  EXPECT_EQ(&platform.host, &fake.host);

  fake.files.AddFile("C:\\BBS\\USERS.BBS", "");
  auto directory = fake.files.OpenDirectory("C:\\BBS");
  ASSERT_TRUE(directory.ok());
  fake.host.HoldTermination(true);
  EXPECT_EQ(Code((*directory)->Rename("USERS.BBS", "USERS.OLD")), kDosOk);
  EXPECT_EQ(fake.files.RenamesNotHeld(), 0);
  fake.host.HoldTermination(false);
  EXPECT_EQ(Code((*directory)->Rename("USERS.OLD", "USERS.BBS")), kDosOk);
  EXPECT_EQ(fake.files.RenamesNotHeld(), 1);
}

// A faulted console line is lost from standard output, but an error line
// still reaches standard error; Finish reports the first lost line until the
// fault is taken away.
TEST(FakeConsoleLines, FaultLosesLinesAndFinishReportsTheFirst) {
  FakeConsole fake;
  EXPECT_EQ(Code(fake.WriteLine("before")), 0);
  std::vector<std::string> written;
  fake.SetConsoleFault(
      [](std::string_view line) -> Status {
        if (!line.starts_with("lost")) return {};
        const int code = line == "lost 1" ? kDosWriteFault : kDosDiskFull;
        return Failure{FileAction::kConsole, {}, {}, code, 0};
      },
      [&written](std::string_view line) { written.emplace_back(line); });
  EXPECT_EQ(Code(fake.WriteLine("lost 1")), kDosWriteFault);
  EXPECT_EQ(Code(fake.WriteLine("kept")), 0);
  EXPECT_EQ(Code(fake.WriteErrorLine("lost 2")), kDosDiskFull);
  EXPECT_EQ(Code(fake.WriteErrorLine("error")), 0);
  EXPECT_EQ(Code(fake.WriteDiagnostic("lost 3")), 0) << "standard error is not faulted";
  EXPECT_EQ(fake.ConsoleLines(), (std::vector<std::string>{"before", "kept", "error"}));
  EXPECT_EQ(fake.ErrorLines(), (std::vector<std::string>{"lost 2", "error", "lost 3"}));
  EXPECT_EQ(written, (std::vector<std::string>{"kept", "error"}));

  const Status finished = fake.Finish();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->action, FileAction::kConsole);
  EXPECT_EQ(finished->dosCode, kDosWriteFault);
  EXPECT_EQ(Code(fake.Finish()), kDosWriteFault) << "a lost line stays lost";

  fake.SetConsoleFault({});
  EXPECT_EQ(Code(fake.Finish()), 0) << "the next run begins with a whole console";
  EXPECT_EQ(Code(fake.WriteLine("lost 4")), 0);
  EXPECT_EQ(Code(fake.Finish()), 0);
  EXPECT_EQ(fake.ConsoleLines().back(), "lost 4");
}

TEST(FakeHostProcess, ClockStepsAcrossDayMonthAndYear) {
  FakeHost fake;
  fake.SetClock({1999, 12, 31, 23, 59, 30});
  fake.SetClockStepSeconds(45);
  const DateTime first = fake.Now();
  const DateTime second = fake.Now();
  EXPECT_EQ(first.year, 1999);
  EXPECT_EQ(first.second, 30);
  EXPECT_EQ((std::array<int, 6>{second.year, second.month, second.day, second.hour, second.minute,
                                second.second}),
            (std::array<int, 6>{2000, 1, 1, 0, 0, 15}));
}

TEST(FakeHostEnvironment, LooksUpUpperCaseNameCutAt31) {
  FakeHost fake;
  fake.SetEnvironment("KLV", "C:\\KLV");
  fake.SetEnvironment(std::string(31, 'N'), "long");
  EXPECT_EQ(fake.EnvironmentValue("klv"), "C:\\KLV");
  EXPECT_EQ(fake.EnvironmentValue(std::string(40, 'n')), "long");
  EXPECT_EQ(fake.EnvironmentValue("TASK"), "");
}

}  // namespace
}  // namespace klv::testing
