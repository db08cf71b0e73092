// The host services the start-up and the conversion rely on, in three narrow
// interfaces: the FileSystem (DOS-style files, directory search, paths and
// disk), the Console (lines, status line, screen settings) and the Host
// (environment, command line, clock, signals). Each has a real implementation
// (MakeHostPlatform) and an in-memory fake for tests
// (tests/support/fake_platform.h). Nothing here ends the process: main does.
//
// All texts are single-byte (code page 437) strings of at most 255 characters.
// Every operation that can fail returns its Failure: what was done, on which
// path, the DOS result code (one of the kDos* codes below) and the OS's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <optional>

namespace klv {

// The Windows build: its drive letters are the system's own, and its help
// and hints speak the syntax of a Windows command prompt.
#ifdef _WIN32
inline constexpr bool kWindowsHost = true;
#else
inline constexpr bool kWindowsHost = false;
#endif

// DOS result codes.
inline constexpr int kDosOk = 0;
inline constexpr int kDosInvalidFunction = 1;
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosNotEnoughMemory = 8;
inline constexpr int kDosWriteProtected = 19;
inline constexpr int kDosWriteFault = 29;
inline constexpr int kDosReadFault = 30;
inline constexpr int kDosGeneralFailure = 31;
inline constexpr int kDosSharingViolation = 32;
inline constexpr int kDosLockViolation = 33;
inline constexpr int kDosDiskFull = 39;
inline constexpr int kDosFileExists = 80;
inline constexpr int kDosShortRead = 100;
inline constexpr int kDosShortWrite = 101;
inline constexpr int kDosFileNotOpen = 103;

// The reason for a DOS result code in words, lower case, for message lines
// ("access denied", "disk full"). Unknown codes give "DOS error N".
std::string DosErrorText(int code);

// Directory entry attribute bits, as used in a search's attribute mask.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// Sharing modes for OpenForReading.
inline constexpr int kOpenReadCompatibility = 0;  // read access, compatibility sharing
inline constexpr int kOpenReadDenyNone = 64;      // read access, deny-none sharing

// Local date and time as the clock gives it.
struct DateTime {
  std::uint16_t year = 1980;
  std::uint16_t month = 1;
  std::uint16_t day = 1;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;

  bool operator==(const DateTime&) const = default;
};

// The DOS packed date-time: bits 31-25 year-1980, 24-21 month, 20-16 day,
// 15-11 hour, 10-5 minute, 4-0 second/2. Stored little-endian, the time word first.
std::uint32_t PackDosDateTime(const DateTime& moment);

// Expands a DOS path text, the rule every implementation shares:
// - "\" and "/" are both separators; "X:" (either case) names drive X;
// - a text beginning with "/" is a host absolute path and stays one, with "/"
//   separators;
// - a text beginning with "\" starts at the root of the current drive;
// - "X:name" is relative to the current directory when X is the current
//   drive, and otherwise to the root of drive X;
// - anything else is relative to the current directory;
// - "." steps are dropped, ".." drops the previous step but never climbs above
//   the root, a to z are upper-cased, and a trailing separator is kept;
// - in the Windows build, "\\?\X:\DIR" is "X:\DIR", and a network path
//   (IsNetworkPath) stays as it is, upper-cased: no drive holds it.
// `currentDirectory` is "X:\DIR\SUB" ("X:\" at the root) on `currentDrive`,
// or a host absolute path when the working directory lies on no drive.
// Drive paths come out as "X:\DIR\NAME". The result is not cut.
std::string ExpandDosPath(std::string_view path, char currentDrive,
                          std::string_view currentDirectory);

// A text that begins with two separators, "\\server\share\dir",
// "\\?\UNC\server\share" or a device's "\\.\NAME", but not the long form
// "\\?\X:\" of a drive path. The Windows build names no file by one: a
// drive letter can stand for a share instead (KLV_DRIVE_X).
bool IsNetworkPath(std::string_view path);

// DOS wildcard matching of one name component: "*" any run, "?" one
// character, ASCII letters compared without regard to case.
bool MatchesDosWildcard(std::string_view pattern, std::string_view name);

// ASCII letter case, the only case DOS names know: a..z against A..Z, every
// other byte as it is.
char AsciiUpper(char c);
std::string AsciiUpperCase(std::string_view text);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// --- Failures.

// A path as the program named it and where it lands on the host.
struct FilePath {
  std::string dos;   // the DOS path text as the caller gave it
  // The host path it was resolved to, as far as it could be followed:
  // existing steps in their own letter case, the others as given, "/"
  // separators ("\" on Windows). Empty when its drive has no host directory,
  // or for a network path in the Windows build. A platform without a
  // separate host form (the in-memory fake) gives the full DOS form.
  std::string host;

