// Preloaded into klvuconv by the host tests: counts the calls that change or
// sync files, open them, or write output, and meddles at a chosen one, as a
// sysop's machine or a hostile user would, at a moment no timing could hit:
// - KLVU_KILL_AT=n kills the process with SIGKILL just before the n-th call
//   from the start: nothing of the program's own undo can run;
// - KLVU_SWAP_AT=n, counted from the first directory lock taken: just
//   before the n-th call, renames the directory KLVU_SWAP_DIR to
//   KLVU_SWAP_AWAY and puts a symbolic link to KLVU_SWAP_LINK in its place;
// - KLVU_RELINK=NAME: before each rename of an entry NAME (in any letter
//   case), replaces that entry by a symbolic link to KLVU_RELINK_TO;
// - KLVU_TRACE=FILE: appends a line for each counted call to FILE, its
//   name, and for write() its descriptor, so that a test can tell which
//   call a KLVU_KILL_AT number stops before.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

long Setting(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atol(text) : 0L;
}

std::atomic<long> calls{0};
std::atomic<long> callsLocked{0};
std::atomic<bool> locked{false};

void Swap() {
  const char* directory = std::getenv("KLVU_SWAP_DIR");
  const char* away = std::getenv("KLVU_SWAP_AWAY");
  const char* link = std::getenv("KLVU_SWAP_LINK");
  if (directory == nullptr || away == nullptr || link == nullptr) return;
  static const auto realRename = Next<int (*)(const char*, const char*)>("rename");
  static const auto realSymlink = Next<int (*)(const char*, const char*)>("symlink");
  if (realRename(directory, away) != 0 || realSymlink(link, directory) != 0) ::abort();
}

// One line of KLVU_TRACE, written by raw system calls so that the trace
// adds no call to the count and no wrapper calls itself.
void Trace(const char* name, int fd) {
  static const char* const path = std::getenv("KLVU_TRACE");
  if (path == nullptr) return;
  static const int trace = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (trace < 0) ::abort();
  char line[64];
  const int length = fd >= 0 ? std::snprintf(line, sizeof line, "%s %d\n", name, fd)
                             : std::snprintf(line, sizeof line, "%s\n", name);
  if (length <= 0 || ::syscall(SYS_write, trace, line, static_cast<size_t>(length)) != length) {
    ::abort();
  }
}

void CountOne(const char* name, int fd = -1) {
  Trace(name, fd);
  static const long killAt = Setting("KLVU_KILL_AT");
  static const long swapAt = Setting("KLVU_SWAP_AT");
  if (killAt > 0 && ++calls == killAt) ::raise(SIGKILL);
  if (swapAt > 0 && locked && ++callsLocked == swapAt) Swap();
}

// Before a rename of `from` in `directory`: the entry becomes a link when
// it is the one KLVU_RELINK names.
void Relink(int directory, const char* from) {
  static const char* const name = std::getenv("KLVU_RELINK");
  static const char* const to = std::getenv("KLVU_RELINK_TO");
  if (name == nullptr || to == nullptr) return;
  const char* slash = std::strrchr(from, '/');
  if (::strcasecmp(slash != nullptr ? slash + 1 : from, name) != 0) return;
  static const auto realUnlinkat = Next<int (*)(int, const char*, int)>("unlinkat");
  static const auto realSymlinkat = Next<int (*)(const char*, int, const char*)>("symlinkat");
  if (realUnlinkat(directory, from, 0) != 0 || realSymlinkat(to, directory, from) != 0) ::abort();
}

}  // namespace

// Each wrapper counts, then makes the real call.
#define KLVU_WRAP(ret, name, params, args)                                   \
  extern "C" ret name params {                                                \
    using Real = ret(*) params;                                               \
    static const Real real = Next<Real>(#name);                               \
    CountOne(#name);                                                          \
    return real args;                                                         \
  }

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  CountOne("write", fd);
  return real(fd, data, size);
}
KLVU_WRAP(int, fsync, (int fd), (fd))
KLVU_WRAP(int, fdatasync, (int fd), (fd))
KLVU_WRAP(int, close, (int fd), (fd))
KLVU_WRAP(int, link, (const char* from, const char* to), (from, to))
KLVU_WRAP(int, linkat, (int fromDir, const char* from, int toDir, const char* to, int flags),
          (fromDir, from, toDir, to, flags))
KLVU_WRAP(int, unlink, (const char* path), (path))
KLVU_WRAP(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags))
KLVU_WRAP(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group))
KLVU_WRAP(int, fchmod, (int fd, mode_t mode), (fd, mode))

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  CountOne("rename");
  Relink(AT_FDCWD, from);
  return real(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static const auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  CountOne("renameat");
  Relink(fromDir, from);
  return real(fromDir, from, toDir, to);
}

// The exchange of two names (RENAME_EXCHANGE) is a rename too.
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) {
  static const auto real =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  CountOne("renameat2");
  Relink(fromDir, from);
  return real(fromDir, from, toDir, to, flags);
}

// The lock starts the count of KLVU_SWAP_AT.
extern "C" int flock(int fd, int operation) {
  static const auto real = Next<int (*)(int, int)>("flock");
  CountOne("flock");
  const int result = real(fd, operation);
  if (result == 0 && (operation & LOCK_EX) != 0) locked = true;
  return result;
}

// open takes its mode only with O_CREAT (or O_TMPFILE); the fortified forms
// have none.
#define KLVU_WRAP_OPEN(name, params, args)                                    \
  extern "C" int name params {                                                \
    using Real = int (*) params;                                              \
    static const Real real = Next<Real>(#name);                               \
    mode_t mode = 0;                                                          \
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {          \
      va_list rest;                                                           \
      va_start(rest, flags);                                                  \
      mode = static_cast<mode_t>(va_arg(rest, int));                          \
      va_end(rest);                                                           \
    }                                                                         \
    CountOne(#name);                                                          \
    return real args;                                                         \
  }

KLVU_WRAP_OPEN(open, (const char* path, int flags, ...), (path, flags, mode))
KLVU_WRAP_OPEN(open64, (const char* path, int flags, ...), (path, flags, mode))
KLVU_WRAP_OPEN(openat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
KLVU_WRAP_OPEN(openat64, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
KLVU_WRAP(int, __open_2, (const char* path, int flags), (path, flags))
KLVU_WRAP(int, __open64_2, (const char* path, int flags), (path, flags))
KLVU_WRAP(int, __openat_2, (int dir, const char* path, int flags), (dir, path, flags))
KLVU_WRAP(int, __openat64_2, (int dir, const char* path, int flags), (dir, path, flags))
