// Files on Windows: the record file's HANDLE, the DOS sharing modes as real
// share flags, and the primitives of the directory a run works in
// (host_directory.h): held open without delete sharing, so that it cannot
// be renamed or removed while the run works in it, with exclusive creation
// taking the replaced file's attributes, replacement by MoveFileExW, hard
// links (or a copy), the lock as a lock file that only one process can hold
// open, and the delete-access open that tells whether another program has a
// file open. Whatever the directory reads of an entry (its bytes, its
// attributes for a new file, a copy) it reads through a handle of the entry
// itself, never through a reparse point (a symbolic link, a junction) of
// that name.
#include <array>
#include <algorithm>

#include "platform/host_directory.h"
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

// The attributes a file made in the likeness of the file `info` tells of
// takes from it.
DWORD KeptAttributes(const BY_HANDLE_FILE_INFORMATION& info) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                          FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  return (info.dwFileAttributes & kKept) != 0 ? info.dwFileAttributes & kKept
                                               : FILE_ATTRIBUTE_NORMAL;
}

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
    if (OsStatus copied = CopyBytes(source, copy)) return copied;
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = info.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(info.ftCreationTime.dwHighDateTime);
    basic.LastWriteTime.LowPart = info.ftLastWriteTime.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(info.ftLastWriteTime.dwHighDateTime);
    basic.FileAttributes = KeptAttributes(info);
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
  lock = std::make_unique<HeldLock>(std::move(file));  // closing it deletes the file
  return {};
}


// The primitives of HostDirectory: the directory held open without
// FILE_SHARE_DELETE, so that nobody renames or removes it meanwhile; its
// entries by their paths.
class WindowsDirectoryOs {
 public:
  struct Entry {
    std::string name;
    bool found = false;
  };
  struct Owner {
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  };
  // Held for no access and with every sharing, so that it keeps out nobody
  // who has the file open.
  struct Held {
    FileHandle checked;
    BY_HANDLE_FILE_INFORMATION info{};
    FileIdentity identity;
  };

  WindowsDirectoryOs(FileHandle handle, std::string openedAt)
      : handle_(std::move(handle)), openedAt_(std::move(openedAt)) {}

  OsStatus Look(std::string_view given, Entry& entry) const {
    if (std::optional<std::string> found = FindEntryName(openedAt_, std::string(given))) {
      entry.name = std::move(*found);
      entry.found = true;
    }
    return {};
  }

  bool IsDirectory(const Entry& entry) const {
    const std::optional<std::uint8_t> attributes = EntryAttributes(Full(entry));
    return attributes && (*attributes & kAttrDirectory) != 0;
  }

  OsStatus Describe(const Entry& entry, EntryFacts& facts) const {
    return ExamineEntry(Full(entry), facts);
  }

  OsStatus Identity(FileIdentity& identity) const { return handle_.Identity(identity); }

  // NTFS and ReFS keep a file's ID; FAT and exFAT may give it another when
  // the file is renamed or moved on the disk.
  bool KeepsFileNumbers() const {
    std::array<wchar_t, MAX_PATH + 1> system{};
    if (!::GetVolumeInformationByHandleW(AsHandle(handle_.get()), nullptr, 0, nullptr, nullptr,
                                         nullptr, system.data(),
                                         static_cast<DWORD>(system.size()))) {
      return false;
    }
    const std::wstring_view name(system.data());
    return name == L"NTFS" || name == L"ReFS";
  }

