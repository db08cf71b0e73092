/*
 * Wraps an in-memory platform so that tests can make chosen operations fail, or stop a run by an
 * exception after one has taken effect. A wrapped operation first asks Check for a fault code; on
 * a fault it usually returns a Failure without touching the inner object, otherwise it calls the
 * inner object and then Done. Files, directories and pending fingerprints come back wrapped in
 * turn, so the work done through them meets the same checks. The wrappers keep a reference to one
 * FaultyPlatform, which holds the counters and the fault list and must outlive them.
 */
#include "tests/support/faulty_platform.h"

#include <utility>

namespace klv::testing {
namespace {

// With text "DIR/A.TXT" and end "a.txt" the comparison starts at 9 - 5 = 4 and matches. It is a
// plain suffix test, so "BA.TXT" matches as well, and an empty end matches every name.
bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  // The size test must come first: with a longer end the subtraction would wrap round and substr
  // would throw.
  return end.size() <= text.size() &&
         EqualIgnoringAsciiCase(text.substr(text.size() - end.size()), end);
}

// Gives the action that an injected Failure reports. Several operations share one, so a test that
// must tell them apart needs the IoOp and not the action.
FileAction ActionOf(IoOp op) {
  switch (op) {
    case IoOp::kSearch: return FileAction::kSearch;
    case IoOp::kExamine: return FileAction::kExamine;
    case IoOp::kOpen: return FileAction::kOpen;
    case IoOp::kCreate: return FileAction::kCreate;
    case IoOp::kRead: return FileAction::kRead;
    case IoOp::kAtEnd: return FileAction::kRead;  // it shows at the next Read
    case IoOp::kWrite: return FileAction::kWrite;
    case IoOp::kFlush: return FileAction::kFlush;
    case IoOp::kClose: return FileAction::kClose;
    case IoOp::kRename: return FileAction::kRename;
    case IoOp::kDuplicate: return FileAction::kDuplicate;
    case IoOp::kRemove: return FileAction::kRemove;
    case IoOp::kSync: return FileAction::kSyncDirectory;
    case IoOp::kLock: return FileAction::kLock;
    case IoOp::kConsole: return FileAction::kConsole;
    case IoOp::kOpenDirectory: return FileAction::kOpen;
    case IoOp::kInUse: return FileAction::kExamine;
    case IoOp::kStillThere: return FileAction::kExamine;
    case IoOp::kIdentity: return FileAction::kExamine;
    case IoOp::kFreeSpace: return FileAction::kFreeSpace;
    case IoOp::kFingerprint: return FileAction::kOpen;
    case IoOp::kDirectoryIdentity: return FileAction::kExamine;
  }
  // Reached only by a value that is none of the enumerators.
  return FileAction::kOpen;
}

// Besides asking for faults, it remembers two kinds of failure: one found by AtEnd, which the next
// Read hands over once, and the first injected write failure, which stays for the life of the
// file.
class FaultyRecordFile final : public RecordFile {
 public:
  FaultyRecordFile(FaultyPlatform& platform, FilePath path, std::unique_ptr<RecordFile> inner)
      : platform_(platform), path_(std::move(path)), inner_(std::move(inner)) {}

  ReadResult Read(std::span<std::uint8_t> record) override {
    // The exchange clears the stored failure as it returns it, so it is reported once. This Read
    // returns before Check and is therefore neither counted nor seen by the hook.
    if (Status failure = std::exchange(lookAheadFailure_, std::nullopt)) return {0, failure};
    const int code = platform_.Check(IoOp::kRead, path_.dos);
    if (code == kDosShortRead) {
      // The file ends inside the record, as far as this read can tell.
      const ReadResult part = inner_->Read(record.first(record.size() / 2));
      return {part.bytes, Failed(IoOp::kRead, code)};
    }
    if (code != kDosOk) return {0, Failed(IoOp::kRead, code)};
    ReadResult read = inner_->Read(record);
    platform_.Done(IoOp::kRead, path_.dos);
    return read;
  }

  Status Write(std::span<const std::uint8_t> record) override {
    // Check runs even when an earlier write has failed, so later attempts still count and still
    // reach the hook.
    const int code = platform_.Check(IoOp::kWrite, path_.dos);
    // Only the first injected failure is kept. If write 2 fails with one code and write 3 with
    // another, both return the code of write 2, and nothing more reaches the inner file.
    if (code != kDosOk && !writeFailure_) writeFailure_ = Failed(IoOp::kWrite, code);
    if (writeFailure_) return writeFailure_;
    Status failure = inner_->Write(record);
    platform_.Done(IoOp::kWrite, path_.dos);
    return failure;
  }

