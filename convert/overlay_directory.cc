/*
 * Answers directory calls from two maps laid over a real directory. made_ holds files that exist
 * in memory alone; changed_ holds names whose meaning differs from the real directory, each either
 * pointing to a real entry or marked removed. Examine and OpenForReading look in made_ first, then
 * resolve the name through RealOf and pass the real name on to real_. Renames, copies, exchanges
 * and removals of real entries resolve through ExistingOf and then rewrite only the maps. Both
 * maps are keyed by upper-case name, so names that differ only in ASCII case are one entry.
 */
#include "convert/overlay_directory.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace klv {
namespace {

// `host` with its last step replaced by `name`.
std::string WithLastStep(const std::string& host, std::string_view name) {
  // Either separator counts, and it is kept: `/bbs/A` with `B` gives `/bbs/B`. A host without one
  // becomes the bare name.
  const std::size_t separator = host.find_last_of("\\/");
  return (separator == std::string::npos ? std::string() : host.substr(0, separator + 1)) +
         std::string(name);
}

// A regular file, not a link: what has names and takes room.
bool IsPlain(const EntryFacts& facts) {
  return !facts.link && facts.kind == EntryKind::kRegularFile;
}

Failure Refused(FileAction action, FilePath path, int code) {
  return Failure{action, std::move(path), {}, code, 0};
}

// A file of the overlay's own, in memory: written once, then read.
class MemoryFile final : public RecordFile {
 public:
  MemoryFile(std::shared_ptr<std::vector<std::uint8_t>> bytes, FileIdentity identity)
      : bytes_(std::move(bytes)), identity_(identity) {}
  ReadResult Read(std::span<std::uint8_t> record) override {
    // position_ never passes the size, since the bytes only grow, so the subtraction cannot wrap.
    // With 10 bytes and records of 8, the first read is whole and the second hands over 2 bytes
    // with kDosShortRead.
    const std::size_t count = std::min(record.size(), bytes_->size() - position_);
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(position_), count, record.begin());
    position_ += count;
    if (count == record.size()) return {count, {}};
    return {count, Failure{FileAction::kRead, {}, {}, kDosShortRead, 0}};
  }
  Status Write(std::span<const std::uint8_t> record) override {
    bytes_->insert(bytes_->end(), record.begin(), record.end());
    return {};
  }
  bool AtEnd() override { return position_ == bytes_->size(); }
  Status Flush() override { return {}; }
  Status Close() override { return {}; }
  Result<FileIdentity> Identity() override { return identity_; }
  Fingerprint Written() override { return {}; }

 private:
  // Shared with the Made entry and with other open files of it, so a handle keeps working after
  // the entry is renamed or removed.
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  FileIdentity identity_;
  std::size_t position_ = 0;
};

}  // namespace

const OverlayDirectory::Made* OverlayDirectory::MadeOf(std::string_view name) const {
  const auto found = made_.find(AsciiUpperCase(name));
  return found == made_.end() ? nullptr : &found->second;
}

// An untouched name stands for itself, with no check that the real entry exists; ExistingOf adds
// that. The answer is a real name, not one to resolve again: after A is renamed to B and B to C, C
// gives A.
Result<std::string> OverlayDirectory::RealOf(FileAction action, std::string_view name) {
  const auto found = changed_.find(AsciiUpperCase(name));
  if (found == changed_.end()) return std::string(name);
  if (found->second) return found->second->real;
  return Refused(action, PathOf(name), kDosFileNotFound);
}

Result<std::string> OverlayDirectory::ExistingOf(FileAction action, std::string_view name) {
  Result<std::string> real = RealOf(action, name);
  if (!real) return real;
  // The real directory is asked under the real name, but the failure names the entry as the caller
  // did.
  if (const Result<EntryFacts> facts = real_->Examine(*real); !facts) {
    return Refused(action, PathOf(name), facts.failure().dosCode);
  }
  return real;
}

FilePath OverlayDirectory::PathOf(std::string_view name) {
  const auto found = changed_.find(AsciiUpperCase(name));
  FilePath path;
  if (found != changed_.end() && found->second) {
    path = found->second->path;
  } else {
    // A name marked removed comes here too: its path is taken from the real entry's facts, or from
    // the failure when there is none.
    const Result<EntryFacts> facts = real_->Examine(name);
    path = facts ? facts->path : facts.failure().path;
  }
  path.dos = std::string(name);  // as given, as a directory names its entries
  return path;
}

