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
//   call a KLVU_KILL_AT number stops before;
// - KLVU_FAIL=KIND with KLVU_FAIL_ERRNO=e: each call of KIND (linkat or
//   renameat2) fails with errno e and is not made, as on a file system
//   without second links or without the exchange of names;
// - KLVU_PLANT_BEFORE=KIND:NAME: just before the n-th call of KIND (open,
//   openat, linkat, unlinkat, rename, renameat, renameat2) whose (first)
//   name is NAME in any letter case, n being KLVU_PLANT_AT (1 when unset),
//   counted only once a call KLVU_PLANT_AFTER=KIND[:NAME] was made (when
//   set), acts on the entry KLVU_PLANT_ENTRY (the call's own when unset) of
//   the call's directory, as KLVU_PLANT_DO says:
//   - "link": the entry is moved to the path KLVU_PLANT_AWAY (removed when
//     unset) and a symbolic link to KLVU_PLANT_TO put at its name;
//   - "save": another program saves it the safe way: writes the bytes
//     KLVU_PLANT_BYTES to a new file of the directory, syncs it and renames
//     it over the entry;
//   then creates the file KLVU_PLANT_DONE (when set), so that a test can
//   tell that it acted;
// - KLVU_KILL_BEFORE=KIND:NAME: kills the process with SIGKILL just before
//   its first call of KIND on NAME, as KLVU_PLANT_BEFORE tells calls apart
//   (after the planted change, where both name the same call).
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
#include <cerrno>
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

// "KIND:NAME" as its two parts; NAME may be empty.
struct ChosenCall {
  const char* text = nullptr;
  std::size_t kindLength = 0;
  const char* name = "";

  explicit ChosenCall(const char* variable) : text(std::getenv(variable)) {
    if (text == nullptr) return;
    const char* colon = std::strchr(text, ':');
    kindLength = colon != nullptr ? static_cast<std::size_t>(colon - text) : std::strlen(text);
    if (colon != nullptr) name = colon + 1;
  }
  bool set() const { return text != nullptr; }
  bool Matches(const char* kind, const char* path) const {
    if (text == nullptr || std::strlen(kind) != kindLength ||
        std::strncmp(kind, text, kindLength) != 0) {
      return false;
    }
    if (*name == '\0') return true;
    if (path == nullptr) return false;
    const char* slash = std::strrchr(path, '/');
    return ::strcasecmp(slash != nullptr ? slash + 1 : path, name) == 0;
  }
};

// Whether calls of `kind` are to fail, and sets errno for it.
bool Failing(const char* kind) {
  static const char* const failing = std::getenv("KLVU_FAIL");
  if (failing == nullptr || std::strcmp(failing, kind) != 0) return false;
  errno = static_cast<int>(Setting("KLVU_FAIL_ERRNO"));
  return true;
}

// Moves the entry `entry` of `directory` to KLVU_PLANT_AWAY (or removes it)
// and puts a symbolic link to KLVU_PLANT_TO at its name.
void PlantLink(int directory, const char* entry) {
  static const auto realRenameat = Next<int (*)(int, const char*, int, const char*)>("renameat");
  static const auto realUnlinkat = Next<int (*)(int, const char*, int)>("unlinkat");
  static const auto realSymlinkat = Next<int (*)(const char*, int, const char*)>("symlinkat");
  const char* away = std::getenv("KLVU_PLANT_AWAY");
  const char* to = std::getenv("KLVU_PLANT_TO");
  if (to == nullptr) ::abort();
  const int moved = away != nullptr ? realRenameat(directory, entry, AT_FDCWD, away)
                                    : realUnlinkat(directory, entry, 0);
  if (moved != 0 || realSymlinkat(to, directory, entry) != 0) ::abort();
}