  bool AtEnd() override {
    // While a failure waits for Read, the answer stays false without a new Check. False sends a
    // caller that loops until the end on to the Read that reports it.
    if (lookAheadFailure_) return false;
    // Using the code itself as the condition relies on kDosOk being zero.
    if (const int code = platform_.Check(IoOp::kAtEnd, path_.dos)) {
      lookAheadFailure_ = Failed(IoOp::kAtEnd, code);
    }
    const bool atEnd = !lookAheadFailure_ && inner_->AtEnd();
    // Runs after an injected failure too, so a faulted end test also counts towards CrashAfter.
    platform_.Done(IoOp::kAtEnd, path_.dos);
    return atEnd;
  }

  Status Flush() override {
    if (const int code = platform_.Check(IoOp::kFlush, path_.dos)) {
      return Failed(IoOp::kFlush, code);
    }
    // An earlier injected write failure comes back here, so a caller that ignored the result of
    // Write still learns of it before the inner file is flushed.
    if (writeFailure_) return writeFailure_;
    Status failure = inner_->Flush();
    platform_.Done(IoOp::kFlush, path_.dos);
    return failure;
  }

  Status Close() override {
    const int code = platform_.Check(IoOp::kClose, path_.dos);
    // The inner file is closed even when a fault is to be reported, so an injected close failure
    // doesn't leave it open. The injected failure then takes the place of the inner result.
    Status failure = inner_->Close();
    if (code != kDosOk) return Failed(IoOp::kClose, code);
    platform_.Done(IoOp::kClose, path_.dos);
    return failure;
  }

  Result<FileIdentity> Identity() override {
    if (const int code = platform_.Check(IoOp::kIdentity, path_.dos)) {
      return Failed(IoOp::kIdentity, code);
    }
    Result<FileIdentity> identity = inner_->Identity();
    platform_.Done(IoOp::kIdentity, path_.dos);
    return identity;
  }

  // Both pass straight through and are neither checked nor counted.
  void FingerprintWrites() override { inner_->FingerprintWrites(); }
  Fingerprint Written() override { return inner_->Written(); }

 private:
  Failure Failed(IoOp op, int code) const { return {ActionOf(op), path_, {}, code, 0}; }

  FaultyPlatform& platform_;
  FilePath path_;
  std::unique_ptr<RecordFile> inner_;
  Status lookAheadFailure_;  // for the Read after a failed AtEnd
  Status writeFailure_;      // of the first faulted write
};

// The reading of a fingerprint, faulted and counted as a read of its file.
class FaultyPendingFingerprint final : public PendingFingerprint {
 public:
  FaultyPendingFingerprint(FaultyPlatform& platform, FilePath path,
                           std::unique_ptr<PendingFingerprint> inner)
      : platform_(platform), path_(std::move(path)), inner_(std::move(inner)) {}

  const FileIdentity& Identity() const override { return inner_->Identity(); }

  // The whole wait is a single read for the counters, whatever the length of the file. On a fault
  // the inner Wait isn't called.
  Result<Fingerprint> Wait() override {
    if (const int code = platform_.Check(IoOp::kRead, path_.dos)) {
      return Failure{FileAction::kRead, path_, {}, code, 0};
    }
    Result<Fingerprint> fingerprint = inner_->Wait();
    platform_.Done(IoOp::kRead, path_.dos);
    return fingerprint;
  }

 private:
  FaultyPlatform& platform_;
  FilePath path_;
  std::unique_ptr<PendingFingerprint> inner_;
};

// A failed open passes through unchanged; only a file that was really opened gets a wrapper, which
// then owns it.
Result<std::unique_ptr<RecordFile>> WrappedFile(FaultyPlatform& platform, FilePath path,
                                                Result<std::unique_ptr<RecordFile>> file) {
  if (!file) return file;
  return std::unique_ptr<RecordFile>(
      std::make_unique<FaultyRecordFile>(platform, std::move(path), std::move(*file)));
}

class FaultyFileSystem final : public FileSystem {
 public:
  FaultyFileSystem(FaultyPlatform& platform, FileSystem& inner)
      : platform_(platform), inner_(inner) {}

  Status Search(std::string_view path, std::uint8_t mask) override {
    Status failure = Faulted(IoOp::kSearch, path);
    if (!failure) failure = inner_.Search(path, mask);
    // Reached with an injected failure as well, so a faulted search still counts as done.
    platform_.Done(IoOp::kSearch, path);
    return failure;
  }

