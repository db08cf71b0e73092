// A directory as a run would leave it, over the real one, changing nothing:
// what a dry run works on, so that it meets what the run meets after the
// recovery that the run makes first.
//
// Reads come from the real directory: an entry renamed or given a second
// name reads as the file it stands for, bytes, identity and fingerprint
// alike. Removes, renames, second names, exchanges and syncs change only the
// overlay's own account of its names. Nothing is ever written to the real
// directory: a new file is held in memory (it may be read back, renamed and
// removed, as a small file a run writes and reads again is), and a lock is
// refused (kDosWriteProtected). The free space is the real one plus the room
// of the files whose every name the overlay removed, less the room of the
// files it holds.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace klv {

class OverlayDirectory final : public Directory {
 public:
  explicit OverlayDirectory(std::unique_ptr<Directory> real) : real_(std::move(real)) {}

  const FilePath& Path() const override { return real_->Path(); }
  Result<EntryFacts> Examine(std::string_view name) override;
  Result<FileIdentity> Identity() override { return real_->Identity(); }
  bool KeepsFileNumbers() override { return real_->KeepsFileNumbers(); }
  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name) override;
  Result<std::unique_ptr<PendingFingerprint>> StartFingerprint(std::string_view name,
                                                               std::uint64_t limit) override;
  Result<std::unique_ptr<RecordFile>> CreateNew(std::string_view name,
                                                const Ownership& owner) override;
  Status Rename(std::string_view from, std::string_view to) override;
  Status Duplicate(std::string_view name, std::string_view copyName) override;
  Result<bool> Exchange(std::string_view a, std::string_view b) override;
  Result<bool> RenameNoReplace(std::string_view from, std::string_view to) override;
  Status Remove(std::string_view name) override;
  Status Sync() override { return {}; }
  Result<std::unique_ptr<DirectoryLock>> Lock() override;
  Result<bool> OpenElsewhere(std::string_view name) override;
  Status StillAtItsPath() override { return real_->StillAtItsPath(); }
  Result<DiskRoom> FreeSpace() override;

 private:
  // What a name the overlay changed stands for: the real entry it shows,
  // under its own path; nothing where it was removed.
  struct Shown {
    std::string real;  // the real entry's name
    FilePath path;
  };

  // The real entry `name` stands for now, or the failure (kDosFileNotFound
  // where there is none) of `action` on it.
  Result<std::string> RealOf(FileAction action, std::string_view name);
  // As RealOf, for a real entry that is there: else its failure.
  Result<std::string> ExistingOf(FileAction action, std::string_view name);
  // The entry `name` as the overlay shows it: the path a failure or a fact names.
  FilePath PathOf(std::string_view name);
  // `name` made to show the real entry `real`.
  void Show(std::string_view name, const std::string& real);
  // Every name the overlay knows of: those it changed and those they show.
  std::set<std::string> KnownNames() const;
  // The names of the real plain file `facts` describes (under its real
  // name) that the overlay shows: those it knows of that show it, and
  // those it does not know of, which it leaves as they are.
  std::uint64_t NamesOf(const EntryFacts& facts);

  // A file made in the overlay: its bytes, and where its name would be.
  struct Made {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    FilePath path;
    FileIdentity identity;
  };
  const Made* MadeOf(std::string_view name) const;

  std::unique_ptr<Directory> real_;
  std::map<std::string, std::optional<Shown>> changed_;  // by upper-case name
  std::map<std::string, Made> made_;                     // by upper-case name
  std::uint64_t madeCount_ = 0;
};

}  // namespace klv
