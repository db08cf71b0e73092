// The process on a POSIX host: the command line as the shell split it, the
// environment, the local clock, Ctrl-C (SIGINT) and the requests to end.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <ctime>

#include "platform/host_os.h"

extern char** environ;

namespace klv::host {
namespace {

struct sigaction startInterrupt {};

// A Ctrl-C that came while break checking was off.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int /*signal*/) { interrupted.store(true); }

// Every signal that asks the program to end, Ctrl-C included.
sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
  return signals;
}

// The requests to end that HoldTermination holds and TakeTerminationRequest
// takes: SIGTERM, SIGHUP and SIGQUIT, but not one that was ignored when the
// program started (SIGHUP under nohup). That one stays ignored: blocked, it
// would wait as pending instead of being dropped, and be taken as a request.
sigset_t heldRequests;

// Set by Finish: the run has its status, and from then on no signal may
// change it.
bool finished = false;

std::string ProgramPath(const char* argv0) {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length > 0) return std::string(buffer.data(), static_cast<std::size_t>(length));
  if (char* real = ::realpath(argv0, nullptr)) {
    std::string result(real);
    std::free(real);
    return result;
  }
  return argv0;
}

}  // namespace

void PrepareProcess() {
  std::setlocale(LC_CTYPE, "");
  // A closed pipe gives a write fault instead of ending the run mid-file.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGINT, nullptr, &startInterrupt);
  sigemptyset(&heldRequests);
  for (const int request : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction start {};
    ::sigaction(request, nullptr, &start);
    if (start.sa_handler != SIG_IGN) sigaddset(&heldRequests, request);
  }
  finished = false;
}

std::vector<std::string> CommandLineWords(int argc, const char* const* argv) {
  std::vector<std::string> words;
  words.push_back(ProgramPath(argc > 0 ? argv[0] : ""));
  for (int n = 1; n < argc; ++n) words.emplace_back(argv[n]);
  return words;
}

std::string EnvironmentVariable(const std::string& name) {
  const std::string prefix = name + '=';
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with(prefix)) return std::string(text.substr(prefix.size()));
  }
  return {};
}

DateTime LocalTime() {
  // One conversion a second: the run asks for every record (0.2 s a million in bench/run.sh).
  static std::time_t convertedSecond = -1;
  static DateTime moment;
  const std::time_t now = std::time(nullptr);
  if (now != convertedSecond) {
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return moment;
    convertedSecond = now;
    moment = DateTime{static_cast<std::uint16_t>(local.tm_year + 1900),
                      static_cast<std::uint16_t>(local.tm_mon + 1),
                      static_cast<std::uint16_t>(local.tm_mday),
                      static_cast<std::uint16_t>(local.tm_hour),
                      static_cast<std::uint16_t>(local.tm_min),
                      static_cast<std::uint16_t>(std::min(local.tm_sec, 59))};
  }
  return moment;
}

void Sleep(unsigned milliseconds) {
  timespec left{static_cast<std::time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::uint64_t MonotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

void SetBreakChecking(bool on) {
  if (on) {
    ::sigaction(SIGINT, &startInterrupt, nullptr);
    return;
  }
  // A Ctrl-C ignored at the start stays ignored, and so is never noted.
  if (startInterrupt.sa_handler == SIG_IGN) return;
  // Caught rather than ignored, so that the run can say it was ignored;
  // SA_RESTART, so that no system call of the run fails with EINTR for it.
  struct sigaction notice {};
  notice.sa_handler = OnInterrupt;
  notice.sa_flags = SA_RESTART;
  sigemptyset(&notice.sa_mask);
  ::sigaction(SIGINT, &notice, nullptr);
}

void HoldTermination(bool hold) {
  // After Finish the requests stay blocked: releasing them would let one
  // that is pending end the process with another status than the run's.
  if (finished) return;
  ::sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &heldRequests, nullptr);
}

std::optional<TerminationRequest> TakeTerminationRequest() {
  // Only a held (blocked) request stays pending for this to take; it never waits.
  const timespec now{0, 0};
  const int taken = ::sigtimedwait(&heldRequests, nullptr, &now);
  switch (taken) {
    case SIGTERM: return TerminationRequest{SIGTERM, "SIGTERM"};
    case SIGHUP: return TerminationRequest{SIGHUP, "SIGHUP"};
    case SIGQUIT: return TerminationRequest{SIGQUIT, "SIGQUIT"};
    default: return std::nullopt;
  }
}

void FinishProcess() {
  // The run has its status. Ctrl-C and the requests to end are blocked, not
  // given back their dispositions of the start: a signal arriving between
  // that and the exit would end the process with 128+N (130 for Ctrl-C)
  // instead. Blocked, one that comes is only pending, and pending signals
  // end with the process. Nothing releases them after this (HoldTermination
  // is then a no-op), so a request still pending from a hold never takes
  // effect either.
  const sigset_t ending = EndingSignals();
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  finished = true;
  // With Ctrl-C blocked, its setting of the start can come back harmlessly.
  ::sigaction(SIGINT, &startInterrupt, nullptr);
}

bool TakeInterrupt() { return interrupted.exchange(false); }

}  // namespace klv::host
