// Console text and lines, for every OS.
#include "platform/host_console.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/host_codepage.h"
#include "platform/host_os.h"
#include "platform/host_record_file.h"

namespace klv::host {
namespace {

constexpr std::uint64_t kTerminalWriteMilliseconds = 33;
constexpr std::size_t kLongLine = 255;  // a whole DOS line, as Say cuts them

Status ConsoleFailure(const OsStatus& error) {
  if (!error) return {};
  return MakeFailure(FileAction::kConsole, {}, *error);
}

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

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = kEveryByte * 0x80;

// The high bit of each byte of `word` that is not printable ASCII (not
// 0x20..0x7E). For a byte b below 0x80, b + 0x60 reaches 0x80 exactly when
// b >= 0x20, and b + 0x01 exactly when b >= 0x7F; no sum carries into the
// next byte.
std::uint64_t NotPlainBytes(std::uint64_t word) {
  const std::uint64_t low7 = word & ~kHighBits;
  const std::uint64_t atLeastSpace = low7 + kEveryByte * 0x60;
  const std::uint64_t atLeastDelete = low7 + kEveryByte * 0x01;
  return ~(atLeastSpace & ~atLeastDelete & ~word) & kHighBits;
}

// How many bytes of a word, in memory order, come before the first one
// marked in `marks`, which is not 0.
std::size_t BytesBeforeFirstMark(std::uint64_t marks) {
  const int bits = std::endian::native == std::endian::little ? std::countr_zero(marks)
                                                              : std::countl_zero(marks);
  return static_cast<std::size_t>(bits / 8);
}

}  // namespace

// Printable ASCII is the same in every form and is copied eight bytes at a
// time; other bytes go through a table. Every progress line passes through
// here.
char* EncodeConsoleBytes(char* out, std::string_view text, bool utf8) {
  static const GlyphTable kUtf8Glyphs = MakeGlyphTable(true);
  static const GlyphTable kRawGlyphs = MakeGlyphTable(false);
  const GlyphTable& glyphs = utf8 ? kUtf8Glyphs : kRawGlyphs;
  const auto encodeOne = [&glyphs](char* to, char c) {
    // A character of a host name that code page 437 cannot show shows as "?".
    const Glyph& glyph = glyphs[static_cast<unsigned char>(IsStandIn(c) ? '?' : c)];
    std::memcpy(to, glyph.data(), glyph.size());  // the spare byte takes the fourth
    return to + glyph[kGlyphCount];
  };

  std::size_t at = 0;
  while (text.size() - at >= sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    // All eight are written; those from the first one that is not plain on
    // are written over. The room for the eight bytes' glyphs holds them.
    std::memcpy(out, &word, sizeof word);
    const std::uint64_t notPlain = NotPlainBytes(word);
    if (notPlain == 0) {
      out += sizeof word;
      at += sizeof word;
      continue;
    }
    const std::size_t plain = BytesBeforeFirstMark(notPlain);
    out = encodeOne(out + plain, text[at + plain]);
    at += plain + 1;
  }
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= 0x20 && c < 0x7F) {
      *out++ = c;
    } else {
      out = encodeOne(out, c);
    }
  }
  return out;
}

void AppendConsoleBytes(std::string& out, std::string_view text, bool utf8) {
  const std::size_t start = out.size();
  out.resize(start + ConsoleRoom(text.size()));
  char* end = EncodeConsoleBytes(out.data() + start, text, utf8);
  out.resize(static_cast<std::size_t>(end - out.data()));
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
  return EqualIgnoringAsciiCase(codeset, "UTF-8") || EqualIgnoringAsciiCase(codeset, "UTF8");
}

HostConsole::HostConsole() {
  const ConsoleKind kind = StandardOutputKind();
  console_.utf8 = kind.utf8;
  console_.terminal = kind.terminal;
  console_.errorIsOutput = kind.errorIsOutput;
  console_.errorTerminal = kind.errorTerminal;
}

Status HostConsole::WriteLine(std::string_view text) {
  if (console_.failure) return console_.failure;
  // The bytes are encoded straight into the buffer, which is sized once.
  std::string& pending = console_.pending;
  const std::size_t room = ConsoleRoom(text.size()) + kLineEnd.size();
  if (pending.size() - console_.pendingSize < room) {
    pending.resize(std::max(kBufferSize + ConsoleRoom(kLongLine), console_.pendingSize + room));
  }
  char* end = EncodeConsoleBytes(pending.data() + console_.pendingSize, text, console_.utf8);
  end = std::copy(kLineEnd.begin(), kLineEnd.end(), end);
  console_.pendingSize = static_cast<std::size_t>(end - pending.data());
  if (console_.pendingSize >= kBufferSize) return WriteOut();
  // A person at a terminal sees each line within about 1/30 s, and the
  // terminal gets a few large writes a second instead of one per line.
  if (console_.terminal &&
      MonotonicMilliseconds() - console_.lastWrite >= kTerminalWriteMilliseconds) {
    return WriteOut();
  }
  return {};
}

Status HostConsole::WriteErrorLine(std::string_view text) {
  Status failure = WriteLine(text);
  if (!console_.errorIsOutput) WriteDiagnostic(text);
  return failure;
}

Status HostConsole::WriteDiagnostic(std::string_view text) {
  // Standard output first, so that the lines keep their order wherever the
  // two end up together, also where they cannot be told to be one file.
  WriteOut();
  std::string bytes;
  AppendConsoleBytes(bytes, text, console_.utf8);
  bytes += kLineEnd;
  if (!console_.statusShown) return ConsoleFailure(WriteStandardError(bytes));
  console_.statusShown = false;
  return ConsoleFailure(RewriteErrorLine(bytes));
}

void HostConsole::WriteStatusLine(std::string_view text) {
  if (!console_.errorTerminal) return;
  // Where standard output is a terminal too, its lines so far come first.
  if (console_.terminal) WriteOut();
  std::string bytes;
  AppendConsoleBytes(bytes, text, console_.utf8);
  console_.statusShown = !text.empty();
  RewriteErrorLine(bytes);
}

Status HostConsole::WriteOut() {
  if (!console_.failure && console_.pendingSize != 0) {
    // A console line on the terminal the status line stands on erases it
    // first, so that the two never share a row.
    if (console_.statusShown && console_.terminal) {
      console_.statusShown = false;
      RewriteErrorLine({});
    }
    console_.failure = ConsoleFailure(
        WriteStandardOutput(std::string_view(console_.pending.data(), console_.pendingSize)));
    console_.lastWrite = MonotonicMilliseconds();
  }
  console_.pendingSize = 0;
  return console_.failure;
}

}  // namespace klv::host
