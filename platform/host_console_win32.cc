// The console on Windows. To a console window the text goes as UTF-16
// through WriteConsoleW, so the code page 437 glyphs show whatever code
// page the console has; to a file or a pipe, the code page 437 bytes
// themselves. Lines end in CR LF, the convention of the system.
#include "platform/host_codepage.h"
#include "platform/host_os.h"
#include "platform/host_win32.h"

namespace klv::host {
namespace {

HANDLE StandardOutput() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE StandardError() { return ::GetStdHandle(STD_ERROR_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// The text as UTF-16 for WriteConsoleW.
OsStatus WriteToConsole(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written,
                         nullptr)) {
      return LastError(true);
    }
    if (written == 0) return DosError(kDosShortWrite);
    text.remove_prefix(written);
  }
  return {};
}

// UTF-8 from the glyph table.
std::wstring FromUtf8(std::string_view utf8) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

// Raw code page 437 bytes, whose control bytes are "?" already but for the
// line end.
std::wstring FromCodePage(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    text += static_cast<wchar_t>(code < 0x80 ? code : kCodePage437[code]);
  }
  return text;
}

// CompareObjectHandles, of Windows 10 and later; null where the system has
// none.
using CompareObjects = BOOL(WINAPI*)(HANDLE, HANDLE);
CompareObjects CompareObjectsFunction() {
  const HMODULE kernel = ::GetModuleHandleW(L"kernelbase.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<CompareObjects>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "CompareObjectHandles")));
}

// The name of a pipe ("\Win32Pipes.00001234.00000002"); empty when it has
// none that the system gives.
std::wstring PipeName(HANDLE pipe) {
  struct {
    FILE_NAME_INFO info;
    wchar_t rest[MAX_PATH];
  } name{};
  if (!::GetFileInformationByHandleEx(pipe, FileNameInfo, &name, sizeof name)) return {};
  return std::wstring(name.info.FileName, name.info.FileNameLength / sizeof(wchar_t));
}

// True when both handles lead to one stream: the same console, the same
// object (cmd's "2>&1" duplicates the handle), the same file on disk, or the
// same pipe. Where Windows cannot tell (an unnamed pipe on a system without
// CompareObjectHandles), they count as two.
bool SameStream(HANDLE first, HANDLE second) {
  if (first == second) return true;
  if (IsConsole(first) && IsConsole(second)) return true;
  if (const CompareObjects compare = CompareObjectsFunction();
      compare != nullptr && compare(first, second)) {
    return true;
  }
  const DWORD type = ::GetFileType(first);
  if (type != ::GetFileType(second)) return false;
  if (type == FILE_TYPE_PIPE) {
    const std::wstring name = PipeName(first);
    return !name.empty() && name == PipeName(second);
  }
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  return type == FILE_TYPE_DISK && ::GetFileInformationByHandle(first, &a) &&
         ::GetFileInformationByHandle(second, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Console bytes, in the form StandardOutputKind chose, to `handle`: to a
// console window as UTF-16 (from UTF-8 when standard output is the window,
// else from the code page 437 bytes), to a file or a pipe as they are.
OsStatus WriteTo(HANDLE handle, std::string_view bytes) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return DosError(kDosInvalidHandle);
  if (!IsConsole(handle)) {
    return FileHandle::WriteAllTo(reinterpret_cast<FileHandle::Native>(handle),
                                  reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
  }
  return WriteToConsole(handle,
                        IsConsole(StandardOutput()) ? FromUtf8(bytes) : FromCodePage(bytes));
}

}  // namespace

const std::string_view kLineEnd = "\r\n";

ConsoleKind StandardOutputKind() {
  const bool console = IsConsole(StandardOutput());
  return {.terminal = console,
          .utf8 = console,
          .errorIsOutput = SameStream(StandardOutput(), StandardError()),
          .errorTerminal = IsConsole(StandardError())};
}

OsStatus WriteStandardOutput(std::string_view bytes) { return WriteTo(StandardOutput(), bytes); }

OsStatus WriteStandardError(std::string_view bytes) { return WriteTo(StandardError(), bytes); }

namespace {

// The cursor's row blanked and the cursor at its start, by the console's
// own calls: every console has them, where escapes need a mode that
// consoles before Windows 10 (and Wine's) lack.
OsStatus ClearConsoleRow(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console, &info)) return LastError(true);
  const COORD start{0, info.dwCursorPosition.Y};
  DWORD written = 0;
  if (!::FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X), start,
                                     &written) ||
      !::SetConsoleCursorPosition(console, start)) {
    return LastError(true);
  }
  return {};
}

}  // namespace

// Standard error is a console wherever a status line shows.
OsStatus RewriteErrorLine(std::string_view bytes) {
  if (OsStatus failure = ClearConsoleRow(StandardError())) return failure;
  return WriteStandardError(bytes);
}

int ErrorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(StandardError(), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace klv::host
