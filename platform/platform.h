// The host services the start-up and the conversion rely on: DOS-style files,
// directory search, environment, paths, disk, clock, command line, console and
// process exit. One interface with a real host implementation (MakeHostPlatform)
// and an in-memory fake for tests (tests/support/fake_platform.h).
//
// All texts are single-byte (code page 437) strings of at most 255 characters.
// Every operation that can fail returns a DOS result code: 0 for success,
// otherwise one of the kDos* codes below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace klv {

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
//   the root, a to z are upper-cased, and a trailing separator is kept.
// `currentDirectory` is "X:\DIR\SUB" ("X:\" at the root) on `currentDrive`,
// or a host absolute path when the working directory lies on no drive.
// Drive paths come out as "X:\DIR\NAME". The result is not cut.
std::string ExpandDosPath(std::string_view path, char currentDrive,
                          std::string_view currentDirectory);

// DOS wildcard matching of one name component: "*" any run, "?" one
// character, ASCII letters compared without regard to case.
bool MatchesDosWildcard(std::string_view pattern, std::string_view name);

// What a read moved: its code (0, kDosShortRead for a partial record, or the
// failure) and the number of bytes placed in the record.
struct ReadResult {
  int code = kDosOk;
  std::size_t bytes = 0;
};

// An open file of fixed-size records. Reads and writes are buffered: a loop
// over records makes no system call per record. Destroying a file that is
// still open closes it and ignores any failure; call Close to learn of one.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Reads the next record into `record` (whose size is the record size).
  // Returns code 0 with the whole record, kDosShortRead with the bytes that
  // remained when the file ends inside the record, or the failure's code
  // (kDosFileNotOpen once closed).
  virtual ReadResult Read(std::span<std::uint8_t> record) = 0;

  // Appends one record. Returns 0, kDosShortWrite when only part of it could
  // be written, kDosDiskFull, another failure's code, or kDosFileNotOpen.
  virtual int Write(std::span<const std::uint8_t> record) = 0;

  // True when the read position is at or past the end of the file. A read
  // failure while looking ahead gives false, so the next Read reports it.
  virtual bool AtEnd() = 0;

  // Writes out buffered data and makes it durable on disk. Returns 0 or the
  // failure's code.
  virtual int Flush() = 0;

  // Writes out buffered data and sets the disk going, without waiting for
  // it, so that the Flush of several files after it overlaps. Returns
  // nothing: a failure shows at Flush. Does nothing where that gains nothing.
  virtual void StartFlush() {}

  // Writes out buffered data and closes. Returns 0 or the failure's code; the
  // file is closed either way. A second Close gives kDosFileNotOpen.
  virtual int Close() = 0;
};

// What a directory entry is.
enum class EntryKind { kMissing, kRegularFile, kDirectory, kOther };

struct EntryFacts {
  // What the name leads to: for a link, what the link names (kMissing when
  // it names nothing). kOther is a FIFO, a device or a socket.
  EntryKind kind = EntryKind::kMissing;
  bool link = false;        // the entry is a symbolic link
  bool readOnly = false;    // its owner may not write it
  bool otherNames = false;  // a file with more than one name (hard links)
};

// An exclusive lock on a directory; destroying it releases the lock.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
};

// A place in the code that makes a fatal stop, shown as "SSSS:OOOO".
struct CallSite {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// "Runtime error NNN at SSSS:OOOO." for a fatal stop.
std::string RuntimeErrorText(int code, CallSite site);

// Where a DOS path text lands on the host, for messages that name a file as
// the user finds it. A platform without a separate host form (the in-memory
// fake) gives the full DOS form as the host path.
struct HostLocation {
  char drive = 0;             // the path's drive, 'A'..'Z'; 0 for a host absolute path
  std::string driveRoot;      // the host directory of that drive; empty when it has no mapping
  std::string hostPath;       // existing steps in their own letter case, the others as given,
                              // "/" separators; empty when the drive has no mapping
  std::string missing;        // the first step of hostPath that is not there, or is no
                              // directory where one is needed; empty when all of it is there
  bool missingIsFile = false;  // `missing` exists, but is no directory
  bool isDirectory = false;    // hostPath exists and is a directory
};

class Platform {
 public:
  virtual ~Platform() = default;
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // --- Files and directories. Names are DOS path texts (see ExpandDosPath).

