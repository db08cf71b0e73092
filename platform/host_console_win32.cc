// The console on Windows. To a console window the text goes as UTF-16
// through WriteConsoleW, so the code page 437 glyphs show whatever code
// page the console has; to a file or a pipe, the code page 437 bytes
// themselves. Lines end in CR LF, the convention of the system.
#include "platform/host_os.h"
#include "platform/host_win32.h"

namespace klv::host {
namespace {

HANDLE StandardOutput() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// UTF-8 from the glyph table, as UTF-16 for the console.
int WriteToConsole(HANDLE console, std::string_view utf8) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  std::wstring_view left = text;
  while (!left.empty()) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, left.data(), static_cast<DWORD>(left.size()), &written,
                         nullptr)) {
      return LastErrorCode(true);
    }
    if (written == 0) return kDosShortWrite;
    left.remove_prefix(written);
  }
  return kDosOk;
}

}  // namespace

const std::string_view kLineEnd = "\r\n";

ConsoleKind StandardOutputKind() {
  const bool console = IsConsole(StandardOutput());
  return {.terminal = console, .utf8 = console};
}

int WriteStandardOutput(std::string_view bytes) {
  const HANDLE out = StandardOutput();
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return kDosInvalidHandle;
  if (IsConsole(out)) return WriteToConsole(out, bytes);
  return FileHandle::WriteAllTo(reinterpret_cast<FileHandle::Native>(out),
                                reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace klv::host
