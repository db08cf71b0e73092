// Preloaded into klvuconv by the kill tests: counts the calls that change or
// sync files, or write output, and kills the process with SIGKILL just
// before the n-th, n taken from KLVU_KILL_AT. Nothing of the program's own
// undo can run, exactly as when a sysop's machine kills it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> calls{0};

void CountOne() {
  static const long killAt = [] {
    const char* text = std::getenv("KLVU_KILL_AT");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  if (killAt > 0 && ++calls == killAt) ::raise(SIGKILL);
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Each wrapper counts, then makes the real call.
#define KLVU_WRAP(ret, name, params, args)                                   \
  extern "C" ret name params {                                                \
    using Real = ret(*) params;                                               \
    static const Real real = Next<Real>(#name);                               \
    CountOne();                                                               \
    return real args;                                                         \
  }

KLVU_WRAP(ssize_t, write, (int fd, const void* data, size_t size), (fd, data, size))
KLVU_WRAP(int, fsync, (int fd), (fd))
KLVU_WRAP(int, fdatasync, (int fd), (fd))
KLVU_WRAP(int, close, (int fd), (fd))
KLVU_WRAP(int, rename, (const char* from, const char* to), (from, to))
KLVU_WRAP(int, link, (const char* from, const char* to), (from, to))
KLVU_WRAP(int, unlink, (const char* path), (path))
KLVU_WRAP(int, flock, (int fd, int operation), (fd, operation))
KLVU_WRAP(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group))
KLVU_WRAP(int, fchmod, (int fd, mode_t mode), (fd, mode))

// open takes its mode only with O_CREAT; the fortified forms have none.
#define KLVU_WRAP_OPEN(name)                                                  \
  extern "C" int name(const char* path, int flags, ...) {                     \
    using Real = int (*)(const char*, int, ...);                              \
    static const Real real = Next<Real>(#name);                               \
    mode_t mode = 0;                                                          \
    if ((flags & O_CREAT) != 0) {                                             \
      va_list rest;                                                           \
      va_start(rest, flags);                                                  \
      mode = static_cast<mode_t>(va_arg(rest, int));                          \
      va_end(rest);                                                           \
    }                                                                         \
    CountOne();                                                               \
    return real(path, flags, mode);                                           \
  }

KLVU_WRAP_OPEN(open)
KLVU_WRAP_OPEN(open64)
KLVU_WRAP(int, __open_2, (const char* path, int flags), (path, flags))
KLVU_WRAP(int, __open64_2, (const char* path, int flags), (path, flags))
