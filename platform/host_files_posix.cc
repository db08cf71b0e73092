// Files on a POSIX host: the record file's descriptor, and the directory a
// run works in, held open as a descriptor that every operation goes through
// (the *at calls), so that a directory renamed or replaced under its path
// cannot redirect one: exclusive creation with a given owner and mode,
// rename, hard links (or a copy), removal, sync, the lock (flock) and the
// write lease that tells whether another program has a file open.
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
    std::vector<std::uint8_t> buffer(kBufferSize);
    for (;;) {
      const OsRead got = source.Read(buffer.data(), buffer.size());
      if (got.error) return got.error;
      if (got.bytes == 0) break;
      if (OsStatus written = copy.WriteAll(buffer.data(), got.bytes)) return written;
    }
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

class HostDirectoryLock final : public DirectoryLock {
 public:
  explicit HostDirectoryLock(FileHandle fd) : fd_(std::move(fd)) {}

 private:
  FileHandle fd_;  // closing it releases the lock
};

// A name of the directory: the entry as found, else as given.
struct Entry {
  std::string name;
  bool found = false;
  struct stat status {};  // of the entry itself, when found
};

class PosixDirectory final : public Directory {
 public:
  PosixDirectory(FileHandle fd, std::string openedAt, FilePath path)
      : fd_(std::move(fd)), openedAt_(std::move(openedAt)), path_(std::move(path)) {}

  const FilePath& Path() const override { return path_; }

  Result<EntryFacts> Examine(std::string_view name) override {
    Entry entry;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kExamine, Named(name, entry), error);
    };
    if (const OsStatus error = FindExisting(name, entry)) return fail(*error);
    EntryFacts facts;
    facts.path = Named(name, entry);
    struct stat named = entry.status;
    const bool leads = !S_ISLNK(entry.status.st_mode) ||
                       ::fstatat(fd(), entry.name.c_str(), &named, 0) == 0;
    struct stat directory {};
    if (::fstat(fd(), &directory) != 0) return fail(LastError(false));
    Describe(entry.status, leads ? &named : nullptr, directory, facts);
    return facts;
  }

  Result<FileIdentity> Identity() override {
    struct stat status {};
    if (::fstat(fd(), &status) != 0) {
      return MakeFailure(FileAction::kExamine, path_, LastError(false));
    }
    return IdentityOf(status);
  }

  // By the kind of file system: only those known to keep their numbers.
  bool KeepsFileNumbers() override {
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

  Result<std::unique_ptr<PendingFingerprint>> StartFingerprint(std::string_view name,
                                                               std::uint64_t limit) override {
    Result<OpenedEntry> opened = OpenEntry(name);
    if (!opened) return opened.failure();
    return std::unique_ptr<PendingFingerprint>(std::make_unique<HostPendingFingerprint>(
        std::move(opened->handle), limit, opened->identity, std::move(opened->path)));
  }

  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name) override {
    Result<OpenedEntry> opened = OpenEntry(name);
    if (!opened) return opened.failure();
    return std::unique_ptr<RecordFile>(std::make_unique<HostRecordFile>(
        std::move(opened->handle), HostRecordFile::Access::kRead, std::move(opened->path)));
  }

  Result<std::unique_ptr<RecordFile>> CreateNew(std::string_view name,
                                                const Ownership& owner) override {
    Entry entry;
    Entry like;
    FilePath model;  // whose owner it takes: likeName, or the directory
    if (owner.from == Ownership::From::kDirectory) model = path_;
    const auto fail = [&](const OsError& error) {
      if (owner.from == Ownership::From::kFile) model = Named(owner.likeName, like);
      return MakeFailure(FileAction::kCreate, Named(name, entry), error, model);
    };
    if (const OsStatus error = Find(name, entry)) return fail(*error);
    if (entry.found) return fail(DosError(kDosFileExists));  // perhaps in another letter case
    uid_t user = ::geteuid();
    gid_t group = static_cast<gid_t>(-1);
    mode_t mode = 0600;
    if (owner.from == Ownership::From::kFile) {
      if (const OsStatus error = FindExisting(owner.likeName, like)) return fail(*error);
      // Through a descriptor of the file itself, never a link's: what the
      // name holds at this moment is what gives the owner.
      FileHandle likeFile = OpenAt(fd(), like.name, O_PATH | O_NOFOLLOW);
      if (!likeFile.valid()) return fail(LastError(false));
      struct stat status {};
      if (::fstat(AsFd(likeFile.get()), &status) != 0) return fail(LastError(false));
      if (!S_ISREG(status.st_mode) ||
          (owner.likeIdentity != FileIdentity{} && IdentityOf(status) != owner.likeIdentity)) {
        return fail(DosError(kDosAccessDenied));
      }
      user = status.st_uid;
      group = status.st_gid;
      mode = status.st_mode;  // without set-user-ID and set-group-ID
    } else if (owner.from == Ownership::From::kDirectory) {
      struct stat status {};
      if (::fstat(fd(), &status) != 0) return fail(LastError(false));
      user = status.st_uid;
      if ((status.st_mode & S_ISGID) != 0) group = status.st_gid;
      mode = 0600 | (status.st_mode & (S_IRGRP | S_IWGRP));
    }
    // Private and the run's own until it has what it is given, so that
    // nobody opens it in between under looser permissions.
    FileHandle file = OpenAt(fd(), entry.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file.valid()) return fail(LastError(true));
    if (owner.from != Ownership::From::kThisAccount) {
      if (const OsStatus error = TakeOwnerAndMode(AsFd(file.get()), user, group, mode)) {
        RemoveIfStill(fd(), entry.name, AsFd(file.get()));
        return fail(*error);
      }
    }
    return std::unique_ptr<RecordFile>(std::make_unique<HostRecordFile>(
        std::move(file), HostRecordFile::Access::kWrite, Named(name, entry)));
  }

  Status Rename(std::string_view from, std::string_view to) override {
    Entry source;
    Entry target;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRename, Named(from, source), error, Named(to, target));
    };
    if (const OsStatus error = FindFileAndName(from, source, to, target)) {
      return fail(*error);
    }
    if (target.found && source.name != target.name && SameFile(source.status, target.status)) {
      // Two links to one file: renameat() would leave both; the target has the contents.
      if (::unlinkat(fd(), source.name.c_str(), 0) != 0) return fail(LastError(true));
      return {};
    }
    if (::renameat(fd(), source.name.c_str(), fd(), target.name.c_str()) != 0) {
      return fail(LastError(true));
    }
    return {};
  }

  Result<bool> Exchange(std::string_view a, std::string_view b) override {
    Entry first;
    Entry second;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRename, Named(a, first), error, Named(b, second));
    };
    const OsStatus firstError = FindExisting(a, first);
    const OsStatus secondError = FindExisting(b, second);
    if (firstError) return fail(*firstError);
    if (secondError) return fail(*secondError);
