#include "tests/support/faulty_platform.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace klv::testing {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  return end.size() <= text.size() &&
         std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

class FaultyRecordFile final : public RecordFile {
 public:
  FaultyRecordFile(FaultyPlatform& platform, std::string name, std::unique_ptr<RecordFile> inner)
      : platform_(platform), name_(std::move(name)), inner_(std::move(inner)) {}

  ReadResult Read(std::span<std::uint8_t> record) override {
    if (const int code = std::exchange(lookAheadFailure_, kDosOk)) return {code, 0};
    const int code = platform_.Check(IoOp::kRead, name_);
    if (code == kDosShortRead) {
      // The file ends inside the record, as far as this read can tell.
      const ReadResult part = inner_->Read(record.first(record.size() / 2));
      return {code, part.bytes};
    }
    if (code != kDosOk) return {code, 0};
    const ReadResult read = inner_->Read(record);
    platform_.Done(IoOp::kRead, name_);
    return read;
  }

  int Write(std::span<const std::uint8_t> record) override {
    if (const int code = platform_.Check(IoOp::kWrite, name_)) return code;
    const int code = inner_->Write(record);
    platform_.Done(IoOp::kWrite, name_);
    return code;
  }

  bool AtEnd() override {
    if (lookAheadFailure_ != kDosOk) return false;
    lookAheadFailure_ = platform_.Check(IoOp::kAtEnd, name_);
    const bool atEnd = lookAheadFailure_ == kDosOk && inner_->AtEnd();
    platform_.Done(IoOp::kAtEnd, name_);
    return atEnd;
  }

  int Flush() override {
    if (const int code = platform_.Check(IoOp::kFlush, name_)) return code;
    const int code = inner_->Flush();
    platform_.Done(IoOp::kFlush, name_);
    return code;
  }

  int Close() override {
    const int code = inner_->Close();
    if (const int fault = platform_.Check(IoOp::kClose, name_)) return fault;
    platform_.Done(IoOp::kClose, name_);
    return code;
  }

 private:
  FaultyPlatform& platform_;
  std::string name_;
  std::unique_ptr<RecordFile> inner_;
  int lookAheadFailure_ = kDosOk;  // for the Read after a failed AtEnd
};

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
  }
  return "?";
}

FaultyPlatform::FaultyPlatform(Platform& inner, std::vector<Fault> faults)
    : inner_(inner), faults_(std::move(faults)) {}

FaultyPlatform::~FaultyPlatform() = default;

void FaultyPlatform::FailNth(long n, FaultFlavour flavour) {
  failAt_ = n;
  counted_ = 0;
  log_.clear();
  flavour_ = std::move(flavour);
}

void FaultyPlatform::CrashAfter(long n) {
  crashAt_ = n;
  counted_ = 0;
}

void FaultyPlatform::Done(IoOp op, std::string_view name) {
  if (crashAt_ == 0 || ++counted_ != crashAt_) return;
  crashAt_ = 0;
  throw FakeCrash{op, std::string(name), counted_};
}

int FaultyPlatform::Check(IoOp op, std::string_view name) {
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
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    injected_.push_back({op, std::string(name), fault.code, ordinal});
    return fault.code;
  }
  return kDosOk;
}

int FaultyPlatform::Wrap(std::string_view name, int code, std::unique_ptr<RecordFile>& file) {
  if (code == kDosOk) {
    file = std::make_unique<FaultyRecordFile>(*this, std::string(name), std::move(file));
  }
  return code;
}

int FaultyPlatform::DirectorySearch(std::string_view path, std::uint8_t mask) {
  int code = Check(IoOp::kSearch, path);
  if (code == kDosOk) code = inner_.DirectorySearch(path, mask);
  Done(IoOp::kSearch, path);
  return code;
}

int FaultyPlatform::Examine(std::string_view name, EntryFacts& facts) {
  facts = EntryFacts{};
  if (const int code = Check(IoOp::kExamine, name)) return code;
  const int code = inner_.Examine(name, facts);
  Done(IoOp::kExamine, name);
  return code;
}

int FaultyPlatform::OpenForReading(std::string_view name, int openMode,
                                   std::unique_ptr<RecordFile>& file) {
  file.reset();
  if (const int code = Check(IoOp::kOpen, name)) return code;
  const int code = Wrap(name, inner_.OpenForReading(name, openMode, file), file);
  Done(IoOp::kOpen, name);
  return code;
}

int FaultyPlatform::CreateNew(std::string_view name, std::string_view likeName,
                              std::unique_ptr<RecordFile>& file) {
  file.reset();
  if (const int code = Check(IoOp::kCreate, name)) return code;
  const int code = Wrap(name, inner_.CreateNew(name, likeName, file), file);
  Done(IoOp::kCreate, name);
  return code;
}

