// Starting and waiting for the child processes on Windows, for the tests that
// run a program of the build (the inspector's among them). What a Windows
// process has no counterpart for (a file size limit, a pseudo-terminal) is
// refused with an exception, which fails the test that asks for it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/host_codepage.h"
#include "tests/cli/child.h"

namespace klv::cli {

namespace {

// Decodes by the narrow encoding of std::filesystem, unlike ArgumentWord, which goes through the
// character set of the program's own words.
std::wstring Wide(const std::string& text) { return std::filesystem::path(text).wstring(); }

// A word of the command line as klvuconv and klvu-inspect split it
// (host::SplitCommandLine): in double quotes when it holds a blank or is
// empty, every backslash itself; in code page 437, the words' character set.
std::wstring Quoted(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t") == std::wstring::npos) return word;
  return L"\"" + word + L"\"";
}

std::wstring ArgumentWord(const std::string& argument) {
  const std::u16string wide = host::NameToUtf16(argument);
  // wchar_t is 16 bits wide on Windows, so the UTF-16 units can be copied one by one.
  return Quoted(std::wstring(wide.begin(), wide.end()));
}

// An environment block: "NAME=value" strings, each ended by a NUL, then one more.
std::wstring EnvironmentBlock(const std::vector<std::string>& variables) {
  // "A=1" and "B=2" give A=1, NUL, B=2, NUL, NUL. The NULs are added as characters, since a string
  // literal would end at its first NUL and add nothing.
  std::wstring block;
  for (const std::string& variable : variables) block += Wide(variable) + L'\0';
  return block + L'\0';
}

HANDLE Inheritable(HANDLE handle, const char* what) {
  // CreateFileW fails with INVALID_HANDLE_VALUE and other calls with null, so both are refused.
  // The handles are made without security attributes and would not reach the child unless marked
  // here. The caller still owns the handle that comes back.
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
      !::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    throw std::runtime_error(std::string("cannot open ") + what + ": error " +
                             std::to_string(::GetLastError()));
  }
  return handle;
}

HANDLE CreateForWriting(const std::filesystem::path& path, const char* what) {
  // CREATE_ALWAYS empties a file that exists already, and the sharing flags let others open it
  // while the child writes.
  return Inheritable(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                     what);
}

// The handle that becomes the child's standard output.
HANDLE OutputHandle(const ChildRun& run, const std::filesystem::path& capturePath) {
  switch (run.output) {
    case Output::kCaptured:
      return CreateForWriting(capturePath, "the captured output");
    case Output::kFile:
      return CreateForWriting(run.outputFile, "the output file");
    case Output::kClosedPipe: {
      HANDLE reading = nullptr;
      HANDLE writing = nullptr;
      if (!::CreatePipe(&reading, &writing, nullptr, 0)) {
        throw std::runtime_error("CreatePipe failed: error " + std::to_string(::GetLastError()));
      }
      ::CloseHandle(reading);
      // The reading end is closed before the child starts, so its writes meet a broken pipe. Only
      // the writing end is made inheritable.
      return Inheritable(writing, "a pipe");
    }
    case Output::kHungUpTerminal:
    case Output::kErrorTerminal:
      break;
  }
  throw std::runtime_error("a Windows child has no pseudo-terminal for its output");
}

}  // namespace