// Writes KLVU_PLANT_BYTES to a new file of `directory`, syncs it and
// renames it over the entry `entry`, as a program that saves safely does.
void PlantSave(int directory, const char* entry) {
  static const auto realOpenat = Next<int (*)(int, const char*, int, ...)>("openat");
  static const auto realWrite = Next<ssize_t (*)(int, const void*, size_t)>("write");
  static const auto realFsync = Next<int (*)(int)>("fsync");
  static const auto realClose = Next<int (*)(int)>("close");
  static const auto realRenameat = Next<int (*)(int, const char*, int, const char*)>("renameat");
  const char* bytes = std::getenv("KLVU_PLANT_BYTES");
  if (bytes == nullptr) ::abort();
  const char* const temporary = "KLVUSAVE.TMP";
  const int fd = realOpenat(directory, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const size_t size = std::strlen(bytes);
  if (fd < 0 || realWrite(fd, bytes, size) != static_cast<ssize_t>(size) || realFsync(fd) != 0 ||
      realClose(fd) != 0 || realRenameat(directory, temporary, directory, entry) != 0) {
    ::abort();
  }
}

// Before a call of `kind` on `path` of `directory`: the planted change of
// KLVU_PLANT_BEFORE, once, at its call.
void PlantOnce(const char* kind, int directory, const char* path) {
  static const ChosenCall before("KLVU_PLANT_BEFORE");
  static const ChosenCall after("KLVU_PLANT_AFTER");
  static const long at = Setting("KLVU_PLANT_AT") > 0 ? Setting("KLVU_PLANT_AT") : 1;
  static std::atomic<bool> gateOpen{!after.set()};
  static std::atomic<long> seen{0};
  if (!before.set()) return;
  if (!gateOpen) {
    if (after.Matches(kind, path)) gateOpen = true;
    return;
  }
  if (!before.Matches(kind, path) || ++seen != at) return;
  const char* entry = std::getenv("KLVU_PLANT_ENTRY");
  char own[4096];
  if (entry == nullptr) {
    entry = path;  // the call's own entry
  } else if (directory == AT_FDCWD) {
    // A call by path: the entry of the same directory.
    const char* slash = std::strrchr(path, '/');
    const std::size_t stem = slash != nullptr ? static_cast<std::size_t>(slash - path + 1) : 0;
    if (stem + std::strlen(entry) >= sizeof own) ::abort();
    std::memcpy(own, path, stem);
    std::strcpy(own + stem, entry);
    entry = own;
  }
  const char* what = std::getenv("KLVU_PLANT_DO");
  if (what != nullptr && std::strcmp(what, "link") == 0) {
    PlantLink(directory, entry);
  } else if (what != nullptr && std::strcmp(what, "save") == 0) {
    PlantSave(directory, entry);
  } else {
    ::abort();
  }
  if (const char* done = std::getenv("KLVU_PLANT_DONE")) {
    const int fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, done, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (fd < 0) ::abort();
    ::syscall(SYS_close, fd);
  }
}

// Before a call of `kind` on `path` of `directory`: KLVU_PLANT_BEFORE, then
// KLVU_KILL_BEFORE.
void Plant(const char* kind, int directory, const char* path) {
  PlantOnce(kind, directory, path);
  static const ChosenCall killBefore("KLVU_KILL_BEFORE");
  if (killBefore.Matches(kind, path)) ::raise(SIGKILL);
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
KLVU_WRAP(int, unlink, (const char* path), (path))

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static const auto real = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  CountOne("linkat");
  Plant("linkat", fromDir, from);
  if (Failing("linkat")) return -1;
  return real(fromDir, from, toDir, to, flags);
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
  static const auto real = Next<int (*)(int, const char*, int)>("unlinkat");
  CountOne("unlinkat");
  Plant("unlinkat", dir, path);
  return real(dir, path, flags);
}
KLVU_WRAP(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group))
KLVU_WRAP(int, fchmod, (int fd, mode_t mode), (fd, mode))

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  CountOne("rename");
  Plant("rename", AT_FDCWD, from);
  Relink(AT_FDCWD, from);
  return real(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static const auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  CountOne("renameat");
  Plant("renameat", fromDir, from);
  Relink(fromDir, from);
  return real(fromDir, from, toDir, to);
}

// The exchange of two names (RENAME_EXCHANGE) is a rename too.
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) {
  static const auto real =
      Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  CountOne("renameat2");
  Plant("renameat2", fromDir, from);
  if (Failing("renameat2")) return -1;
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
#define KLVU_WRAP_OPEN(name, kind, dir, params, args)                         \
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
    Plant(kind, dir, path);                                                   \
    return real args;                                                         \
  }

// The 64-bit and fortified forms are planted at as the plain ones.
KLVU_WRAP_OPEN(open, "open", AT_FDCWD, (const char* path, int flags, ...), (path, flags, mode))
KLVU_WRAP_OPEN(open64, "open", AT_FDCWD, (const char* path, int flags, ...), (path, flags, mode))
KLVU_WRAP_OPEN(openat, "openat", dir, (int dir, const char* path, int flags, ...),
               (dir, path, flags, mode))
KLVU_WRAP_OPEN(openat64, "openat", dir, (int dir, const char* path, int flags, ...),
               (dir, path, flags, mode))

#define KLVU_WRAP_OPEN_2(name, kind, dir, params, args)                       \
  extern "C" int name params {                                                \
    using Real = int (*) params;                                              \
    static const Real real = Next<Real>(#name);                               \
    CountOne(#name);                                                          \
    Plant(kind, dir, path);                                                   \
    return real args;                                                         \
  }

KLVU_WRAP_OPEN_2(__open_2, "open", AT_FDCWD, (const char* path, int flags), (path, flags))
KLVU_WRAP_OPEN_2(__open64_2, "open", AT_FDCWD, (const char* path, int flags), (path, flags))
KLVU_WRAP_OPEN_2(__openat_2, "openat", dir, (int dir, const char* path, int flags),
                 (dir, path, flags))
KLVU_WRAP_OPEN_2(__openat64_2, "openat", dir, (int dir, const char* path, int flags),
                 (dir, path, flags))
