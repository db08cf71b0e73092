// Files on Windows: the record file's HANDLE, the DOS sharing modes as real
// share flags, exclusive creation taking the replaced file's attributes,
// replacement by MoveFileExW, hard links (or a copy), and the directory
// lock as a lock file that only one process can hold open.
#include <algorithm>

#include "platform/host_os.h"
#include "platform/host_record_file.h"
#include "platform/host_win32.h"

namespace klv::host {

// The lock file of LockDirectoryExclusively: an 8.3 name, hidden, deleted
// by the system when its handle closes, however the process ends.
const std::string_view kLockFileName = "KLVUCONV.LCK";

namespace {

HANDLE AsHandle(FileHandle::Native native) { return reinterpret_cast<HANDLE>(native); }
FileHandle::Native AsNative(HANDLE handle) { return reinterpret_cast<FileHandle::Native>(handle); }

// The share flags of a DOS sharing mode for a read-only open: compatibility
// mode lets others read but not write; deny-none lets them do anything.
DWORD ShareFlags(int openMode) {
  return openMode == kOpenReadDenyNone ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                       : FILE_SHARE_READ;
}

bool SameFile(const std::string& a, const std::string& b) {
  const auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const ScopedHandle file(OpenToQuery(NativePath(path)));
    return file.valid() && ::GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return identity(a, first) && identity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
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

// Copies `from` into the new file `to` with its attributes, and makes the
// copy durable. A failed copy is removed.
OsStatus CopyDurably(const std::string& from, const std::string& to) {
  const std::wstring target = NativePath(to);
  if (!::CopyFileW(NativePath(from).c_str(), target.c_str(), TRUE)) return LastError(true);
  const OsStatus error = [&]() -> OsStatus {
    const ScopedHandle copy(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy.valid()) return LastError(true);
    if (!::FlushFileBuffers(copy.get())) return LastError(true);
    return {};
  }();
  if (error) {
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(target.c_str());
  }
  return error;
}

class LockFile final : public DirectoryLock {
 public:
  explicit LockFile(FileHandle file) : file_(std::move(file)) {}

 private:
  FileHandle file_;  // closing it releases the lock and deletes the file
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

OsStatus CreateExclusive(const std::string& path, const std::string& likePath,
                         FileHandle& handle) {
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (!likePath.empty()) {
    const DWORD like = ::GetFileAttributesW(NativePath(likePath).c_str());
    if (like == INVALID_FILE_ATTRIBUTES) return LastError(false);
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    if ((like & kKept) != 0) attributes = like & kKept;
  }
  // CREATE_NEW never follows or replaces an existing entry, a link included.
  FileHandle file(AsNative(::CreateFileW(NativePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                         nullptr, CREATE_NEW, attributes, nullptr)));
  if (!file.valid()) return LastError(true);
  handle = std::move(file);
  return {};
}

OsStatus ExamineEntry(const std::string& path, EntryFacts& facts) {
  const std::wstring native = NativePath(path);
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError(false);
  facts.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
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

OsStatus LinkOrCopy(const std::string& from, const std::string& to) {
  if (::CreateHardLinkW(NativePath(to).c_str(), NativePath(from).c_str(), nullptr)) return {};
  const DWORD error = ::GetLastError();
  switch (error) {
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_INVALID_FUNCTION:  // a file system without links, such as FAT
    case ERROR_NOT_SUPPORTED:
    case ERROR_TOO_MANY_LINKS: return CopyDurably(from, to);
    default: return WindowsError(error, true);
  }
}

std::int64_t FileSizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(NativePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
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

// NTFS journals its directories, and MoveFileExW writes through: there is
// nothing left for a program to flush. The directory must still be there.
OsStatus SyncDirectoryEntries(const std::string& directory) {
  const std::optional<std::uint8_t> attributes = EntryAttributes(directory);
  if (!attributes || (*attributes & kAttrDirectory) == 0) return DosError(kDosPathNotFound);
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
  lock = std::make_unique<LockFile>(std::move(file));
  return {};
}

}  // namespace klv::host