  bool operator==(const FilePath&) const = default;
};

// What was being done when a failure happened.
enum class FileAction : std::uint8_t {
  kSearch,
  kExamine,
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kFlush,
  kClose,
  kRename,
  kDuplicate,
  kRemove,
  kSyncDirectory,
  kLock,
  kFreeSpace,
  kConsole,
};

// A failed operation, made where it failed and returned up to where it is
// worded (convert/words.h).
struct Failure {
  FileAction action = FileAction::kOpen;
  FilePath path;        // what it was about; empty for the console
  FilePath secondPath;  // Rename's and Duplicate's new name, CreateNew's likeName
  int dosCode = kDosGeneralFailure;
  // The OS's own code: errno on POSIX, GetLastError() on Windows; 0 when no
  // OS call failed (a short read, a name that is not there).
  std::int64_t nativeCode = 0;
};

// True when the OS code of a failure says that a pipe has no reader any
// more (EPIPE; on Windows ERROR_BROKEN_PIPE and its kin), which the DOS codes
// only know as a write fault.
bool IsBrokenPipe(const Failure& failure);

// The system's own words for an OS code (strerror, FormatMessage), UTF-8
// and without a closing period or line break; "" where it has none.
std::string NativeErrorText(std::int64_t nativeCode);

// Nothing on success, else the failure.
using Status = std::optional<Failure>;

// A value, or the failure that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const Failure& failure() const { return std::get<1>(state_); }
  // The failure as a Status: nothing when there is a value.
  Status status() const { return ok() ? Status{} : Status{failure()}; }

 private:
  std::variant<T, Failure> state_;
};

// --- Files.

// The identity of a file, whatever its names: one identity, one file. A
// file keeps it when it is renamed or given a second name; a copy has its own.
struct FileIdentity {
  std::uint64_t volume = 0;  // the device (st_dev); on Windows the volume serial number
  std::uint64_t file = 0;    // the inode (st_ino); on Windows the file ID

  bool operator==(const FileIdentity&) const = default;
};


// What a file holds, as far as telling two files apart needs: its length
// and a 128-bit checksum (XXH3) of its bytes. Two files with one
// fingerprint hold the same bytes.
struct Fingerprint {
  std::uint64_t size = 0;
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  bool operator==(const Fingerprint&) const = default;
};

// Takes the fingerprint of bytes that come in pieces, in order.
class FingerprintBuilder {
 public:
  FingerprintBuilder();
  ~FingerprintBuilder();
  FingerprintBuilder(const FingerprintBuilder&) = delete;
  FingerprintBuilder& operator=(const FingerprintBuilder&) = delete;

  void Add(std::span<const std::uint8_t> bytes);
  // Of every byte added so far.
  Fingerprint Take() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t size_ = 0;
};

Fingerprint FingerprintOf(std::span<const std::uint8_t> bytes);

// What a read moved: the number of bytes placed in the record, and the
// failure when it is not the whole record (kDosShortRead when the file ended
// inside it).
struct ReadResult {
  std::size_t bytes = 0;
  Status failure;
};

// An open file of fixed-size records. Reads and writes are buffered: a loop
// over records makes no system call per record. Destroying a file that is
// still open writes out what it holds and closes it, ignoring any failure;
// call Close to learn of one. Failures name the file as it was opened.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Reads the next record into `record` (whose size is the record size).
  // Gives the whole record; the bytes that remained with kDosShortRead when
  // the file ends inside the record; or the failure (kDosFileNotOpen once
  // closed).
  virtual ReadResult Read(std::span<std::uint8_t> record) = 0;

  // Appends one record. Fails with kDosShortWrite when only part of it could
  // be written, kDosDiskFull, another code, or kDosFileNotOpen. A failure
  // sticks: every later write and Flush gives it again.
  [[nodiscard]] virtual Status Write(std::span<const std::uint8_t> record) = 0;

  // True when the read position is at or past the end of the file. A read
  // failure while looking ahead gives false, so the next Read reports it.
  virtual bool AtEnd() = 0;

  // Writes out buffered data and makes it durable on disk.
  [[nodiscard]] virtual Status Flush() = 0;

  // A hint before the Flush of several files: writes out buffered data and
  // sets the disk going without waiting, so that the Flushes after it
  // overlap. Promises nothing; a failure shows at Flush. The fakes ignore it.
  virtual void StartFlush() {}

  // Writes out buffered data and closes; the file is closed either way. A
  // second Close fails with kDosFileNotOpen.
  [[nodiscard]] virtual Status Close() = 0;

  // The identity of the open file (see FileIdentity), whatever its name is
  // now. Fails with kDosFileNotOpen once closed.
  virtual Result<FileIdentity> Identity() = 0;

  // Asked before the first write: from then on the file takes the
  // fingerprint of the bytes written, as they are written (on the thread
  // that writes them), so that it costs no second reading. The fakes always
  // take it.
  virtual void FingerprintWrites() {}

  // After FingerprintWrites and a Flush or Close that succeeded: the
  // fingerprint of every record written. Without FingerprintWrites, or for
  // a file open for reading, the fingerprint of nothing.
  virtual Fingerprint Written() = 0;
};

