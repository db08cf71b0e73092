// The process on a POSIX host: environment, command line, clock, free
// space, Ctrl-C, held termination, and the console at the process's end.
#include <pty.h>
#include <termios.h>

#include "tests/platform/posix_host_fixture.h"

namespace klv {
namespace {

using namespace klv::testing;  // NOLINT: the fixture and its helpers

TEST_F(HostPlatformTest, EnvironmentLookupCutsNameAndValue) {
  const std::string longName = "KLV_TEST_" + std::string(22, 'N');  // 31 characters
  Set(longName, "thirty-one");
  Set("KLV_TEST_VALUE", std::string(300, 'v'));
  Set("KLV_TEST_LOWER", "Lower");
  Unset("KLV_TEST_MISSING");
  const auto platform = Make();
  EXPECT_EQ(platform->EnvironmentValue("klv_test_lower"), "Lower");
  EXPECT_EQ(platform->EnvironmentValue(longName + "IGNORED"), "thirty-one");
  EXPECT_EQ(platform->EnvironmentValue("KLV_TEST_VALUE"), std::string(255, 'v'));
  EXPECT_EQ(platform->EnvironmentValue("KLV_TEST_MISSING"), "");
  EXPECT_EQ(platform->EnvironmentValue("KLV_TEST_LOWE"), "");
}

TEST_F(HostPlatformTest, CommandLineWordsAndProgramPath) {
  const auto platform = Make({"klvuconv", "C:\\BBS\\USERBASE\\", "two words"});
  EXPECT_EQ(platform->ArgumentCount(), 2);
  EXPECT_EQ(platform->Argument(0), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(platform->Argument(1), "C:\\BBS\\USERBASE\\");
  EXPECT_EQ(platform->Argument(2), "two words");
  EXPECT_EQ(platform->Argument(3), "");
  EXPECT_EQ(platform->Argument(-1), "");
}

TEST_F(HostPlatformTest, ClockAndFreeSpaceComeFromTheHost) {
  Set("TZ", "UTC");
  ::tzset();
  const auto platform = Make();
  const std::time_t before = std::time(nullptr);
  const DateTime now = platform->Now();
  const std::time_t after = std::time(nullptr);
  const auto asDateTime = [](std::time_t moment) {
    std::tm utc{};
    ::gmtime_r(&moment, &utc);
    return PackDosDateTime({static_cast<std::uint16_t>(utc.tm_year + 1900),
                            static_cast<std::uint16_t>(utc.tm_mon + 1),
                            static_cast<std::uint16_t>(utc.tm_mday),
                            static_cast<std::uint16_t>(utc.tm_hour),
                            static_cast<std::uint16_t>(utc.tm_min),
                            static_cast<std::uint16_t>(utc.tm_sec)});
  };
  const std::uint32_t packed = PackDosDateTime(now);
  EXPECT_TRUE(packed == asDateTime(before) || packed == asDateTime(after));
  EXPECT_GE(platform->FreeSpace(), 0);
}

TEST_F(HostPlatformTest, BreakCheckingOffIgnoresInterrupts) {
  struct sigaction start {};
  ::sigaction(SIGINT, nullptr, &start);
  const auto platform = Make();
  platform->SetBreakChecking(false);
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  platform->SetBreakChecking(true);
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, start.sa_handler);

  const int status = RunInChild([&] {
    ::signal(SIGINT, SIG_DFL);
    const auto child = Make();
    child->SetBreakChecking(false);
    ::raise(SIGINT);
    child->Exit(7);
  }).first;
  EXPECT_EQ(status, 7);
}

// SIGTERM while held waits; it ends the process once released.
TEST_F(HostPlatformTest, HeldTerminationTakesEffectOnRelease) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const auto platform = Make();
    platform->HoldTermination(true);
    ::kill(::getpid(), SIGTERM);
    WriteHostFile(root_ / "after", "still running");
    platform->HoldTermination(false);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(ReadHostFile(root_ / "after"), "still running");
}

TEST_F(HostPlatformTest, ConsoleAndProcessEnd) {
  Set("LC_ALL", "C");
  const struct {
    const char* what;
    std::function<void(Platform&)> body;
    int status;
    std::string output;
  } cases[] = {
      {"exit",
       [](Platform& p) {
         p.WriteLine("\xFE Converting Bob\x1B[2J");
         p.WriteLine("");
         p.Exit(3);
       },
       3, "\xFE Converting Bob?[2J\n\n"},
      {"fatal stop",
       [](Platform& p) { p.FatalStop(5, {0x0002, 0x0011}, "\xFE Could not open"); },
       5, "\xFE Could not open\nRuntime error 005 at 0002:0011.\n"},
      {"fatal stop without message", [](Platform& p) { p.FatalStop(100, {0x1A, 0xB}, ""); },
       100, "Runtime error 100 at 001A:000B.\n"},
  };
  for (const auto& c : cases) {
    const auto [status, output] = RunInChild([&] {
      const auto platform = Make();
      c.body(*platform);
    });
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(output, c.output) << c.what;
  }
}

TEST_F(HostPlatformTest, LostConsoleOutputFailsTheExit) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(121);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    const auto platform = Make();
    platform->WriteLine("nobody reads this");
    platform->Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kDosWriteFault);
}

// On a terminal, lines go out in pieces at most 1/30 s apart; whatever
// waits is written before the program pauses. The child ends with _exit
// after the pause, so only what was written out reaches the terminal.
TEST_F(HostPlatformTest, TerminalLinesAreOutBeforeAPause) {
  int terminal = -1;
  std::fflush(stdout);
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct termios raw {};
    ::tcgetattr(STDOUT_FILENO, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
    Set("LC_ALL", "C");
    const auto platform = Make();
    for (int n = 0; n < 500; ++n) platform->WriteLine("line " + std::to_string(n));
    platform->Pause(1);
    ::_exit(0);
  }
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 500);
  EXPECT_TRUE(output.ends_with("line 499\n"));
}

}  // namespace
}  // namespace klv
