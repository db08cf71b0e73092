// Files on Windows: the record file's HANDLE, the DOS sharing modes as real
// share flags, and the directory a run works in: held open without delete
// sharing, so that it cannot be renamed or removed while the run works in
// it, with exclusive creation taking the replaced file's attributes,
// replacement by MoveFileExW, hard links (or a copy), the lock as a lock
// file that only one process can hold open, and the delete-access open that
// tells whether another program has a file open. Whatever the directory
// reads of an entry (its bytes, its attributes for a new file, a copy) it
// reads through a handle of the entry itself, never through a reparse
// point (a symbolic link, a junction) of that name.
#include <array>
#include <algorithm>

#include "platform/host_os.h"
#include "platform/host_record_file.h"
#include "platform/host_win32.h"

namespace klv::host {
namespace {

// The lock file of Directory::Lock: an 8.3 name, hidden, deleted
// by the system when its handle closes, however the process ends.
constexpr std::string_view kLockFileName = "KLVUCONV.LCK";

HANDLE AsHandle(FileHandle::Native native) { return reinterpret_cast<HANDLE>(native); }
FileHandle::Native AsNative(HANDLE handle) { return reinterpret_cast<FileHandle::Native>(handle); }

// The share flags of a DOS sharing mode for a read-only open: compatibility
// mode lets others read but not write; deny-none lets them do anything.
DWORD ShareFlags(int openMode) {
  return openMode == kOpenReadDenyNone ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                       : FILE_SHARE_READ;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Opens the entry `path` itself, a link's own and not what it names, only to
// learn about it.
HANDLE OpenEntryItself(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool SameFile(const std::string& a, const std::string& b) {
  const auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const ScopedHandle file(OpenEntryItself(NativePath(path)));
    return file.valid() && ::GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return identity(a, first) && identity(b, second) && IdentityOf(first) == IdentityOf(second);
}

// The name of the existing entry `path` as the directory spells it.
std::string SpeltAsStored(const std::string& path) {
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileExW(NativePath(path).c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return path;
  ::FindClose(search);
  const std::size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + FromWide(entry.cFileName);
}

// Opens the entry `path` itself for `access`, never through a reparse point
// of that name (a symbolic link, a junction), and only when it is a plain
// file: a directory, a link, a device or a pipe is kDosAccessDenied. `info`
// gets what the handle opened is.
OsStatus OpenPlainFile(const std::string& path, DWORD access, DWORD share, FileHandle& handle,
                       BY_HANDLE_FILE_INFORMATION& info) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory is refused with
  // ERROR_ACCESS_DENIED; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself.
  FileHandle file(AsNative(::CreateFileW(NativePath(path).c_str(), access, share, nullptr,
                                         OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                         nullptr)));
  if (!file.valid()) return LastError(false);
  if (::GetFileType(AsHandle(file.get())) != FILE_TYPE_DISK) return DosError(kDosAccessDenied);
  if (!::GetFileInformationByHandle(AsHandle(file.get()), &info)) return LastError(false);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return DosError(kDosAccessDenied);
  }
  handle = std::move(file);
  return {};
}

// Every sharing: others may read, write and delete the file meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes a file made in the likeness of another takes from it.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Copies the open plain file `source`, whose facts are `info`, into the new
// file `to`, with its attributes and times, and makes the copy durable. A
// failed copy is deleted through its own handle, so that nothing else that
// came to stand at its name meanwhile is.
OsStatus CopyDurably(FileHandle& source, const BY_HANDLE_FILE_INFORMATION& info,
                     const std::string& to) {
  // Plain until it is whole: a read-only file could not be deleted on failure.
  FileHandle copy(AsNative(::CreateFileW(NativePath(to).c_str(), GENERIC_WRITE | DELETE,
                                         FILE_SHARE_READ, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!copy.valid()) return LastError(true);
  const OsStatus error = [&]() -> OsStatus {
    ByteBuffer buffer(kBufferSize);
    for (;;) {
      const OsRead got = source.Read(buffer.data.get(), buffer.size);
      if (got.error) return got.error;
      if (got.bytes == 0) break;
      if (OsStatus failed = copy.WriteAll(buffer.data.get(), got.bytes)) return failed;
    }
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = info.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(info.ftCreationTime.dwHighDateTime);
    basic.LastWriteTime.LowPart = info.ftLastWriteTime.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(info.ftLastWriteTime.dwHighDateTime);
    basic.FileAttributes = (info.dwFileAttributes & kKeptAttributes) != 0
                               ? info.dwFileAttributes & kKeptAttributes
                               : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(AsHandle(copy.get()), FileBasicInfo, &basic,
                                      sizeof basic)) {
      return LastError(true);
    }
    return copy.Sync();
  }();
  if (error) {
    FILE_BASIC_INFO plain{};
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(AsHandle(copy.get()), FileBasicInfo, &plain, sizeof plain);
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(AsHandle(copy.get()), FileDispositionInfo, &dispose,
                                 sizeof dispose);
    return error;
  }
  if (OsStatus closed = copy.Close()) return closed;
  return {};
}

class LockFile final : public DirectoryLock {
 public:
  explicit LockFile(FileHandle file) : file_(std::move(file)) {}

 private:
  FileHandle file_;  // closing it releases the lock and deletes the file
};

// Creates `path`, which must not exist, open for writing, with `attributes`.
OsStatus CreateExclusive(const std::string& path, DWORD attributes, FileHandle& handle) {
  // CREATE_NEW never follows or replaces an existing entry, a link included.
  FileHandle file(AsNative(::CreateFileW(NativePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                         nullptr, CREATE_NEW, attributes, nullptr)));
  if (!file.valid()) return LastError(true);
  handle = std::move(file);
  return {};
}

// The attributes of a new file made like the plain file `likePath`, read
// through a handle of the file itself, never a link's; with `identity` not
// zero, only when it is that file.
OsStatus AttributesLike(const std::string& likePath, const FileIdentity& identity,
                        DWORD& attributes) {
  FileHandle like;
  BY_HANDLE_FILE_INFORMATION info{};
  if (const OsStatus error = OpenPlainFile(likePath, FILE_READ_ATTRIBUTES, kShareAll, like, info)) {
    return error;
  }
  if (identity != FileIdentity{} && IdentityOf(info) != identity) {
    return DosError(kDosAccessDenied);
  }
  attributes = (info.dwFileAttributes & kKeptAttributes) != 0
                   ? info.dwFileAttributes & kKeptAttributes
                   : FILE_ATTRIBUTE_NORMAL;
  return {};
}

OsStatus RemoveEntry(const std::string& path) {
  const std::wstring native = NativePath(path);
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  const bool directory =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return DosError(kDosAccessDenied);  // a directory is not a file
  }
  const bool removed = directory ? ::RemoveDirectoryW(native.c_str())  // a link to a directory
                                 : ::DeleteFileW(native.c_str());
  if (!removed) return LastError(true);
  return {};
}

OsStatus RenameReplacing(const std::string& from, const std::string& to) {
  const bool replacing = EntryAttributes(to).has_value();
  if (replacing && from != to && SameFile(from, to)) {
    // Two links to one file: the target has the contents already.
    return RemoveEntry(from);
  }
  // The replaced file keeps its name as the directory spells it.
  const std::string target = replacing ? SpeltAsStored(to) : to;
  if (!::MoveFileExW(NativePath(from).c_str(), NativePath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastError(true);
  }
  return {};
}

// A second name `to` for the plain file `from`: a link, or else a durable
// copy, read through a handle that never followed a reparse point.
OsStatus LinkOrCopy(const std::string& from, const std::string& to) {
  // Held for no access and with every sharing, so that it keeps out nobody
  // who has the file open.
  FileHandle checked;
  BY_HANDLE_FILE_INFORMATION info{};
  if (const OsStatus error = OpenPlainFile(from, 0, kShareAll, checked, info)) return error;
  if (::CreateHardLinkW(NativePath(to).c_str(), NativePath(from).c_str(), nullptr)) {
    // The link is made by name: it must be of the file checked, not of
    // another one (a link) put at `from` in between.
    FileHandle linked;
    BY_HANDLE_FILE_INFORMATION made{};
    const OsStatus error = OpenPlainFile(to, 0, kShareAll, linked, made);
    if (!error && IdentityOf(made) == IdentityOf(info)) return {};
    linked = FileHandle();
    ::DeleteFileW(NativePath(to).c_str());
    return error ? *error : DosError(kDosAccessDenied);
  }
  const DWORD error = ::GetLastError();
  switch (error) {
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_INVALID_FUNCTION:  // a file system without links, such as FAT
    case ERROR_NOT_SUPPORTED:
    case ERROR_TOO_MANY_LINKS: break;
    default: return WindowsError(error, true);
  }
  // Deny-write sharing: nobody changes the file while it is copied.
  FileHandle source;
  BY_HANDLE_FILE_INFORMATION read{};
  if (const OsStatus failed =
          OpenPlainFile(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, source, read)) {
    return failed;
  }
  if (IdentityOf(read) != IdentityOf(info)) return DosError(kDosAccessDenied);
  return CopyDurably(source, read, to);
}

OsStatus LockDirectoryExclusively(const std::string& directory,
                                  std::unique_ptr<DirectoryLock>& lock) {
  // Share mode 0: while this process holds the file, no other can open it.
  const std::string path = JoinHost(directory, kLockFileName);
  FileHandle file(AsNative(
      ::CreateFileW(NativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    // Another run holds it; a lock file whose deletion is pending refuses
    // access instead, which a directory that may not be written does too,
    // and so does a directory of that name, which no run is.
    const std::optional<std::uint8_t> there = EntryAttributes(path);
    if (error == ERROR_SHARING_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && there && (*there & kAttrDirectory) == 0)) {
      return OsError{kDosLockViolation, static_cast<std::int64_t>(error)};
    }
    return WindowsError(error, true);
  }
  lock = std::make_unique<LockFile>(std::move(file));
  return {};
}


// An entry of a directory in the form the program's lines show a host path
// (ShownPath): backslashes.
std::string JoinShown(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  return path;
}

// The directory a run works in: held open without FILE_SHARE_DELETE, so
// that nobody renames or removes it meanwhile; its entries by their paths.
class WindowsDirectory final : public Directory {
 public:
  WindowsDirectory(FileHandle handle, std::string openedAt, FilePath path)
      : handle_(std::move(handle)), openedAt_(std::move(openedAt)), path_(std::move(path)) {}

  const FilePath& Path() const override { return path_; }

  Result<EntryFacts> Examine(std::string_view name) override {
    std::string found;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kExamine, Named(name, found), error);
    };
    if (const OsStatus error = FindExisting(name, found)) return fail(*error);
    EntryFacts facts;
    facts.path = Named(name, found);
    if (const OsStatus error = ExamineEntry(Full(found), facts)) return fail(*error);
    return facts;
  }

  // NTFS and ReFS keep a file's ID; FAT and exFAT may give it another when
  // the file is renamed or moved on the disk.
  bool KeepsFileNumbers() override {
    std::array<wchar_t, MAX_PATH + 1> system{};
    if (!::GetVolumeInformationByHandleW(AsHandle(handle_.get()), nullptr, 0, nullptr, nullptr,
                                         nullptr, system.data(),
                                         static_cast<DWORD>(system.size()))) {
      return false;
    }
    const std::wstring_view name(system.data());
    return name == L"NTFS" || name == L"ReFS";
  }

  Result<FileIdentity> Identity() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(AsHandle(handle_.get()), &info)) {
      return MakeFailure(FileAction::kExamine, path_, LastError(false));
    }
    return IdentityOf(info);
  }

  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name) override {
    Result<OpenedEntry> opened = OpenEntry(name);
    if (!opened) return opened.failure();
    return std::unique_ptr<RecordFile>(std::make_unique<HostRecordFile>(
        std::move(opened->handle), HostRecordFile::Access::kRead, std::move(opened->path)));
  }

