// The console on a POSIX host: standard output, in UTF-8 when the locale's
// character set is UTF-8, else the code page 437 bytes.
#include <langinfo.h>
#include <unistd.h>

#include <cstring>

#include "platform/host_os.h"

namespace klv::host {

const std::string_view kLineEnd = "\n";

ConsoleKind StandardOutputKind() {
  const char* codeset = ::nl_langinfo(CODESET);
  return {.terminal = ::isatty(STDOUT_FILENO) == 1,
          .utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0};
}

int WriteStandardOutput(std::string_view bytes) {
  return FileHandle::WriteAllTo(STDOUT_FILENO, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                bytes.size());
}

}  // namespace klv::host