  // With every sharing, never through a reparse point.
  OsStatus OpenRegular(const Entry& entry, FileHandle& handle, FileIdentity& identity) const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (const OsStatus error = OpenPlainFile(Full(entry), GENERIC_READ, kShareAll, handle, info)) {
      return error;
    }
    identity = IdentityOf(info);
    return {};
  }

  // Windows keeps no owner that the run could give; the new file inherits
  // the directory's permissions, and takes the attributes of the file it is like.
  OsStatus OwnerLike(const Entry& like, Owner& owner, FileIdentity& identity) const {
    FileHandle file;
    BY_HANDLE_FILE_INFORMATION info{};
    if (const OsStatus error =
            OpenPlainFile(Full(like), FILE_READ_ATTRIBUTES, kShareAll, file, info)) {
      return error;
    }
    identity = IdentityOf(info);
    owner.attributes = KeptAttributes(info);
    return {};
  }

  static OsStatus DirectoryOwner(Owner& /*owner*/) { return {}; }

  // CREATE_NEW never follows or replaces an existing entry, a link included.
  OsStatus CreateExclusive(const Entry& entry, const std::optional<Owner>& owner,
                           FileHandle& handle) const {
    FileHandle file(AsNative(::CreateFileW(NativePath(Full(entry)).c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ, nullptr, CREATE_NEW,
                                           owner.value_or(Owner{}).attributes, nullptr)));
    if (!file.valid()) return LastError(true);
    handle = std::move(file);
    return {};
  }

  bool SameFile(const Entry& a, const Entry& b) const {
    return host::SameFile(Full(a), Full(b));
  }

  // The replaced file keeps its name as the directory spells it.
  OsStatus Replace(const Entry& from, const Entry& to) const {
    const std::string target = to.found ? SpeltAsStored(Full(to)) : Full(to);
    if (!::MoveFileExW(NativePath(Full(from)).c_str(), NativePath(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return LastError(true);
    }
    return {};
  }

  // Windows has no step that swaps two names: MoveFileExW replaces one and
  // loses the other, and two moves leave a moment with either missing.
  static OsStatus Exchange(const Entry& /*a*/, const Entry& /*b*/, bool& exchanged) {
    exchanged = false;
    return {};
  }

  // A move that does not replace is refused where the name is taken.
  OsStatus RenameNoReplace(const Entry& from, const Entry& to) const {
    if (!::MoveFileExW(NativePath(Full(from)).c_str(), NativePath(Full(to)).c_str(),
                       MOVEFILE_WRITE_THROUGH)) {
      return LastError(true);
    }
    return {};
  }

  OsStatus Link(const Entry& from, const Entry& to) const {
    if (::CreateHardLinkW(NativePath(Full(to)).c_str(), NativePath(Full(from)).c_str(), nullptr)) {
      return {};
    }
    const DWORD error = ::GetLastError();
    switch (error) {
      case ERROR_NOT_SAME_DEVICE:
      case ERROR_INVALID_FUNCTION:  // a file system without links, such as FAT
      case ERROR_NOT_SUPPORTED:
      case ERROR_TOO_MANY_LINKS:
        return OsError{kDosInvalidFunction, static_cast<std::int64_t>(error)};
      default: return WindowsError(error, true);
    }
  }

  OsStatus Hold(const Entry& entry, Held& held) const {
    if (const OsStatus error = OpenPlainFile(Full(entry), 0, kShareAll, held.checked, held.info)) {
      return error;
    }
    held.identity = IdentityOf(held.info);
    return {};
  }

  OsStatus EntryIdentity(const Entry& entry, FileIdentity& identity) const {
    FileHandle opened;
    BY_HANDLE_FILE_INFORMATION info{};
    if (const OsStatus error = OpenPlainFile(Full(entry), 0, kShareAll, opened, info)) {
      return error;
    }
    identity = IdentityOf(info);
    return {};
  }

  // Deny-write sharing: nobody changes the file while it is copied.
  OsStatus Copy(const Entry& from, const Held& held, const Entry& to) const {
    FileHandle source;
    BY_HANDLE_FILE_INFORMATION read{};
    if (const OsStatus error = OpenPlainFile(Full(from), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_DELETE, source, read)) {
      return error;
    }
    if (IdentityOf(read) != held.identity) return DosError(kDosAccessDenied);
    return CopyDurably(source, read, Full(to));
  }

  OsStatus Remove(const Entry& entry) const {
    const std::wstring native = NativePath(Full(entry));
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

  // NTFS journals its directories, and MoveFileExW writes through: there is
  // nothing left for a program to flush.
  static OsStatus Sync() { return {}; }

  OsStatus Lock(std::unique_ptr<DirectoryLock>& lock, std::string& obstacle) const {
    const OsStatus error = LockDirectoryExclusively(openedAt_, lock);
    // A directory where the lock file goes: the failure names it.
    const std::optional<std::uint8_t> there =
        error ? EntryAttributes(JoinHost(openedAt_, kLockFileName)) : std::nullopt;
    if (there && (*there & kAttrDirectory) != 0) obstacle = kLockFileName;
    return error;
  }

  // An open with delete access that shares nothing conflicts with every
  // handle another program has on the file, whatever it shares.
  OsStatus OpenElsewhere(const Entry& entry, bool& open) const {
    const ScopedHandle file(::CreateFileW(NativePath(Full(entry)).c_str(), DELETE, 0, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    open = false;
    if (file.valid()) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return WindowsError(error, false);
    open = error == ERROR_SHARING_VIOLATION;
    return {};
  }

  OsStatus StillAtItsPath() const {
    const std::wstring held = FinalPathOf(AsHandle(handle_.get()));
    const ScopedHandle there(OpenToQuery(NativePath(openedAt_)));
    if (!there.valid()) {
      return OsError{kDosPathNotFound, static_cast<std::int64_t>(::GetLastError())};
    }
    if (held.empty() || held != FinalPathOf(there.get())) return DosError(kDosPathNotFound);
    return {};
  }

  // The held directory cannot move, so its path is its volume: a volume
  // mounted in a folder answers for itself, not for its drive's root. What
  // is free to the caller honours its disk quota. The unit is the volume's
  // cluster, which GetDiskFreeSpaceW tells of the volume's root.
  OsStatus FreeSpace(DiskSpace& space) const {
    std::wstring native = NativePath(openedAt_);
    if (native.empty() || native.back() != L'\\') native += L'\\';
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(native.c_str(), &available, nullptr, nullptr)) {
      return WindowsError(::GetLastError(), false);
    }
    space = {static_cast<std::uint64_t>(available.QuadPart), 1, 0};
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
                            &clusters)) {
      space.allocationUnit = std::uint64_t{sectorsPerCluster} * bytesPerSector;
    }
    return {};
  }

 private:
  std::string Full(const Entry& entry) const { return JoinHost(openedAt_, entry.name); }

  FileHandle handle_;
  std::string openedAt_;  // the host path it was opened at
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
  if (facts.otherNames) facts.names = info.nNumberOfLinks;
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
  directory = std::make_unique<HostDirectory<WindowsDirectoryOs>>(
      WindowsDirectoryOs(std::move(handle), path), named);
  return {};
}

}  // namespace klv::host