int FaultyPlatform::Rename(std::string_view from, std::string_view to) {
  if (const int code = Check(IoOp::kRename, from)) return code;
  const int code = inner_.Rename(from, to);
  Done(IoOp::kRename, from);
  return code;
}

int FaultyPlatform::Duplicate(std::string_view name, std::string_view copyName) {
  if (const int code = Check(IoOp::kDuplicate, name)) return code;
  const int code = inner_.Duplicate(name, copyName);
  Done(IoOp::kDuplicate, name);
  return code;
}

int FaultyPlatform::Remove(std::string_view name) {
  if (const int code = Check(IoOp::kRemove, name)) return code;
  const int code = inner_.Remove(name);
  Done(IoOp::kRemove, name);
  return code;
}

int FaultyPlatform::SyncDirectory(std::string_view directory) {
  if (const int code = Check(IoOp::kSync, directory)) return code;
  const int code = inner_.SyncDirectory(directory);
  Done(IoOp::kSync, directory);
  return code;
}

int FaultyPlatform::LockDirectory(std::string_view directory,
                                  std::unique_ptr<DirectoryLock>& lock) {
  lock.reset();
  if (const int code = Check(IoOp::kLock, directory)) return code;
  const int code = inner_.LockDirectory(directory, lock);
  Done(IoOp::kLock, directory);
  return code;
}

std::string FaultyPlatform::EnvironmentValue(std::string_view name) {
  return inner_.EnvironmentValue(name);
}
std::string FaultyPlatform::CurrentDirectory() { return inner_.CurrentDirectory(); }
std::string FaultyPlatform::ExpandPath(std::string_view path) { return inner_.ExpandPath(path); }
std::int32_t FaultyPlatform::FreeSpace() { return inner_.FreeSpace(); }
DateTime FaultyPlatform::Now() { return inner_.Now(); }
int FaultyPlatform::ArgumentCount() { return inner_.ArgumentCount(); }
std::string FaultyPlatform::Argument(int n) { return inner_.Argument(n); }

int FaultyPlatform::WriteLine(std::string_view text) {
  if (const int code = Check(IoOp::kConsole, text)) {
    if (consoleFailure_ == kDosOk) consoleFailure_ = code;
    return code;
  }
  const int code = inner_.WriteLine(text);
  Done(IoOp::kConsole, text);
  return code;
}

void FaultyPlatform::Pause(unsigned milliseconds) { inner_.Pause(milliseconds); }
int FaultyPlatform::VideoMode() { return inner_.VideoMode(); }
void FaultyPlatform::SetVideoMode(int mode) { inner_.SetVideoMode(mode); }
void FaultyPlatform::SetDirectVideo(bool on) { inner_.SetDirectVideo(on); }
void FaultyPlatform::SetTextAttribute(std::uint8_t attribute) {
  inner_.SetTextAttribute(attribute);
}
void FaultyPlatform::SetRetraceWait(std::uint8_t on) { inner_.SetRetraceWait(on); }
void FaultyPlatform::SetBreakChecking(bool on) { inner_.SetBreakChecking(on); }
void FaultyPlatform::HoldTermination(bool hold) { inner_.HoldTermination(hold); }
// The inner platform's Exit and FatalStop do not return; a call through the
// interface does not tell the compiler so.
void FaultyPlatform::Exit(int status) {
  inner_.Exit(status);
  std::abort();
}
void FaultyPlatform::FatalStop(int code, CallSite site, std::string_view message) {
  inner_.FatalStop(code, site, message);
  std::abort();
}

// The console line may be faulted; its copy on standard error is not, as
// when standard output is lost and standard error still works.
int FaultyPlatform::WriteErrorLine(std::string_view text) {
  const int code = WriteLine(text);
  inner_.WriteDiagnostic(text);
  return code;
}
int FaultyPlatform::WriteDiagnostic(std::string_view text) { return inner_.WriteDiagnostic(text); }
bool FaultyPlatform::ShowsStatusLine() { return inner_.ShowsStatusLine(); }
void FaultyPlatform::WriteStatusLine(std::string_view text) { inner_.WriteStatusLine(text); }
std::uint64_t FaultyPlatform::Milliseconds() { return inner_.Milliseconds(); }
std::int64_t FaultyPlatform::FileSize(std::string_view name) { return inner_.FileSize(name); }
int FaultyPlatform::FinishConsole() {
  const int code = inner_.FinishConsole();
  return consoleFailure_ != kDosOk ? consoleFailure_ : code;
}
HostLocation FaultyPlatform::Locate(std::string_view path) { return inner_.Locate(path); }

}  // namespace klv::testing
