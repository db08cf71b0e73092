/*
 * Plays a whole DOS machine in memory for tests: disk, directory locks, console, screen settings,
 * clock, environment and command line. Disk calls turn the path text into a full key, check the
 * key's parent and entry for a DOS error code, and then change a map of live entries. A second map
 * holds what is durable: set-up methods write both, while creating, renaming, linking and removing
 * reach it through SyncDirectory, and file bytes become durable through Flush. LoseUnsyncedState
 * settles the differences between the two. Open files and locks share this state and keep it
 * alive.
 */
#include "tests/support/fake_platform.h"

#include <algorithm>
#include <set>
#include <utility>

namespace klv::testing {

// A file's bytes, apart from its names as on a real file system, so an open
// file keeps writing to them across a rename, and two links share them.
struct FileData {
  std::string bytes;
  std::string durable;  // what a power cut leaves
};

// A directory or a file.
struct FakePlatform::Entry {
  bool directory = false;
  std::uint8_t attributes = 0;
  std::shared_ptr<FileData> data;

  // Compares the data pointer and not the bytes, so two entries are equal when they name the same
  // file with the same attributes; changed bytes are settled separately in LoseUnsyncedState.
  bool operator==(const Entry&) const = default;
};

struct FakePlatform::State {
  using Entries = std::map<std::string, Entry>;  // by full upper-case path, no trailing separator
  Entries entries;
  Entries durableEntries;  // what a power cut leaves
  std::map<std::string, long> locks;  // directory key, and the lock's serial number
  long lockSerial = 0;
  int openFiles = 0;
};

namespace {

using Entry = FakePlatform::Entry;
using State = FakePlatform::State;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool IsRoot(std::string_view key) { return key == "/" || (key.size() == 3 && key[1] == ':'); }

// A full path without its trailing separator, but for a root.
std::string KeyOf(std::string full) {
  while (full.size() > 1 && IsSeparator(full.back()) && !IsRoot(full)) full.pop_back();
  return full;
}

// The directory holding `key` ("C:\" for "C:\BBS"); empty for a root.
std::string ParentOf(std::string_view key) {
  if (IsRoot(key)) return {};
  const std::size_t at = key.find_last_of("\\/");
  if (at == std::string_view::npos) return {};
  const std::string_view withSeparator = key.substr(0, at + 1);
  // For "C:\BBS" the cut text with its separator is "C:\", a root, and is kept whole; for
  // "C:\BBS\A.TXT" it is "C:\BBS\", so the separator is dropped.
  return std::string(IsRoot(withSeparator) ? withSeparator : key.substr(0, at));
}

std::string_view LastComponent(std::string_view key) {
  const std::size_t at = key.find_last_of("\\/");
  return at == std::string_view::npos ? key : key.substr(at + 1);
}

// DOS search attribute rule: every hidden, system or directory bit of the
// entry must be in the mask.
bool FitsMask(const Entry& entry, std::uint8_t mask) {
  // Read-only and archive bits never exclude an entry. With a mask of 0 a plain file fits, but a
  // hidden file or a directory does not.
  int bits = entry.attributes & (kAttrHidden | kAttrSystem);
  if (entry.directory) bits |= kAttrDirectory;
  return (bits & ~mask) == 0;
}

std::string Expanded(std::string_view path, const std::string& currentDirectory) {
  return ExpandDosPath(path, currentDirectory.front(), currentDirectory);
}

const Entry* Find(const State& state, const std::string& key) {
  const auto it = state.entries.find(key);
  return it == state.entries.end() ? nullptr : &it->second;
}

// 0 when the directory holding `key` exists, else kDosPathNotFound.
int ParentCode(const State& state, const std::string& key) {
  // A root has an empty parent key, which matches no entry, so a root gives kDosPathNotFound here.
  const Entry* parent = Find(state, ParentOf(key));
  return parent != nullptr && parent->directory ? kDosOk : kDosPathNotFound;
}

// The code for an existing file at `key`: 0, or why there is none.
int FileCode(const State& state, const std::string& key) {
  // The parent goes first so that a missing directory is told apart from a missing file in an
  // existing one.
  if (const int code = ParentCode(state, key); code != kDosOk) return code;
  const Entry* entry = Find(state, key);
  if (entry == nullptr) return kDosFileNotFound;
  return entry->directory ? kDosAccessDenied : kDosOk;
}

// The code for a place where a file can be written at `key`.
int TargetCode(const State& state, const std::string& key) {
  if (const int code = ParentCode(state, key); code != kDosOk) return code;
  const Entry* entry = Find(state, key);
  // An existing file passes, because Rename may replace it; CreateNew and Duplicate check for one
  // themselves.
  return entry != nullptr && entry->directory ? kDosAccessDenied : kDosOk;
}

unsigned DaysIn(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kDays[(month - 1) % 12];
}

// Works on its own copy of the moment and carries each overflow into the next unit: 12:34:56 plus
// 3610 seconds gives 3666, so second 6 and 61 minutes carried, then 95 minutes, so 13:35:06.
DateTime Advanced(DateTime moment, unsigned seconds) {
  unsigned long total = moment.second + static_cast<unsigned long>(seconds);
  moment.second = static_cast<std::uint16_t>(total % 60);
  total = moment.minute + total / 60;
  moment.minute = static_cast<std::uint16_t>(total % 60);
  total = moment.hour + total / 60;
  moment.hour = static_cast<std::uint16_t>(total % 24);
  unsigned long days = total / 24;
  while (days > 0) {
    --days;
    if (moment.day < DaysIn(moment.year, moment.month)) {
      ++moment.day;
      continue;
    }
    moment.day = 1;
    if (moment.month < 12) {
      ++moment.month;
    } else {
      moment.month = 1;
      ++moment.year;
    }
  }
  return moment;
}

// An open file with its own position over shared bytes. It holds the data and not the name, so it
// goes on working after its entry is removed or replaced.
class FakeRecordFile final : public RecordFile {
 public:
  FakeRecordFile(std::shared_ptr<State> state, std::shared_ptr<FileData> data, FilePath path)
      : state_(std::move(state)), data_(std::move(data)), path_(std::move(path)) {
    ++state_->openFiles;
  }
  ~FakeRecordFile() override {
    if (open_) Release();
  }

