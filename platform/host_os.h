// What each operating system gives the host platform: the functions and the
// file handle that host_*_posix.cc and host_*_win32.cc define, one set per
// OS, picked by platform/CMakeLists.txt. Everything else in the host platform
// is shared, and sees only these declarations.
//
// Host paths here are the OS's absolute paths with "/" separators ("/srv/bbs"
// on Linux, "C:/BBS" on Windows); the Windows files turn them into their own
// form at the API boundary. A failure is an OsError: the DOS code it maps to
// (host_errors_*.cc) and the OS's own code beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host_paths.h"
#include "platform/platform.h"

namespace klv::host {

// A failed OS call, or a refusal of the platform's own: the DOS code it
// means, and the OS's code (errno on POSIX, GetLastError() on Windows; 0
// where no OS call failed).
struct OsError {
  int dosCode = kDosGeneralFailure;
  std::int64_t nativeCode = 0;
};

// Nothing on success, else the failure.
using OsStatus = std::optional<OsError>;

// A refusal that no OS call made.
inline OsError DosError(int dosCode) { return {dosCode, 0}; }

// The failure of `action` on `path` (and `secondPath`), as the platform's
// interfaces give it.
inline Failure MakeFailure(FileAction action, FilePath path, const OsError& error,
                           FilePath secondPath = {}) {
  return {action, std::move(path), std::move(secondPath), error.dosCode, error.nativeCode};
}

// --- OS errors as DOS codes (host_errors_*.cc); `writing` tells a write
// fault from a read fault.

#ifdef _WIN32
int DosCodeForWindowsError(std::uint32_t error, bool writing);  // a GetLastError() value
// The failure of a GetLastError() value.
OsError WindowsError(std::uint32_t error, bool writing);
#else
int DosCodeForErrno(int error, bool writing);
#endif
// The calling thread's last failed OS call.
OsError LastError(bool writing);

// --- Paths (host_paths_*.cc).

// The DOS attribute bits of what `path` names, links followed; nullopt when
// it names nothing. kAttrDirectory tells a directory.
std::optional<std::uint8_t> EntryAttributes(const std::string& path);

// The names in `directory`, without "." and "..".
OsStatus ListDirectory(const std::string& directory, std::vector<std::string>& names);

// The drives that exist without a KLV_DRIVE_X mapping: on Linux C: is "/",
// on Windows each real drive letter is its own root.
void AddNativeDrives(DriveRoots& roots);

// `path` made absolute and free of links where it exists, in host form.
std::string RealPath(const std::string& path);

// A host path as the program's lines show it. Its first `spelled` bytes are
// spelt as on disk already. On Windows: backslashes, and each existing step
// after those as the directory spells it; on POSIX as it is, since the walk
// found each step under its own name.
std::string ShownPath(const std::string& path, std::size_t spelled);

// The current directory the OS keeps for `drive` ("D:\SUB", "D:\" at its
// root), which a drive-relative "D:NAME" starts from when D: is not the
// current drive: on Windows the one GetFullPathNameW takes (cmd's
// "cd /d D:\SUB" leaves it for the programs it starts); on POSIX, which
// keeps none, empty: the path starts at the drive's root.
std::string DriveCurrentDirectory(char drive);

// A full drive path "X:\DIR\NAME" as the OS reads it: on Windows each step's
// trailing dots and spaces dropped where GetFullPathNameW drops them
// ("K:\TRIBBS." is K:\TRIBBS); on POSIX as it is.
std::string AsTheOsReadsIt(std::string drivePath);

// The working directory in host form; on Linux a removed one gives a path
// that leads nowhere.
std::string WorkingDirectory();

// Free bytes of the working directory's disk, saturated as
// SaturatedFreeBytes; -1 when they cannot be learnt.
std::int32_t FreeSpaceHere();

// --- Files (host_files_*.cc). Paths are resolved host paths.

// What a read of a file handle moved: the count (0 at the end of the file),
// or the failure.
struct OsRead {
  std::size_t bytes = 0;
  OsStatus error;
};

// An owned OS file handle: a file descriptor on Linux, a HANDLE on Windows.
// The record file that uses it is the same on every OS, so it is declared
// here, and each OS defines its members beside its other file operations.
class FileHandle {
 public:
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;  // also Windows' INVALID_HANDLE_VALUE