TempDirectory::TempDirectory() {
  // Shared by all objects in the process; together with the process id it keeps the names apart.
  static std::atomic<unsigned> made{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("klvu-cli-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(made++));
    // create_directory gives false when the name is taken, and the loop then tries the next
    // number. Other errors throw, so they cannot keep the loop going.
    if (std::filesystem::create_directory(path_)) return;
  }
}

// Holds what Wait needs after the constructor has returned. The directory must outlive the child,
// whose output files lie in it, and the process handle is closed by Wait.
struct StartedChild::Capture {
  TempDirectory directory;
  Output output = Output::kCaptured;
  HANDLE process = nullptr;
  unsigned timeoutSeconds = 0;
};

StartedChild::StartedChild(const std::filesystem::path& program, const ChildRun& run)
    : capture_(std::make_unique<Capture>()) {
  // Refusals come before any handle is opened. An exception from the constructor also means that
  // the destructor, and with it Wait, never runs.
  if (run.fileSizeLimit != 0) throw std::runtime_error("Windows has no file size limit");
  if (run.errorsOnTerminal) {
    throw std::runtime_error("a Windows child has no pseudo-terminal for its errors");
  }
  capture_->output = run.output;
  capture_->timeoutSeconds = run.timeoutSeconds;
  const std::filesystem::path& directory = capture_->directory.path();
  HANDLE output = OutputHandle(run, directory / "stdout");
  // With errorsToOutput both streams share one handle, so their lines land in one place in the
  // order written.
  HANDLE errors = run.errorsToOutput ? output : CreateForWriting(directory / "stderr", "stderr");

  // The program's name is the first word of its command line, so the arguments follow it.
  // CreateProcessW may write into this buffer, which is why it is a string of its own and not a
  // constant.
  std::wstring line = Quoted(program.wstring());
  for (const std::string& argument : run.arguments) line += L" " + ArgumentWord(argument);
  std::wstring environment = EnvironmentBlock(run.environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  // TRUE lets the child inherit the marked handles, and the flag says that the environment block
  // is in wide characters.
  const BOOL started = ::CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
      environment.data(), run.workingDirectory.c_str(), &startup, &process);
  // Read at once, because the CloseHandle calls below may change the last error.
  const DWORD error = ::GetLastError();
  ::CloseHandle(output);
  // The parent's copies are closed whether or not the start succeeded; a shared handle must be
  // closed only once.
  if (errors != output) ::CloseHandle(errors);
  if (!started) {
    throw std::runtime_error("cannot start " + program.string() + ": error " +
                             std::to_string(error));
  }
  ::CloseHandle(process.hThread);
  capture_->process = process.hProcess;
  pid_ = static_cast<int>(process.dwProcessId);
}

StartedChild::~StartedChild() {
  // A child that nobody waited for is waited for here, so destruction can block until it ends or
  // its timeout runs out.
  if (!waited_) Wait();
}

ChildResult StartedChild::Wait() {
  // Set first, so that the destructor does not wait again on a closed handle. For the same reason
  // Wait may be called only once.
  waited_ = true;
  ChildResult result;
  // Zero means no limit; otherwise seconds become milliseconds, so 5 gives 5000.
  const DWORD wait = capture_->timeoutSeconds == 0 ? INFINITE : capture_->timeoutSeconds * 1000;
  // On a timeout the child is ended and waited for again, since TerminateProcess returns before
  // the process is gone. The status then keeps the default of ChildResult.
  if (::WaitForSingleObject(capture_->process, wait) == WAIT_TIMEOUT) {
    ::TerminateProcess(capture_->process, 1);
    ::WaitForSingleObject(capture_->process, INFINITE);
  } else {
    DWORD status = 0;
    ::GetExitCodeProcess(capture_->process, &status);
    // Codes above the range of int turn negative: 0xC0000005, an access violation, becomes
    // -1073741819.
    result.status = static_cast<int>(status);
  }
  ::CloseHandle(capture_->process);
  const std::filesystem::path& directory = capture_->directory.path();
  // The file "stdout" is made only for captured output, so it is not read for the other kinds.
  if (capture_->output == Output::kCaptured) result.output = ReadFile(directory / "stdout");
  result.errors = ReadFile(directory / "stderr");
  return result;
}

ChildResult RunChild(const std::filesystem::path& program, const ChildRun& run) {
  // The temporary lives until the end of this statement, so its directory is still there while
  // Wait reads the files.
  return StartedChild(program, run).Wait();
}

}  // namespace klv::cli
