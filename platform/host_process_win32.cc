// The process on Windows: the raw command line split as cmd users quote, the
// environment, the local clock, Ctrl-C, and the console's requests to end
// (closing the window, logging off, shutting down, Ctrl-Break).
#include <atomic>
#include <cstdint>

#include "platform/host_os.h"
#include "platform/host_process.h"
#include "platform/host_win32.h"

namespace klv::host {
namespace {

constexpr DWORD kNoRequest = 0xFFFFFFFF;

// Set while termination is not held; the control handler waits for it.
HANDLE terminationAllowed = nullptr;
std::atomic<bool> breakChecking{true};
std::atomic<bool> interrupted{false};       // a Ctrl-C while break checking was off
std::atomic<DWORD> heldRequest{kNoRequest};  // the first untaken request while held
// Requests are numbered as they come; those up to `takenUpTo` were taken.
std::atomic<std::uint64_t> requestsCome{0};
std::atomic<std::uint64_t> takenUpTo{0};

// Set by FinishProcess, under `ending`: the run has its status. The control
// handler decides to end the process under `ending` too, so a request
// either ends it before Finish or not at all.
CRITICAL_SECTION ending;
std::atomic<bool> finished{false};

// What a request does once it may not end the process: Ctrl-C and
// Ctrl-Break are handled; closing the console, logging off and shutting
// down end the process whatever a handler returns, so the handler waits
// for the run to end it with its own status.
BOOL Outlive(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

// Ends the process as the system's own handler does, unless the run has
// its status already.
BOOL EndUnlessFinished(DWORD event) {
  ::EnterCriticalSection(&ending);
  if (!finished.load()) ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  ::LeaveCriticalSection(&ending);
  return Outlive(event);
}

// Runs on a thread of its own. Ctrl-C is noted while break checking is off.
// (A program started with Ctrl-C ignored, SetConsoleCtrlHandler(NULL, TRUE)
// inherited, is never called for one: the system drops it, and the program
// never clears that setting.) A request to end waits while termination is
// held, then ends the process unless it was taken meanwhile. Once the run
// has its status nothing ends the process.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT) {
    if (!breakChecking.load() && !finished.load()) {
      interrupted.store(true);
      return TRUE;
    }
    return EndUnlessFinished(event);
  }
  if (terminationAllowed == nullptr ||
      ::WaitForSingleObject(terminationAllowed, 0) == WAIT_OBJECT_0) {
    return EndUnlessFinished(event);
  }
  const std::uint64_t number = ++requestsCome;
  DWORD none = kNoRequest;
  heldRequest.compare_exchange_strong(none, event);
  ::WaitForSingleObject(terminationAllowed, INFINITE);
  if (number > takenUpTo.load()) return EndUnlessFinished(event);
  return Outlive(event);
}

// The program's own part of the command line, behind its name: the name is
// quoted when it holds blanks, as the system starts programs.
std::wstring_view CommandTail(std::wstring_view line) {
  std::size_t at = 0;
  if (!line.empty() && line.front() == L'"') {
    const std::size_t close = line.find(L'"', 1);
    at = close == std::wstring_view::npos ? line.size() : close + 1;
  }
  while (at < line.size() && line[at] > L' ') ++at;
  return line.substr(at);
}

std::string ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return FromWide(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

void PrepareProcess() {
  // No message box for a drive without a disk: the open fails instead.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  static const bool madeOnce = [] {
    ::InitializeCriticalSection(&ending);
    return true;
  }();
  static_cast<void>(madeOnce);
  finished.store(false);
  terminationAllowed = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

std::vector<std::string> ArgumentsOf(std::wstring_view commandLine) {
  return SplitCommandLine(FromWide(CommandTail(commandLine)));
}

std::vector<std::string> CommandLineWords(int /*argc*/, const char* const* /*argv*/) {
  std::vector<std::string> words{ModulePath()};
  for (std::string& word : ArgumentsOf(::GetCommandLineW())) words.push_back(std::move(word));
  return words;
}

std::string EnvironmentVariable(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  const std::wstring wideName = ToWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return FromWide(value);
    }
    value.resize(length);
  }
}

DateTime LocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return DateTime{now.wYear,   now.wMonth,
                  now.wDay,    now.wHour,
                  now.wMinute, static_cast<std::uint16_t>(std::min<WORD>(now.wSecond, 59))};
}

void Sleep(unsigned milliseconds) { ::Sleep(milliseconds); }

std::uint64_t MonotonicMilliseconds() { return ::GetTickCount64(); }

// The setting of the start is taken to be the system's default: Ctrl-C ends.
void SetBreakChecking(bool on) { breakChecking.store(on); }

void HoldTermination(bool hold) {
  // After Finish nothing is released: see FinishProcess.
  if (terminationAllowed == nullptr || finished.load()) return;
  if (hold) {
    ::ResetEvent(terminationAllowed);
  } else {
    ::SetEvent(terminationAllowed);
  }
}

std::optional<TerminationRequest> TakeTerminationRequest() {
  const std::uint64_t come = requestsCome.load();
  const DWORD event = heldRequest.exchange(kNoRequest);
  if (event == kNoRequest) return std::nullopt;
  takenUpTo.store(come);
  // POSIX numbers, for the exit status: a closed console hangs up, Ctrl-Break quits.
  switch (event) {
    case CTRL_BREAK_EVENT: return TerminationRequest{3, "Ctrl-Break"};
    case CTRL_CLOSE_EVENT: return TerminationRequest{1, "closing the console"};
    case CTRL_LOGOFF_EVENT: return TerminationRequest{15, "logging off"};
    default: return TerminationRequest{15, "shutting down"};
  }
}

bool TakeInterrupt() { return interrupted.exchange(false); }

void FinishProcess() {
  // The run has its status: a request that comes from now on, or one still
  // held, is handled without ending the process (OnConsoleControl), so that
  // the process ends with the run's status. A request that is deciding to
  // end the process right now does so first.
  ::EnterCriticalSection(&ending);
  finished.store(true);
  ::LeaveCriticalSection(&ending);
  breakChecking.store(true);
}

}  // namespace klv::host