void OverlayDirectory::Show(std::string_view name, const std::string& real) {
  FilePath path = PathOf(name);
  // A name that has no host path yet gets one beside the real entry it is to show.
  if (path.host.empty()) path.host = WithLastStep(PathOf(real).host, name);
  changed_[AsciiUpperCase(name)] = Shown{real, std::move(path)};
}

std::set<std::string> OverlayDirectory::KnownNames() const {
  std::set<std::string> names;
  for (const auto& [name, shown] : changed_) {
    names.insert(name);
    if (shown) names.insert(AsciiUpperCase(shown->real));
  }
  return names;
}

// Counts the known names twice: `known` are those that are this file in the real directory,
// `shown` those that lead to it through the overlay. The real count less `known` leaves the names
// the overlay never met. A file with the one name A, copied to B, has known 1 and shown 2, so 2
// names; with A removed instead, known 1 and shown 0 give 0.
std::uint64_t OverlayDirectory::NamesOf(const EntryFacts& facts) {
  std::set<std::string> names = KnownNames();
  names.insert(AsciiUpperCase(facts.path.dos));
  const auto isThisFile = [&](const std::string& real) {
    const Result<EntryFacts> found = real_->Examine(real);
    return found && found->identity == facts.identity;
  };
  std::uint64_t known = 0;
  std::uint64_t shown = 0;
  for (const std::string& name : names) {
    if (isThisFile(name)) ++known;
    const Result<std::string> real = RealOf(FileAction::kExamine, name);
    if (real && isThisFile(*real)) ++shown;
  }
  // The test keeps the unsigned difference from wrapping when the entry reports fewer names than
  // were found.
  return shown + (facts.names > known ? facts.names - known : 0);
}

Result<EntryFacts> OverlayDirectory::Examine(std::string_view name) {
  if (const Made* made = MadeOf(name)) {
    EntryFacts facts;
    facts.path = made->path;
    facts.kind = EntryKind::kRegularFile;
    facts.identity = made->identity;
    facts.size = made->bytes->size();
    return facts;
  }
  const Result<std::string> real = RealOf(FileAction::kExamine, name);
  if (!real) return real.failure();
  Result<EntryFacts> facts = real_->Examine(*real);
  // While no name has changed, the real directory's own count and path hold as they are.
  if (!facts || changed_.empty()) return facts;
  if (IsPlain(*facts)) {
    facts->path.dos = *real;  // NamesOf looks for the real entry's names
    facts->names = NamesOf(*facts);
    facts->otherNames = facts->names > 1;
  }
  facts->path = PathOf(name);
  return facts;
}

Result<std::unique_ptr<RecordFile>> OverlayDirectory::OpenForReading(std::string_view name) {
  if (const Made* made = MadeOf(name)) {
    return std::unique_ptr<RecordFile>(std::make_unique<MemoryFile>(made->bytes, made->identity));
  }
  const Result<std::string> real = RealOf(FileAction::kOpen, name);
  if (!real) return real.failure();
  return real_->OpenForReading(*real);
}

Result<std::unique_ptr<PendingFingerprint>> OverlayDirectory::StartFingerprint(
    std::string_view name, std::uint64_t limit) {
  const Result<std::string> real = RealOf(FileAction::kOpen, name);
  if (!real) return real.failure();
  return real_->StartFingerprint(*real, limit);
}

Result<std::unique_ptr<RecordFile>> OverlayDirectory::CreateNew(std::string_view name,
                                                                const Ownership&) {
  if (Examine(name)) return Refused(FileAction::kCreate, PathOf(name), kDosFileExists);
  FilePath path = PathOf(name);
  if (path.host.empty()) path.host = WithLastStep(Path().host, name);
  // A number no real file of the directory has: the volume is none.
  Made made{std::make_shared<std::vector<std::uint8_t>>(), std::move(path), {0, ++madeCount_}};
  // Built before `made` is moved into the map, since the move leaves its bytes pointer null.
  auto file = std::make_unique<MemoryFile>(made.bytes, made.identity);
  made_[AsciiUpperCase(name)] = std::move(made);
  return std::unique_ptr<RecordFile>(std::move(file));
}

