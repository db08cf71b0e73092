// What the Windows files of the host platform share: host paths in the
// form of the wide-character API, and <windows.h> without its macros that
// clash with ours.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace klv::host {

// A host path ("C:/BBS/USERS.DAT", "//server/share/x") as the wide API
// takes it: backslashes, code page 437 in UTF-16, and the "\\?\" prefix on
// a drive or UNC path so that no length limit applies.
std::wstring NativePath(std::string_view hostPath);

// The reverse, for a path from the API: the prefix dropped, "/" separators,
// the drive letter upper-cased.
std::string HostPathOf(std::wstring_view nativePath);

// A UTF-16 text of the API in code page 437, and back, without loss
// (HostTextFromUtf16, HostTextToUtf16).
std::string FromWide(std::wstring_view text);
std::wstring ToWide(std::string_view text);

// The words after the program's name in a raw command line as
// GetCommandLineW gives it (see SplitCommandLine).
std::vector<std::string> ArgumentsOf(std::wstring_view commandLine);

// Opens an existing entry only to learn about it: no access, any sharing,
// links followed, directories too. INVALID_HANDLE_VALUE on failure.
HANDLE OpenToQuery(const std::wstring& nativePath);

// The path of the open entry `handle` as the file system spells it, in the
// API's form; empty when it cannot be learnt.
std::wstring FinalPathOf(HANDLE handle);

// An owned HANDLE for the Windows files' own use.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

}  // namespace klv::host
