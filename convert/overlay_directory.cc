#include "convert/overlay_directory.h"

#include <utility>
#include <vector>

namespace klv {
namespace {

// `host` with its last step replaced by `name`.
std::string WithLastStep(const std::string& host, std::string_view name) {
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

}  // namespace

Result<std::string> OverlayDirectory::RealOf(FileAction action, std::string_view name) {
  const auto found = changed_.find(AsciiUpperCase(name));
  if (found == changed_.end()) return std::string(name);
  if (found->second) return found->second->real;
  return Refused(action, PathOf(name), kDosFileNotFound);
}

Result<std::string> OverlayDirectory::ExistingOf(FileAction action, std::string_view name) {
  Result<std::string> real = RealOf(action, name);
  if (!real) return real;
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
    const Result<EntryFacts> facts = real_->Examine(name);
    path = facts ? facts->path : facts.failure().path;
  }
  path.dos = std::string(name);  // as given, as a directory names its entries
  return path;
}

void OverlayDirectory::Show(std::string_view name, const std::string& real) {
  FilePath path = PathOf(name);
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
  return shown + (facts.names > known ? facts.names - known : 0);
}

Result<EntryFacts> OverlayDirectory::Examine(std::string_view name) {
  const Result<std::string> real = RealOf(FileAction::kExamine, name);
  if (!real) return real.failure();
  Result<EntryFacts> facts = real_->Examine(*real);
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
  return Refused(FileAction::kCreate, PathOf(name), kDosWriteProtected);
}

Status OverlayDirectory::Rename(std::string_view from, std::string_view to) {
  const Result<std::string> real = ExistingOf(FileAction::kRename, from);
  if (!real) return real.failure();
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
  const Result<std::string> real = ExistingOf(FileAction::kRemove, name);
  if (!real) return real.failure();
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
  // Each real file once, by identity: its room is free once no name shows it.
  std::vector<FileIdentity> counted;
  for (const std::string& name : KnownNames()) {
    const Result<EntryFacts> facts = real_->Examine(name);
    if (!facts || !IsPlain(*facts)) continue;
    bool seen = false;
    for (const FileIdentity& identity : counted) seen = seen || identity == facts->identity;
    if (seen) continue;
    counted.push_back(facts->identity);
    if (NamesOf(*facts) == 0) {
      room->freeBytes += (facts->size + room->unit - 1) / room->unit * room->unit;
    }
  }
  return room;
}

}  // namespace klv
