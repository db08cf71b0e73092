// The directory a run works in (Directory), the same on every OS: how a name
// is looked up and checked, how a failure names its entries, and the steps
// of each operation, built on the narrow primitives of the OS's directory,
// which host_files_posix.cc and host_files_win32.cc define.
//
// `Os` owns the OS's handle of the directory and gives:
//
//   struct Entry { std::string name; bool found; ... };
//     A name as a lookup left it: `name` as found, else as given; what else
//     the OS's lookup learnt of the entry beside it.
//   struct Owner;    Whose a new file is (default: the run's own, plainly).
//   struct Held;     A regular file checked to be given a second name, with
//                    its `FileIdentity identity`.
//
// and these primitives, each giving the OS's failure (OsError) or nothing.
// Every name has passed EntryNameCode; an entry not found stands for its
// name as given.
//
//   Look(given, entry)            finds the entry `given` names, exactly or
//                                 in another letter case; entry.found false
//                                 when there is none (not a failure).
//   IsDirectory(entry)            a directory, which no file operation takes.
//   Describe(entry, facts)        all EntryFacts of a found entry but its path.
//   Identity(identity)            of the directory itself.
//   KeepsFileNumbers()            see Directory::KeepsFileNumbers.
//   OpenRegular(entry, h, id)     opens it for reading, never through a link;
//                                 kDosAccessDenied for anything but a regular file.
//   OwnerLike(entry, owner, id)   the owner a new file takes from the regular
//                                 file `entry`, read through a handle of the
//                                 file itself, and its identity;
//                                 kDosAccessDenied for anything else.
//   DirectoryOwner(owner)         the owner a new file takes from the directory.
//   CreateExclusive(entry, owner, handle)
//                                 creates the file, open for writing, giving
//                                 it `owner` (nothing: the run's own) before
//                                 it is handed out; an existing entry is
//                                 kDosFileExists; nothing is left on failure.
//   SameFile(a, b)                two found names of one file.
//   Replace(from, to)             renames, replacing `to` where it exists.
//   Exchange(a, b, exchanged)     swaps the names in one step; `exchanged`
//                                 false, having changed nothing, where the
//                                 file system cannot.
//   RenameNoReplace(from, to)     renames in one step that never replaces:
//                                 kDosFileExists where `to` is taken,
//                                 kDosInvalidFunction where no such step is.
//   Link(from, to)                a second name for the file: kDosFileExists
//                                 where `to` is taken, kDosInvalidFunction
//                                 where the file system makes no links.
//   Hold(entry, held)             checks that `entry` is a regular file to
//                                 duplicate: kDosAccessDenied otherwise.
//   EntryIdentity(entry, id)      of the entry itself, never through a link;
//                                 on Windows kDosAccessDenied where it is no
//                                 plain file.
//   Copy(from, held, to)          a durable copy of the held file with its
//                                 owner (or attributes); kDosAccessDenied where
//                                 another file stands at `from` now; a failed
//                                 copy is removed.
//   Remove(entry)                 deletes the entry, a link itself;
//                                 kDosAccessDenied for a directory.
//   Sync()                        makes the entries durable.
//   Lock(lock, obstacle)          the exclusive lock (kDosLockViolation while
//                                 another process holds it); `obstacle` the
//                                 name of a directory standing where the lock
//                                 file goes, if any.
//   OpenElsewhere(entry, open)    whether another program has the found file open.
//   StillAtItsPath()              kDosPathNotFound where its path names
//                                 another directory now, or none.
//   FreeSpace(space)              the room on its file system, as DiskSpace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host_os.h"
#include "platform/host_paths.h"
#include "platform/host_record_file.h"
#include "platform/platform.h"

namespace klv::host {

// An entry of the directory `shownDirectory` (in the form the program's
// lines show a host path, ShownPath): "/" between them, "\" on Windows.
std::string JoinShown(std::string_view shownDirectory, std::string_view name);

// The room of a file system as the OS tells it: `available` units of
// `availableUnit` bytes (0: of one byte) that this account may write, and the
// unit it gives files room in (0 where it cannot be learnt).
struct DiskSpace {
  std::uint64_t available = 0;
  std::uint64_t availableUnit = 1;
  std::uint64_t allocationUnit = 0;
};

// The free bytes, saturated, and the allocation unit, 1 where it is unknown.
DiskRoom RoomOf(const DiskSpace& space);

// Copies the bytes of `from`, from where it is to its end, to `to`.
OsStatus CopyBytes(FileHandle& from, FileHandle& to);

// A lock held by an open handle: closing it releases the lock.
class HeldLock final : public DirectoryLock {
 public:
  explicit HeldLock(FileHandle handle) : handle_(std::move(handle)) {}

 private:
  FileHandle handle_;
};

template <typename Os>
class HostDirectory final : public Directory {
 public:
  using Entry = typename Os::Entry;

