// The process on a POSIX host: environment, command line, clock, free
// space, Ctrl-C, held termination, and the console and break checking at
// the process's end.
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
  Host& host = platform.host;
  EXPECT_EQ(host.EnvironmentValue("klv_test_lower"), "Lower");
  EXPECT_EQ(host.EnvironmentValue(longName + "IGNORED"), "thirty-one");
  EXPECT_EQ(host.EnvironmentValue("KLV_TEST_VALUE"), std::string(255, 'v'));
  EXPECT_EQ(host.EnvironmentValue("KLV_TEST_MISSING"), "");
  EXPECT_EQ(host.EnvironmentValue("KLV_TEST_LOWE"), "");
}

TEST_F(HostPlatformTest, CommandLineWordsAndProgramPath) {
  const auto platform = Make({"klvuconv", "C:\\BBS\\USERBASE\\", "two words"});
  Host& host = platform.host;
  EXPECT_EQ(host.ArgumentCount(), 2);
  EXPECT_EQ(host.Argument(0), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(host.Argument(1), "C:\\BBS\\USERBASE\\");
  EXPECT_EQ(host.Argument(2), "two words");
  EXPECT_EQ(host.Argument(3), "");
  EXPECT_EQ(host.Argument(-1), "");
}

TEST_F(HostPlatformTest, ClockAndFreeSpaceComeFromTheHost) {
  Set("TZ", "UTC");
  ::tzset();
  const auto platform = Make();
  const std::time_t before = std::time(nullptr);
  const DateTime now = platform.host.Now();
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
  EXPECT_GE(platform.files.FreeSpace(), 0);
}

// Off, Ctrl-C does not end the program but is noted, once however many
// came; the setting of the start comes back when asked for and when the
// platform finishes.
TEST_F(HostPlatformTest, BreakCheckingOffNotesInterrupts) {
  struct sigaction start {};
  ::sigaction(SIGINT, nullptr, &start);
  const auto platform = Make();
  platform.host.SetBreakChecking(false);
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);
  EXPECT_NE(now.sa_handler, SIG_DFL);
  EXPECT_NE(now.sa_flags & SA_RESTART, 0);
  EXPECT_FALSE(platform.host.TakeInterrupt());
  platform.host.SetBreakChecking(true);
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, start.sa_handler);
  platform.host.SetBreakChecking(false);
  EXPECT_EQ(platform.owner->Finish(0), 0);
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, start.sa_handler);
  // Blocked from Finish on, so that none of them can change the status; the
  // test's own process takes them back for what follows.
  sigset_t blocked;
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    EXPECT_EQ(::sigismember(&blocked, signal), 1) << signal;
  }
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
  ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);

  const int status = RunInChild([&] {
    ::signal(SIGINT, SIG_DFL);
    const auto child = Make();
    child.host.SetBreakChecking(false);
    ::raise(SIGINT);
    ::raise(SIGINT);
    if (!child.host.TakeInterrupt()) ::_exit(121);
    if (child.host.TakeInterrupt()) ::_exit(122);
    ::_exit(child.owner->Finish(7));
  }).first;
  EXPECT_EQ(status, 7);
}

// A request to end that came while held is taken once, with its name, and
// then does not take effect on release.
TEST_F(HostPlatformTest, HeldTerminationCanBeTaken) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
  for (const auto& c : cases) {
    const int status = RunInChild([&] {
      const auto platform = Make();
      if (platform.host.TakeTerminationRequest()) ::_exit(121);
      platform.host.HoldTermination(true);
      if (platform.host.TakeTerminationRequest()) ::_exit(122);
      ::raise(c.signal);
      const std::optional<TerminationRequest> taken = platform.host.TakeTerminationRequest();
      if (!taken || taken->signal != c.signal || taken->name != c.name) ::_exit(123);
      if (platform.host.TakeTerminationRequest()) ::_exit(124);
      platform.host.HoldTermination(false);
      ::_exit(0);
    }).first;
    EXPECT_EQ(status, 0) << c.name;
  }
}