  Result<std::unique_ptr<PendingFingerprint>> StartFingerprint(std::string_view name,
                                                               std::uint64_t limit) override {
    Result<OpenedEntry> opened = OpenEntry(name);
    if (!opened) return opened.failure();
    return std::unique_ptr<PendingFingerprint>(std::make_unique<HostPendingFingerprint>(
        std::move(opened->handle), limit, opened->identity, std::move(opened->path)));
  }

  // Windows keeps no owner that the run could give; the new file inherits
  // the directory's permissions, and takes the attributes of likeName.
  Result<std::unique_ptr<RecordFile>> CreateNew(std::string_view name,
                                                const Ownership& owner) override {
    std::string found;
    std::string like;
    const bool likeFile = owner.from == Ownership::From::kFile;
    const auto fail = [&](const OsError& error) {
      FilePath model = likeFile ? Named(owner.likeName, like)
                       : owner.from == Ownership::From::kDirectory ? path_
                                                                   : FilePath{};
      return MakeFailure(FileAction::kCreate, Named(name, found), error, std::move(model));
    };
    if (const OsStatus error = Find(name, found)) return fail(*error);
    if (!found.empty()) return fail(DosError(kDosFileExists));
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (likeFile) {
      if (const OsStatus error = FindExisting(owner.likeName, like)) return fail(*error);
      if (const OsStatus error = AttributesLike(Full(like), owner.likeIdentity, attributes)) {
        return fail(*error);
      }
    }
    FileHandle handle;
    if (const OsStatus error = CreateExclusive(Full(std::string(name)), attributes, handle)) {
      return fail(*error);
    }
    return std::unique_ptr<RecordFile>(std::make_unique<HostRecordFile>(
        std::move(handle), HostRecordFile::Access::kWrite, Named(name, found)));
  }