// What a directory entry is.
enum class EntryKind { kMissing, kRegularFile, kDirectory, kOther };

struct EntryFacts {
  FilePath path;  // the entry's name as found
  // What the name leads to: for a link, what the link names (kMissing when
  // it names nothing). kOther is a FIFO, a device or a socket.
  EntryKind kind = EntryKind::kMissing;
  bool link = false;        // the entry is a symbolic link
  bool readOnly = false;    // its owner may not write it
  bool otherNames = false;  // a file with more than one name (hard links)
  std::uint64_t names = 1;  // how many names it has: more than one where otherNames
  FileIdentity identity;    // of the entry itself: a link's own, not what it names
  std::uint64_t size = 0;   // of the entry itself, in bytes
  // Whether an account that may not write the entry's directory, and so
  // could not already replace the entry, could have written it. This
  // process's own account and the superuser are never such an account. In a
  // sticky directory only its owner may replace others' entries. False
  // where the file system gives every entry one owner and mode (FAT, exFAT,
  // NTFS through ntfs-3g, SMB mounts) and where the host keeps no owner that
  // the program can compare (Windows).
  bool ownerOutside = false;       // such an account owns the entry
  bool outsidersMayWrite = false;  // the entry's mode lets such an account write it
};


// A limit of a fingerprint that takes every byte of a file.
inline constexpr std::uint64_t kWholeFile = ~std::uint64_t{0};

// The fingerprint of one open file, being taken, on a thread of its own
// where the host has threads, so that it costs the caller no time.
// Destroying it waits for the reading.
class PendingFingerprint {
 public:
  virtual ~PendingFingerprint() = default;
  PendingFingerprint() = default;
  PendingFingerprint(const PendingFingerprint&) = delete;
  PendingFingerprint& operator=(const PendingFingerprint&) = delete;

  // The identity of the file that was opened, whose bytes are read.
  virtual const FileIdentity& Identity() const = 0;
  // Waits for the fingerprint of the file's bytes from its start to its
  // end; or gives the failure of a read (kDosReadFault or another code).
  virtual Result<Fingerprint> Wait() = 0;
};

// The room on a file system: what this account may still write there (not
// the reserve of the superuser), and the unit it gives files room in (a
// FAT cluster, a block), so that a file of n bytes takes n rounded up to it.
struct DiskRoom {
  std::uint64_t freeBytes = 0;
  std::uint64_t unit = 1;
};

// Whose a new file is, set on the open file before anything is written. It
// is made 0600 and the run's own first in any case, so that nobody opens it
// in between under looser permissions.
struct Ownership {
  enum class From : std::uint8_t {
    kThisAccount,  // the run's account, 0600
    kFile,         // the owner, group and permission bits of the existing
                   // file `likeName` in the same directory (not set-user-ID
                   // or set-group-ID)
    kDirectory,    // the directory's owner; its group where the directory is
                   // set-group-ID; 0600 plus what the directory's group bits
                   // grant (read, write) to the group
  };
  From from = From::kThisAccount;
  std::string likeName;  // for kFile
  // For kFile: the file `likeName` must be this one, a regular file, as it
  // is read through a descriptor of its own (a link, or another file there,
  // makes CreateNew fail with kDosAccessDenied and leaves no file).
  FileIdentity likeIdentity;
};

// An exclusive lock on a directory; destroying it releases the lock.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
};