  // Searches for an entry matching `path` whose attributes fit `mask`: files
  // fit, but directories, hidden and system files only when the mask holds
  // their bit (a POSIX host has no hidden or system files). Wildcards
  // work in the last component. Returns 0 when found, kDosFileNotFound when
  // the last component is missing, kDosPathNotFound when a directory on the
  // way is missing or not a directory (or holds a wildcard). A path ending in
  // a separator names that directory itself.
  virtual int DirectorySearch(std::string_view path, std::uint8_t mask) = 0;

  // Opens an existing file for reading with the given sharing mode
  // (kOpenRead*). Returns 0 and sets `file`, or kDosFileNotFound,
  // kDosPathNotFound, kDosAccessDenied (also for anything but a regular file:
  // a directory, a FIFO or a device, which is refused at once and never
  // waited on), kDosSharingViolation or kDosLockViolation while another
  // program holds the file in a way that excludes reading (a refusal that
  // can pass), or another code; `file` is then left empty.
  virtual int OpenForReading(std::string_view name, int openMode,
                             std::unique_ptr<RecordFile>& file) = 0;

  // Learns what `name` is without opening it or following a link of that
  // name. Returns 0 and fills `facts`, kDosFileNotFound when there is no
  // entry of that name, kDosPathNotFound when a directory on the way is
  // missing, or another failure's code.
  virtual int Examine(std::string_view name, EntryFacts& facts) = 0;

  // Creates a new, empty file open for writing. Any existing entry of that
  // name, a symbolic link included (it is never followed), makes it fail with
  // kDosFileExists. When `likeName` is not empty it names an existing file
  // whose owner, group and permission bits (not set-user-ID or set-group-ID)
  // the new file takes, set on the open file before anything is written;
  // kDosAccessDenied when they cannot be given (only the superuser can give a
  // file to another owner). On Windows it takes the read-only, hidden,
  // system and archive attributes instead. The new entry is durable after
  // SyncDirectory.
  // Returns 0 and sets `file`, or the failure's code (kDosPathNotFound,
  // kDosAccessDenied, kDosDiskFull, ...).
  virtual int CreateNew(std::string_view name, std::string_view likeName,
                        std::unique_ptr<RecordFile>& file) = 0;

  // Renames a file, replacing an existing file of the new name under its own
  // name (letter case included). When both names are links to one file, the
  // old name is removed. Durable after SyncDirectory. Returns 0 or the
  // failure's code.
  virtual int Rename(std::string_view from, std::string_view to) = 0;

  // Gives the existing file `name` a second name, `copyName`, which must not
  // exist (kDosFileExists otherwise): a second link to the same file where
  // the file system allows one, else a copy made durable. Used to keep a file
  // while its name is replaced. The new entry is durable after SyncDirectory.
  // Returns 0 or the failure's code.
  virtual int Duplicate(std::string_view name, std::string_view copyName) = 0;

  // Deletes a file (a link itself, not what it names). Durable after
  // SyncDirectory. Returns 0, kDosFileNotFound, or the failure's code.
  virtual int Remove(std::string_view name) = 0;

  // Makes the entries of `directory` durable: what was created, renamed,
  // linked or removed in it survives a power cut. Returns 0 or the failure's
  // code.
  virtual int SyncDirectory(std::string_view directory) = 0;

  // Takes an exclusive lock on `directory` for this process, held until
  // `lock` is destroyed or the process ends, however it ends. Leaves nothing
  // in the directory once released (on Windows the lock is the hidden file
  // KLVUCONV.LCK while held). Returns 0 and sets `lock`, kDosLockViolation at once
  // when another process holds it, kDosPathNotFound, or another failure's code.
  virtual int LockDirectory(std::string_view directory, std::unique_ptr<DirectoryLock>& lock) = 0;

  // --- Environment, paths, disk, clock, command line.

  // The value of the first variable named by the first 31 characters of
  // `name` in upper case; up to 255 characters; empty when not set.
  virtual std::string EnvironmentValue(std::string_view name) = 0;

