// The console on a POSIX host: standard output, in UTF-8 when the locale's
// character set is UTF-8, else the code page 437 bytes.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_console.h"
#include "platform/host_os.h"

namespace klv::host {

const std::string_view kLineEnd = "\n";

namespace {

// The locale the user set: the first of LC_ALL, LC_CTYPE and LANG that is set.
std::string_view UserLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// True when both descriptors are open on one file.
bool SameFile(int first, int second) {
  struct stat a {};
  struct stat b {};
  return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

ConsoleKind StandardOutputKind() {
  // A UTF-8 locale that is not installed still means a UTF-8 terminal.
  const char* codeset = ::nl_langinfo(CODESET);
  return {.terminal = ::isatty(STDOUT_FILENO) == 1,
          .utf8 = (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) ||
                  NamesUtf8Locale(UserLocaleName()),
          .errorIsOutput = SameFile(STDOUT_FILENO, STDERR_FILENO),
          .errorTerminal = ::isatty(STDERR_FILENO) == 1};
}

OsStatus WriteStandardOutput(std::string_view bytes) {
  return FileHandle::WriteAllTo(STDOUT_FILENO, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                bytes.size());
}

OsStatus WriteStandardError(std::string_view bytes) {
  return FileHandle::WriteAllTo(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                bytes.size());
}

OsStatus RewriteErrorLine(std::string_view bytes) {
  // To the line's start, then clear it, in the one write with the text.
  std::string line("\r\x1b[K");
  line += bytes;
  return WriteStandardError(line);
}

int ErrorTerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace klv::host