// SIGTERM while held waits; it ends the process once released.
TEST_F(HostPlatformTest, HeldTerminationTakesEffectOnRelease) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const auto platform = Make();
    platform.host.HoldTermination(true);
    ::kill(::getpid(), SIGTERM);
    WriteHostFile(root_ / "after", "still running");
    platform.host.HoldTermination(false);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(ReadHostFile(root_ / "after"), "still running");
}

// How a child process ended: its exit status, or the signal that ended it.
struct ChildEnd {
  int status = -1;  // -1 when a signal ended it
  int signal = 0;   // 0 when it exited
};

// Runs `body` in a child process that leaves no core file behind.
ChildEnd EndOfChild(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    body();
    ::_exit(120);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0};
}

// The program's start as a shell or nohup makes it: `ignored` ignored,
// every other signal that asks it to end at its default, none blocked.
void StartWith(std::initializer_list<int> ignored) {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ::signal(signal, SIG_DFL);
    sigaddset(&ending, signal);
  }
  ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  for (const int signal : ignored) ::signal(signal, SIG_IGN);
}

// A request to end that was ignored when the program started (SIGHUP under
// nohup) stays ignored, held or not: it neither ends the run nor is taken
// as a request, while the others are still held and taken.
TEST_F(HostPlatformTest, RequestIgnoredAtTheStartStaysIgnored) {
  const struct {
    int ignored;
    int other;
  } cases[] = {{SIGHUP, SIGTERM}, {SIGTERM, SIGQUIT}, {SIGQUIT, SIGHUP}};
  for (const auto& c : cases) {
    const ChildEnd end = EndOfChild([&] {
      StartWith({c.ignored});
      const auto platform = Make();
      platform.host.HoldTermination(true);
      ::raise(c.ignored);
      if (platform.host.TakeTerminationRequest()) ::_exit(121);
      ::raise(c.other);
      const std::optional<TerminationRequest> taken = platform.host.TakeTerminationRequest();
      if (!taken || taken->signal != c.other) ::_exit(122);
      platform.host.HoldTermination(false);
      ::raise(c.ignored);
      struct sigaction now {};
      ::sigaction(c.ignored, nullptr, &now);
      if (now.sa_handler != SIG_IGN) ::_exit(123);
      ::_exit(platform.owner->Finish(5));
    });
    EXPECT_EQ(end.status, 5) << "ignored " << c.ignored << ", ended by signal " << end.signal;
  }
}

// Ctrl-C ignored at the start stays ignored with break checking off, and
// is not noted; its setting is the same after Finish.
TEST_F(HostPlatformTest, InterruptIgnoredAtTheStartStaysIgnored) {
  const ChildEnd end = EndOfChild([&] {
    StartWith({SIGINT});
    const auto platform = Make();
    platform.host.SetBreakChecking(false);
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != SIG_IGN) ::_exit(121);
    ::raise(SIGINT);
    if (platform.host.TakeInterrupt()) ::_exit(122);
    platform.host.SetBreakChecking(true);
    ::raise(SIGINT);
    const int status = platform.owner->Finish(6);
    ::sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != SIG_IGN) ::_exit(123);
    ::_exit(status);
  });
  EXPECT_EQ(end.status, 6) << "ended by signal " << end.signal;
}