// Where a DOS path text lands on the host, for messages that say why a file
// is not where the user expected it. A platform without a separate host
// form (the in-memory fake) gives the full DOS form as the host path.
struct HostLocation {
  char drive = 0;             // the path's drive, 'A'..'Z'; 0 for a host absolute path
  std::string driveRoot;      // the host directory of that drive; empty when it has no mapping
  std::string hostPath;       // existing steps in their own letter case, the others as given,
                              // "/" separators ("\" on Windows); empty when the drive
                              // has no mapping
  std::string missing;        // the first step of hostPath that is not there, or is no
                              // directory where one is needed; empty when all of it is there
  bool missingIsFile = false;  // `missing` exists, but is no directory
  bool isDirectory = false;    // hostPath exists and is a directory
};

// An open directory that a run changes: every name is one entry of it
// ("USERS.BBS", no separators), found without regard to ASCII letter case as
// DOS finds it, and every operation goes through the directory as it was
// opened, so a directory renamed or replaced under its path meanwhile cannot
// redirect one. Failures name the entry as given and where it is on the
// host; the directory's own FilePath is Path().
class Directory {
 public:
  virtual ~Directory() = default;
  Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The directory as it was opened: the path as given and the host path.
  virtual const FilePath& Path() const = 0;

  // Learns what `name` is without opening it or following a link of that
  // name. Fails with kDosFileNotFound when there is no such entry.
  virtual Result<EntryFacts> Examine(std::string_view name) = 0;

  // The identity of the directory itself, as it is now.
  virtual Result<FileIdentity> Identity() = 0;

  // Whether the file system keeps each file's number (the file part of its
  // identity) from one mount to the next, as ext4, XFS, btrfs and NTFS on
  // Windows do. False where it numbers its files afresh at each mount (FAT,
  // exFAT, FUSE and network file systems) and where that cannot be told.
  virtual bool KeepsFileNumbers() = 0;

  // Opens the regular file `name` for reading (deny-none sharing), never
  // through a link of that name. Fails as FileSystem::OpenForReading does,
  // with kDosAccessDenied for a link too.
  virtual Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name) = 0;

  // Opens the regular file `name` as OpenForReading does and starts taking
  // the fingerprint of its first `limit` bytes (all of a shorter file:
  // kWholeFile for every byte). Fails at once as OpenForReading does; a
  // failure of the reading comes from Wait.
  virtual Result<std::unique_ptr<PendingFingerprint>> StartFingerprint(std::string_view name,
                                                                       std::uint64_t limit) = 0;

  // Creates a new, empty file open for writing, with the owner and mode
  // `owner` says. Any existing entry of that name, a symbolic link included
  // (it is never followed), makes it fail with kDosFileExists; one that the
  // ownership cannot be given to fails with kDosAccessDenied (only the
  // superuser can give a file to another account) and leaves no file. The
  // new entry is durable after Sync.
  virtual Result<std::unique_ptr<RecordFile>> CreateNew(std::string_view name,
                                                        const Ownership& owner) = 0;

  // Renames the entry `from` to `to`, replacing an existing file of that
  // name under its own name (letter case included). When both are names of
  // one file, `from` is removed. Durable after Sync. Fails with
  // kDosSharingViolation where another program has `to` or `from` open in a
  // way that excludes it (Windows).
  [[nodiscard]] virtual Status Rename(std::string_view from, std::string_view to) = 0;

  // Gives the existing regular file `name` a second name `copyName`, which
  // must not exist (kDosFileExists otherwise): a second link to the same file
  // where the file system allows one, else a copy with the owner and mode of
  // the original, made durable, read through a descriptor that never
  // followed a link (kDosAccessDenied for a link). The new entry is durable
  // after Sync.
  [[nodiscard]] virtual Status Duplicate(std::string_view name, std::string_view copyName) = 0;

  // Swaps the two existing entries `a` and `b` in one step that no other
  // program can come between, so that whatever stands at either name at
  // that moment is kept under the other. Gives false, having changed
  // nothing, where the file system cannot swap names. Durable after Sync.
  virtual Result<bool> Exchange(std::string_view a, std::string_view b) = 0;

  // Renames the entry `from` to `to` in one step that never replaces
  // anything: gives false, having changed nothing, where an entry of the
  // name `to` exists at that moment. Fails with kDosInvalidFunction, having
  // changed nothing, where the file system has no such step. Durable after Sync.
  virtual Result<bool> RenameNoReplace(std::string_view from, std::string_view to) = 0;

  // Deletes the entry `name` (a link itself, not what it names). Durable
  // after Sync. Fails with kDosFileNotFound when there is none.
  [[nodiscard]] virtual Status Remove(std::string_view name) = 0;

  // Makes the entries durable: what was created, renamed, linked or removed
  // in it survives a power cut.
  [[nodiscard]] virtual Status Sync() = 0;

  // Takes an exclusive lock on the directory for this process, held until
  // the lock is destroyed or the process ends, however it ends. Leaves
  // nothing in the directory once released (on Windows the lock is the
  // hidden file KLVUCONV.LCK while held). Fails with kDosLockViolation at
  // once when another process holds it, or another code; with a secondPath
  // naming the directory that stands at the lock file's name.
  virtual Result<std::unique_ptr<DirectoryLock>> Lock() = 0;

  // Whether another program has the file `name` open, as a running board
  // has its user base. False where nobody has, and where the host cannot
  // tell (a file system without leases, a file the run may not take one
  // on). Fails with kDosFileNotFound when there is no such file.
  virtual Result<bool> OpenElsewhere(std::string_view name) = 0;

  // Fails (kDosPathNotFound) when the directory is no longer the one its
  // path names: moved, removed, or replaced by another.
  [[nodiscard]] virtual Status StillAtItsPath() = 0;

  // The room on the file system that holds the directory. Fails with the
  // host's code where it cannot be learnt.
  virtual Result<DiskRoom> FreeSpace() = 0;
};