  Result<EntryFacts> Examine(std::string_view name) override {
    if (Status failure = Faulted(IoOp::kExamine, name)) return *failure;
    Result<EntryFacts> facts = inner_.Examine(name);
    platform_.Done(IoOp::kExamine, name);
    return facts;
  }

  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name, int openMode) override {
    if (Status failure = Faulted(IoOp::kOpen, name)) return *failure;
    Result<std::unique_ptr<RecordFile>> file =
        WrappedFile(platform_, PathOf(name), inner_.OpenForReading(name, openMode));
    platform_.Done(IoOp::kOpen, name);
    return file;
  }

  // Defined further down, because it creates a FaultyDirectory and needs that type complete.
  Result<std::unique_ptr<Directory>> OpenDirectory(std::string_view path) override;

  // These queries go straight to the inner file system without a Check, so PathOf can expand a
  // name without using up a fault or moving a count.
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  std::string ExpandPath(std::string_view path) override { return inner_.ExpandPath(path); }
  std::int32_t FreeSpace() override { return inner_.FreeSpace(); }
  std::int64_t FileSize(std::string_view name) override { return inner_.FileSize(name); }
  HostLocation Locate(std::string_view path) override { return inner_.Locate(path); }

 private:
  FilePath PathOf(std::string_view name) { return {std::string(name), inner_.ExpandPath(name)}; }

  // The injected failure of the operation about to be made, if any.
  Status Faulted(IoOp op, std::string_view name, std::string_view second = {}) {
    // Only the first name is matched against the faults; the second merely fills the Failure's
    // second path.
    const int code = platform_.Check(op, name);
    if (code == kDosOk) return {};
    return Failure{ActionOf(op), PathOf(name), second.empty() ? FilePath{} : PathOf(second), code,
                   0};
  }

  FaultyPlatform& platform_;
  FileSystem& inner_;
};

// The directory's operations faulted and counted as the file system's are.
class FaultyDirectory final : public Directory {
 public:
  FaultyDirectory(FaultyPlatform& platform, std::unique_ptr<Directory> inner)
      : platform_(platform), inner_(std::move(inner)) {}

  const FilePath& Path() const override { return inner_->Path(); }

  Result<EntryFacts> Examine(std::string_view name) override {
    if (Status failure = Faulted(IoOp::kExamine, name)) return *failure;
    Result<EntryFacts> facts = inner_->Examine(name);
    platform_.Done(IoOp::kExamine, name);
    return facts;
  }

  bool KeepsFileNumbers() override { return inner_->KeepsFileNumbers(); }

