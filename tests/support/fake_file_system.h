// An in-memory FileSystem for tests: DOS drives, directories and files,
// free space, with the Directory, RecordFile and DirectoryLock it hands out.
// Paths are DOS path texts, resolved with ExpandDosPath against the current
// directory and compared without regard to ASCII letter case; symbolic
// links on the way are followed (Examine does not follow a last one). Paths
// are never cut: a search answers for the whole path, however long. There
// is no host form apart from the drives: a failure's paths and an entry's
// path give the full DOS form (ExpandPath) as their host path.
//
// Every file, directory and link is a node with its own identity (a number
// from a counter; the volume is the drive's number, C: 3, and 256 for a
// host absolute path), owner, group and mode, as on a POSIX disk: a second
// name shares the node, a rename keeps it, a copy has a new one. The fake
// runs as an account (SetAccount) whose rights it checks as a POSIX host
// does. A Directory refers to the node it opened, so moving the directory
// or putting something else at its path does not redirect it. Directories
// and files it handed out stay usable after it is gone.
//
// Durability is modelled as on a real disk: file contents become durable on
// Flush, and new, renamed, linked and removed entries on Sync of their
// directory. LoseUnsyncedState then plays a power cut, keeping or dropping
// each change that was not yet durable. What the set-up methods make is
// durable at once, and so are owners and modes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace klv::testing {

class FakeHost;

// The account the fake runs as before SetAccount.
inline constexpr std::uint32_t kFakeUid = 1000;
inline constexpr std::uint32_t kFakeGid = 1000;

// A node's owner, group and mode (permission bits, 04000 set-user-ID, 02000
// set-group-ID).
struct FakeOwner {
  std::uint32_t uid = kFakeUid;
  std::uint32_t gid = kFakeGid;
  std::uint32_t mode = 0644;

  bool operator==(const FakeOwner&) const = default;
};

// The path a Directory of the fake gives its entry `name` in failures and
// files: the name as given, and the entry in the directory's full form.
FilePath EntryPath(const FilePath& directory, std::string_view name);

class FakeFileSystem : public FileSystem {
 public:
  // Drive C: with its root, current directory "C:\". `host`, when given, is
  // the one whose termination hold RenamesNotHeld looks at; it must outlive
  // this file system. Without one, no rename is held.
  explicit FakeFileSystem(const FakeHost* host = nullptr);
  ~FakeFileSystem() override;

  // --- Setting up.
  // Directories (0755) and files (0644) belong to the account at the time.
  void AddDirectory(std::string_view path);  // with its parents; "D:\" adds drive D
  // Parents are added; an entry already at `path` is replaced by a new file.
  void AddFile(std::string_view path, std::string contents,
               std::uint8_t attributes = kAttrArchive);
  // A symbolic link to `target`, a DOS path text taken from the link's directory.
  void AddSymbolicLink(std::string_view path, std::string_view target);
  // A FIFO: no regular file, so it cannot be opened as one.
  void AddSpecialFile(std::string_view path);
  // Moves the entry (a directory with all it holds, a file or a link) to
  // `to`, whose parent exists and which does not; open directories and files
  // keep referring to what they opened.
  void MoveEntry(std::string_view from, std::string_view to);
  void RemoveEntry(std::string_view path);  // with all it holds
  void SetCurrentDirectory(std::string_view directory);  // "C:\BBS", added; its drive becomes current
  void SetFreeSpaceBytes(std::int32_t bytes);
  // What Directory::FreeSpace gives for every directory, opened already or
  // later; nothing (as at the start) is unlimited, the most it can say.
  // `unit`: the allocation unit it gives.
  void SetDirectoryFreeSpace(std::optional<std::uint64_t> bytes, std::uint64_t unit = 1);
  // From now on, Directory::FreeSpace gives what the files leave free of a
  // disk that has `bytes` free now: each file takes its bytes rounded up to
  // `unit`, once whatever its names.
  void SetDiskRoom(std::uint64_t bytes, std::uint64_t unit);
  // The next `times` opens of `path` (for reading) fail with `code`.
  void RefuseOpens(std::string_view path, int times, int code = kDosSharingViolation);
  // Gives the existing file `path` these bytes; it keeps its identity.
  void ReplaceContents(std::string_view path, std::string contents);
  // Marks a file read-only, or gives it a second name (a hard link).
  void SetReadOnly(std::string_view path);
  void AddLink(std::string_view existing, std::string_view second);
  // The account the fake runs as; `groups` are its other groups. The
  // superuser may do anything, others what the owners and modes allow.
  void SetAccount(std::uint32_t uid, std::uint32_t gid, bool superuser = false,
                  std::vector<std::uint32_t> groups = {});
  // The owner, group and mode of the entry at `path` (a last link itself).
  void SetOwner(std::string_view path, std::uint32_t uid, std::uint32_t gid, std::uint32_t mode);
  // Another program has the file open (or no longer): OpenElsewhere says
  // so, whatever the file's name is later. As a lease would, it also says so
  // while this process has the file open itself.
  void HoldOpenElsewhere(std::string_view path, bool held = true);
  // Renaming a file held open elsewhere, or over one, fails with
  // kDosSharingViolation, as on Windows.
  void SetOpenElsewhereBlocksRename(bool blocks);
  // Duplicate makes copies rather than second names, as a file system
  // without hard links does.
  void SetDuplicateCopies(bool copies);