  // "X:\DIR\SUB" ("X:\" at the root) for the current drive, or the host
  // absolute path when the working directory lies on no drive.
  virtual std::string CurrentDirectory() = 0;

  // The full form of a path text, as ExpandDosPath describes.
  virtual std::string ExpandPath(std::string_view path) = 0;

  // Free bytes of the current drive, saturated at 2,147,483,647; -1 for an
  // invalid drive or when the free space cannot be learnt.
  virtual std::int32_t FreeSpace() = 0;

  // The local date and time.
  virtual DateTime Now() = 0;

  // The number of command-line words after word 0.
  virtual int ArgumentCount() = 0;
  // Word n; word 0 is the program's full path; empty past the count.
  virtual std::string Argument(int n) = 0;

  // --- Console and screen.

  // Writes one line of code page 437 text and a line end. Returns 0 or the
  // failure's code (output may be buffered, so a failure can show later).
  virtual int WriteLine(std::string_view text) = 0;

  // Returns after that many milliseconds.
  virtual void Pause(unsigned milliseconds) = 0;

  // The text mode as a BIOS mode number, plus 256 while 43 or 50 lines show.
  virtual int VideoMode() = 0;
  // Switches the mode; clears the screen.
  virtual void SetVideoMode(int mode) = 0;

  // Screen settings of the text-screen kit. They have no visible effect on a
  // host terminal; implementations record them.
  virtual void SetDirectVideo(bool on) = 0;
  virtual void SetTextAttribute(std::uint8_t attribute) = 0;
  virtual void SetRetraceWait(std::uint8_t on) = 0;

  // While off, an interrupt from the keyboard (Ctrl-C) does not end the
  // program. Exit restores the setting of the program's start.
  virtual void SetBreakChecking(bool on) = 0;

  // While held, a request to end the process (on a POSIX host SIGTERM,
  // SIGHUP and SIGQUIT; on Windows closing the console, logging off,
  // shutting down and Ctrl-Break) waits; it takes effect once released.
  virtual void HoldTermination(bool hold) = 0;

  // --- Process.

  // Writes out the console, restores break checking and ends the process.
  [[noreturn]] virtual void Exit(int status) = 0;

  // Ends the process with `code` (1..255) as its status: first the optional
  // `message` line (the caller's text, prefix included; skipped when empty),
  // then RuntimeErrorText(code, site).
  [[noreturn]] virtual void FatalStop(int code, CallSite site, std::string_view message) = 0;

  // --- Standard error, progress and where paths land: what the program adds
  // around its console lines. Lines on standard error are code page 437 text,
  // shown as the console shows it. When standard error is the same file as
  // standard output, the console is written out before each such line, so
  // that the lines keep their order.

  // Writes `text` as WriteLine does and, when standard error is another file
  // than standard output, on standard error as well: an error or a warning
  // then reaches the user whatever standard output is redirected to. Returns
  // the code of the console line.
  virtual int WriteErrorLine(std::string_view text) = 0;

  // Writes one line on standard error only. Returns 0 or the failure's code.
  virtual int WriteDiagnostic(std::string_view text) = 0;

  // True when a status line can show progress: standard error is a terminal
  // and standard output is not.
  virtual bool ShowsStatusLine() = 0;

  // Replaces the status line on standard error with `text`, in place; an
  // empty text erases it. Nothing happens unless ShowsStatusLine. A later
  // line on standard error erases it first.
  virtual void WriteStatusLine(std::string_view text) = 0;

  // Milliseconds since some fixed moment; never goes back.
  virtual std::uint64_t Milliseconds() = 0;

  // The size in bytes of the existing file `name`; -1 when it cannot be learnt.
  virtual std::int64_t FileSize(std::string_view name) = 0;

  // Writes out the buffered console lines. Returns 0 when every console line
  // so far has reached standard output, else the code of the first failure.
  virtual int FinishConsole() = 0;

  // Where a DOS path text lands on the host, as far as it can be followed.
  virtual HostLocation Locate(std::string_view path) = 0;
};

// The real implementation for this host, over the program's command line.
std::unique_ptr<Platform> MakeHostPlatform(int argc, const char* const* argv);

}  // namespace klv