  Result<FileIdentity> Identity() override {
    if (Status failure = FaultedHere(IoOp::kDirectoryIdentity)) return *failure;
    Result<FileIdentity> identity = inner_->Identity();
    platform_.Done(IoOp::kDirectoryIdentity, Path().dos);
    return identity;
  }

  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name) override {
    if (Status failure = Faulted(IoOp::kOpen, name)) return *failure;
    Result<std::unique_ptr<RecordFile>> file =
        WrappedFile(platform_, EntryPath(Path(), name), inner_->OpenForReading(name));
    platform_.Done(IoOp::kOpen, name);
    return file;
  }

  Result<std::unique_ptr<PendingFingerprint>> StartFingerprint(std::string_view name,
                                                               std::uint64_t limit) override {
    if (Status failure = Faulted(IoOp::kFingerprint, name)) return *failure;
    Result<std::unique_ptr<PendingFingerprint>> pending = inner_->StartFingerprint(name, limit);
    // Done comes before the test of the result, so a start that the inner directory refused counts
    // as well.
    platform_.Done(IoOp::kFingerprint, name);
    if (!pending) return pending;
    return std::unique_ptr<PendingFingerprint>(std::make_unique<FaultyPendingFingerprint>(
        platform_, EntryPath(Path(), name), std::move(*pending)));
  }

  Result<std::unique_ptr<RecordFile>> CreateNew(std::string_view name,
                                                const Ownership& owner) override {
    // Both arms are views, so no temporary string is made that likeName would outlive.
    const std::string_view likeName =
        owner.from == Ownership::From::kFile ? std::string_view(owner.likeName) : "";
    if (Status failure = Faulted(IoOp::kCreate, name, likeName)) {
      // When the owner is taken from the directory there is no second entry name, so Faulted left
      // the second path empty; the directory's own path goes there instead.
      if (owner.from == Ownership::From::kDirectory) failure->secondPath = Path();
      return *failure;
    }
    Result<std::unique_ptr<RecordFile>> file =
        WrappedFile(platform_, EntryPath(Path(), name), inner_->CreateNew(name, owner));
    platform_.Done(IoOp::kCreate, name);
    return file;
  }

  Status Rename(std::string_view from, std::string_view to) override {
    if (Status failure = Faulted(IoOp::kRename, from, to)) return failure;
    Status failure = inner_->Rename(from, to);
    platform_.Done(IoOp::kRename, from);
    return failure;
  }

  Result<bool> Exchange(std::string_view a, std::string_view b) override {
    // An exchange of names is a rename of both, faulted and counted as one.
    if (Status failure = Faulted(IoOp::kRename, a, b)) return *failure;
    Result<bool> exchanged = inner_->Exchange(a, b);
    platform_.Done(IoOp::kRename, a);
    return exchanged;
  }

  // Counted as kRename like Rename and Exchange, so a fault on that operation can strike any of
  // the three. It is matched by the old name.
  Result<bool> RenameNoReplace(std::string_view from, std::string_view to) override {
    if (Status failure = Faulted(IoOp::kRename, from, to)) return *failure;
    Result<bool> renamed = inner_->RenameNoReplace(from, to);
    platform_.Done(IoOp::kRename, from);
    return renamed;
  }

  Status Duplicate(std::string_view name, std::string_view copyName) override {
    if (Status failure = Faulted(IoOp::kDuplicate, name, copyName)) return failure;
    Status failure = inner_->Duplicate(name, copyName);
    platform_.Done(IoOp::kDuplicate, name);
    return failure;
  }

  Status Remove(std::string_view name) override {
    if (Status failure = Faulted(IoOp::kRemove, name)) return failure;
    Status failure = inner_->Remove(name);
    platform_.Done(IoOp::kRemove, name);
    return failure;
  }

  Status Sync() override {
    if (Status failure = FaultedHere(IoOp::kSync)) return failure;
    Status failure = inner_->Sync();
    platform_.Done(IoOp::kSync, Path().dos);
    return failure;
  }

  Result<std::unique_ptr<DirectoryLock>> Lock() override {
    if (Status failure = FaultedHere(IoOp::kLock)) return *failure;
    Result<std::unique_ptr<DirectoryLock>> lock = inner_->Lock();
    platform_.Done(IoOp::kLock, Path().dos);
    return lock;
  }

  Result<bool> OpenElsewhere(std::string_view name) override {
    if (Status failure = Faulted(IoOp::kInUse, name)) return *failure;
    Result<bool> held = inner_->OpenElsewhere(name);
    platform_.Done(IoOp::kInUse, name);
    return held;
  }

  Status StillAtItsPath() override {
    if (Status failure = FaultedHere(IoOp::kStillThere)) return failure;
    Status failure = inner_->StillAtItsPath();
    platform_.Done(IoOp::kStillThere, Path().dos);
    return failure;
  }

  Result<DiskRoom> FreeSpace() override {
    if (Status failure = FaultedHere(IoOp::kFreeSpace)) return *failure;
    Result<DiskRoom> bytes = inner_->FreeSpace();
    platform_.Done(IoOp::kFreeSpace, Path().dos);
    return bytes;
  }

 private:
  // The injected failure of the operation about to be made on an entry.
  Status Faulted(IoOp op, std::string_view name, std::string_view second = {}) {
    const int code = platform_.Check(op, name);
    if (code == kDosOk) return {};
    return Failure{ActionOf(op), EntryPath(Path(), name),
                   second.empty() ? FilePath{} : EntryPath(Path(), second), code, 0};
  }

  // The same for an operation on the directory itself.
  Status FaultedHere(IoOp op) {
    const int code = platform_.Check(op, Path().dos);
    if (code == kDosOk) return {};
    return Failure{ActionOf(op), Path(), {}, code, 0};
  }

  FaultyPlatform& platform_;
  std::unique_ptr<Directory> inner_;
};

// A directory opened here is wrapped before the caller sees it, which is what puts the operations
// made through it under the same faults and counts.
Result<std::unique_ptr<Directory>> FaultyFileSystem::OpenDirectory(std::string_view path) {
  if (Status failure = Faulted(IoOp::kOpenDirectory, path)) return *failure;
  Result<std::unique_ptr<Directory>> opened = inner_.OpenDirectory(path);
  platform_.Done(IoOp::kOpenDirectory, path);
  if (!opened) return opened.failure();
  return std::unique_ptr<Directory>(
      std::make_unique<FaultyDirectory>(platform_, std::move(*opened)));
}

}  // namespace