// Files, directories, paths and disk. Names are DOS path texts (see
// ExpandDosPath). Every failure carries the names as given and as resolved.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // Searches for an entry matching `path` whose attributes fit `mask`: files
  // fit, but directories, hidden and system files only when the mask holds
  // their bit (a POSIX host has no hidden or system files). Wildcards
  // work in the last component. Nothing when found; kDosFileNotFound when
  // the last component is missing, kDosPathNotFound when a directory on the
  // way is missing or not a directory (or holds a wildcard). A path ending in
  // a separator names that directory itself.
  [[nodiscard]] virtual Status Search(std::string_view path, std::uint8_t mask) = 0;

  // Opens an existing file for reading with the given sharing mode
  // (kOpenRead*). Fails with kDosFileNotFound, kDosPathNotFound,
  // kDosAccessDenied (also for anything but a regular file: a directory, a
  // FIFO or a device, which is refused at once and never waited on),
  // kDosSharingViolation or kDosLockViolation while another program holds the
  // file in a way that excludes reading (a refusal that can pass), or another
  // code.
  virtual Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name,
                                                             int openMode) = 0;

  // Learns what `name` is without opening it or following a link of that
  // name. Fails with kDosFileNotFound when there is no entry of that name,
  // kDosPathNotFound when a directory on the way is missing, or another code.
  virtual Result<EntryFacts> Examine(std::string_view name) = 0;

  // Opens the directory `path` names (with or without a trailing separator;
  // the empty text is the current directory) for a run to work in. Fails
  // with kDosPathNotFound when it is missing or no directory, or another code.
  virtual Result<std::unique_ptr<Directory>> OpenDirectory(std::string_view path) = 0;

  // "X:\DIR\SUB" ("X:\" at the root) for the current drive, or the host
  // absolute path when the working directory lies on no drive.
  virtual std::string CurrentDirectory() = 0;

  // The full form of a path text, as ExpandDosPath describes.
  virtual std::string ExpandPath(std::string_view path) = 0;

  // Free bytes of the working directory's own volume, saturated at
  // 2,147,483,647; -1 when the free space cannot be learnt.
  virtual std::int32_t FreeSpace() = 0;

  // The size in bytes of the existing file `name`; -1 when it cannot be learnt.
  virtual std::int64_t FileSize(std::string_view name) = 0;

  // Where a DOS path text lands on the host, as far as it can be followed.
  virtual HostLocation Locate(std::string_view path) = 0;
};

// --- Console and screen.

// The console: lines of code page 437 text on standard output, what the
// program adds on standard error (lines there are shown as the console shows
// them; the console is written out before each such line, so that the lines
// keep their order wherever the two end up together),
// and the screen settings of the text-screen kit. Output may be buffered, so
// a failure can show later: Finish reports the first.
class Console {
 public:
  virtual ~Console() = default;
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes one line and a line end.
  virtual Status WriteLine(std::string_view text) = 0;

  // Writes `text` as WriteLine does and, when standard error is another
  // stream than standard output (as far as the host can tell), on standard
  // error as well: an error or a warning
  // then reaches the user whatever standard output is redirected to. Gives
  // the console line's failure.
  virtual Status WriteErrorLine(std::string_view text) = 0;