Status OverlayDirectory::Rename(std::string_view from, std::string_view to) {
  // A made file moves whole, so its bytes and identity stay the same. It is taken out before it is
  // put back, which also makes a rename to its own name work.
  if (const auto made = made_.find(AsciiUpperCase(from)); made != made_.end()) {
    Made moved = std::move(made->second);
    made_.erase(made);
    moved.path.dos = std::string(to);
    moved.path.host = WithLastStep(moved.path.host, to);
    changed_[AsciiUpperCase(to)] = std::nullopt;  // a real file there is replaced
    made_[AsciiUpperCase(to)] = std::move(moved);
    return {};
  }
  // Lookups try made_ first, so a made file left under `to` would hide the real entry shown there.
  made_.erase(AsciiUpperCase(to));
  const Result<std::string> real = ExistingOf(FileAction::kRename, from);
  if (!real) return real.failure();
  // Names that differ only in case share one key; leaving it unmarked lets Show still find a path
  // kept under it.
  if (AsciiUpperCase(from) != AsciiUpperCase(to)) changed_[AsciiUpperCase(from)] = std::nullopt;
  Show(to, *real);
  return {};
}

Status OverlayDirectory::Duplicate(std::string_view name, std::string_view copyName) {
  const Result<std::string> real = ExistingOf(FileAction::kDuplicate, name);
  if (!real) return real.failure();
  if (Examine(copyName)) {
    return Failure{FileAction::kDuplicate, PathOf(name), PathOf(copyName), kDosFileExists, 0};
  }
  Show(copyName, *real);
  return {};
}

Result<bool> OverlayDirectory::Exchange(std::string_view a, std::string_view b) {
  // Both real names are taken before either Show, because the first Show overwrites what `a` stood
  // for. Exchanging A and B leaves A showing B and B showing A.
  const Result<std::string> realA = ExistingOf(FileAction::kRename, a);
  if (!realA) return realA.failure();
  const Result<std::string> realB = ExistingOf(FileAction::kRename, b);
  if (!realB) return realB.failure();
  Show(a, *realB);
  Show(b, *realA);
  return true;
}

Result<bool> OverlayDirectory::RenameNoReplace(std::string_view from, std::string_view to) {
  if (Examine(to)) return false;
  if (Status failure = Rename(from, to)) return *failure;
  return true;
}

Status OverlayDirectory::Remove(std::string_view name) {
  // A removed mark in changed_ stays when a made file goes: a real A removed, made anew and
  // removed again is still gone.
  if (made_.erase(AsciiUpperCase(name)) != 0) return {};
  const Result<std::string> real = ExistingOf(FileAction::kRemove, name);
  if (!real) return real.failure();
  // The mark is stored rather than the entry erased, since a name absent from changed_ shows the
  // real file again.
  changed_[AsciiUpperCase(name)] = std::nullopt;
  return {};
}

Result<std::unique_ptr<DirectoryLock>> OverlayDirectory::Lock() {
  return Refused(FileAction::kLock, Path(), kDosWriteProtected);
}

Result<bool> OverlayDirectory::OpenElsewhere(std::string_view name) {
  const Result<std::string> real = RealOf(FileAction::kExamine, name);
  if (!real) return real.failure();
  return real_->OpenElsewhere(*real);
}

Result<DiskRoom> OverlayDirectory::FreeSpace() {
  Result<DiskRoom> room = real_->FreeSpace();
  if (!room) return room;
  // A file takes its bytes rounded up to whole allocation units.
  const auto roomOf = [unit = room->unit](std::uint64_t bytes) {
    // With units of 4096, 5000 bytes take 8192, 4096 take 4096 and an empty file takes none.
    return (bytes + unit - 1) / unit * unit;
  };
  // Each real file once, by identity: its room is free once no name shows it.
  std::vector<FileIdentity> counted;
  // Known names are enough: a file can lose a name only through a change, and changes are what the
  // overlay records.
  for (const std::string& name : KnownNames()) {
    const Result<EntryFacts> facts = real_->Examine(name);
    if (!facts || !IsPlain(*facts)) continue;
    bool seen = false;
    for (const FileIdentity& identity : counted) seen = seen || identity == facts->identity;
    // Two known names of one file would otherwise add its room twice.
    if (seen) continue;
    counted.push_back(facts->identity);
    if (NamesOf(*facts) == 0) room->freeBytes += roomOf(facts->size);
  }
  // Taken off after the freed room is added, as the result stops at zero. With 4096 free, 8192
  // freed and a made file that takes 12288, this gives 0; the other order would give 8192.
  for (const auto& [name, made] : made_) {
    room->freeBytes -= std::min(room->freeBytes, roomOf(made.bytes->size()));
  }
  return room;
}

}  // namespace klv
