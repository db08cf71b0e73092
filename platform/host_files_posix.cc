// Files on a POSIX host: the record file's descriptor, exclusive creation
// with the replaced file's owner and mode, rename, hard links (or a copy),
// directory sync and the directory lock (flock).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_os.h"
#include "platform/host_record_file.h"

namespace klv::host {
namespace {

int AsFd(FileHandle::Native native) { return static_cast<int>(native); }

FileHandle OpenFd(const std::string& path, int flags, mode_t mode = 0) {
  return FileHandle(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

// Gives the open file `fd` the owner, group and permission bits of
// `model`, but not its set-user-ID and set-group-ID bits.
OsStatus TakeOwnerAndMode(int fd, const struct stat& model) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return LastError(true);
  if ((own.st_uid != model.st_uid || own.st_gid != model.st_gid) &&
      ::fchown(fd, model.st_uid, model.st_gid) != 0) {
    return LastError(true);
  }
  if (::fchmod(fd, model.st_mode & 0777) != 0) return LastError(true);
  return {};
}

// Copies the bytes, owner, group and permission bits of `from` into the new
// file `to`, and makes them durable. A failed copy is removed.
OsStatus CopyFile(const std::string& from, const std::string& to) {
  FileHandle source = OpenFd(from, O_RDONLY);
  if (!source.valid()) return LastError(false);
  struct stat status {};
  if (::fstat(AsFd(source.get()), &status) != 0) return LastError(false);
  // Private until it has the owner and mode it is given.
  FileHandle copy = OpenFd(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!copy.valid()) return LastError(true);
  const OsStatus error = [&]() -> OsStatus {
    if (OsStatus taken = TakeOwnerAndMode(AsFd(copy.get()), status)) return taken;
    std::vector<std::uint8_t> buffer(kBufferSize);
    for (;;) {
      const OsRead got = source.Read(buffer.data(), buffer.size());
      if (got.error) return got.error;
      if (got.bytes == 0) break;
      if (OsStatus written = copy.WriteAll(buffer.data(), got.bytes)) return written;
    }
    if (OsStatus synced = copy.Sync()) return synced;
    return copy.Close();
  }();
  if (error) ::unlink(to.c_str());
  return error;
}

class HostDirectoryLock final : public DirectoryLock {
 public:
  explicit HostDirectoryLock(FileHandle fd) : fd_(std::move(fd)) {}

 private:
  FileHandle fd_;  // closing it releases the lock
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

OsStatus OpenExisting(const std::string& path, int /*openMode*/, FileHandle& handle) {
  // Non-blocking, so that a FIFO with no writer is refused instead of
  // waited on; a regular file reads the same either way. POSIX has no
  // sharing modes: another program never excludes reading.
  FileHandle fd = OpenFd(path, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) return LastError(false);
  struct stat status {};
  if (::fstat(AsFd(fd.get()), &status) != 0) return LastError(false);
  if (!S_ISREG(status.st_mode)) return DosError(kDosAccessDenied);
  handle = std::move(fd);
  return {};
}

OsStatus CreateExclusive(const std::string& path, const std::string& likePath,
                         FileHandle& handle) {
  struct stat model {};
  if (!likePath.empty() && ::stat(likePath.c_str(), &model) != 0) return LastError(false);
  // A file that takes another's owner and mode is private until it has them,
  // so that nobody opens it in between under looser permissions.
  FileHandle fd =
      OpenFd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, likePath.empty() ? 0666 : 0600);
  if (!fd.valid()) return LastError(true);
  if (!likePath.empty()) {
    if (const OsStatus error = TakeOwnerAndMode(AsFd(fd.get()), model)) {
      fd.Close();
      ::unlink(path.c_str());
      return error;
    }
  }
  handle = std::move(fd);
  return {};
}

OsStatus ExamineEntry(const std::string& path, EntryFacts& facts) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return LastError(false);
  facts.link = S_ISLNK(entry.st_mode);
  struct stat named = entry;
  if (facts.link && ::stat(path.c_str(), &named) != 0) return {};  // names nothing
  facts.kind = S_ISREG(named.st_mode)   ? EntryKind::kRegularFile
               : S_ISDIR(named.st_mode) ? EntryKind::kDirectory
                                        : EntryKind::kOther;
  facts.readOnly = (named.st_mode & S_IWUSR) == 0;
  facts.otherNames = S_ISREG(named.st_mode) && named.st_nlink > 1;
  return {};
}

OsStatus RenameReplacing(const std::string& from, const std::string& to) {
  struct stat replaced {};
  struct stat moved {};
  if (from != to && ::lstat(to.c_str(), &replaced) == 0 && ::lstat(from.c_str(), &moved) == 0 &&
      moved.st_dev == replaced.st_dev && moved.st_ino == replaced.st_ino) {
    // Two links to one file: rename() would leave both; the target has the contents.
    if (::unlink(from.c_str()) != 0) return LastError(true);
    return {};
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError(true);
  return {};
}

OsStatus LinkOrCopy(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK &&
        errno != EXDEV) {
      return LastError(true);
    }
    return CopyFile(from, to);
  }
  return {};
}

std::int64_t FileSizeOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

OsStatus RemoveEntry(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return LastError(true);
  return {};
}

OsStatus SyncDirectoryEntries(const std::string& directory) {
  FileHandle fd = OpenFd(directory, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return LastError(false);
  if (OsStatus error = fd.Sync()) return error;
  return fd.Close();
}

const std::string_view kLockFileName{};  // a flock needs no file

OsStatus LockDirectoryExclusively(const std::string& directory,
                                  std::unique_ptr<DirectoryLock>& lock) {
  FileHandle fd = OpenFd(directory, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return LastError(false);
  // flock() locks belong to the open directory, so they end with the
  // process however it ends, and need no file in the directory.
  while (::flock(AsFd(fd.get()), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return OsError{kDosLockViolation, errno};
    if (errno != EINTR) return LastError(false);
  }
  lock = std::make_unique<HostDirectoryLock>(std::move(fd));
  return {};
}

}  // namespace klv::host