// Once Finish has the status, no signal that asks the program to end
// changes it: not one that comes after it, with break checking as at the
// start again; not one still pending from a hold, nor a release of the
// hold after Finish, as a run that lets go of its hold at its very end does.
TEST_F(HostPlatformTest, NothingChangesTheStatusAfterFinish) {
  const struct {
    const char* what;
    int signal;
    bool pendingFromHold;
  } cases[] = {
      {"Ctrl-C after Finish", SIGINT, false},
      {"SIGTERM after Finish", SIGTERM, false},
      {"SIGHUP after Finish", SIGHUP, false},
      {"SIGQUIT after Finish", SIGQUIT, false},
      {"SIGTERM held, released after Finish", SIGTERM, true},
      {"SIGHUP held, released after Finish", SIGHUP, true},
  };
  for (const auto& c : cases) {
    const ChildEnd end = EndOfChild([&] {
      StartWith({});
      const auto platform = Make();
      platform.host.SetBreakChecking(false);
      if (c.pendingFromHold) {
        platform.host.HoldTermination(true);
        ::raise(c.signal);
      }
      const int status = platform.owner->Finish(4);
      platform.host.HoldTermination(false);
      platform.host.SetBreakChecking(true);
      ::raise(c.signal);
      ::_exit(status);
    });
    EXPECT_EQ(end.status, 4) << c.what << ", ended by signal " << end.signal;
  }
}

// A request that comes while not held ends the run at once, with the
// signal's own status (128 + N in a shell): before any hold, and after one
// was let go; so does Ctrl-C with break checking on.
TEST_F(HostPlatformTest, RequestWhileNotHeldEndsTheProcess) {
  const struct {
    int signal;
    bool heldBefore;
  } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false}, {SIGINT, false},
               {SIGTERM, true},  {SIGHUP, true},  {SIGQUIT, true}};
  for (const auto& c : cases) {
    const ChildEnd end = EndOfChild([&] {
      StartWith({});
      const auto platform = Make();
      if (c.heldBefore) {
        platform.host.HoldTermination(true);
        platform.host.HoldTermination(false);
      }
      ::raise(c.signal);
      ::_exit(platform.owner->Finish(0));
    });
    EXPECT_EQ(end.signal, c.signal) << "held before: " << c.heldBefore << ", exited with "
                                    << end.status;
  }
}

// Lines to a file wait in the console's buffer until Finish writes them out
// (the child ends with _exit, so nothing else would), which gives the
// status it is passed.
TEST_F(HostPlatformTest, FinishWritesOutTheConsole) {
  Set("LC_ALL", "C");
  const struct {
    const char* what;
    std::function<int(HostUnderTest&)> body;  // gives the status to finish with
    int status;
    std::string output;
  } cases[] = {
      {"lines",
       [](HostUnderTest& p) {
         p.console.WriteLine("\xFE Converting Bob\x1B[2J");
         p.console.WriteLine("");
         return 3;
       },
       3, "\xFE Converting Bob?[2J\n\n"},
      {"error lines, as a fatal stop gives them",
       [](HostUnderTest& p) {
         p.console.WriteErrorLine("\xFE Could not open");
         p.console.WriteErrorLine(RuntimeErrorText(5, {0x0002, 0x0011}));
         return 5;
       },
       5, "\xFE Could not open\nRuntime error 005 at 0002:0011.\n"},
      {"nothing", [](HostUnderTest&) { return 0; }, 0, ""},
  };
  for (const auto& c : cases) {
    const auto [status, output] = RunInChild([&] {
      auto platform = Make();
      const int finishWith = c.body(platform);
      ::_exit(platform.owner->Finish(finishWith));
    });
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(output, c.output) << c.what;
  }
}

// The console failure carries the OS's code too; a status of 0 becomes the
// DOS code of the lost output, another status stays.
TEST_F(HostPlatformTest, LostConsoleOutputFailsTheFinish) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(121);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    const auto platform = Make();
    platform.console.WriteLine("nobody reads this");
    const Status lost = platform.console.Finish();
    if (!lost || lost->action != FileAction::kConsole || lost->nativeCode != EPIPE) ::_exit(122);
    if (CodeOf(platform.console.WriteLine("nor this")) != lost->dosCode) ::_exit(123);
    if (platform.owner->Finish(9) != 9) ::_exit(124);
    ::_exit(platform.owner->Finish(0));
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
    for (int n = 0; n < 500; ++n) platform.console.WriteLine("line " + std::to_string(n));
    platform.host.Pause(1);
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
