// The console of the host platform, for every OS: code page 437 text encoded
// for the terminal (glyphs in UTF-8, or the raw bytes), control bytes from
// data made harmless, and lines buffered until they must go out. The OS
// writes the bytes (host_console_*.cc).
#pragma once

#include <string>
#include <string_view>

#include "platform/host_codepage.h"

namespace klv::host {

// A console text as the terminal gets it: code page 437 in UTF-8 when `utf8`,
// else the bytes themselves. Control bytes (below 0x20, and 0x7F) show as
// their glyphs in UTF-8 and as "?" in raw bytes, so data never drives the terminal.
std::string ConsoleBytes(std::string_view text, bool utf8);

// ConsoleBytes appended to `out`.
void AppendConsoleBytes(std::string& out, std::string_view text, bool utf8);

struct ConsoleState {
  bool utf8 = false;
  bool terminal = false;
  std::string pending;
  int failure = 0;
};

// Standard output as a console of lines. To a terminal every line goes out
// at once; otherwise in pieces of 64 KiB. The first failure sticks.
class HostConsole {
 public:
  HostConsole();

  // One line of code page 437 text and the line end: 0 or the failure's code.
  int WriteLine(std::string_view text);
  // Writes out what waits: 0 or the failure's code.
  int WriteOut();

 private:
  ConsoleState console_;
};

}  // namespace klv::host