  FileHandle() = default;
  explicit FileHandle(Native native) : native_(native) {}
  ~FileHandle();  // closes, ignoring a failure
  FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(native_, other.native_);
    return *this;
  }

  Native get() const { return native_; }
  bool valid() const { return native_ != kNone; }

  // Reads up to `size` bytes.
  OsRead Read(std::uint8_t* data, std::size_t size);
  // Writes all of `size` bytes; kDosShortWrite when the OS takes none.
  OsStatus WriteAll(const std::uint8_t* data, std::size_t size) {
    return WriteAllTo(native_, data, size);
  }
  // Makes the written bytes durable.
  OsStatus Sync();
  // Asks the OS to start writing a range to disk now, without waiting; a
  // hint whose failures show at Sync.
  void StartWriteback(std::uint64_t offset, std::uint64_t length);
  // Closes; the handle is closed either way.
  OsStatus Close();
  // The identity of the open file.
  OsStatus Identity(FileIdentity& identity) const;

  // WriteAll to a handle this object does not own, such as standard output.
  static OsStatus WriteAllTo(Native native, const std::uint8_t* data, std::size_t size);

 private:
  Native native_ = kNone;
};

// Opens an existing regular file for reading under the DOS sharing mode
// `openMode` (kOpenRead*); anything else is kDosAccessDenied at once.
OsStatus OpenExisting(const std::string& path, int openMode, FileHandle& handle);

// What `path` is, without following a link of that name; all of `facts`
// but its path.
OsStatus ExamineEntry(const std::string& path, EntryFacts& facts);

// The size of the file `path` in bytes, links followed; -1 when unknown.
std::int64_t FileSizeOf(const std::string& path);

// Opens the existing directory `path` as the Directory a run works in; its
// failures name it `named` and its entries below `named.host`.
OsStatus OpenWorkDirectory(const std::string& path, const FilePath& named,
                           std::unique_ptr<Directory>& directory);

// --- Process, environment, clock and signals (host_process_*.cc).

// Once, before anything else: locale, broken pipes, the break setting of the start.
void PrepareProcess();

// The command line as words; word 0 the program's full path.
std::vector<std::string> CommandLineWords(int argc, const char* const* argv);

// The value of the variable `name` (already cut and upper-cased), uncut;
// empty when not set. Also how KLV_DRIVE_X is read.
std::string EnvironmentVariable(const std::string& name);

// The local date and time.
DateTime LocalTime();

void Sleep(unsigned milliseconds);
// A clock that only goes forward, in milliseconds from some start.
std::uint64_t MonotonicMilliseconds();
void SetBreakChecking(bool on);  // on restores the setting of the start
void HoldTermination(bool hold);
// See Host::TakeTerminationRequest and Host::TakeInterrupt.
std::optional<TerminationRequest> TakeTerminationRequest();
bool TakeInterrupt();
// The run has its status (HostPlatform::Finish, before the console is
// written out): from here on no Ctrl-C or request to end can end the
// process with another, and the break setting of the start is back.
void FinishProcess();

// --- Console (host_console_*.cc).

struct ConsoleKind {
  bool terminal = false;       // a person watches: lines go out within about 1/30 s
  bool utf8 = false;           // glyphs in UTF-8, else the code page 437 bytes
  bool errorIsOutput = false;  // standard error is the same file as standard output
  bool errorTerminal = false;  // standard error is a terminal
};
ConsoleKind StandardOutputKind();

// The line end of raw console output.
extern const std::string_view kLineEnd;

// Writes console bytes (in the form StandardOutputKind chose) to standard output.
OsStatus WriteStandardOutput(std::string_view bytes);
// The same to standard error.
OsStatus WriteStandardError(std::string_view bytes);

// Standard error's terminal, for a status line kept in place there.
// Takes the terminal back to the start of its line, clears the line and
// writes `bytes` there: by escapes on a POSIX terminal; on Windows by the
// console's own calls, which every console has, where escapes would need
// a mode that consoles before Windows 10 lack (they showed "←[K").
OsStatus RewriteErrorLine(std::string_view bytes);
// The width of standard error's terminal in columns, read anew at each call
// (a window may be resized); 0 when it cannot be learnt.
int ErrorTerminalColumns();

}  // namespace klv::host
