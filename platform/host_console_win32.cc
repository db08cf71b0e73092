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

// True when both handles are the same console, or the same file on disk
// (as after "> log 2>&1"). Pipes cannot be told apart and count as two.
bool SameFile(HANDLE first, HANDLE second) {
  if (IsConsole(first) && IsConsole(second)) return true;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  return ::GetFileType(first) == FILE_TYPE_DISK && ::GetFileType(second) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(first, &a) && ::GetFileInformationByHandle(second, &b) &&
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
          .errorIsOutput = SameFile(StandardOutput(), StandardError()),
          .errorTerminal = IsConsole(StandardError())};
}

OsStatus WriteStandardOutput(std::string_view bytes) { return WriteTo(StandardOutput(), bytes); }

OsStatus WriteStandardError(std::string_view bytes) { return WriteTo(StandardError(), bytes); }

}  // namespace klv::host
