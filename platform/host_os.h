// What each operating system gives the host platform: the functions that
// host_*_posix.cc and host_*_win32.cc define, one set per OS, picked by
// platform/CMakeLists.txt. Everything else in the host platform is shared.
//
// Host paths here are the OS's absolute paths with "/" separators ("/srv/bbs"
// on Linux, "C:/BBS" on Windows); the Windows files turn them into their own
// form at the API boundary. Failures are DOS result codes, through
// host_errors_*.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_paths.h"
#include "platform/host_record_file.h"
#include "platform/platform.h"

namespace klv::host {

// --- OS errors as DOS codes (host_errors_*.cc); `writing` tells a write
// fault from a read fault.

#ifdef _WIN32
int DosCodeForWindowsError(std::uint32_t error, bool writing);  // a GetLastError() value
#else
int DosCodeForErrno(int error, bool writing);
#endif
// The code of the calling thread's last failed OS call.
int LastErrorCode(bool writing);

// --- Paths (host_paths_*.cc).

// The DOS attribute bits of what `path` names, links followed; nullopt when
// it names nothing. kAttrDirectory tells a directory.
std::optional<std::uint8_t> EntryAttributes(const std::string& path);

// The names in `directory`, without "." and "..": 0, or the failure's code.
int ListDirectory(const std::string& directory, std::vector<std::string>& names);

// The drives that exist without a KLV_DRIVE_X mapping: on Linux C: is "/",
// on Windows each real drive letter is its own root.
void AddNativeDrives(DriveRoots& roots);

// `path` made absolute and free of links where it exists, in host form.
std::string RealPath(const std::string& path);

// The working directory in host form; on Linux a removed one gives a path
// that leads nowhere.
std::string WorkingDirectory();

// Free bytes of the working directory's disk, saturated as
// SaturatedFreeBytes; -1 when they cannot be learnt.
std::int32_t FreeSpaceHere();

// --- Files (host_files_*.cc). Paths are resolved host paths.

// Opens an existing regular file for reading under the DOS sharing mode
// `openMode` (kOpenRead*); anything else is kDosAccessDenied at once.
int OpenExisting(const std::string& path, int openMode, FileHandle& handle);

// Creates `path`, which must not exist, open for writing. With `likePath`
// not empty, the new file takes what the OS keeps of that file's owner and
// protection (see Platform::CreateNew); a failure removes the new file.
int CreateExclusive(const std::string& path, const std::string& likePath, FileHandle& handle);

// What `path` is, without following a link of that name.
int ExamineEntry(const std::string& path, EntryFacts& facts);

// Renames `from` to `to`, replacing a file there; when both are names of
// one file, `from` is removed.
int RenameReplacing(const std::string& from, const std::string& to);

// A second name `to` (which does not exist) for the file `from`: a link, or
// else a durable copy.
int LinkOrCopy(const std::string& from, const std::string& to);

// The size of the file `path` in bytes, links followed; -1 when unknown.
std::int64_t FileSizeOf(const std::string& path);

int RemoveEntry(const std::string& path);
int SyncDirectoryEntries(const std::string& directory);
int LockDirectoryExclusively(const std::string& directory, std::unique_ptr<DirectoryLock>& lock);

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
int WriteStandardOutput(std::string_view bytes);
// The same to standard error.
int WriteStandardError(std::string_view bytes);

}  // namespace klv::host