#ifdef RENAME_EXCHANGE
    if (::renameat2(fd(), first.name.c_str(), fd(), second.name.c_str(), RENAME_EXCHANGE) == 0) {
      return true;
    }
    // A file system without it says so before it changes anything.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) return false;
    return fail(LastError(true));
#else
    return false;
#endif
  }

  // RENAME_NOREPLACE, else a second link (which is refused where the name
  // is taken) and the removal of the first.
  Result<bool> RenameNoReplace(std::string_view from, std::string_view to) override {
    Entry source;
    Entry target;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRename, Named(from, source), error, Named(to, target));
    };
    if (const OsStatus error = FindFileAndName(from, source, to, target)) {
      return fail(*error);
    }
    if (target.found) return false;
#ifdef RENAME_NOREPLACE
    if (::renameat2(fd(), source.name.c_str(), fd(), target.name.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
      return fail(LastError(true));
    }
#endif
    if (::linkat(fd(), source.name.c_str(), fd(), target.name.c_str(), 0) != 0) {
      if (errno == EEXIST) return false;
      if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK ||
          errno == EXDEV) {
        return fail(OsError{kDosInvalidFunction, errno});
      }
      return fail(LastError(true));
    }
    if (::unlinkat(fd(), source.name.c_str(), 0) != 0) return fail(LastError(true));
    return true;
  }

  Status Duplicate(std::string_view name, std::string_view copyName) override {
    Entry source;
    Entry target;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kDuplicate, Named(name, source), error,
                         Named(copyName, target));
    };
    if (const OsStatus error = FindFileAndName(name, source, copyName, target)) {
      return fail(*error);
    }
    if (!S_ISREG(source.status.st_mode)) return fail(DosError(kDosAccessDenied));
    if (target.found) return fail(DosError(kDosFileExists));
    if (::linkat(fd(), source.name.c_str(), fd(), target.name.c_str(), 0) == 0) {
      // linkat() gives a second name to whatever stands at the name now,
      // a link planted since it was looked at included: the new name must
      // be the regular file that was found.
      struct stat linked {};
      if (::fstatat(fd(), target.name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(LastError(false));
      }
      if (!SameFile(linked, source.status)) {
        ::unlinkat(fd(), target.name.c_str(), 0);
        return fail(DosError(kDosAccessDenied));
      }
      return {};
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) {
      return fail(LastError(true));
    }
    if (const OsStatus error = CopyFile(fd(), source.name, source.status, target.name)) {
      return fail(*error);
    }
    return {};
  }

  Status Remove(std::string_view name) override {
    Entry entry;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRemove, Named(name, entry), error);
    };
    if (const OsStatus error = FindFile(name, entry)) return fail(*error);
    if (::unlinkat(fd(), entry.name.c_str(), 0) != 0) return fail(LastError(true));
    return {};
  }

  Status Sync() override {
    if (const OsStatus error = fd_.Sync()) {
      return MakeFailure(FileAction::kSyncDirectory, path_, *error);
    }
    return {};
  }

  Result<std::unique_ptr<DirectoryLock>> Lock() override {
    // A description of its own, so that the lock ends with the lock object;
    // flock() locks end with the process however it ends, and need no file
    // in the directory.
    FileHandle locked = OpenAt(fd(), ".", O_RDONLY | O_DIRECTORY);
    if (!locked.valid()) return MakeFailure(FileAction::kLock, path_, LastError(false));
    while (::flock(AsFd(locked.get()), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        return MakeFailure(FileAction::kLock, path_, OsError{kDosLockViolation, errno});
      }
      if (errno != EINTR) return MakeFailure(FileAction::kLock, path_, LastError(false));
    }
    return std::unique_ptr<DirectoryLock>(std::make_unique<HostDirectoryLock>(std::move(locked)));
  }

  // A write lease is refused while any other descriptor of the file is
  // open, in this process or another.
  Result<bool> OpenElsewhere(std::string_view name) override {
    Entry entry;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kExamine, Named(name, entry), error);
    };
    if (const OsStatus error = FindExisting(name, entry)) return fail(*error);
    // Nobody holds a lease on anything but a regular file, and opening a
    // device to ask could act on it.
    if (!S_ISREG(entry.status.st_mode)) return false;
    FileHandle file = OpenAt(fd(), entry.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!file.valid()) {
      if (errno == ENOENT) return fail(LastError(false));
      return errno == EWOULDBLOCK;  // another program holds a lease on it
    }
