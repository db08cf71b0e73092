// Windows error codes as DOS result codes, the Windows code kept beside.
// Codes 1 to 39 began as the DOS codes and keep their meaning; later ones
// are mapped to the nearest.
#include "platform/host_os.h"
#include "platform/host_win32.h"

namespace klv::host {

// Maps a Windows error to a DOS result code by table, with WindowsError pairing the two and
// LastError feeding it the calling thread's last error. The functions in klv work from the Windows
// code instead, because several codes share one DOS code: a broken pipe and a write fault both
// become kDosWriteFault.
int DosCodeForWindowsError(std::uint32_t error, bool writing) {
  switch (error) {
    case ERROR_SUCCESS: return kDosOk;
    case ERROR_FILE_NOT_FOUND: return kDosFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_CANT_RESOLVE_FILENAME: return kDosPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return kDosTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_DELETE_PENDING:
    case ERROR_PRIVILEGE_NOT_HELD: return kDosAccessDenied;
    case ERROR_INVALID_HANDLE: return kDosInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return kDosNotEnoughMemory;
    case ERROR_WRITE_PROTECT: return kDosWriteProtected;
    case ERROR_WRITE_FAULT: return kDosWriteFault;
    case ERROR_READ_FAULT: return kDosReadFault;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_IO_DEVICE:
    // These four codes don't tell the direction of the transfer, so the caller's flag does.
    case ERROR_NOT_READY: return writing ? kDosWriteFault : kDosReadFault;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return kDosWriteFault;  // no reader any more
    case ERROR_SHARING_VIOLATION: return kDosSharingViolation;
    case ERROR_LOCK_VIOLATION: return kDosLockViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return kDosDiskFull;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return kDosFileExists;
    default: return kDosGeneralFailure;
  }
}

OsError WindowsError(std::uint32_t error, bool writing) {
  return {DosCodeForWindowsError(error, writing), static_cast<std::int64_t>(error)};
}

// Must come right after the failed call, since a later API call may overwrite the thread's last
// error.
OsError LastError(bool writing) { return WindowsError(::GetLastError(), writing); }

}  // namespace klv::host

namespace klv {

// Wine reports a pipe whose reader is gone as not connected.
bool IsBrokenPipe(const Failure& failure) {
  switch (failure.nativeCode) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return true;
    default: return false;
  }
}

std::string NativeErrorText(std::int64_t nativeCode) {
  // Windows codes are unsigned 32-bit values widened without a sign, so 0x80070005 arrives as
  // 2147942405 and passes.
  if (nativeCode <= 0 || nativeCode > 0xFFFFFFFF) return {};
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast of
  // its address. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(nativeCode), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  std::wstring_view words(text, length);
  // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' ||
                            words.back() == L'.' || words.back() == L' ')) {
    words.remove_suffix(1);
  }
  // words only views the system's buffer, so the conversion has to come before LocalFree.
  std::string utf8 = host::FromWide(words);
  ::LocalFree(text);
  return utf8;
}

}  // namespace klv