  Status Rename(std::string_view from, std::string_view to) override {
    std::string source;
    std::string target;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRename, Named(from, source), error, Named(to, target));
    };
    if (const OsStatus error = FindFileAndName(from, source, to, target)) {
      return fail(*error);
    }
    if (const OsStatus error =
            RenameReplacing(Full(source), Full(target.empty() ? std::string(to) : target))) {
      return fail(*error);
    }
    return {};
  }

  // A move that does not replace is refused where the name is taken.
  Result<bool> RenameNoReplace(std::string_view from, std::string_view to) override {
    std::string source;
    std::string target;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRename, Named(from, source), error, Named(to, target));
    };
    if (const OsStatus error = FindFileAndName(from, source, to, target)) {
      return fail(*error);
    }
    if (!target.empty()) return false;
    if (!::MoveFileExW(NativePath(Full(source)).c_str(), NativePath(Full(std::string(to))).c_str(),
                       MOVEFILE_WRITE_THROUGH)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
      return fail(LastError(true));
    }
    return true;
  }

  Status Duplicate(std::string_view name, std::string_view copyName) override {
    std::string source;
    std::string target;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kDuplicate, Named(name, source), error,
                         Named(copyName, target));
    };
    if (const OsStatus error = FindFileAndName(name, source, copyName, target)) {
      return fail(*error);
    }
    if (!target.empty()) return fail(DosError(kDosFileExists));
    if (const OsStatus error = LinkOrCopy(Full(source), Full(std::string(copyName)))) {
      return fail(*error);
    }
    return {};
  }

  // Windows has no step that swaps two names: MoveFileExW replaces one and
  // loses the other, and two moves leave a moment with either missing.
  Result<bool> Exchange(std::string_view a, std::string_view b) override {
    std::string first;
    std::string second;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRename, Named(a, first), error, Named(b, second));
    };
    const OsStatus firstError = FindExisting(a, first);
    const OsStatus secondError = FindExisting(b, second);
    if (firstError) return fail(*firstError);
    if (secondError) return fail(*secondError);
    return false;
  }

  Status Remove(std::string_view name) override {
    std::string found;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRemove, Named(name, found), error);
    };
    if (const OsStatus error = FindExisting(name, found)) return fail(*error);
    if (const OsStatus error = RemoveEntry(Full(found))) return fail(*error);
    return {};
  }

  // NTFS journals its directories, and MoveFileExW writes through: there is
  // nothing left for a program to flush.
  Status Sync() override { return {}; }

  Result<std::unique_ptr<DirectoryLock>> Lock() override {
    std::unique_ptr<DirectoryLock> lock;
    if (const OsStatus error = LockDirectoryExclusively(openedAt_, lock)) {
      // A directory where the lock file goes: the failure names it.
      const std::optional<std::uint8_t> there = EntryAttributes(JoinHost(openedAt_, kLockFileName));
      FilePath obstacle;
      if (there && (*there & kAttrDirectory) != 0) {
        obstacle.dos = path_.dos;
        if (!obstacle.dos.empty() && obstacle.dos.back() != '\\' && obstacle.dos.back() != '/') {
          obstacle.dos += '\\';
        }
        obstacle.dos += kLockFileName;
        obstacle.host = JoinShown(path_.host, kLockFileName);
      }
      return MakeFailure(FileAction::kLock, path_, *error, std::move(obstacle));
    }
    return lock;
  }

  // An open with delete access that shares nothing conflicts with every
  // handle another program has on the file, whatever it shares.
  Result<bool> OpenElsewhere(std::string_view name) override {
    std::string found;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kExamine, Named(name, found), error);
    };
    if (const OsStatus error = FindExisting(name, found)) return fail(*error);
    const ScopedHandle file(::CreateFileW(NativePath(Full(found)).c_str(), DELETE, 0, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.valid()) return false;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return fail(WindowsError(error, false));
    return error == ERROR_SHARING_VIOLATION;
  }

  Status StillAtItsPath() override {
    const std::wstring held = FinalPathOf(AsHandle(handle_.get()));
    const ScopedHandle there(OpenToQuery(NativePath(openedAt_)));
    if (!there.valid()) {
      return MakeFailure(FileAction::kExamine, path_,
                         OsError{kDosPathNotFound, static_cast<std::int64_t>(::GetLastError())});
    }
    if (held.empty() || held != FinalPathOf(there.get())) {
      return MakeFailure(FileAction::kExamine, path_, DosError(kDosPathNotFound));
    }
    return {};
  }

  // The held directory cannot move, so its path is its volume: a volume
  // mounted in a folder answers for itself, not for its drive's root. What
  // is free to the caller honours its disk quota. The unit is the volume's
  // cluster, which GetDiskFreeSpaceW tells of the volume's root; 1 where it
  // cannot be learnt.
  Result<DiskRoom> FreeSpace() override {
    std::wstring native = NativePath(openedAt_);
    if (native.empty() || native.back() != L'\\') native += L'\\';
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(native.c_str(), &available, nullptr, nullptr)) {
      return MakeFailure(FileAction::kFreeSpace, path_, WindowsError(::GetLastError(), false));
    }
    DiskRoom room{static_cast<std::uint64_t>(available.QuadPart), 1};
    std::wstring volume(native.size() + 1, L'\0');
    if (::GetVolumePathNameW(native.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
      volume.resize(volume.find(L'\0'));
    } else {
      volume = native;
    }
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    if (::GetDiskFreeSpaceW(volume.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                            &clusters) &&
        sectorsPerCluster != 0 && bytesPerSector != 0) {
      room.unit = std::uint64_t{sectorsPerCluster} * bytesPerSector;
    }
    return room;
  }

 private:
  std::string Full(const std::string& name) const { return JoinHost(openedAt_, name); }

  // An entry as a failure names it: as given, and where it is on the host.
  FilePath Named(std::string_view given, const std::string& found) const {
    return {std::string(given), JoinShown(path_.host, found.empty() ? given : found)};
  }

  // The entry's name as found, empty when there is none.
  OsStatus Find(std::string_view given, std::string& found) const {
    found.clear();
    if (const int code = EntryNameCode(given); code != kDosOk) return DosError(code);
    found = FindEntryName(openedAt_, std::string(given)).value_or("");
    return {};
  }

  // Looks up the file `from` and the name `to`, both before either failure
  // counts, so that a failure names both as found.
  OsStatus FindFileAndName(std::string_view from, std::string& source, std::string_view to,
                           std::string& target) const {
    const OsStatus sourceError = FindFile(from, source);
    const OsStatus targetError = Find(to, target);
    return sourceError ? sourceError : targetError;
  }

  OsStatus FindExisting(std::string_view given, std::string& found) const {
    if (const OsStatus error = Find(given, found)) return error;
    if (found.empty()) return DosError(kDosFileNotFound);
    return {};
  }

  // The plain file `name`, open for reading with every sharing, never
  // through a reparse point.
  Result<OpenedEntry> OpenEntry(std::string_view name) const {
    std::string found;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kOpen, Named(name, found), error);
    };
    if (const OsStatus error = FindExisting(name, found)) return fail(*error);
    OpenedEntry opened;
    BY_HANDLE_FILE_INFORMATION info{};
    if (const OsStatus error =
            OpenPlainFile(Full(found), GENERIC_READ, kShareAll, opened.handle, info)) {
      return fail(*error);
    }
    opened.identity = IdentityOf(info);
    opened.path = Named(name, found);
    return opened;
  }

  // FindExisting, for an entry that is not a directory.
  OsStatus FindFile(std::string_view given, std::string& found) const {
    if (const OsStatus error = FindExisting(given, found)) return error;
    const std::optional<std::uint8_t> attributes = EntryAttributes(Full(found));
    if (attributes && (*attributes & kAttrDirectory) != 0) return DosError(kDosAccessDenied);
    return {};
  }

  FileHandle handle_;
  std::string openedAt_;  // the host path it was opened at
  FilePath path_;
};

}  // namespace