#ifdef F_SETLEASE
    const int lease = AsFd(file.get());
    // A lease broken by an open meanwhile signals its holder: SIGURG, which
    // is ignored, instead of SIGIO, which would end the run.
    if (::fcntl(lease, F_SETSIG, SIGURG) != 0) return false;
    if (::fcntl(lease, F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(lease, F_SETLEASE, F_UNLCK);
      return false;
    }
    return errno == EAGAIN || errno == EBUSY;
#else
    return false;  // a host without leases cannot tell
#endif
  }

  Status StillAtItsPath() override {
    struct stat held {};
    struct stat there {};
    if (::fstat(fd(), &held) != 0) return MakeFailure(FileAction::kExamine, path_, LastError(false));
    if (::stat(openedAt_.c_str(), &there) != 0) {
      return MakeFailure(FileAction::kExamine, path_, OsError{kDosPathNotFound, errno});
    }
    if (!SameFile(held, there)) {
      return MakeFailure(FileAction::kExamine, path_, DosError(kDosPathNotFound));
    }
    return {};
  }

  // Of the descriptor, not the path: a directory moved meanwhile answers for
  // itself. f_bavail leaves out the blocks kept for the superuser.
  Result<DiskRoom> FreeSpace() override {
    struct statvfs disk {};
    if (::fstatvfs(fd(), &disk) != 0) {
      return MakeFailure(FileAction::kFreeSpace, path_, LastError(false));
    }
    const std::uint64_t blocks = disk.f_bavail;
    const std::uint64_t blockSize = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    DiskRoom room{kMost, blockSize != 0 ? blockSize : 1};
    if (blocks <= kMost / room.unit) room.freeBytes = blocks * room.unit;
    return room;
  }

 private:
  int fd() const { return AsFd(fd_.get()); }

  // The regular file `name`, open for reading, never through a link.
  Result<OpenedEntry> OpenEntry(std::string_view name) const {
    Entry entry;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kOpen, Named(name, entry), error);
    };
    if (const OsStatus error = FindExisting(name, entry)) return fail(*error);
    OpenedEntry opened;
    struct stat status {};
    if (const OsStatus error = OpenRegular(fd(), entry.name, false, opened.handle, status)) {
      return fail(*error);
    }
    opened.identity = IdentityOf(status);
    opened.path = Named(name, entry);
    return opened;
  }

  // An entry as a failure names it: as given, and where it is on the host.
  FilePath Named(std::string_view given, const Entry& entry) const {
    return {std::string(given), JoinHost(path_.host, entry.name.empty() ? given : entry.name)};
  }

  // Looks `given` up: the entry of exactly that name, else one that differs
  // from it in letter case only.
  OsStatus Find(std::string_view given, Entry& entry) const {
    entry.name = std::string(given);
    if (const int code = EntryNameCode(given); code != kDosOk) return DosError(code);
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

  // Looks up the file `from` and the name `to`, both before either failure
  // counts, so that a failure names both as found.
  OsStatus FindFileAndName(std::string_view from, Entry& source, std::string_view to,
                           Entry& target) const {
    const OsStatus sourceError = FindFile(from, source);
    const OsStatus targetError = Find(to, target);
    return sourceError ? sourceError : targetError;
  }

  // Find, for an entry that must be there: kDosFileNotFound otherwise.
  OsStatus FindExisting(std::string_view given, Entry& entry) const {
    if (const OsStatus error = Find(given, entry)) return error;
    if (!entry.found) return DosError(kDosFileNotFound);
    return {};
  }

  // FindExisting, for an entry that is not a directory (a link to one is).
  OsStatus FindFile(std::string_view given, Entry& entry) const {
    if (const OsStatus error = FindExisting(given, entry)) return error;
    if (S_ISDIR(entry.status.st_mode)) return DosError(kDosAccessDenied);
    return {};
  }

  FileHandle fd_;
  std::string openedAt_;  // the host path it was opened at
  FilePath path_;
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
  directory = std::make_unique<PosixDirectory>(std::move(fd), path, named);
  return {};
}

}  // namespace klv::host