  // Writes one line on standard error only.
  virtual Status WriteDiagnostic(std::string_view text) = 0;

  // True when a status line can show progress: standard error is a
  // terminal, and standard output is not unless `quiet` (the run writes few
  // console lines then, and each erases the status line first).
  virtual bool ShowsStatusLine(bool quiet) = 0;

  // The width in columns of the terminal the status line shows on, read
  // anew at each call, so that a resized window is followed; 0 when it
  // cannot be learnt. A status line of fewer characters never wraps.
  virtual int StatusLineWidth() = 0;

  // Replaces the status line on standard error with `text`, in place; an
  // empty text erases it. Nothing happens unless standard error is a
  // terminal. A later line on standard error (or, where standard output is
  // that terminal too, on standard output) erases it first.
  virtual void WriteStatusLine(std::string_view text) = 0;

  // Writes out the buffered lines. Nothing when every line so far has
  // reached standard output, else the first failure.
  [[nodiscard]] virtual Status Finish() = 0;

  // The text mode as a BIOS mode number, plus 256 while 43 or 50 lines show.
  virtual int VideoMode() = 0;
  // Switches the mode; clears the screen.
  virtual void SetVideoMode(int mode) = 0;

  // Screen settings of the text-screen kit. They have no visible effect on a
  // host terminal; implementations record them.
  virtual void SetDirectVideo(bool on) = 0;
  virtual void SetTextAttribute(std::uint8_t attribute) = 0;
  virtual void SetRetraceWait(std::uint8_t on) = 0;
};

// --- Environment, command line, clock and signals.

// A request to end the process.
struct TerminationRequest {
  int signal = 0;    // its POSIX signal number (SIGTERM 15, SIGHUP 1, SIGQUIT 3);
                     // the exit status after it is 128 + this
  std::string name;  // "SIGTERM"; on Windows what it was ("closing the console")
};

class Host {
 public:
  virtual ~Host() = default;
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The value of the first variable named by the first 31 characters of
  // `name` in upper case; up to 255 characters; empty when not set.
  virtual std::string EnvironmentValue(std::string_view name) = 0;

  // The number of command-line words after word 0.
  virtual int ArgumentCount() = 0;
  // Word n; word 0 is the program's full path; empty past the count.
  virtual std::string Argument(int n) = 0;

  // The local date and time.
  virtual DateTime Now() = 0;
  // Milliseconds since some fixed moment; never goes back.
  virtual std::uint64_t Milliseconds() = 0;
  // Returns after that many milliseconds; the console is written out first,
  // so that nothing waits unseen.
  virtual void Pause(unsigned milliseconds) = 0;

  // While off, an interrupt from the keyboard (Ctrl-C) does not end the
  // program. The setting of the program's start comes back at its end.
  virtual void SetBreakChecking(bool on) = 0;

  // While held, a request to end the process (on a POSIX host SIGTERM,
  // SIGHUP and SIGQUIT; on Windows closing the console, logging off,
  // shutting down and Ctrl-Break) waits; it takes effect once released,
  // unless it was taken.
  virtual void HoldTermination(bool hold) = 0;

  // The first request to end the process that came while held and was not
  // taken yet; taking it means that it does not take effect on release.
  // Nothing when none came.
  virtual std::optional<TerminationRequest> TakeTerminationRequest() = 0;

  // True once for each Ctrl-C that came while break checking was off, since
  // the last call.
  virtual bool TakeInterrupt() = 0;
};

// The three services a run works with. Cheap to copy: it only refers to them.
struct Platform {
  FileSystem& files;
  Console& console;
  Host& host;
};

// A place in the code that makes a fatal stop, shown as "SSSS:OOOO".
struct CallSite {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// "Runtime error NNN at SSSS:OOOO." for a fatal stop.
std::string RuntimeErrorText(int code, CallSite site);

// The real services of this host, over the program's command line. Only
// main holds one.
class HostPlatform {
 public:
  virtual ~HostPlatform() = default;
  HostPlatform() = default;
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  virtual Platform Services() = 0;

  // The last step before the process ends with the status this gives:
  // writes out the console and restores break checking as at the start.
  // Gives `status`, or where that is 0 and a console line was lost, the
  // console failure's DOS code (lost console output is a failure too, as
  // for any tool writing to standard output).
  virtual int Finish(int status) = 0;
};

std::unique_ptr<HostPlatform> MakeHostPlatform(int argc, const char* const* argv);

}  // namespace klv