  // A power cut: every change not yet durable is kept when `keep` says so
  // and otherwise undone, one decision per file content and per entry.
  // Locks are released. Open files stay usable only to be destroyed.
  void LoseUnsyncedState(const std::function<bool()>& keep);
  // A mount of a file system that numbers its files afresh (FAT, exFAT, many
  // FUSE and network file systems), after a reboot that changed the device
  // number: every file and directory takes the number another one had
  // (none keeps its own) on another device number; with `oneOwner`, every
  // entry also gets that owner, group and mode, as such a mount gives them.
  void Renumber(const std::optional<FakeOwner>& oneOwner = std::nullopt);
  // Exchange swaps names (true, as on most Linux file systems) or says it
  // cannot (false, as FAT, FUSE and Windows).
  void SetExchangeSupported(bool supported);
  // RenameNoReplace renames (true, as Windows, and Linux with renameat2 or
  // hard links) or says it cannot (false, as exFAT through FUSE).
  void SetNoReplaceSupported(bool supported);
  // What Directory::KeepsFileNumbers says (true at the start): false for a
  // file system that Renumber stands for.
  void SetKeepsFileNumbers(bool keeps);

  // --- Observing.
  std::optional<std::string> FileContents(std::string_view path) const;
  bool DirectoryExists(std::string_view path) const;
  std::vector<std::string> FilePaths() const;  // every file and link, full upper-case paths, sorted
  // Of the entry at `path`, a last link itself; nothing when there is none.
  std::optional<FakeOwner> Owner(std::string_view path) const;
  std::optional<FileIdentity> IdentityOf(std::string_view path) const;
  std::optional<std::string> LinkTarget(std::string_view path) const;  // nothing: no link
  int OpenAttempts() const;
  int OpenFiles() const;  // files opened or created and not yet closed
  int RenamesNotHeld() const;  // renames while the host did not hold termination

  // --- FileSystem.
  Status Search(std::string_view path, std::uint8_t mask) override;
  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name, int openMode) override;
  Result<EntryFacts> Examine(std::string_view name) override;
  Result<std::unique_ptr<Directory>> OpenDirectory(std::string_view path) override;
  std::string CurrentDirectory() override;
  std::string ExpandPath(std::string_view path) override;
  std::int32_t FreeSpace() override;
  std::int64_t FileSize(std::string_view name) override;
  HostLocation Locate(std::string_view path) override;

  // Implementation state, shared with the fake's open files and directories.
  struct Entry;
  struct State;

 private:
  FilePath PathOf(std::string_view name);
  // The entry `path` leads to, following a last link when `followLast`.
  const Entry* EntryAt(std::string_view path, bool followLast) const;
  // The failure of `action` on `name` (and `second`, when not empty).
  Failure Failed(FileAction action, int code, std::string_view name,
                 std::string_view second = {});

  std::shared_ptr<State> state_;
  std::string currentDirectory_ = "C:\\";
  std::int32_t freeSpace_ = 100 * 1024 * 1024;
};

}  // namespace klv::testing
