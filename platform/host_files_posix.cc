// Files on a POSIX host: the record file's descriptor, and the primitives of
// the directory a run works in (host_directory.h), held open as a descriptor
// that every operation goes through (the *at calls), so that a directory
// renamed or replaced under its path cannot redirect one: exclusive
// creation with a given owner and mode, rename, hard links (or a copy),
// removal, sync, the lock (flock) and the write lease that tells whether
// another program has a file open.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/host_directory.h"
#include "platform/host_os.h"
#include "platform/host_record_file.h"

namespace klv::host {
namespace {

int AsFd(FileHandle::Native native) { return static_cast<int>(native); }

FileHandle OpenAt(int directory, const std::string& name, int flags, mode_t mode = 0) {
  return FileHandle(::openat(directory, name.c_str(), flags | O_CLOEXEC, mode));
}

// Opens the regular file `name` of `directory` (AT_FDCWD for a path) for
// reading; with `followLink` false, never through a link of that name
// (kDosAccessDenied, errno ELOOP beside it). Anything but a regular file is
// kDosAccessDenied: what the name is gets looked at first, so that a device
// or a FIFO is not even opened, and the open is non-blocking, so that one
// put there in between is refused instead of waited on (a regular file reads
// the same either way). `status` gets the status of the file opened.
OsStatus OpenRegular(int directory, const std::string& name, bool followLink, FileHandle& handle,
                     struct stat& status) {
  if (::fstatat(directory, name.c_str(), &status, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(status.st_mode)) {
    return OsError{kDosAccessDenied, S_ISLNK(status.st_mode) ? ELOOP : 0};
  }
  FileHandle fd = OpenAt(directory, name, O_RDONLY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (!fd.valid()) {
    // With O_NOFOLLOW, ELOOP is the link itself; followed, it is a loop of
    // links, a path that leads nowhere. ENXIO is a socket.
    if ((errno == ELOOP && !followLink) || errno == ENXIO) return OsError{kDosAccessDenied, errno};
    return LastError(false);
  }
  if (::fstat(AsFd(fd.get()), &status) != 0) return LastError(false);
  if (!S_ISREG(status.st_mode)) return DosError(kDosAccessDenied);
  handle = std::move(fd);
  return {};
}

FileIdentity IdentityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Whether the account `user` belongs to the group `group`, as its own group
// or one of its others, as the account database tells. An account it does
// not know belongs to no group.
bool InGroup(uid_t user, gid_t group) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> text(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  int error = 0;
  while ((error = ::getpwuid_r(user, &entry, text.data(), text.size(), &found)) == ERANGE &&
         text.size() < (std::size_t{1} << 24)) {
    text.resize(text.size() * 2);
  }
  if (error != 0 || found == nullptr) return false;
  if (entry.pw_gid == group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Who may replace an entry of the directory `directory` that is not their
// own: its owner; in a directory that is not sticky also those whose class
// may write it: its group's members by the group bit, everyone else by the
// other bit (a member of the group gets the group's bits, not the others').
bool MayReplaceEntries(uid_t user, const struct stat& directory) {
  if (user == directory.st_uid) return true;
  if ((directory.st_mode & S_ISVTX) != 0) return false;
  if (InGroup(user, directory.st_gid)) return (directory.st_mode & S_IWGRP) != 0;
  return (directory.st_mode & S_IWOTH) != 0;
}

// Whether the entry `entry` of `directory` could have been written by an
// account that could not already replace it. Its owner is judged by name;
// for those its group and other bits let write, only the directory's bits
// can tell that all of them may replace its entries: every account when it
// is writable by its group and by others, the entry's group's members when
// that is the directory's group and the directory's group may write it. In a
// sticky directory nobody but its owner replaces others' entries.
void DescribeWriters(const struct stat& entry, const struct stat& directory, EntryFacts& facts) {
  const uid_t self = ::geteuid();
  const uid_t owner = entry.st_uid;
  facts.ownerOutside = owner != self && owner != 0 && !MayReplaceEntries(owner, directory);
  const bool sticky = (directory.st_mode & S_ISVTX) != 0;
  const bool groupMayWrite = (directory.st_mode & S_IWGRP) != 0;
  const bool allReplace = !sticky && groupMayWrite && (directory.st_mode & S_IWOTH) != 0;
  const bool groupReplaces =
      allReplace || (!sticky && groupMayWrite && directory.st_gid == entry.st_gid);
  facts.outsidersMayWrite = ((entry.st_mode & S_IWOTH) != 0 && !allReplace) ||
                            ((entry.st_mode & S_IWGRP) != 0 && !groupReplaces);
}

// The facts of an entry of `directory` from its own status and what it
// names (nullptr for a link that names nothing).
void Describe(const struct stat& entry, const struct stat* named, const struct stat& directory,
              EntryFacts& facts) {
  facts.link = S_ISLNK(entry.st_mode);
  facts.identity = IdentityOf(entry);
  facts.size = static_cast<std::uint64_t>(entry.st_size);
  DescribeWriters(entry, directory, facts);
  if (named == nullptr) return;
  facts.kind = S_ISREG(named->st_mode)   ? EntryKind::kRegularFile
               : S_ISDIR(named->st_mode) ? EntryKind::kDirectory
                                         : EntryKind::kOther;
  facts.readOnly = (named->st_mode & S_IWUSR) == 0;
  facts.otherNames = S_ISREG(named->st_mode) && named->st_nlink > 1;
  if (facts.otherNames) facts.names = static_cast<std::uint64_t>(named->st_nlink);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gives the open file `fd` the owner `user` and group `group` ((gid_t)-1:
// the one it has) and the permission bits `mode`.
OsStatus TakeOwnerAndMode(int fd, uid_t user, gid_t group, mode_t mode) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return LastError(true);
  if (group == static_cast<gid_t>(-1)) group = own.st_gid;
  if ((own.st_uid != user || own.st_gid != group) && ::fchown(fd, user, group) != 0) {
    return LastError(true);
  }
  if (::fchmod(fd, mode & 0777) != 0) return LastError(true);
  return {};
}

// Removes the entry `name` of `directory` where it is still the file `fd`
// is open on, and nothing that took its place.
void RemoveIfStill(int directory, const std::string& name, int fd) {
  struct stat opened {};
  struct stat entry {};
  if (::fstat(fd, &opened) == 0 &&
      ::fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(opened, entry)) {
    ::unlinkat(directory, name.c_str(), 0);
  }
}

// Copies the bytes, owner, group and permission bits of the regular file
// `from` (never through a link), which must be the file `found`, into the
// new file `to` of the same directory, and makes them durable. A failed copy
// is removed.
OsStatus CopyFile(int directory, const std::string& from, const struct stat& found,
                  const std::string& to) {
  FileHandle source;
  struct stat status {};
  if (OsStatus error = OpenRegular(directory, from, false, source, status)) return error;
  // Another file put at the name since it was looked at is not the one to keep.
  if (!SameFile(status, found)) return DosError(kDosAccessDenied);
  // Private until it has the owner and mode it is given.
  FileHandle copy = OpenAt(directory, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!copy.valid()) return LastError(true);
  const int fd = AsFd(copy.get());
  const OsStatus error = [&]() -> OsStatus {
    if (OsStatus taken = TakeOwnerAndMode(fd, status.st_uid, status.st_gid, status.st_mode)) {
      return taken;
    }
    if (OsStatus copied = CopyBytes(source, copy)) return copied;
    return copy.Sync();
  }();
  if (error) RemoveIfStill(directory, to, fd);
  return error;  // closing a synced file loses nothing
}

// The names in the open directory `directory`, without "." and "..".
OsStatus ListAt(int directory, std::vector<std::string>& names) {
  names.clear();
  const int listed = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return LastError(false);
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    const OsError error = LastError(false);
    ::close(listed);
    return error;
  }
  // readdir() gives nullptr at the end and on a failure, which only errno
  // tells apart: a listing cut short would hide a name in another case.
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const OsStatus failed = errno != 0 ? OsStatus{LastError(false)} : OsStatus{};
  ::closedir(listing);
  return failed;
}

// The primitives of HostDirectory over the directory's descriptor.
class PosixDirectoryOs {
 public:
  struct Entry {
    std::string name;
    bool found = false;
    struct stat status {};  // of the entry itself, when found
  };
  struct Owner {
    uid_t user = ::geteuid();
    gid_t group = static_cast<gid_t>(-1);  // the one it has
    mode_t mode = 0600;
  };
  struct Held {
    FileIdentity identity;
  };

  PosixDirectoryOs(FileHandle fd, std::string openedAt)
      : fd_(std::move(fd)), openedAt_(std::move(openedAt)) {}

  OsStatus Look(std::string_view given, Entry& entry) const {
    if (::fstatat(fd(), entry.name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.found = true;
      return {};
    }
    if (errno != ENOENT) return LastError(false);
    std::vector<std::string> names;
    if (const OsStatus error = ListAt(fd(), names)) return error;
    const std::optional<std::string> variant = PickCaseVariant(given, names);
    if (!variant) return {};
    if (::fstatat(fd(), variant->c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? OsStatus{} : OsStatus{LastError(false)};
    }
    entry.name = *variant;
    entry.found = true;
    return {};
  }

  // A link to a directory is not one.
  static bool IsDirectory(const Entry& entry) { return S_ISDIR(entry.status.st_mode); }

  OsStatus Describe(const Entry& entry, EntryFacts& facts) const {
    struct stat named = entry.status;
    const bool leads = !S_ISLNK(entry.status.st_mode) ||
                       ::fstatat(fd(), entry.name.c_str(), &named, 0) == 0;
    struct stat directory {};
    if (::fstat(fd(), &directory) != 0) return LastError(false);
    host::Describe(entry.status, leads ? &named : nullptr, directory, facts);
    return {};
  }

  OsStatus Identity(FileIdentity& identity) const { return fd_.Identity(identity); }

  // By the kind of file system: only those known to keep their numbers.
  bool KeepsFileNumbers() const {
    struct statfs disk {};
    if (::fstatfs(fd(), &disk) != 0) return false;
    switch (static_cast<std::uint64_t>(disk.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // XFS
      case 0x9123683E:  // btrfs
      case 0xF2F52010:  // F2FS
      case 0x2FC12FC1:  // ZFS
      case 0x3153464A:  // JFS
      case 0x01021994:  // tmpfs: its files live as long as the mount
        return true;
      default:
        return false;
    }
  }

  OsStatus OpenRegular(const Entry& entry, FileHandle& handle, FileIdentity& identity) const {
    struct stat status {};
    if (const OsStatus error = host::OpenRegular(fd(), entry.name, false, handle, status)) {
      return error;
    }
    identity = IdentityOf(status);
    return {};
  }

  // Through a descriptor of the file itself, never a link's: what the name
  // holds at this moment is what gives the owner.
  OsStatus OwnerLike(const Entry& like, Owner& owner, FileIdentity& identity) const {
    FileHandle likeFile = OpenAt(fd(), like.name, O_PATH | O_NOFOLLOW);
    if (!likeFile.valid()) return LastError(false);
    struct stat status {};
    if (::fstat(AsFd(likeFile.get()), &status) != 0) return LastError(false);
    if (!S_ISREG(status.st_mode)) return DosError(kDosAccessDenied);
    identity = IdentityOf(status);
    owner = {status.st_uid, status.st_gid, status.st_mode};  // without set-user-ID and set-group-ID
    return {};
  }

  OsStatus DirectoryOwner(Owner& owner) const {
    struct stat status {};
    if (::fstat(fd(), &status) != 0) return LastError(false);
    owner.user = status.st_uid;
    if ((status.st_mode & S_ISGID) != 0) owner.group = status.st_gid;
    owner.mode = 0600 | (status.st_mode & (S_IRGRP | S_IWGRP));
    return {};
  }

  // Private and the run's own until it has what it is given, so that
  // nobody opens it in between under looser permissions.
  OsStatus CreateExclusive(const Entry& entry, const std::optional<Owner>& owner,
                           FileHandle& handle) const {
    FileHandle file = OpenAt(fd(), entry.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file.valid()) return LastError(true);
    if (owner) {
      if (const OsStatus error =
              TakeOwnerAndMode(AsFd(file.get()), owner->user, owner->group, owner->mode)) {
        RemoveIfStill(fd(), entry.name, AsFd(file.get()));
        return error;
      }
    }
    handle = std::move(file);
    return {};
  }

  static bool SameFile(const Entry& a, const Entry& b) {
    return host::SameFile(a.status, b.status);
  }

  OsStatus Replace(const Entry& from, const Entry& to) const {
    if (::renameat(fd(), from.name.c_str(), fd(), to.name.c_str()) != 0) return LastError(true);
    return {};
  }

  OsStatus Exchange(const Entry& a, const Entry& b, bool& exchanged) const {
#ifdef RENAME_EXCHANGE
    if (::renameat2(fd(), a.name.c_str(), fd(), b.name.c_str(), RENAME_EXCHANGE) == 0) {
      exchanged = true;
      return {};
    }
    // A file system without it says so before it changes anything.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) {
      exchanged = false;
      return {};
    }
    return LastError(true);
#else
    static_cast<void>(a);
    static_cast<void>(b);
    exchanged = false;
    return {};
#endif
  }

  OsStatus RenameNoReplace(const Entry& from, const Entry& to) const {
#ifdef RENAME_NOREPLACE
    if (::renameat2(fd(), from.name.c_str(), fd(), to.name.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
      return LastError(true);
    }
    return OsError{kDosInvalidFunction, errno};
#else
    static_cast<void>(from);
    static_cast<void>(to);
    return DosError(kDosInvalidFunction);
#endif
  }

  OsStatus Link(const Entry& from, const Entry& to) const {
    if (::linkat(fd(), from.name.c_str(), fd(), to.name.c_str(), 0) == 0) return {};
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK ||
        errno == EXDEV) {
      return OsError{kDosInvalidFunction, errno};
    }
    return LastError(true);
  }

  static OsStatus Hold(const Entry& entry, Held& held) {
    if (!S_ISREG(entry.status.st_mode)) return DosError(kDosAccessDenied);
    held.identity = IdentityOf(entry.status);
    return {};
  }

  OsStatus EntryIdentity(const Entry& entry, FileIdentity& identity) const {
    struct stat status {};
    if (::fstatat(fd(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return LastError(false);
    }
    identity = IdentityOf(status);
    return {};
  }

  OsStatus Copy(const Entry& from, const Held& /*held*/, const Entry& to) const {
    return CopyFile(fd(), from.name, from.status, to.name);
  }

  OsStatus Remove(const Entry& entry) const {
    if (IsDirectory(entry)) return DosError(kDosAccessDenied);
    if (::unlinkat(fd(), entry.name.c_str(), 0) != 0) return LastError(true);
    return {};
  }

  OsStatus Sync() { return fd_.Sync(); }

  // A description of its own, so that the lock ends with the lock object;
  // flock() locks end with the process however it ends, and need no file
  // in the directory.
  OsStatus Lock(std::unique_ptr<DirectoryLock>& lock, std::string& /*obstacle*/) const {
    FileHandle locked = OpenAt(fd(), ".", O_RDONLY | O_DIRECTORY);
    if (!locked.valid()) return LastError(false);
    while (::flock(AsFd(locked.get()), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return OsError{kDosLockViolation, errno};
      if (errno != EINTR) return LastError(false);
    }
    lock = std::make_unique<HeldLock>(std::move(locked));
    return {};
  }

  // A write lease is refused while any other descriptor of the file is
  // open, in this process or another.
  OsStatus OpenElsewhere(const Entry& entry, bool& open) const {
    open = false;
    // Nobody holds a lease on anything but a regular file, and opening a
    // device to ask could act on it.
    if (!S_ISREG(entry.status.st_mode)) return {};
    FileHandle file = OpenAt(fd(), entry.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!file.valid()) {
      if (errno == ENOENT) return LastError(false);
      open = errno == EWOULDBLOCK;  // another program holds a lease on it
      return {};
    }
#ifdef F_SETLEASE
    const int lease = AsFd(file.get());
    // A lease broken by an open meanwhile signals its holder: SIGURG, which
    // is ignored, instead of SIGIO, which would end the run.
    if (::fcntl(lease, F_SETSIG, SIGURG) != 0) return {};
    if (::fcntl(lease, F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(lease, F_SETLEASE, F_UNLCK);
      return {};
    }
    open = errno == EAGAIN || errno == EBUSY;
#endif
    return {};  // without leases the host cannot tell
  }

  OsStatus StillAtItsPath() const {
    struct stat held {};
    struct stat there {};
    if (::fstat(fd(), &held) != 0) return LastError(false);
    if (::stat(openedAt_.c_str(), &there) != 0) return OsError{kDosPathNotFound, errno};
    if (!host::SameFile(held, there)) return DosError(kDosPathNotFound);
    return {};
  }

  // Of the descriptor, not the path: a directory moved meanwhile answers for
  // itself. f_bavail leaves out the blocks kept for the superuser.
  OsStatus FreeSpace(DiskSpace& space) const {
    struct statvfs disk {};
    if (::fstatvfs(fd(), &disk) != 0) return LastError(false);
    const std::uint64_t blockSize = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
    space = {disk.f_bavail, blockSize, blockSize};
    return {};
  }

 private:
  int fd() const { return AsFd(fd_.get()); }

  FileHandle fd_;
  std::string openedAt_;  // the host path it was opened at
};

}  // namespace

// --- The record file's handle.

FileHandle::~FileHandle() {
  if (valid()) ::close(AsFd(native_));
}

OsRead FileHandle::Read(std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(AsFd(native_), data, size);
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno != EINTR) return {0, LastError(false)};
  }
}

// Waits when a non-blocking descriptor is full.
OsStatus FileHandle::WriteAllTo(Native native, const std::uint8_t* data, std::size_t size) {
  const int fd = AsFd(native);
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0) {
      return DosError(kDosShortWrite);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd waiting{fd, POLLOUT, 0};
      ::poll(&waiting, 1, -1);
    } else if (errno != EINTR) {
      return LastError(true);
    }
  }
  return {};
}

// fsync, where the descriptor's kind supports it.
OsStatus FileHandle::Sync() {
  if (::fsync(AsFd(native_)) != 0 && errno != EINVAL && errno != EROFS) return LastError(true);
  return {};
}

void FileHandle::StartWriteback(std::uint64_t offset, std::uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(AsFd(native_), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(offset);
  static_cast<void>(length);
#endif
}

OsStatus FileHandle::Close() {
  const int fd = AsFd(std::exchange(native_, kNone));
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return LastError(true);
  return {};
}

// --- File operations.

OsStatus FileHandle::Identity(FileIdentity& identity) const {
  struct stat status {};
  if (::fstat(AsFd(native_), &status) != 0) return LastError(false);
  identity = IdentityOf(status);
  return {};
}

// POSIX has no sharing modes: another program never excludes reading.
OsStatus OpenExisting(const std::string& path, int /*openMode*/, FileHandle& handle) {
  struct stat status {};
  return OpenRegular(AT_FDCWD, path, true, handle, status);
}

OsStatus ExamineEntry(const std::string& path, EntryFacts& facts) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return LastError(false);
  struct stat named = entry;
  const bool leads = !S_ISLNK(entry.st_mode) || ::stat(path.c_str(), &named) == 0;
  // Its directory: what the path names up to its last separator, not
  // counting separators at its end ("dir/" is an entry of ".").
  const std::size_t last = path.find_last_not_of('/');
  const std::size_t separator =
      last == std::string::npos ? std::string::npos : path.find_last_of('/', last);
  const std::string parent = last == std::string::npos        ? "/"
                             : separator == std::string::npos ? "."
                             : separator == 0                 ? "/"
                                                              : path.substr(0, separator);
  struct stat directory {};
  if (::stat(parent.c_str(), &directory) != 0) return LastError(false);
  Describe(entry, leads ? &named : nullptr, directory, facts);
  return {};
}

std::int64_t FileSizeOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

OsStatus OpenWorkDirectory(const std::string& path, const FilePath& named,
                           std::unique_ptr<Directory>& directory) {
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return LastError(false);
  directory = std::make_unique<HostDirectory<PosixDirectoryOs>>(
      PosixDirectoryOs(std::move(fd), path), named);
  return {};
}

}  // namespace klv::host
