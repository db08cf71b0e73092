// Console text and lines, for every OS.
#include "platform/host_console.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/host_os.h"

namespace klv::host {
namespace {

constexpr std::uint64_t kTerminalWriteMilliseconds = 33;
constexpr std::string_view kEraseStatusLine = "\r\x1b[K";  // to the line's start, then clear it

// How one byte shows on the console: up to three bytes of output, and in
// the last element their count.
using Glyph = std::array<char, 4>;
constexpr std::size_t kGlyphCount = 3;
using GlyphTable = std::array<Glyph, 256>;

GlyphTable MakeGlyphTable(bool utf8) {
  GlyphTable table;
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    const char16_t code = kCodePage437[byte];
    const bool control = byte < 0x20 || byte == 0x7F;
    if (!utf8) {
      table[byte] = {control ? '?' : static_cast<char>(byte), 0, 0, 1};
    } else if (code < 0x80) {
      table[byte] = {static_cast<char>(code), 0, 0, 1};
    } else if (code < 0x800) {
      table[byte] = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F)),
                     0, 2};
    } else {
      table[byte] = {static_cast<char>(0xE0 | (code >> 12)),
                     static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (code & 0x3F)), 3};
    }
  }
  return table;
}

}  // namespace

// Printable ASCII is the same in every form and is copied in runs; other
// bytes go through a table, because every progress line passes through here.
void AppendConsoleBytes(std::string& out, std::string_view text, bool utf8) {
  static const GlyphTable kUtf8Glyphs = MakeGlyphTable(true);
  static const GlyphTable kRawGlyphs = MakeGlyphTable(false);
  const GlyphTable& glyphs = utf8 ? kUtf8Glyphs : kRawGlyphs;
  const auto plain = [](char c) { return c >= 0x20 && c < 0x7F; };

  while (!text.empty()) {
    std::size_t run = 0;
    while (run < text.size() && plain(text[run])) ++run;
    out.append(text.substr(0, run));
    text.remove_prefix(run);
    for (; !text.empty() && !plain(text.front()); text.remove_prefix(1)) {
      const Glyph& glyph = glyphs[static_cast<unsigned char>(text.front())];
      out.append(glyph.data(), static_cast<std::size_t>(glyph[kGlyphCount]));
    }
  }
}

std::string ConsoleBytes(std::string_view text, bool utf8) {
  std::string bytes;
  AppendConsoleBytes(bytes, text, utf8);
  return bytes;
}

bool NamesUtf8Locale(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));  // "de_DE.UTF-8@euro"
  const auto is = [&](std::string_view wanted) {
    return codeset.size() == wanted.size() &&
           std::equal(codeset.begin(), codeset.end(), wanted.begin(), [](char a, char b) {
             return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 0x20) : a) == b;
           });
  };
  return is("UTF-8") || is("UTF8");
}

HostConsole::HostConsole() {
  const ConsoleKind kind = StandardOutputKind();
  console_.utf8 = kind.utf8;
  console_.terminal = kind.terminal;
  console_.errorIsOutput = kind.errorIsOutput;
  console_.errorTerminal = kind.errorTerminal;
}

int HostConsole::WriteLine(std::string_view text) {
  if (console_.failure != kDosOk) return console_.failure;
  AppendConsoleBytes(console_.pending, text, console_.utf8);
  console_.pending += kLineEnd;
  if (console_.pending.size() >= kBufferSize) return WriteOut();
  // A person at a terminal sees each line within about 1/30 s, and the
  // terminal gets a few large writes a second instead of one per line.
  if (console_.terminal &&
      MonotonicMilliseconds() - console_.lastWrite >= kTerminalWriteMilliseconds) {
    return WriteOut();
  }
  return kDosOk;
}

int HostConsole::WriteErrorLine(std::string_view text) {
  const int code = WriteLine(text);
  if (!console_.errorIsOutput) WriteDiagnostic(text);
  return code;
}

int HostConsole::WriteDiagnostic(std::string_view text) {
  if (console_.errorIsOutput) WriteOut();  // keeps the lines in order
  std::string bytes = console_.statusShown ? std::string(kEraseStatusLine) : std::string();
  console_.statusShown = false;
  AppendConsoleBytes(bytes, text, console_.utf8);
  bytes += kLineEnd;
  return WriteStandardError(bytes);
}

void HostConsole::WriteStatusLine(std::string_view text) {
  if (!ShowsStatusLine()) return;
  std::string bytes(kEraseStatusLine);
  AppendConsoleBytes(bytes, text, console_.utf8);
  console_.statusShown = !text.empty();
  WriteStandardError(bytes);
}

int HostConsole::WriteOut() {
  if (console_.failure == kDosOk && !console_.pending.empty()) {
    console_.failure = WriteStandardOutput(console_.pending);
    console_.lastWrite = MonotonicMilliseconds();
  }
  console_.pending.clear();
  return console_.failure;
}

}  // namespace klv::host