  HostDirectory(Os os, FilePath path) : os_(std::move(os)), path_(std::move(path)) {}

  const FilePath& Path() const override { return path_; }

  Result<EntryFacts> Examine(std::string_view name) override {
    Entry entry;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kExamine, Named(name, entry), error);
    };
    if (const OsStatus error = FindExisting(name, entry)) return fail(*error);
    EntryFacts facts;
    facts.path = Named(name, entry);
    if (const OsStatus error = os_.Describe(entry, facts)) return fail(*error);
    return facts;
  }

  Result<FileIdentity> Identity() override {
    FileIdentity identity;
    if (const OsStatus error = os_.Identity(identity)) {
      return MakeFailure(FileAction::kExamine, path_, *error);
    }
    return identity;
  }

  bool KeepsFileNumbers() override { return os_.KeepsFileNumbers(); }

  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name) override {
    Result<Opened> opened = OpenEntry(name);
    if (!opened) return opened.failure();
    return std::unique_ptr<RecordFile>(std::make_unique<HostRecordFile>(
        std::move(opened->handle), HostRecordFile::Access::kRead, std::move(opened->path)));
  }

  Result<std::unique_ptr<PendingFingerprint>> StartFingerprint(std::string_view name,
                                                               std::uint64_t limit) override {
    Result<Opened> opened = OpenEntry(name);
    if (!opened) return opened.failure();
    return std::unique_ptr<PendingFingerprint>(std::make_unique<HostPendingFingerprint>(
        std::move(opened->handle), limit, opened->identity, std::move(opened->path)));
  }

  Result<std::unique_ptr<RecordFile>> CreateNew(std::string_view name,
                                                const Ownership& owner) override {
    Entry entry;
    Entry like;
    const bool likeFile = owner.from == Ownership::From::kFile;
    const auto fail = [&](const OsError& error) {
      FilePath model = likeFile ? Named(owner.likeName, like)
                       : owner.from == Ownership::From::kDirectory ? path_
                                                                   : FilePath{};
      return MakeFailure(FileAction::kCreate, Named(name, entry), error, std::move(model));
    };
    if (const OsStatus error = Find(name, entry)) return fail(*error);
    if (entry.found) return fail(DosError(kDosFileExists));  // perhaps in another letter case
    std::optional<typename Os::Owner> given;
    if (likeFile) {
      if (const OsStatus error = FindExisting(owner.likeName, like)) return fail(*error);
      FileIdentity identity;
      if (const OsStatus error = os_.OwnerLike(like, given.emplace(), identity)) {
        return fail(*error);
      }
      if (owner.likeIdentity != FileIdentity{} && identity != owner.likeIdentity) {
        return fail(DosError(kDosAccessDenied));
      }
    } else if (owner.from == Ownership::From::kDirectory) {
      if (const OsStatus error = os_.DirectoryOwner(given.emplace())) return fail(*error);
    }
    FileHandle handle;
    if (const OsStatus error = os_.CreateExclusive(entry, given, handle)) return fail(*error);
    return std::unique_ptr<RecordFile>(std::make_unique<HostRecordFile>(
        std::move(handle), HostRecordFile::Access::kWrite, Named(name, entry)));
  }

  Status Rename(std::string_view from, std::string_view to) override {
    Entry source;
    Entry target;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRename, Named(from, source), error, Named(to, target));
    };
    if (const OsStatus error = FindFileAndName(from, source, to, target)) return fail(*error);
    // Two names of one file: a rename would leave both; the target has the contents.
    const OsStatus error = target.found && source.name != target.name &&
                                   os_.SameFile(source, target)
                               ? os_.Remove(source)
                               : os_.Replace(source, target);
    if (error) return fail(*error);
    return {};
  }

  // A second name made by name can be of whatever stands at the name then,
  // a link planted since it was looked at included: the new name must be
  // the regular file that was found, else it goes again.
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
    typename Os::Held held;
    if (const OsStatus error = os_.Hold(source, held)) return fail(*error);
    if (target.found) return fail(DosError(kDosFileExists));
    if (const OsStatus error = os_.Link(source, target)) {
      if (error->dosCode != kDosInvalidFunction) return fail(*error);
      if (const OsStatus copyError = os_.Copy(source, held, target)) return fail(*copyError);
      return {};
    }
    FileIdentity linked;
    const OsStatus error = os_.EntryIdentity(target, linked);
    if (!error && linked == held.identity) return {};
    static_cast<void>(os_.Remove(target));
    return fail(error ? *error : DosError(kDosAccessDenied));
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
    bool exchanged = false;
    if (const OsStatus error = os_.Exchange(first, second, exchanged)) return fail(*error);
    return exchanged;
  }

  // The OS's step, else a second name (which is refused where the name is
  // taken) and the removal of the first.
  Result<bool> RenameNoReplace(std::string_view from, std::string_view to) override {
    Entry source;
    Entry target;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRename, Named(from, source), error, Named(to, target));
    };
    if (const OsStatus error = FindFileAndName(from, source, to, target)) return fail(*error);
    if (target.found) return false;
    OsStatus error = os_.RenameNoReplace(source, target);
    if (error && error->dosCode == kDosInvalidFunction) {
      error = os_.Link(source, target);
      if (!error) error = os_.Remove(source);
    }
    if (error && error->dosCode == kDosFileExists) return false;
    if (error) return fail(*error);
    return true;
  }

  Status Remove(std::string_view name) override {
    Entry entry;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kRemove, Named(name, entry), error);
    };
    if (const OsStatus error = FindExisting(name, entry)) return fail(*error);
    if (const OsStatus error = os_.Remove(entry)) return fail(*error);
    return {};
  }

  Status Sync() override {
    if (const OsStatus error = os_.Sync()) {
      return MakeFailure(FileAction::kSyncDirectory, path_, *error);
    }
    return {};
  }

  Result<std::unique_ptr<DirectoryLock>> Lock() override {
    std::unique_ptr<DirectoryLock> lock;
    std::string obstacle;
    if (const OsStatus error = os_.Lock(lock, obstacle)) {
      return MakeFailure(FileAction::kLock, path_, *error, InDirectory(obstacle));
    }
    return lock;
  }

  Result<bool> OpenElsewhere(std::string_view name) override {
    Entry entry;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kExamine, Named(name, entry), error);
    };
    if (const OsStatus error = FindExisting(name, entry)) return fail(*error);
    bool open = false;
    if (const OsStatus error = os_.OpenElsewhere(entry, open)) return fail(*error);
    return open;
  }

  Status StillAtItsPath() override {
    if (const OsStatus error = os_.StillAtItsPath()) {
      return MakeFailure(FileAction::kExamine, path_, *error);
    }
    return {};
  }

  Result<DiskRoom> FreeSpace() override {
    DiskSpace space;
    if (const OsStatus error = os_.FreeSpace(space)) {
      return MakeFailure(FileAction::kFreeSpace, path_, *error);
    }
    return RoomOf(space);
  }

 private:
  // A regular file open for reading, the identity of the file opened and
  // the path it is named by.
  struct Opened {
    FileHandle handle;
    FileIdentity identity;
    FilePath path;
  };

  // The regular file `name`, open for reading, never through a link.
  Result<Opened> OpenEntry(std::string_view name) {
    Entry entry;
    const auto fail = [&](const OsError& error) {
      return MakeFailure(FileAction::kOpen, Named(name, entry), error);
    };
    if (const OsStatus error = FindExisting(name, entry)) return fail(*error);
    Opened opened;
    if (const OsStatus error = os_.OpenRegular(entry, opened.handle, opened.identity)) {
      return fail(*error);
    }
    opened.path = Named(name, entry);
    return opened;
  }

  // An entry as a failure names it: as given, and where it is on the host.
  FilePath Named(std::string_view given, const Entry& entry) const {
    return {std::string(given), JoinShown(path_.host, entry.name.empty() ? given : entry.name)};
  }

  // The entry `name` of the directory as a failure names it; nothing for no name.
  FilePath InDirectory(std::string_view name) const {
    FilePath named;
    if (name.empty()) return named;
    named.dos = path_.dos;
    if (!named.dos.empty() && named.dos.back() != '\\' && named.dos.back() != '/') {
      named.dos += '\\';
    }
    named.dos += name;
    named.host = JoinShown(path_.host, name);
    return named;
  }

  // Looks `given` up: the entry of exactly that name, else one that differs
  // from it in letter case only.
  OsStatus Find(std::string_view given, Entry& entry) {
    entry.name = std::string(given);
    entry.found = false;
    if (const int code = EntryNameCode(given); code != kDosOk) return DosError(code);
    return os_.Look(given, entry);
  }

  // Looks up the file `from` and the name `to`, both before either failure
  // counts, so that a failure names both as found.
  OsStatus FindFileAndName(std::string_view from, Entry& source, std::string_view to,
                           Entry& target) {
    const OsStatus sourceError = FindFile(from, source);
    const OsStatus targetError = Find(to, target);
    return sourceError ? sourceError : targetError;
  }

  // Find, for an entry that must be there: kDosFileNotFound otherwise.
  OsStatus FindExisting(std::string_view given, Entry& entry) {
    if (const OsStatus error = Find(given, entry)) return error;
    if (!entry.found) return DosError(kDosFileNotFound);
    return {};
  }

  // FindExisting, for an entry that is not a directory.
  OsStatus FindFile(std::string_view given, Entry& entry) {
    if (const OsStatus error = FindExisting(given, entry)) return error;
    if (os_.IsDirectory(entry)) return DosError(kDosAccessDenied);
    return {};
  }

  Os os_;
  FilePath path_;
};

}  // namespace klv::host