// --- The record file's handle.

FileHandle::~FileHandle() {
  if (valid()) ::CloseHandle(AsHandle(native_));
}

OsRead FileHandle::Read(std::uint8_t* data, std::size_t size) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(AsHandle(native_), data, wanted, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE) return {0, {}};  // the writer is gone: the end
    return {0, WindowsError(error, false)};
  }
  return {got, {}};
}

OsStatus FileHandle::WriteAllTo(Native native, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(AsHandle(native), data, piece, &written, nullptr)) return LastError(true);
    if (written == 0) return DosError(kDosShortWrite);
    data += written;
    size -= written;
  }
  return {};
}

OsStatus FileHandle::Sync() {
  if (!::FlushFileBuffers(AsHandle(native_))) return LastError(true);
  return {};
}

// The system's lazy writer already writes a growing file out behind it.
void FileHandle::StartWriteback(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}

OsStatus FileHandle::Close() {
  const HANDLE handle = AsHandle(std::exchange(native_, kNone));
  if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle)) return LastError(true);
  return {};
}

// --- File operations.

OsStatus FileHandle::Identity(FileIdentity& identity) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(AsHandle(native_), &info)) return LastError(false);
  identity = IdentityOf(info);
  return {};
}

OsStatus OpenExisting(const std::string& path, int openMode, FileHandle& handle) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory is refused with
  // ERROR_ACCESS_DENIED, as on DOS.
  FileHandle file(
      AsNative(::CreateFileW(NativePath(path).c_str(), GENERIC_READ, ShareFlags(openMode), nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
  if (!file.valid()) return LastError(false);
  if (::GetFileType(AsHandle(file.get())) != FILE_TYPE_DISK) return DosError(kDosAccessDenied);
  handle = std::move(file);
  return {};
}

OsStatus ExamineEntry(const std::string& path, EntryFacts& facts) {
  const std::wstring native = NativePath(path);
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError(false);
  facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  {
    const ScopedHandle itself(OpenEntryItself(native));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!itself.valid() || !::GetFileInformationByHandle(itself.get(), &info)) {
      return LastError(false);
    }
    facts.identity = IdentityOf(info);
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  const ScopedHandle named(OpenToQuery(native));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!named.valid() || !::GetFileInformationByHandle(named.get(), &info)) {
    if (facts.link) return {};  // names nothing
    return LastError(false);
  }
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.kind = directory                                      ? EntryKind::kDirectory
               : ::GetFileType(named.get()) == FILE_TYPE_DISK ? EntryKind::kRegularFile
                                                              : EntryKind::kOther;
  facts.otherNames = facts.kind == EntryKind::kRegularFile && info.nNumberOfLinks > 1;
  return {};
}

std::int64_t FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(NativePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

OsStatus OpenWorkDirectory(const std::string& path, const FilePath& named,
                           std::unique_ptr<Directory>& directory) {
  // Sharing reading and writing but not deletion: no other program can
  // rename or remove it while it is held.
  // FILE_READ_ATTRIBUTES lets it tell its own identity.
  FileHandle handle(AsNative(::CreateFileW(NativePath(path).c_str(),
                                           FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!handle.valid()) return LastError(false);
  directory = std::make_unique<WindowsDirectory>(std::move(handle), path, named);
  return {};
}

}  // namespace klv::host