  ReadResult Read(std::span<std::uint8_t> record) override {
    if (!open_) return {0, Failed(FileAction::kRead, kDosFileNotOpen)};
    const std::string& data = data_->bytes;
    // A power cut can put back shorter bytes than the position has passed; the unsigned
    // subtraction would then wrap.
    const std::size_t left = data.size() > position_ ? data.size() - position_ : 0;
    const std::size_t bytes = std::min(left, record.size());
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position_), bytes, record.begin());
    position_ += bytes;
    // A short read still delivers what there was: with 100 bytes in the file and 64-byte records,
    // the second read returns 36 bytes together with kDosShortRead, and a third returns 0 with the
    // same code.
    if (bytes == record.size()) return {bytes, std::nullopt};
    return {bytes, Failed(FileAction::kRead, kDosShortRead)};
  }

  Status Write(std::span<const std::uint8_t> record) override {
    if (!open_) return Failed(FileAction::kWrite, kDosFileNotOpen);
    std::string& data = data_->bytes;
    if (data.size() < position_ + record.size()) data.resize(position_ + record.size());
    std::copy(record.begin(), record.end(), data.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += record.size();
    return {};
  }

  bool AtEnd() override { return position_ >= data_->bytes.size(); }

  Status Flush() override {
    if (!open_) return Failed(FileAction::kFlush, kDosFileNotOpen);
    // Covers the bytes alone; a new or renamed entry still needs SyncDirectory to outlast a power
    // cut.
    data_->durable = data_->bytes;
    return {};
  }

  Status Close() override {
    if (!open_) return Failed(FileAction::kClose, kDosFileNotOpen);
    Release();
    return {};
  }

 private:
  Failure Failed(FileAction action, int code) const { return {action, path_, {}, code, 0}; }

  void Release() {
    open_ = false;
    --state_->openFiles;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<FileData> data_;
  FilePath path_;
  std::size_t position_ = 0;
  bool open_ = true;
};

class FakeDirectoryLock final : public DirectoryLock {
 public:
  FakeDirectoryLock(std::shared_ptr<State> state, std::string key, long serial)
      : state_(std::move(state)), key_(std::move(key)), serial_(serial) {}
  ~FakeDirectoryLock() override {
    // A power cut may have released it, and another run taken it since.
    const auto held = state_->locks.find(key_);
    if (held != state_->locks.end() && held->second == serial_) state_->locks.erase(held);
  }

 private:
  std::shared_ptr<State> state_;
  std::string key_;
  long serial_;
};

// Set-up changes are on disk at once.
void SetDurably(State& state, const std::string& key, const Entry& entry) {
  state.entries[key] = entry;
  state.durableEntries[key] = entry;
}

}  // namespace

FakePlatform::FakePlatform() : state_(std::make_shared<State>()) { AddDirectory("C:\\"); }

FakePlatform::~FakePlatform() = default;

void FakePlatform::AddDirectory(std::string_view path) {
  // Climbs from the directory itself to its root: "D:\A\B" adds "D:\A\B", "D:\A" and "D:\" where
  // missing. Entries already there are left alone.
  for (std::string key = KeyOf(ExpandPath(path)); !key.empty(); key = ParentOf(key)) {
    if (Find(*state_, key) == nullptr) SetDurably(*state_, key, Entry{true, kAttrDirectory, nullptr});
  }
}

void FakePlatform::AddFile(std::string_view path, std::string contents, std::uint8_t attributes) {
  const std::string key = KeyOf(ExpandPath(path));
  AddDirectory(ParentOf(key));
  // Both copies get the contents, so nothing is left to flush. A file open on an entry replaced
  // here keeps its old data.
  auto data = std::make_shared<FileData>(FileData{contents, contents});
  SetDurably(*state_, key, Entry{false, attributes, std::move(data)});
}

void FakePlatform::SetReadOnly(std::string_view path) {
  const std::string key = KeyOf(ExpandPath(path));
  // The path must exist, as at() throws otherwise. The attribute belongs to this name, so other
  // links to the file keep theirs.
  Entry entry = state_->entries.at(key);
  entry.attributes |= kAttrReadOnly;
  SetDurably(*state_, key, entry);
}

void FakePlatform::AddLink(std::string_view existing, std::string_view second) {
  SetDurably(*state_, KeyOf(ExpandPath(second)), state_->entries.at(KeyOf(ExpandPath(existing))));
}

// Settles names first and contents second, asking keep once for each name that differs. An
// unsynced rename counts as two such names, so the file can come back under the old one, the new
// one, both or neither.
void FakePlatform::LoseUnsyncedState(const std::function<bool()>& keep) {
  State& state = *state_;
  std::set<std::string> keys;
  for (const auto& [key, entry] : state.entries) keys.insert(key);
  for (const auto& [key, entry] : state.durableEntries) keys.insert(key);
  for (const std::string& key : keys) {
    const Entry* live = Find(state, key);
    const auto durable = state.durableEntries.find(key);
    const bool onDisk = durable != state.durableEntries.end();
    // Entries that match are not put to keep, so its calls line up with real changes, in key
    // order.
    if ((live != nullptr && onDisk && *live == durable->second) || keep()) continue;
    if (onDisk) {
      state.entries[key] = durable->second;
    } else {
      state.entries.erase(key);
    }
  }
  for (const auto& [key, entry] : state.entries) {
    if (entry.data == nullptr || entry.data->bytes == entry.data->durable) continue;
    // A new file that was never flushed has empty durable bytes, so it can survive by name and
    // come back with length 0.
    if (!keep()) entry.data->bytes = entry.data->durable;
  }
  // What survived is now all there is on the disk.
  state.durableEntries = state.entries;
  for (const auto& [key, entry] : state.entries) {
    if (entry.data != nullptr) entry.data->durable = entry.data->bytes;
  }
  state.locks.clear();
}

void FakePlatform::SetEnvironment(std::string_view name, std::string_view value) {
  // The value is cut to 255 characters. The name is kept as given while EnvironmentValue
  // upper-cases its argument, so tests have to set upper-case names.
  environment_[std::string(name)] = std::string(value.substr(0, 255));
}

void FakePlatform::SetCurrentDirectory(std::string_view directory) {
  currentDirectory_ = KeyOf(ExpandPath(directory));
  AddDirectory(currentDirectory_);
}

void FakePlatform::SetFreeSpaceBytes(std::int32_t bytes) { freeSpace_ = bytes; }
void FakePlatform::SetClock(const DateTime& moment) { clock_ = moment; }
void FakePlatform::SetClockStepSeconds(unsigned seconds) { clockStep_ = seconds; }
void FakePlatform::SetCommandLine(std::vector<std::string> words) {
  commandLine_ = std::move(words);
}
void FakePlatform::SetInitialVideoMode(int mode) { videoMode_ = mode; }

void FakePlatform::RefuseOpens(std::string_view path, int times, int code) {
  // A new call replaces whatever is left of an earlier one for the path; the file need not exist.
  refusals_[KeyOf(ExpandPath(path))] = Refusal{times, code};
}

std::optional<std::string> FakePlatform::FileContents(std::string_view path) const {
  const std::string key = KeyOf(Expanded(path, currentDirectory_));
  const Entry* entry = Find(*state_, key);
  if (entry == nullptr || entry->directory) return std::nullopt;
  return entry->data->bytes;
}

bool FakePlatform::DirectoryExists(std::string_view path) const {
  const std::string key = KeyOf(Expanded(path, currentDirectory_));
  const Entry* entry = Find(*state_, key);
  return entry != nullptr && entry->directory;
}

std::vector<std::string> FakePlatform::FilePaths() const {
  std::vector<std::string> paths;
  for (const auto& [key, entry] : state_->entries) {
    if (!entry.directory) paths.push_back(key);
  }
  return paths;
}

int FakePlatform::OpenFiles() const { return state_->openFiles; }

FilePath FakePlatform::PathOf(std::string_view name) {
  return {std::string(name), ExpandPath(name)};
}

Failure FakePlatform::Failed(FileAction action, int code, std::string_view name,
                             std::string_view second) {
  return {action, PathOf(name), second.empty() ? FilePath{} : PathOf(second), code, 0};
}

// Succeeds as soon as one entry matches, without telling which. A path ending in a separator asks
// for that directory itself; other paths are matched by their last component among the parent's
// entries.
Status FakePlatform::Search(std::string_view path, std::uint8_t mask) {
  const auto failed = [&](int code) { return Failed(FileAction::kSearch, code, path); };
  if (path.empty()) return failed(kDosFileNotFound);  // names no entry, as on the host
  const std::string full = ExpandPath(path);
  const std::string key = KeyOf(full);
  if (IsSeparator(full.back())) {  // the directory itself
    const Entry* entry = Find(*state_, key);
    if (entry == nullptr || !entry->directory) return failed(kDosPathNotFound);
    if (!FitsMask(*entry, mask)) return failed(kDosFileNotFound);
    return {};
  }
  const std::string parent = ParentOf(key);
  // Wildcards work in the last component alone, so "C:\B*\A.TXT" gives kDosPathNotFound.
  if (HasWildcard(parent) || ParentCode(*state_, key) != kDosOk) return failed(kDosPathNotFound);
  const std::string_view pattern = LastComponent(key);
  for (const auto& [name, entry] : state_->entries) {
    // The map holds the entire tree, so the parent test keeps deeper entries out.
    if (ParentOf(name) == parent && MatchesDosWildcard(pattern, LastComponent(name)) &&
        FitsMask(entry, mask)) {
      return {};
    }
  }
  return failed(kDosFileNotFound);
}

Result<std::unique_ptr<RecordFile>> FakePlatform::OpenForReading(std::string_view name,
                                                                 int /*openMode*/) {
  ++openAttempts_;
  const std::string key = KeyOf(ExpandPath(name));
  if (const auto refusal = refusals_.find(key);
      refusal != refusals_.end() && refusal->second.times > 0) {
    // A refusal comes before the existence check and is used up by each open; with times 2 the
    // third open gets the normal result.
    --refusal->second.times;
    return Failed(FileAction::kOpen, refusal->second.code, name);
  }
  if (const int code = FileCode(*state_, key); code != kDosOk) {
    return Failed(FileAction::kOpen, code, name);
  }
  return std::unique_ptr<RecordFile>(
      std::make_unique<FakeRecordFile>(state_, state_->entries.at(key).data, PathOf(name)));
}

Result<EntryFacts> FakePlatform::Examine(std::string_view name) {
  const std::string key = KeyOf(ExpandPath(name));
  if (const int code = ParentCode(*state_, key); code != kDosOk) {
    return Failed(FileAction::kExamine, code, name);
  }
  const Entry* entry = Find(*state_, key);
  if (entry == nullptr) return Failed(FileAction::kExamine, kDosFileNotFound, name);
  EntryFacts facts;
  facts.path = PathOf(name);
  facts.kind = entry->directory ? EntryKind::kDirectory : EntryKind::kRegularFile;
  facts.readOnly = (entry->attributes & kAttrReadOnly) != 0;
  // The count includes the entry itself, hence more than 1. Directories are left out because they
  // all have a null data pointer and would match one another.
  facts.otherNames = !entry->directory && std::count_if(state_->entries.begin(),
                                                        state_->entries.end(), [&](const auto& e) {
                                                          return e.second.data == entry->data;
                                                        }) > 1;
  return facts;
}

// Makes an empty file and opens it; likeName lends its attributes and none of its contents. A
// directory at the name gives kDosAccessDenied and a file gives kDosFileExists.
Result<std::unique_ptr<RecordFile>> FakePlatform::CreateNew(std::string_view name,
                                                            std::string_view likeName) {
  const auto failed = [&](int code) { return Failed(FileAction::kCreate, code, name, likeName); };
  const std::string key = KeyOf(ExpandPath(name));
  if (const int code = TargetCode(*state_, key); code != kDosOk) return failed(code);
  if (Find(*state_, key) != nullptr) return failed(kDosFileExists);
  std::uint8_t attributes = kAttrArchive;
  if (!likeName.empty()) {
    const std::string likeKey = KeyOf(ExpandPath(likeName));
    if (const int code = FileCode(*state_, likeKey); code != kDosOk) return failed(code);
    attributes = state_->entries.at(likeKey).attributes;
  }
  // operator[] inserts, so it comes after every check and a failed call leaves no entry behind.
  // The new entry is not durable until its directory is synced.
  Entry& entry = state_->entries[key];
  entry = Entry{false, attributes, std::make_shared<FileData>()};
  return std::unique_ptr<RecordFile>(
      std::make_unique<FakeRecordFile>(state_, entry.data, PathOf(name)));
}

// Moves the entry with its data pointer, so open files and other links are unaffected, and
// replaces a file already at the target. Only the live map changes: a move between directories
// needs both of them synced.
Status FakePlatform::Rename(std::string_view from, std::string_view to) {
  const std::string fromKey = KeyOf(ExpandPath(from));
  const std::string toKey = KeyOf(ExpandPath(to));
  int code = FileCode(*state_, fromKey);
  if (code == kDosOk) code = TargetCode(*state_, toKey);
  if (code != kDosOk) return Failed(FileAction::kRename, code, from, to);
  // Comes after the checks, so a missing file still fails, and before the count, since nothing is
  // renamed.
  if (fromKey == toKey) return {};
  if (!terminationHeld_) ++renamesNotHeld_;
  Entry moved = state_->entries.at(fromKey);
  state_->entries.erase(fromKey);
  state_->entries[toKey] = std::move(moved);
  return {};
}

Status FakePlatform::Duplicate(std::string_view name, std::string_view copyName) {
  const std::string key = KeyOf(ExpandPath(name));
  const std::string copyKey = KeyOf(ExpandPath(copyName));
  int code = FileCode(*state_, key);
  if (code == kDosOk) code = TargetCode(*state_, copyKey);
  if (code == kDosOk && Find(*state_, copyKey) != nullptr) code = kDosFileExists;
  if (code != kDosOk) return Failed(FileAction::kDuplicate, code, name, copyName);
  state_->entries[copyKey] = state_->entries.at(key);  // a second link
  return {};
}

Status FakePlatform::Remove(std::string_view name) {
  const std::string key = KeyOf(ExpandPath(name));
  if (const int code = FileCode(*state_, key); code != kDosOk) {
    return Failed(FileAction::kRemove, code, name);
  }
  // Only the name goes; the bytes last while an open file, another link or the durable map still
  // refers to them.
  state_->entries.erase(key);
  return {};
}

// Makes the directory's entries durable, but neither the bytes in its files nor anything in
// subdirectories. A new file synced and not flushed can therefore come back empty.
Status FakePlatform::SyncDirectory(std::string_view directory) {
  // An empty name means the current directory; the failure still reports the name as given.
  const std::string_view resolved = directory.empty() ? std::string_view(".") : directory;
  const std::string key = KeyOf(ExpandPath(resolved));
  const Entry* entry = Find(*state_, key);
  if (entry == nullptr || !entry->directory) {
    return Failure{FileAction::kSyncDirectory, {std::string(directory), ExpandPath(resolved)}, {},
                   kDosPathNotFound, 0};
  }
  State& state = *state_;
  // Removed and renamed-away names leave the durable map here; the loop below brings in new and
  // changed ones.
  std::erase_if(state.durableEntries, [&](const auto& e) {
    return ParentOf(e.first) == key && Find(state, e.first) == nullptr;
  });
  for (const auto& [name, child] : state.entries) {
    if (ParentOf(name) == key) state.durableEntries[name] = child;
  }
  return {};
}

Result<std::unique_ptr<DirectoryLock>> FakePlatform::LockDirectory(std::string_view directory) {
  const std::string_view resolved = directory.empty() ? std::string_view(".") : directory;
  const std::string key = KeyOf(ExpandPath(resolved));
  const auto failed = [&](int code) {
    return Failure{FileAction::kLock, {std::string(directory), ExpandPath(resolved)}, {}, code, 0};
  };
  const Entry* entry = Find(*state_, key);
  if (entry == nullptr || !entry->directory) return failed(kDosPathNotFound);
  // Locks are not counted per holder: a second request fails even from the same test.
  if (state_->locks.contains(key)) return failed(kDosLockViolation);
  // Suppose lock 1 is released by a power cut and the directory is locked again as 2: when the
  // first object is destroyed it finds 2 and leaves the entry.
  const long serial = ++state_->lockSerial;
  state_->locks[key] = serial;
  return std::unique_ptr<DirectoryLock>(std::make_unique<FakeDirectoryLock>(state_, key, serial));
}

std::string FakePlatform::EnvironmentValue(std::string_view name) {
  const std::string wanted = AsciiUpperCase(name.substr(0, std::min<std::size_t>(name.size(), 31)));
  const auto it = environment_.find(wanted);
  return it == environment_.end() ? std::string() : it->second;
}

std::string FakePlatform::CurrentDirectory() { return currentDirectory_; }

std::string FakePlatform::ExpandPath(std::string_view path) {
  return Expanded(path, currentDirectory_);
}

std::int32_t FakePlatform::FreeSpace() { return freeSpace_; }

DateTime FakePlatform::Now() {
  const DateTime now = clock_;
  clock_ = Advanced(clock_, clockStep_);
  return now;
}

int FakePlatform::ArgumentCount() { return static_cast<int>(commandLine_.size()) - 1; }

std::string FakePlatform::Argument(int n) {
  if (n < 0 || static_cast<std::size_t>(n) >= commandLine_.size()) return {};
  return commandLine_[static_cast<std::size_t>(n)];
}

// Passes the line to the fault hook first. A failing line is not recorded, and the first failure
// is kept for Finish; a written line is recorded before the second hook sees it.
Status FakePlatform::WriteLine(std::string_view text) {
  if (consoleFault_) {
    if (Status failure = consoleFault_(text)) {
      if (!consoleFailure_) consoleFailure_ = failure;
      return failure;
    }
  }
  console_.emplace_back(text);
  if (consoleWritten_) consoleWritten_(text);
  return {};
}

void FakePlatform::SetConsoleFault(ConsoleFault fault, ConsoleWritten written) {
  consoleFault_ = std::move(fault);
  consoleWritten_ = std::move(written);
  // Installing new hooks starts afresh, so Finish no longer reports failures from the earlier
  // ones.
  consoleFailure_.reset();
}

Status FakePlatform::Finish() { return consoleFailure_; }

void FakePlatform::Pause(unsigned milliseconds) { pausedMilliseconds_ += milliseconds; }

int FakePlatform::VideoMode() { return videoMode_; }

void FakePlatform::SetVideoMode(int mode) {
  videoMode_ = mode;
  ++screenClears_;
}

void FakePlatform::SetDirectVideo(bool on) { directVideo_ = on; }
void FakePlatform::SetTextAttribute(std::uint8_t attribute) { textAttribute_ = attribute; }
void FakePlatform::SetRetraceWait(std::uint8_t on) { retraceWait_ = on; }
void FakePlatform::SetBreakChecking(bool on) { breakChecking_ = on; }

void FakePlatform::HoldTermination(bool hold) {
  terminationHeld_ = hold;
  if (hold) ++terminationHolds_;
}

void FakePlatform::SetStatusLineShown(bool shown) { statusLineShown_ = shown; }
void FakePlatform::SetMillisecondStep(unsigned milliseconds) { millisecondStep_ = milliseconds; }

// Goes to the console and to the error lines, and is kept among the latter even when the console
// write fails.
Status FakePlatform::WriteErrorLine(std::string_view text) {
  Status failure = WriteLine(text);
  errorLines_.emplace_back(text);
  return failure;
}

Status FakePlatform::WriteDiagnostic(std::string_view text) {
  errorLines_.emplace_back(text);
  return {};
}

void FakePlatform::WriteStatusLine(std::string_view text) {
  if (statusLineShown_) statusLines_.emplace_back(text);
}

std::uint64_t FakePlatform::Milliseconds() {
  const std::uint64_t now = milliseconds_;
  milliseconds_ += millisecondStep_;
  return now;
}

std::int64_t FakePlatform::FileSize(std::string_view name) {
  const std::string key = KeyOf(ExpandPath(name));
  if (FileCode(*state_, key) != kDosOk) return -1;
  return static_cast<std::int64_t>(state_->entries.at(key).data->bytes.size());
}

// The fake has no host apart from its drives: the host path is the full DOS form.
HostLocation FakePlatform::Locate(std::string_view path) {
  HostLocation location;
  const std::string full = ExpandPath(path);
  if (full.size() >= 3 && full[1] == ':') {
    location.drive = full[0];
    const Entry* root = Find(*state_, full.substr(0, 3));
    // For an unknown drive only the letter is filled in; the host path stays as constructed.
    if (root == nullptr) return location;
    location.driveRoot = full.substr(0, 3);
  } else {
    location.driveRoot = "/";
  }
  location.hostPath = full;
  const std::string key = KeyOf(full);
  std::vector<std::string> steps;  // from the entry up to the root
  for (std::string step = key; !step.empty(); step = ParentOf(step)) steps.push_back(step);
  // Goes from the root downward so that the first gap is reported: with only "C:\A" present,
  // "C:\A\B\F.TXT" gives "C:\A\B" as missing.
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    const Entry* entry = Find(*state_, *step);
    const bool last = *step == key;
    // A file in the middle of the path stops the walk too, and missingIsFile then tells it from an
    // absent entry.
    if (entry == nullptr || (!last && !entry->directory)) {
      location.missing = *step;
      location.missingIsFile = entry != nullptr;
      return location;
    }
    location.isDirectory = last && entry->directory;
  }
  return location;
}

}  // namespace klv::testing