std::string_view IoOpName(IoOp op) {
  switch (op) {
    case IoOp::kSearch: return "search";
    case IoOp::kExamine: return "examine";
    case IoOp::kOpen: return "open";
    case IoOp::kCreate: return "create";
    case IoOp::kRead: return "read";
    case IoOp::kAtEnd: return "end-of-file test";
    case IoOp::kWrite: return "write";
    case IoOp::kFlush: return "flush";
    case IoOp::kClose: return "close";
    case IoOp::kRename: return "rename";
    case IoOp::kDuplicate: return "duplicate";
    case IoOp::kRemove: return "remove";
    case IoOp::kSync: return "directory sync";
    case IoOp::kLock: return "lock";
    case IoOp::kConsole: return "console line";
    case IoOp::kOpenDirectory: return "directory open";
    case IoOp::kInUse: return "in-use check";
    case IoOp::kStillThere: return "directory check";
    case IoOp::kIdentity: return "identity";
    case IoOp::kFreeSpace: return "free space check";
    case IoOp::kFingerprint: return "fingerprint";
    case IoOp::kDirectoryIdentity: return "directory identity";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

// The file system merely stores the reference to this object while it is being built. The console
// isn't wrapped: two callbacks tie it to Check and Done, and they capture this object's address.
FaultyPlatform::FaultyPlatform(FakePlatform& inner, std::vector<Fault> faults)
    : inner_(inner),
      files_(std::make_unique<FaultyFileSystem>(*this, inner.files)),
      faults_(std::move(faults)) {
  inner_.console.SetConsoleFault(
      [this](std::string_view line) -> Status {
        if (const int code = Check(IoOp::kConsole, line)) {
          return Failure{FileAction::kConsole, {}, {}, code, 0};
        }
        return {};
      },
      [this](std::string_view line) { Done(IoOp::kConsole, line); });
}

// The console belongs to the inner platform and may live longer, so callbacks that point at this
// object have to be taken out.
FaultyPlatform::~FaultyPlatform() { inner_.console.SetConsoleFault({}); }

FaultyPlatform::operator Platform() { return {*files_, inner_.console, inner_.host}; }

// Counts from 1, and only operations that are keys of flavour. With reads and writes in it and n =
// 3, the sequence read, open, write, read fails at the last read. With n = 0 nothing fails by
// count, yet the operations are still counted and logged. The list of named faults stays in force.
void FaultyPlatform::FailNth(long n, FaultFlavour flavour) {
  failAt_ = n;
  counted_ = 0;
  log_.clear();
  flavour_ = std::move(flavour);
}

// The count is the one FailNth uses, and arming either starts it again from zero. Here it advances
// in Done: with n = 2 the first finished operation returns normally and the second throws.
void FaultyPlatform::CrashAfter(long n) {
  crashAt_ = n;
  counted_ = 0;
}

void FaultyPlatform::Done(IoOp op, std::string_view name) {
  // While no crash is armed the test stops at its first half, so counted_ is left to Check.
  if (crashAt_ == 0 || ++counted_ != crashAt_) return;
  // Disarmed before the throw, so operations made while the stack unwinds can't throw a second
  // time.
  crashAt_ = 0;
  throw FakeCrash{op, std::string(name), counted_};
}

void FaultyPlatform::SetBeforeOperation(BeforeOperation hook) {
  beforeOperation_ = std::move(hook);
  // The hook's numbering restarts, so the first operation it sees is number 1.
  seen_ = 0;
}

// Decides the fate of one operation: the hook runs first, then the count set by FailNth, then the
// named faults in list order. The hook is told of every operation checked, including those outside
// the flavour.
int FaultyPlatform::Check(IoOp op, std::string_view name) {
  ++seen_;
  if (beforeOperation_) beforeOperation_(seen_, op, name);
  // Stays 0 for an operation that the flavour doesn't count, and is recorded so if a named fault
  // strikes it.
  long ordinal = 0;
  if (const auto counted = flavour_.find(op); counted != flavour_.end()) {
    ordinal = ++counted_;
    log_.emplace_back(op, name);
    if (ordinal == failAt_) {
      injected_.push_back({op, std::string(name), counted->second, ordinal});
      return counted->second;
    }
  }
  for (Fault& fault : faults_) {
    if (fault.op != op || !EndsWithIgnoringCase(name, fault.name)) continue;
    // With skip = 2 the first two matches pass and the third fails, as does each later one,
    // because a fault is not removed once it has struck. A skipped fault doesn't end the search: a
    // later entry may still fail the same operation. An entry that strikes returns at once,
    // leaving the skips of those after it unchanged.
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    injected_.push_back({op, std::string(name), fault.code, ordinal});
    return fault.code;
  }
  return kDosOk;
}

}  // namespace klv::testing
