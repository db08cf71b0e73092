// The console of the host platform, for every OS: code page 437 text encoded
// for the terminal (glyphs in UTF-8, or the raw bytes), control bytes from
// data made harmless, and lines buffered until they must go out. The OS
// writes the bytes (host_console_*.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host_codepage.h"
#include "platform/host_os.h"
#include "platform/platform.h"

namespace klv::host {

// A console text as the terminal gets it: code page 437 in UTF-8 when `utf8`,
// else the bytes themselves. Control bytes (below 0x20, and 0x7F) show as
// their glyphs in UTF-8 and as "?" in raw bytes, so data never drives the terminal.
std::string ConsoleBytes(std::string_view text, bool utf8);

// ConsoleBytes appended to `out`.
void AppendConsoleBytes(std::string& out, std::string_view text, bool utf8);

// The most bytes that EncodeConsoleBytes writes for a text of `size` bytes:
// three a byte, and one spare.
constexpr std::size_t ConsoleRoom(std::size_t size) { return 3 * size + 1; }
// ConsoleBytes written at `out`, which has ConsoleRoom(text.size()) bytes of
// room; returns the end of the bytes written.
char* EncodeConsoleBytes(char* out, std::string_view text, bool utf8);

// True when a locale name (a value of LC_ALL, LC_CTYPE or LANG) names UTF-8
// as its character set ("en_US.UTF-8", "C.utf8"), whether or not the locale
// is installed.
bool NamesUtf8Locale(std::string_view name);

struct ConsoleState {
  bool utf8 = false;
  bool terminal = false;
  std::string pending;  // its first pendingSize bytes wait to be written
  std::size_t pendingSize = 0;
  Status failure;  // the first failure of standard output; it sticks
  bool errorIsOutput = false;  // standard error is the same file as standard output
  bool errorTerminal = false;  // standard error is a terminal
  bool statusShown = false;    // a status line stands on standard error
  std::uint64_t lastWrite = 0;  // MonotonicMilliseconds of the last write to standard output
};

// Standard output as a console of lines, written in pieces of 64 KiB, and to
// a terminal also whenever about 1/30 s has passed since the last write; the
// platform writes it out before it waits or ends. The first failure of
// standard output sticks. Failures are FileAction::kConsole ones.
class HostConsole {
 public:
  HostConsole();

  // One line of code page 437 text and the line end.
  Status WriteLine(std::string_view text);
  // Writes out what waits.
  Status WriteOut();

  // See Console: a console line also copied to standard error, a line on
  // standard error alone, and the status line kept in place there.
  Status WriteErrorLine(std::string_view text);
  Status WriteDiagnostic(std::string_view text);
  bool ShowsStatusLine(bool quiet) const {
    return console_.errorTerminal && (quiet || !console_.terminal);
  }
  static int StatusLineWidth() { return ErrorTerminalColumns(); }
  void WriteStatusLine(std::string_view text);

 private:
  ConsoleState console_;
};

}  // namespace klv::host
