/*
 * Keeps a whole file system in memory so that tests can run code written against the Directory,
 * RecordFile and lock interfaces, and can then stage power cuts, refusals, other accounts and
 * moved entries. One State is shared by the file system and the directories, files and locks it
 * hands out, so a change made through one is seen by the others. A path is expanded, trimmed to a
 * key, led through links by Resolve and then looked up in a map from keys to entries, whose nodes
 * hold the contents and the owner. Names and bytes each exist twice, live and durable: Flush
 * carries a file's bytes over, Sync a directory's names, and LoseUnsyncedState falls back to the
 * durable side. Set-up methods such as AddFile write both sides at once.
 */
#include "tests/support/fake_file_system.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/host_paths.h"
#include "tests/support/fake_host.h"

namespace klv::testing {

// A file, directory or link apart from its names, as on a real file system:
// an open file keeps writing to it across a rename, and two names share it.
struct Node {
  // Unique among the nodes: NewNode counts up from 1, and Renumber only passes the numbers round.
  std::uint64_t id = 0;
  std::uint64_t volume = 0;
  FakeOwner owner;
  // The live contents, which reads and writes work on; `durable` catches up when a file open on
  // the node is flushed.
  std::string bytes;
  std::string durable;  // what a power cut leaves
  std::string target;   // a link's
  bool openElsewhere = false;  // by another program
  int openHere = 0;            // files of this process open on it
};

enum class Kind : std::uint8_t { kDirectory, kFile, kLink, kSpecial };  // kSpecial: a FIFO

// A name in a directory.
struct FakeFileSystem::Entry {
  Kind kind = Kind::kFile;
  std::uint8_t attributes = 0;
  std::shared_ptr<Node> node;

  // Compares the kind, the attributes and which node is pointed to, not what the node holds.
  // Changed bytes therefore leave an entry equal to its durable twin, and LoseUnsyncedState has to
  // compare contents in a pass of its own.
  bool operator==(const Entry&) const = default;
};

struct Account {
  std::uint32_t uid = kFakeUid;
  std::uint32_t gid = kFakeGid;
  bool superuser = false;
  std::vector<std::uint32_t> groups;
};

// Opens still to be refused at one path, and the code they fail with. OpenFile counts `times`
// down; at 0 the record stays in the map but has no effect.
struct Refusal {
  int times = 0;
  int code = 0;
};

struct FakeFileSystem::State {
  const FakeHost* host = nullptr;  // whose termination hold a rename is counted against
  using Entries = std::map<std::string, Entry>;  // by full upper-case path, no trailing separator
  Entries entries;
  Entries durableEntries;  // what a power cut leaves
  // Keyed by node number and not by path, so a lock goes with its directory through a rename and
  // is met under whatever path the directory was opened by.
  std::map<std::uint64_t, long> locks;  // directory node, and the lock's serial number
  long lockSerial = 0;
  std::uint64_t lastId = 0;
  int openFiles = 0;
  // Counted at the start of OpenFile, so opens that are refused or find nothing are in it;
  // CreateNew does not add to it.
  int openAttempts = 0;
  std::map<std::string, Refusal> refusals;  // by full path
  Account account;
  bool duplicateCopies = false;
  bool openElsewhereBlocksRename = false;
  // Renames carried out while there was no host, or while the host was not holding termination
  // off.
  int renamesNotHeld = 0;
  std::optional<std::uint64_t> directoryFreeSpace;  // nothing: unlimited
  // A disk of this size whose files take its room; nothing: the free space above.
  std::optional<std::uint64_t> diskSize;
  // DiskUsed divides by this, so it must not be 0.
  std::uint64_t allocationUnit = 1;
  bool exchangeSupported = true;
  bool keepsFileNumbers = true;
  bool noReplaceSupported = true;
  std::uint64_t volumeShift = 0;  // device numbers, changed by Renumber
};

namespace {

using Entry = FakeFileSystem::Entry;
using State = FakeFileSystem::State;

// Links followed in one look-up before it gives up, as a host does on a loop.
constexpr int kMaxLinkHops = 40;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// A root is "/" or a three-character form such as "C:\". It is the one kind of key that keeps its
// trailing separator, which the functions below allow for.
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
  // The separator is kept just long enough to tell a root. "C:\BBS" gives "C:\", a root, returned
  // as it is; "C:\BBS\MAIN" gives "C:\BBS\", no root, so the separator is dropped again.
  const std::string_view withSeparator = key.substr(0, at + 1);
  return std::string(IsRoot(withSeparator) ? withSeparator : key.substr(0, at));
}

std::string_view LastComponent(std::string_view key) {
  const std::size_t at = key.find_last_of("\\/");
  return at == std::string_view::npos ? key : key.substr(at + 1);
}

// `name` in the directory `directory`, a key or a host form.
std::string Child(std::string_view directory, std::string_view name) {
  std::string child(directory);
  // The separator follows the style of the path, told by its first character. A root already ends
  // in one and gets no second.
  if (!child.empty() && !IsSeparator(child.back())) child += child.front() == '/' ? '/' : '\\';
  return child + std::string(name);
}

// True when `key` lies somewhere inside the directory `directory`.
bool IsInside(std::string_view key, std::string_view directory) {
  // The character after the prefix must be a separator, or "C:\BBSOLD" would count as inside
  // "C:\BBS". A root ends in its own separator, so there the prefix alone is enough. The directory
  // itself is not inside itself, and `directory` must not be empty.
  return key.size() > directory.size() && key.starts_with(directory) &&
         (IsSeparator(directory.back()) || IsSeparator(key[directory.size()]));
}

// DOS search attribute rule: every hidden, system or directory bit of the
// entry must be in the mask.
bool FitsMask(const Entry& entry, std::uint8_t mask) {
  // Read-only and archive bits are left out, so they never keep an entry from matching. A hidden
  // file with mask 0 leaves the hidden bit over and is passed by.
  int bits = entry.attributes & (kAttrHidden | kAttrSystem);
  if (entry.kind == Kind::kDirectory) bits |= kAttrDirectory;
  return (bits & ~mask) == 0;
}

// Takes the first character of the current directory as well, so that directory must not be empty.
std::string Expanded(std::string_view path, const std::string& currentDirectory) {
  return ExpandDosPath(path, currentDirectory.front(), currentDirectory);
}

// Looks the key up as it stands, following no links. The pointer leads into the map: it outlasts
// the insertion of other names, but not the erasing of its own entry.
const Entry* Find(const State& state, const std::string& key) {
  const auto it = state.entries.find(key);
  return it == state.entries.end() ? nullptr : &it->second;
}

// Where `key` leads with the links on the way followed, and a last one
// when `followLast`.
std::string Resolve(const State& state, const std::string& key, bool followLast) {
  // Walks the path step by step. With C:\A a link to D:\B, "C:\A\F" starts as done "C:\" with A
  // and F to do; at the link, done becomes "D:\" and B goes in front of F, which ends in "D:\B\F".
  // Steps that do not exist are appended all the same, so the result may name nothing and callers
  // must look it up.
  std::string done;
  std::vector<std::string> todo;  // the steps still to take, the next one last
  const auto start = [&](std::string_view path) {
    const std::size_t rootSize = path.starts_with('/') ? 1 : std::min<std::size_t>(3, path.size());
    done = std::string(path.substr(0, rootSize));
    std::vector<std::string> steps;
    for (std::string_view rest = path.substr(rootSize); !rest.empty();) {
      const std::size_t at = rest.find_first_of("\\/");
      // A position of 0 means two separators in a row, which make no step.
      if (at != 0) steps.emplace_back(rest.substr(0, at));
      rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    }
    todo.insert(todo.end(), steps.rbegin(), steps.rend());
  };
  start(key);
  for (int hops = 0; !todo.empty();) {
    std::string step = Child(done, todo.back());
    todo.pop_back();
    const Entry* entry = Find(state, step);
    // The hop is counted last, so only a link about to be followed uses one up. Once the 40 are
    // spent a link is taken as an ordinary step, which ends a loop with a key that still names a
    // link or names nothing.
    if (entry != nullptr && entry->kind == Kind::kLink && (followLast || !todo.empty()) &&
        ++hops <= kMaxLinkHops) {
      // A relative target is expanded from `done`, the directory the link stands in, and not from
      // the current directory.
      start(KeyOf(Expanded(entry->node->target, done)));
      continue;
    }
    done = std::move(step);
  }
  return done;
}

// The key of `path` with the links before its last step followed.
std::string ResolveParent(const State& state, const std::string& key) {
  // The last step is put back unresolved, so that a link there is itself the entry found. A root
  // has no parent and is returned as given.
  const std::string parent = ParentOf(key);
  return parent.empty() ? key : Child(Resolve(state, parent, true), LastComponent(key));
}

// 0 when the directory holding `key` exists, else kDosPathNotFound.
int ParentCode(const State& state, const std::string& key) {
  // The parent must itself be a directory; a link to one fails here, so links on the way have to
  // be resolved first. A root's parent key is empty, which names no entry, so a root gets
  // kDosPathNotFound too.
  const Entry* parent = Find(state, ParentOf(key));
  return parent != nullptr && parent->kind == Kind::kDirectory ? kDosOk : kDosPathNotFound;
}

// The code for an existing file at the resolved `key`: 0, or why there is none.
int FileCode(const State& state, const std::string& key) {
  // The directory is checked first, so a path with both missing reports the path and not the file.
  if (const int code = ParentCode(state, key); code != kDosOk) return code;
  const Entry* entry = Find(state, key);
  if (entry == nullptr || entry->kind == Kind::kLink) return kDosFileNotFound;  // or a loop
  return entry->kind == Kind::kFile ? kDosOk : kDosAccessDenied;
}

// The code for an entry a Directory renames, links or removes.
int EntryCode(const Entry* entry) {
  if (entry == nullptr) return kDosFileNotFound;
  // Links and special files pass; Duplicate, which takes only regular files, checks for those
  // itself.
  return entry->kind == Kind::kDirectory ? kDosAccessDenied : kDosOk;
}

bool InGroup(const Account& account, std::uint32_t gid) {
  return gid == account.gid || std::ranges::find(account.groups, gid) != account.groups.end();
}

// Whether the account may read (4) or write (2) what `owner` describes.
bool Allows(const Account& account, const FakeOwner& owner, std::uint32_t access) {
  if (account.superuser) return true;
  // Just one class of bits is consulted, the first that fits. With mode 0640 and access 4 the
  // owner's class gives 6 and a group member's 4 in the low digit, both allowed, while others get
  // 0. An owner whose own bits refuse is not helped by the group's.
  std::uint32_t bits = owner.mode;
  if (owner.uid == account.uid) {
    bits >>= 6;
  } else if (InGroup(account, owner.gid)) {
    bits >>= 3;
  }
  return (bits & access) != 0;
}

// Who may replace the entries of a directory made `directory` that are not
// their own: its owner, and unless it is sticky those whose class may write
// it: the group's members by the group bit, everyone else by the other bit
// (an account counts as in the group when its own group is the group).
bool MayReplaceEntries(std::uint32_t uid, std::uint32_t gid, const FakeOwner& directory) {
  if (uid == directory.uid) return true;
  // In a sticky directory the group and other bits no longer count, so this has to come before
  // them.
  if ((directory.mode & 01000) != 0) return false;
  if (gid == directory.gid) return (directory.mode & 0020) != 0;
  return (directory.mode & 0002) != 0;
}

// Whether an account that could not replace the entry `key` could have
// written it, as a POSIX host tells from the owners and modes.
void DescribeWriters(const State& state, const std::string& key, const FakeOwner& owner,
                     EntryFacts& facts) {
  // Without a parent, as for a root, nobody can be said to replace the entry, and the facts keep
  // their initial values.
  const Entry* parent = Find(state, ParentOf(key));
  if (parent == nullptr) return;
  const FakeOwner& directory = parent->node->owner;
  // The account itself and uid 0 never count as outside. Neither does an owner who may replace the
  // entry anyway, since writing the file gives that owner no further power over the name.
  facts.ownerOutside = owner.uid != state.account.uid && owner.uid != 0 &&
                       !MayReplaceEntries(owner.uid, owner.gid, directory);
  const bool sticky = (directory.mode & 01000) != 0;
  // Every account may replace entries only where both the group and the
  // other bits let write.
  const bool groupMayWrite = (directory.mode & 0020) != 0;
  const bool allReplace = !sticky && groupMayWrite && (directory.mode & 0002) != 0;
  // The file's group may replace entries when everyone may, or when it is also the directory's
  // group and that group may write there.
  const bool groupReplaces =
      allReplace || (!sticky && groupMayWrite && directory.gid == owner.gid);
  // Takes the file's other bit and group bit in turn. A file of mode 0664 and group 50 in a
  // directory of mode 0775 and group 50 gives false, as its writers may replace it anyway; were
  // the directory's group 60, it would give true.
  facts.outsidersMayWrite =
      ((owner.mode & 0002) != 0 && !allReplace) || ((owner.mode & 0020) != 0 && !groupReplaces);
}

std::uint64_t VolumeOf(std::string_view key) {
  // Drive A is volume 1, C is 3 and Z is 26; paths without a drive get 256, which no letter
  // reaches.
  if (key.size() >= 2 && key[1] == ':') return static_cast<std::uint64_t>(AsciiUpper(key[0]) - 'A' + 1);
  return 256;
}

std::shared_ptr<Node> NewNode(State& state, std::string_view key, const FakeOwner& owner) {
  auto node = std::make_shared<Node>();
  node->id = ++state.lastId;
  // The shift is added so that a node made after Renumber agrees with the older ones on its drive,
  // whose volumes were raised by the same amount.
  node->volume = VolumeOf(key) + state.volumeShift;
  node->owner = owner;
  return node;
}

FileIdentity IdentityOf(const Node& node) { return {node.volume, node.id}; }

// What the files take of the disk: each file once, whatever its names, its
// bytes rounded up to the allocation unit.
std::uint64_t DiskUsed(const State& state) {
  // A set of nodes, not names, so that a file with two names takes its room once. Directories,
  // links and special files take none.
  std::set<const Node*> files;
  for (const auto& [key, entry] : state.entries) {
    if (entry.kind == Kind::kFile) files.insert(entry.node.get());
  }
  const std::uint64_t unit = state.allocationUnit;
  std::uint64_t used = 0;
  // Adding unit - 1 before the division rounds up: with a unit of 512, 513 bytes take 1024, 512
  // take 512 and an empty file takes 0.
  for (const Node* node : files) used += (node->bytes.size() + unit - 1) / unit * unit;
  return used;
}

// For a link, only `kind` tells of what it leads to; the owner, identity, size and names are those
// of the link itself.
EntryFacts FactsOf(const State& state, const std::string& key, const Entry& entry, FilePath path) {
  EntryFacts facts;
  facts.path = std::move(path);
  facts.link = entry.kind == Kind::kLink;
  const Entry* named = facts.link ? Find(state, Resolve(state, key, true)) : &entry;
  facts.kind = EntryKind::kMissing;  // also for a loop of links
  if (named != nullptr) {
    switch (named->kind) {
      case Kind::kDirectory: facts.kind = EntryKind::kDirectory; break;
      case Kind::kFile: facts.kind = EntryKind::kRegularFile; break;
      case Kind::kSpecial: facts.kind = EntryKind::kOther; break;
      case Kind::kLink: break;
    }
  }
  const FakeOwner& owner = entry.node->owner;
  // Either the DOS attribute or a missing owner write bit makes an entry read-only, whichever
  // account is asking.
  facts.readOnly = (entry.attributes & kAttrReadOnly) != 0 || (owner.mode & 0200) == 0;
  // Names are found by comparing nodes over the whole live map; a link that leads to the entry has
  // a node of its own and is not counted.
  const auto names = std::ranges::count_if(
      state.entries, [&](const auto& e) { return e.second.node == entry.node; });
  // The number of names is filled in only when there is more than one, and a directory is never
  // said to have others.
  facts.otherNames = entry.kind != Kind::kDirectory && names > 1;
  if (facts.otherNames) facts.names = static_cast<std::uint64_t>(names);
  facts.identity = IdentityOf(*entry.node);
  // A link's size is the length of its target text.
  facts.size = entry.kind == Kind::kLink ? entry.node->target.size() : entry.node->bytes.size();
  DescribeWriters(state, key, owner, facts);
  return facts;
}

// What Examine gives for the entry at `key`, whose parent has been resolved.
Result<EntryFacts> ExamineAt(const State& state, const std::string& key, const FilePath& path) {
  const auto failed = [&](int code) { return Failure{FileAction::kExamine, path, {}, code, 0}; };
  // `key` must already have the links in its parent followed; a link that is still there would
  // read as a missing path.
  if (const int code = ParentCode(state, key); code != kDosOk) return failed(code);
  const Entry* entry = Find(state, key);
  if (entry == nullptr) return failed(kDosFileNotFound);
  return FactsOf(state, key, *entry, path);
}

// Holds the node and not its name, so reading and writing go on after the name is moved, replaced
// or removed. Files open on one node share its bytes, but each has its own position. The
// constructor counts the file in and Release counts it out.
class FakeRecordFile final : public RecordFile {
 public:
  FakeRecordFile(std::shared_ptr<State> state, std::shared_ptr<Node> node, FilePath path)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)) {
    ++state_->openFiles;
    ++node_->openHere;
  }
  ~FakeRecordFile() override {
    // A file already closed was counted out by Close, and a second Release would take it off
    // twice.
    if (open_) Release();
  }

  ReadResult Read(std::span<std::uint8_t> record) override {
    if (!open_) return {0, Failed(FileAction::kRead, kDosFileNotOpen)};
    const std::string& data = node_->bytes;
    // ReplaceContents or a power cut may have shortened the bytes since the last read, leaving the
    // position beyond the end, where a plain subtraction would wrap to a huge number.
    const std::size_t left = data.size() > position_ ? data.size() - position_ : 0;
    const std::size_t bytes = std::min(left, record.size());
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position_), bytes, record.begin());
    position_ += bytes;
    // Anything less than the full record is a failure that still tells how much was read: with 100
    // bytes left, a 128-byte record gives 100 and kDosShortRead. At the end of the file it gives 0
    // and the same code.
    if (bytes == record.size()) return {bytes, std::nullopt};
    return {bytes, Failed(FileAction::kRead, kDosShortRead)};
  }

  Status Write(std::span<const std::uint8_t> record) override {
    if (!open_) return Failed(FileAction::kWrite, kDosFileNotOpen);
    std::string& data = node_->bytes;
    // The contents grow when needed and never shrink: 10 bytes written at position 95 of a
    // 100-byte file make it 105 long.
    if (data.size() < position_ + record.size()) data.resize(position_ + record.size());
    std::copy(record.begin(), record.end(), data.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += record.size();
    written_.Add(record);
    return {};
  }

  bool AtEnd() override { return position_ >= node_->bytes.size(); }

  Status Flush() override {
    if (!open_) return Failed(FileAction::kFlush, kDosFileNotOpen);
    // Makes the contents durable but not the name. A new file also needs its directory's Sync, or
    // a power cut can take the entry away with the bytes in it.
    node_->durable = node_->bytes;
    return {};
  }

  // Does not flush: bytes written since the last Flush can still be lost in a power cut. Closing
  // twice fails with kDosFileNotOpen.
  Status Close() override {
    if (!open_) return Failed(FileAction::kClose, kDosFileNotOpen);
    Release();
    return {};
  }

  Result<FileIdentity> Identity() override {
    if (!open_) return Failed(FileAction::kExamine, kDosFileNotOpen);
    return IdentityOf(*node_);
  }

  // Fed by Write alone, so it covers the records put through this object, in the order written,
  // and not what the file held before.
  Fingerprint Written() override { return written_.Take(); }

 private:
  Failure Failed(FileAction action, int code) const { return {action, path_, {}, code, 0}; }

  // Must run once for each file, so both callers test `open_` first.
  void Release() {
    open_ = false;
    --state_->openFiles;
    --node_->openHere;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<Node> node_;
  FilePath path_;
  std::size_t position_ = 0;
  bool open_ = true;
  FingerprintBuilder written_;
};

// A fingerprint taken at once: the fake has no threads.
class FakePendingFingerprint final : public PendingFingerprint {
 public:
  FakePendingFingerprint(const FileIdentity& identity, const Fingerprint& fingerprint)
      : identity_(identity), fingerprint_(fingerprint) {}

  const FileIdentity& Identity() const override { return identity_; }
  Result<Fingerprint> Wait() override { return fingerprint_; }

 private:
  FileIdentity identity_;
  Fingerprint fingerprint_;
};

// Holding the object is holding the lock, and destroying it is the release. It owns only the
// directory's number and a serial, checked against the table on release.
class FakeDirectoryLock final : public DirectoryLock {
 public:
  FakeDirectoryLock(std::shared_ptr<State> state, std::uint64_t directory, long serial)
      : state_(std::move(state)), directory_(directory), serial_(serial) {}
  ~FakeDirectoryLock() override {
    // A power cut may have released it, and another run taken it since.
    const auto held = state_->locks.find(directory_);
    // If lock 1 was cleared by a power cut and the directory locked again as 2, destroying the
    // first object finds serial 2 and leaves it alone.
    if (held != state_->locks.end() && held->second == serial_) state_->locks.erase(held);
  }

 private:
  std::shared_ptr<State> state_;
  std::uint64_t directory_;
  long serial_;
};

// Set-up changes are on disk at once.
void SetDurably(State& state, const std::string& key, const Entry& entry) {
  // Both maps get the same node, so from here on only the entries can differ between them; the
  // contents are told apart inside the node.
  state.entries[key] = entry;
  state.durableEntries[key] = entry;
}

// Opens the file at `key` (links followed) for reading, as `path` names it.
Result<std::unique_ptr<RecordFile>> OpenFile(const std::shared_ptr<State>& state,
                                             const std::string& key, const FilePath& path) {
  const auto failed = [&](int code) { return Failure{FileAction::kOpen, path, {}, code, 0}; };
  ++state->openAttempts;
  // Looked up by the key before links are followed, so a refusal set on a link's name does not
  // touch opens of its target by the target's own name.
  if (const auto refusal = state->refusals.find(key);
      refusal != state->refusals.end() && refusal->second.times > 0) {
    --refusal->second.times;
    return failed(refusal->second.code);
  }
  // Done after the refusal check, so a planned refusal comes first even where the file does not
  // exist.
  const std::string resolved = Resolve(*state, key, true);
  if (const int code = FileCode(*state, resolved); code != kDosOk) return failed(code);
  const Entry& entry = state->entries.at(resolved);
  if (!Allows(state->account, entry.node->owner, 4)) return failed(kDosAccessDenied);
  return std::unique_ptr<RecordFile>(std::make_unique<FakeRecordFile>(state, entry.node, path));
}

// May the account give a file made `made` the owner and group of `wanted`?
bool MayGive(const Account& account, const FakeOwner& made, const FakeOwner& wanted) {
  if (account.superuser) return true;
  // An ordinary account can give files to nobody else. The group may be the one the file got by
  // itself or one the account belongs to.
  return wanted.uid == account.uid && (wanted.gid == made.gid || InGroup(account, wanted.gid));
}

// Stands for an open directory by its node. Each call on a name asks Where for the directory's
// present key and builds the entry's key from that, so work goes on after the directory is moved
// and fails with kDosPathNotFound once it is removed. `path_` serves only for messages and
// results. Changes go to the live entries alone until Sync.
class FakeDirectory final : public Directory {
 public:
  FakeDirectory(std::shared_ptr<State> state, FilePath path, std::string pathKey,
                std::shared_ptr<Node> node)
      : state_(std::move(state)),
        path_(std::move(path)),
        pathKey_(std::move(pathKey)),
        node_(std::move(node)) {}

  const FilePath& Path() const override { return path_; }

  Result<EntryFacts> Examine(std::string_view name) override {
    const Result<std::string> key = EntryKey(FileAction::kExamine, name);
    if (!key) return key.failure();
    return ExamineAt(*state_, *key, EntryPath(path_, name));
  }

  Result<FileIdentity> Identity() override { return IdentityOf(*node_); }

  bool KeepsFileNumbers() override { return state_->keepsFileNumbers; }

  // Never through a link of that name.
  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name) override {
    const Result<std::string> key = EntryKey(FileAction::kOpen, name);
    if (!key) return key.failure();
    // Has to be caught here because OpenFile follows links.
    if (const Entry* entry = Find(*state_, *key); entry != nullptr && entry->kind == Kind::kLink) {
      return Failed(FileAction::kOpen, kDosAccessDenied, name);
    }
    return OpenFile(state_, *key, EntryPath(path_, name));
  }

  Result<std::unique_ptr<PendingFingerprint>> StartFingerprint(std::string_view name,
                                                               std::uint64_t limit) override {
    // Goes through the ordinary open, so links, planned refusals and permissions count here as
    // well, and so does the attempt. The file is closed again on return.
    Result<std::unique_ptr<RecordFile>> file = OpenForReading(name);
    if (!file) return file.failure();
    const Result<FileIdentity> identity = (*file)->Identity();
    // The entry is there, since the open just succeeded and nothing has run in between.
    const std::string& bytes = Find(*state_, *EntryKey(FileAction::kOpen, name))->node->bytes;
    // Covers at most `limit` bytes from the start: with a limit of 100, a 300-byte file is
    // fingerprinted over its first 100.
    const Fingerprint fingerprint =
        FingerprintOf({reinterpret_cast<const std::uint8_t*>(bytes.data()),
                       static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), limit))});
    return std::unique_ptr<PendingFingerprint>(
        std::make_unique<FakePendingFingerprint>(*identity, fingerprint));
  }

  // Checks the name, then that it is free, then write access to the directory, then whether the
  // wanted owner can be given. Nothing is added until all have passed, so a failure leaves no
  // half-made file.
  Result<std::unique_ptr<RecordFile>> CreateNew(std::string_view name,
                                                const Ownership& owner) override {
    const bool likeFile = owner.from == Ownership::From::kFile;
    const std::string_view likeName = likeFile ? std::string_view(owner.likeName) : "";
    const auto failed = [&](int code) {
      Failure failure = Failed(FileAction::kCreate, code, name, likeName);
      if (owner.from == Ownership::From::kDirectory) failure.secondPath = path_;
      return failure;
    };
    const Result<std::string> key = EntryKey(FileAction::kCreate, name, likeName);
    // The failure is built anew for its code only, so that it names the directory as the second
    // path when the ownership was to come from there.
    if (!key) return failed(key.failure().dosCode);
    // Anything at the name counts, a directory or a link that leads nowhere included.
    if (Find(*state_, *key) != nullptr) return failed(kDosFileExists);
    const Account& account = state_->account;
    const FakeOwner& directory = node_->owner;
    if (!Allows(account, directory, 2)) return failed(kDosAccessDenied);
    // What the host gives a new file before the run sets its owner.
    const bool setGroup = (directory.mode & 02000) != 0;
    // A set-group-id directory hands its own group to new files; otherwise they get the account's.
    const FakeOwner made{account.uid, setGroup ? directory.gid : account.gid, 0600};
    FakeOwner wanted = made;
    std::uint8_t attributes = kAttrArchive;
    if (likeFile) {
      // The model file is looked for in this same directory, by its name there.
      const Entry* like = Find(*state_, Child(ParentOf(*key), AsciiUpperCase(likeName)));
      if (like == nullptr) return failed(kDosFileNotFound);
      // What stands at the name now, never what a link there names.
      if (like->kind != Kind::kFile ||
          (owner.likeIdentity != FileIdentity{} && IdentityOf(*like->node) != owner.likeIdentity)) {
        return failed(kDosAccessDenied);
      }
      // Only the nine permission bits are copied; set-id and sticky bits are dropped.
      wanted = {like->node->owner.uid, like->node->owner.gid, like->node->owner.mode & 0777};
      attributes = like->attributes;
    } else if (owner.from == Ownership::From::kDirectory) {
      // The owner gets read and write, and the group whatever of the two the directory gives it: a
      // directory of mode 0750 makes 0640, one of 0770 makes 0660. Others get nothing.
      wanted = {directory.uid, made.gid, 0600 | (directory.mode & 0060)};
    }
    if (!MayGive(account, made, wanted)) return failed(kDosAccessDenied);
    auto node = NewNode(*state_, *key, wanted);
    // Live only: until Sync a power cut can lose the name, and until Flush the node's durable
    // contents are empty.
    state_->entries[*key] = Entry{Kind::kFile, attributes, node};
    return std::unique_ptr<RecordFile>(
        std::make_unique<FakeRecordFile>(state_, std::move(node), EntryPath(path_, name)));
  }

  Status Rename(std::string_view from, std::string_view to) override {
    const auto failed = [&](int code) { return Failed(FileAction::kRename, code, from, to); };
    const Result<std::string> fromKey = EntryKey(FileAction::kRename, from, to);
    if (!fromKey) return fromKey.failure();
    // Both names lie in the one directory, so the second key is built from the parent of the
    // first.
    const std::string toKey = Child(ParentOf(*fromKey), AsciiUpperCase(to));
    const Entry* moving = Find(*state_, *fromKey);
    const Entry* replaced = Find(*state_, toKey);
    if (const int code = EntryCode(moving); code != kDosOk) return failed(code);
    if (replaced != nullptr && replaced->kind == Kind::kDirectory) return failed(kDosAccessDenied);
    if (!Allows(state_->account, node_->owner, 2)) return failed(kDosAccessDenied);
    // Either side counts: a file held by another program can neither be moved nor be replaced
    // while this is switched on.
    if (state_->openElsewhereBlocksRename &&
        (moving->node->openElsewhere || (replaced != nullptr && replaced->node->openElsewhere))) {
      return failed(kDosSharingViolation);
    }
    // Names that differ only in case have one key. Nothing moves then and no rename is counted,
    // but the checks above still apply.
    if (*fromKey == toKey) return {};
    if (state_->host == nullptr || !state_->host->TerminationHeld()) ++state_->renamesNotHeld;
    // Copied first, because erasing the old name destroys the entry `moving` points to.
    Entry moved = *moving;
    state_->entries.erase(*fromKey);
    // Two names of one file: the first goes, as a POSIX rename leaves them both.
    if (replaced == nullptr || replaced->node != moved.node) state_->entries[toKey] = moved;
    return {};
  }

  Status Duplicate(std::string_view name, std::string_view copyName) override {
    const auto failed = [&](int code) {
      return Failed(FileAction::kDuplicate, code, name, copyName);
    };
    const Result<std::string> key = EntryKey(FileAction::kDuplicate, name, copyName);
    if (!key) return key.failure();
    const std::string copyKey = Child(ParentOf(*key), AsciiUpperCase(copyName));
    const Entry* entry = Find(*state_, *key);
    if (const int code = EntryCode(entry); code != kDosOk) return failed(code);
    // EntryCode lets links and special files through, but only a regular file can be duplicated.
    if (entry->kind != Kind::kFile) return failed(kDosAccessDenied);
    if (Find(*state_, copyKey) != nullptr) return failed(kDosFileExists);
    if (!Allows(state_->account, node_->owner, 2)) return failed(kDosAccessDenied);
    Entry copy = *entry;
    // Normally the copy is a second name for the same node, so a write through one shows in the
    // other. With `duplicateCopies` on, the new name gets a node of its own with the same owner
    // and bytes, as on a host without hard links.
    if (state_->duplicateCopies && entry->kind == Kind::kFile) {
      copy.node = NewNode(*state_, copyKey, entry->node->owner);
      copy.node->bytes = copy.node->durable = entry->node->bytes;
    }
    state_->entries[copyKey] = std::move(copy);
    return {};
  }

  Result<bool> Exchange(std::string_view a, std::string_view b) override {
    const auto failed = [&](int code) { return Failed(FileAction::kRename, code, a, b); };
    const Result<std::string> aKey = EntryKey(FileAction::kRename, a, b);
    if (!aKey) return aKey.failure();
    const std::string bKey = Child(ParentOf(*aKey), AsciiUpperCase(b));
    Entry* first = FindMutable(*aKey);
    Entry* second = FindMutable(bKey);
    if (first == nullptr || second == nullptr) return failed(kDosFileNotFound);
    if (!Allows(state_->account, node_->owner, 2)) return failed(kDosAccessDenied);
    // An unsupported exchange is an answer, not a failure. It is given only after both entries
    // have been found and the directory allows writing, so those failures come first.
    if (!state_->exchangeSupported) return false;
    if (state_->openElsewhereBlocksRename &&
        (first->node->openElsewhere || second->node->openElsewhere)) {
      return failed(kDosSharingViolation);
    }
    // Swaps the values and leaves the keys in place, so there is no moment at which either name is
    // missing.
    std::swap(*first, *second);
    return true;
  }

  Result<bool> RenameNoReplace(std::string_view from, std::string_view to) override {
    const Result<std::string> fromKey = EntryKey(FileAction::kRename, from, to);
    if (!fromKey) return fromKey.failure();
    const std::string toKey = Child(ParentOf(*fromKey), AsciiUpperCase(to));
    const Entry* moving = Find(*state_, *fromKey);
    if (const int code = EntryCode(moving); code != kDosOk) {
      return Failed(FileAction::kRename, code, from, to);
    }
    // A taken name gives false, and does so before support and permission are looked at. Renaming
    // an entry to its own name ends here too.
    if (Find(*state_, toKey) != nullptr) return false;
    if (!state_->noReplaceSupported) return Failed(FileAction::kRename, kDosInvalidFunction, from, to);
    if (!Allows(state_->account, node_->owner, 2)) {
      return Failed(FileAction::kRename, kDosAccessDenied, from, to);
    }
    // A copy is needed, since the erase below destroys what `moving` points to.
    Entry moved = *moving;
    state_->entries.erase(*fromKey);
    state_->entries[toKey] = moved;
    return true;
  }

  Status Remove(std::string_view name) override {
    const Result<std::string> key = EntryKey(FileAction::kRemove, name);
    if (!key) return key.failure();
    int code = EntryCode(Find(*state_, *key));
    if (code == kDosOk && !Allows(state_->account, node_->owner, 2)) code = kDosAccessDenied;
    if (code != kDosOk) return Failed(FileAction::kRemove, code, name);
    // Only the live name goes. The node lives on while another name, an open file or the durable
    // map still holds it, and without a Sync a power cut can bring the name back.
    state_->entries.erase(*key);
    return {};
  }

  Status Sync() override {
    const std::optional<std::string> where = Where();
    if (!where) return Failure{FileAction::kSyncDirectory, path_, {}, kDosPathNotFound, 0};
    State& state = *state_;
    // Names gone from this directory are dropped from the durable side first. After a rename from
    // A to B, this takes A away and the loop below adds B; without a Sync a power cut could
    // restore A.
    std::erase_if(state.durableEntries, [&](const auto& e) {
      return ParentOf(e.first) == *where && Find(state, e.first) == nullptr;
    });
    for (const auto& [key, child] : state.entries) {
      // Only direct children are copied. What lies in subdirectories needs a Sync of its own, and
      // file contents need Flush.
      if (ParentOf(key) == *where) state.durableEntries[key] = child;
    }
    return {};
  }

  Result<std::unique_ptr<DirectoryLock>> Lock() override {
    const auto failed = [&](int code) { return Failure{FileAction::kLock, path_, {}, code, 0}; };
    // A removed directory cannot be locked, though its node still exists.
    if (!Where()) return failed(kDosPathNotFound);
    // A lock that is held refuses any other, one asked for by the same process included.
    if (state_->locks.contains(node_->id)) return failed(kDosLockViolation);
    const long serial = ++state_->lockSerial;
    state_->locks[node_->id] = serial;
    return std::unique_ptr<DirectoryLock>(
        std::make_unique<FakeDirectoryLock>(state_, node_->id, serial));
  }

  // As a write lease tells: any other open file counts, the run's own too;
  // a link, a directory and a file of another account cannot be told.
  Result<bool> OpenElsewhere(std::string_view name) override {
    const Result<std::string> key = EntryKey(FileAction::kExamine, name);
    if (!key) return key.failure();
    const Entry* entry = Find(*state_, *key);
    if (entry == nullptr) return Failed(FileAction::kExamine, kDosFileNotFound, name);
    const Node& node = *entry->node;
    const Account& account = state_->account;
    // False here means that nothing can be told, not that the file is free.
    if (entry->kind != Kind::kFile || (!account.superuser && node.owner.uid != account.uid)) {
      return false;
    }
    return node.openElsewhere || node.openHere > 0;
  }

  Status StillAtItsPath() override {
    // Follows the original path afresh and compares nodes, so another directory put at the same
    // path does not pass for this one.
    const Entry* there = Find(*state_, Resolve(*state_, pathKey_, true));
    if (there != nullptr && there->kind == Kind::kDirectory && there->node == node_) return {};
    return Failure{FileAction::kExamine, path_, {}, kDosPathNotFound, 0};
  }

  // As a directory descriptor answers: wherever the directory is now, and
  // even once it is removed.
  Result<DiskRoom> FreeSpace() override {
    // A disk size, once set, goes before the fixed free space, and the room then changes as files
    // grow and go.
    if (state_->diskSize) {
      const std::uint64_t used = DiskUsed(*state_);
      // Write does not check for room, so the files can take more than the disk holds; the answer
      // then stops at 0 instead of wrapping.
      return DiskRoom{*state_->diskSize > used ? *state_->diskSize - used : 0,
                      state_->allocationUnit};
    }
    return DiskRoom{state_->directoryFreeSpace.value_or(std::numeric_limits<std::uint64_t>::max()),
                    state_->allocationUnit};
  }

 private:
  // The entry at `key`, to change in place; nullptr when there is none.
  Entry* FindMutable(const std::string& key) {
    const auto found = state_->entries.find(key);
    return found == state_->entries.end() ? nullptr : &found->second;
  }

  Failure Failed(FileAction action, int code, std::string_view name,
                 std::string_view second = {}) const {
    return {action, EntryPath(path_, name), second.empty() ? FilePath{} : EntryPath(path_, second),
            code, 0};
  }

  // Where the directory is now; nothing once it is removed.
  std::optional<std::string> Where() const {
    // Searches the live entries by node on each call, since a stored key would go stale when the
    // directory or one above it is moved.
    for (const auto& [key, entry] : state_->entries) {
      if (entry.kind == Kind::kDirectory && entry.node == node_) return key;
    }
    return std::nullopt;
  }

  // The key of the entry `name` (and `second` a name too), or the failure of
  // `action` on it.
  Result<std::string> EntryKey(FileAction action, std::string_view name,
                            std::string_view second = {}) const {
    // A Directory takes single entry names, as the host ones do.
    int code = host::EntryNameCode(name);
    // A bad name is reported before a missing directory, and the first name before the second.
    if (code == kDosOk && !second.empty()) code = host::EntryNameCode(second);
    const std::optional<std::string> where = Where();
    if (code == kDosOk && !where) code = kDosPathNotFound;
    if (code != kDosOk) return Failed(action, code, name, second);
    return Child(*where, AsciiUpperCase(name));
  }

  std::shared_ptr<State> state_;
  FilePath path_;
  std::string pathKey_;  // the path as it resolved when opened, links not followed
  std::shared_ptr<Node> node_;
};

}  // namespace

// Keeps the name as given for messages, while the host form is upper-cased like the keys.
FilePath EntryPath(const FilePath& directory, std::string_view name) {
  return {std::string(name), Child(directory.host, AsciiUpperCase(name))};
}

FakeFileSystem::FakeFileSystem(const FakeHost* host) : state_(std::make_shared<State>()) {
  state_->host = host;
  AddDirectory("C:\\");
}

// What it handed out may outlive it, and the host with it.
FakeFileSystem::~FakeFileSystem() { state_->host = nullptr; }

void FakeFileSystem::AddDirectory(std::string_view path) {
  for (std::string key = KeyOf(ExpandPath(path)); !key.empty(); key = ParentOf(key)) {
    // Whatever stands at the key is left alone, a file or a link included, and the walk goes on
    // upwards.
    if (Find(*state_, key) != nullptr) continue;
    const Account& account = state_->account;
    SetDurably(*state_, key,
               Entry{Kind::kDirectory, kAttrDirectory,
                     NewNode(*state_, key, {account.uid, account.gid, 0755})});
  }
}

void FakeFileSystem::AddFile(std::string_view path, std::string contents, std::uint8_t attributes) {
  const std::string key = KeyOf(ExpandPath(path));
  AddDirectory(ParentOf(key));
  const Account& account = state_->account;
  // A new node even when the name exists, so other names and open files keep the old contents;
  // ReplaceContents changes the node in place instead.
  auto node = NewNode(*state_, key, {account.uid, account.gid, 0644});
  node->bytes = node->durable = std::move(contents);
  SetDurably(*state_, key, Entry{Kind::kFile, attributes, std::move(node)});
}

void FakeFileSystem::AddSymbolicLink(std::string_view path, std::string_view target) {
  const std::string key = KeyOf(ExpandPath(path));
  AddDirectory(ParentOf(key));
  const Account& account = state_->account;
  auto node = NewNode(*state_, key, {account.uid, account.gid, 0777});
  // Kept as written and expanded only when followed, so it may be relative and need not lead to
  // anything yet.
  node->target = std::string(target);
  SetDurably(*state_, key, Entry{Kind::kLink, 0, std::move(node)});
}

void FakeFileSystem::AddSpecialFile(std::string_view path) {
  const std::string key = KeyOf(ExpandPath(path));
  AddDirectory(ParentOf(key));
  const Account& account = state_->account;
  SetDurably(*state_, key,
             Entry{Kind::kSpecial, 0, NewNode(*state_, key, {account.uid, account.gid, 0644})});
}

void FakeFileSystem::MoveEntry(std::string_view from, std::string_view to) {
  const std::string fromKey = KeyOf(ExpandPath(from));
  const std::string toKey = KeyOf(ExpandPath(to));
  // Moving an entry into itself is ruled out, since the keys below it would then hang under a name
  // that no longer exists. The new parent must be there already; it is not created here.
  if (Find(*state_, fromKey) == nullptr || Find(*state_, toKey) != nullptr ||
      ParentCode(*state_, toKey) != kDosOk || IsInside(toKey, fromKey)) {
    throw std::invalid_argument("MoveEntry: no entry to move, or no place for it");
  }
  for (State::Entries* entries : {&state_->entries, &state_->durableEntries}) {
    // Collected apart and merged afterwards, so the map gains no keys while it is being walked.
    State::Entries moved;
    std::erase_if(*entries, [&](const auto& e) {
      if (e.first != fromKey && !IsInside(e.first, fromKey)) return false;
      // Everything below comes along by exchanging the front of its key: moving C:\A to C:\B turns
      // "C:\A\F" into "C:\B" plus "\F".
      moved[toKey + e.first.substr(fromKey.size())] = e.second;
      return true;
    });
    entries->merge(moved);
  }
}

void FakeFileSystem::RemoveEntry(std::string_view path) {
  const std::string key = KeyOf(ExpandPath(path));
  for (State::Entries* entries : {&state_->entries, &state_->durableEntries}) {
    // Takes a directory with all that lies inside it, from both maps, so a power cut does not
    // bring it back. A path that names nothing is no error.
    std::erase_if(*entries, [&](const auto& e) { return e.first == key || IsInside(e.first, key); });
  }
}

void FakeFileSystem::SetReadOnly(std::string_view path) {
  const std::string key = KeyOf(ExpandPath(path));
  // Throws std::out_of_range when there is no such entry, and follows no links.
  Entry entry = state_->entries.at(key);
  entry.attributes |= kAttrReadOnly;
  SetDurably(*state_, key, entry);
}

void FakeFileSystem::AddLink(std::string_view existing, std::string_view second) {
  // Copies the entry with its node pointer, which makes the two names one file. Unlike AddFile it
  // does not create the second name's directory.
  SetDurably(*state_, KeyOf(ExpandPath(second)), state_->entries.at(KeyOf(ExpandPath(existing))));
}

void FakeFileSystem::SetAccount(std::uint32_t uid, std::uint32_t gid, bool superuser,
                              std::vector<std::uint32_t> groups) {
  // Judges later calls only; entries already made keep their owners.
  state_->account = {uid, gid, superuser, std::move(groups)};
}

void FakeFileSystem::SetOwner(std::string_view path, std::uint32_t uid, std::uint32_t gid,
                            std::uint32_t mode) {
  // A link at the end is not followed, so its own owner is set. The owner sits on the node and
  // therefore changes for all names of the file.
  const Entry* entry = EntryAt(path, false);
  if (entry == nullptr) throw std::invalid_argument("SetOwner: no such entry");
  entry->node->owner = {uid, gid, mode};
}

void FakeFileSystem::HoldOpenElsewhere(std::string_view path, bool held) {
  // Here a link is followed, since it is the file that another program has open.
  const Entry* entry = EntryAt(path, true);
  if (entry == nullptr) throw std::invalid_argument("HoldOpenElsewhere: no such file");
  entry->node->openElsewhere = held;
}

void FakeFileSystem::SetOpenElsewhereBlocksRename(bool blocks) {
  state_->openElsewhereBlocksRename = blocks;
}

void FakeFileSystem::SetDuplicateCopies(bool copies) { state_->duplicateCopies = copies; }

// Plays a power cut. `keep` is asked once for each name whose two sides differ, in key order, and
// then about unflushed contents; true means that the change reached the disk after all.
void FakeFileSystem::LoseUnsyncedState(const std::function<bool()>& keep) {
  State& state = *state_;
  // The names of both sides, gathered beforehand because the loop below adds and erases entries.
  std::set<std::string> keys;
  for (const auto& [key, entry] : state.entries) keys.insert(key);
  for (const auto& [key, entry] : state.durableEntries) keys.insert(key);
  for (const std::string& key : keys) {
    const Entry* live = Find(state, key);
    const auto durable = state.durableEntries.find(key);
    const bool onDisk = durable != state.durableEntries.end();
    // The comparison comes first so that `keep` is asked only where something is at stake; a test
    // that counts or scripts its answers relies on that.
    if ((live != nullptr && onDisk && *live == durable->second) || keep()) continue;
    if (onDisk) {
      state.entries[key] = durable->second;
    } else {
      state.entries.erase(key);
    }
  }
  for (const auto& [key, entry] : state.entries) {
    // Runs after the names are settled, so only files that still have one are asked about. A file
    // with two names that was put back at the first is equal by the second and is not asked about
    // again.
    if (entry.node->bytes == entry.node->durable) continue;
    if (!keep()) entry.node->bytes = entry.node->durable;
  }
  // What survived is now all there is on the disk.
  state.durableEntries = state.entries;
  for (const auto& [key, entry] : state.entries) entry.node->durable = entry.node->bytes;
  // The run that held the locks is gone with the power. Lock objects still around find their
  // serial missing and release nothing.
  state.locks.clear();
}

void FakeFileSystem::Renumber(const std::optional<FakeOwner>& oneOwner) {
  State& state = *state_;
  std::vector<std::shared_ptr<Node>> nodes;
  // The durable map is searched as well, for nodes whose live name has been removed.
  for (const State::Entries* entries : {&state.entries, &state.durableEntries}) {
    for (const auto& [key, entry] : *entries) {
      if (std::ranges::find(nodes, entry.node) == nodes.end()) nodes.push_back(entry.node);
    }
  }
  std::ranges::sort(nodes, {}, [](const auto& node) { return node->id; });
  // Each takes the next one's number, the last the first's: none keeps its own.
  if (nodes.size() > 1) {
    const std::uint64_t first = nodes.front()->id;
    // Sorted numbers 1, 2, 5 become 2, 5, 1. Each is still used once, so new nodes, numbered on
    // from the highest, cannot clash.
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->id = nodes[i + 1]->id;
    nodes.back()->id = first;
  }
  // Raised together with the nodes below, so that drive C goes from volume 3 to 103 for old and
  // new nodes alike.
  state.volumeShift += 100;
  for (const auto& node : nodes) {
    node->volume += 100;
    if (oneOwner) node->owner = *oneOwner;
  }
  // The locks are keyed by the old numbers, which now belong to other nodes.
  state.locks.clear();
}

void FakeFileSystem::ReplaceContents(std::string_view path, std::string contents) {
  // Looks at the entry itself; a link is refused here and not followed to its file.
  const Entry* entry = Find(*state_, KeyOf(ExpandPath(path)));
  if (entry == nullptr || entry->kind != Kind::kFile) {
    throw std::invalid_argument("no file at " + std::string(path));
  }
  // Changes the node in place, so the identity, the owner and all names stay, and files open on it
  // see the new contents at once.
  entry->node->bytes = entry->node->durable = std::move(contents);
}

void FakeFileSystem::SetExchangeSupported(bool supported) { state_->exchangeSupported = supported; }

void FakeFileSystem::SetKeepsFileNumbers(bool keeps) { state_->keepsFileNumbers = keeps; }

void FakeFileSystem::SetNoReplaceSupported(bool supported) {
  state_->noReplaceSupported = supported;
}

void FakeFileSystem::SetCurrentDirectory(std::string_view directory) {
  // A relative path is taken from the old current directory, which is still in force while this is
  // worked out.
  currentDirectory_ = KeyOf(ExpandPath(directory));
  AddDirectory(currentDirectory_);
}

void FakeFileSystem::SetFreeSpaceBytes(std::int32_t bytes) { freeSpace_ = bytes; }

void FakeFileSystem::SetDirectoryFreeSpace(std::optional<std::uint64_t> bytes, std::uint64_t unit) {
  // The unit applies to both ways of giving the room; if a disk size has been set, that still
  // decides the free space.
  state_->allocationUnit = unit;
  state_->directoryFreeSpace = bytes;
}

void FakeFileSystem::SetDiskRoom(std::uint64_t bytes, std::uint64_t unit) {
  state_->allocationUnit = unit;
  // The unit must be set first, because DiskUsed rounds by it. For 1000 bytes free with a unit of
  // 512 and one file of 513 bytes, the size becomes 1000 + 1024 = 2024, and removing the file
  // would leave 2024 free.
  state_->diskSize = bytes + DiskUsed(*state_);
}

void FakeFileSystem::RefuseOpens(std::string_view path, int times, int code) {
  // Replaces an earlier refusal for the path instead of adding to it.
  state_->refusals[KeyOf(ExpandPath(path))] = Refusal{times, code};
}

const Entry* FakeFileSystem::EntryAt(std::string_view path, bool followLast) const {
  const std::string key = KeyOf(Expanded(path, currentDirectory_));
  // Links before the last step are followed in both cases; the flag decides only about one at the
  // end.
  return Find(*state_, followLast ? Resolve(*state_, key, true) : ResolveParent(*state_, key));
}

std::optional<std::string> FakeFileSystem::FileContents(std::string_view path) const {
  const Entry* entry = EntryAt(path, true);
  if (entry == nullptr || entry->kind != Kind::kFile) return std::nullopt;
  return entry->node->bytes;
}

bool FakeFileSystem::DirectoryExists(std::string_view path) const {
  const Entry* entry = EntryAt(path, true);
  return entry != nullptr && entry->kind == Kind::kDirectory;
}

std::vector<std::string> FakeFileSystem::FilePaths() const {
  std::vector<std::string> paths;
  for (const auto& [key, entry] : state_->entries) {
    // Links and special files are listed too. The order is that of the map, sorted by key.
    if (entry.kind != Kind::kDirectory) paths.push_back(key);
  }
  return paths;
}

std::optional<FakeOwner> FakeFileSystem::Owner(std::string_view path) const {
  const Entry* entry = EntryAt(path, false);
  if (entry == nullptr) return std::nullopt;
  return entry->node->owner;
}

std::optional<FileIdentity> FakeFileSystem::IdentityOf(std::string_view path) const {
  const Entry* entry = EntryAt(path, false);
  if (entry == nullptr) return std::nullopt;
  // Spelled out in full because the member of the same name hides the free function here.
  return klv::testing::IdentityOf(*entry->node);
}

std::optional<std::string> FakeFileSystem::LinkTarget(std::string_view path) const {
  const Entry* entry = EntryAt(path, false);
  if (entry == nullptr || entry->kind != Kind::kLink) return std::nullopt;
  return entry->node->target;
}

int FakeFileSystem::OpenFiles() const { return state_->openFiles; }
int FakeFileSystem::OpenAttempts() const { return state_->openAttempts; }
int FakeFileSystem::RenamesNotHeld() const { return state_->renamesNotHeld; }

FilePath FakeFileSystem::PathOf(std::string_view name) {
  return {std::string(name), ExpandPath(name)};
}

Failure FakeFileSystem::Failed(FileAction action, int code, std::string_view name,
                             std::string_view second) {
  return {action, PathOf(name), second.empty() ? FilePath{} : PathOf(second), code, 0};
}

Status FakeFileSystem::Search(std::string_view path, std::uint8_t mask) {
  const auto failed = [&](int code) { return Failed(FileAction::kSearch, code, path); };
  if (path.empty()) return failed(kDosFileNotFound);  // names no entry, as on the host
  const std::string full = ExpandPath(path);
  const std::string key = KeyOf(full);
  // The path ends in a separator, as a root does, so it names a directory and nothing inside it.
  // The directory must then fit the mask like any entry found by name.
  if (IsSeparator(full.back())) {  // the directory itself
    const Entry* entry = Find(*state_, Resolve(*state_, key, true));
    if (entry == nullptr || entry->kind != Kind::kDirectory) return failed(kDosPathNotFound);
    if (!FitsMask(*entry, mask)) return failed(kDosFileNotFound);
    return {};
  }
  // Wildcards may stand in the last step only.
  if (HasWildcard(ParentOf(key))) return failed(kDosPathNotFound);
  const std::string resolved = ResolveParent(*state_, key);
  if (ParentCode(*state_, resolved) != kDosOk) return failed(kDosPathNotFound);
  const std::string parent = ParentOf(resolved);
  const std::string_view pattern = LastComponent(key);
  for (const auto& [name, entry] : state_->entries) {
    // Compares the parents exactly, so entries deeper down do not match. A link is judged by its
    // own entry, so one that leads to a directory does not need the directory bit in the mask.
    if (ParentOf(name) == parent && MatchesDosWildcard(pattern, LastComponent(name)) &&
        FitsMask(entry, mask)) {
      return {};
    }
  }
  return failed(kDosFileNotFound);
}

Result<std::unique_ptr<RecordFile>> FakeFileSystem::OpenForReading(std::string_view name,
                                                                 int /*openMode*/) {
  return OpenFile(state_, KeyOf(ExpandPath(name)), PathOf(name));
}

Result<EntryFacts> FakeFileSystem::Examine(std::string_view name) {
  // Follows links up to the last step and not there, so a link is reported as a link.
  return ExamineAt(*state_, ResolveParent(*state_, KeyOf(ExpandPath(name))), PathOf(name));
}

Result<std::unique_ptr<Directory>> FakeFileSystem::OpenDirectory(std::string_view path) {
  // An empty path means the current directory, but the result still carries the empty text as what
  // was given.
  const std::string_view given = path.empty() ? std::string_view(".") : path;
  const std::string pathKey = KeyOf(ExpandPath(given));
  FilePath where{std::string(path), ExpandPath(given)};
  const Entry* entry = Find(*state_, Resolve(*state_, pathKey, true));
  if (entry == nullptr || entry->kind != Kind::kDirectory) {
    return Failure{FileAction::kOpen, where, {}, kDosPathNotFound, 0};
  }
  return std::unique_ptr<Directory>(
      std::make_unique<FakeDirectory>(state_, std::move(where), pathKey, entry->node));
}

std::string FakeFileSystem::CurrentDirectory() { return currentDirectory_; }

std::string FakeFileSystem::ExpandPath(std::string_view path) {
  return Expanded(path, currentDirectory_);
}

std::int32_t FakeFileSystem::FreeSpace() { return freeSpace_; }

std::int64_t FakeFileSystem::FileSize(std::string_view name) {
  const std::string key = Resolve(*state_, KeyOf(ExpandPath(name)), true);
  // A missing file, a directory and a special file all give -1, which sets them apart from an
  // empty file's 0.
  if (FileCode(*state_, key) != kDosOk) return -1;
  return static_cast<std::int64_t>(state_->entries.at(key).node->bytes.size());
}

// The fake has no host apart from its drives: the host path is the full DOS form.
HostLocation FakeFileSystem::Locate(std::string_view path) {
  HostLocation location;
  const std::string full = ExpandPath(path);
  if (full.size() >= 3 && full[1] == ':') {
    location.drive = full[0];
    const Entry* root = Find(*state_, full.substr(0, 3));
    // With an unknown drive only the letter is filled in, and no root or host path.
    if (root == nullptr) return location;
    location.driveRoot = full.substr(0, 3);
  } else {
    location.driveRoot = "/";
  }
  location.hostPath = full;
  const std::string key = KeyOf(full);
  std::vector<std::string> steps;  // from the entry up to the root
  for (std::string step = key; !step.empty(); step = ParentOf(step)) steps.push_back(step);
  // Goes from the root down, so the first gap is the one reported: for "C:\A\B\C" with only C:\A
  // present, `missing` is "C:\A\B".
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    const Entry* entry = Find(*state_, *step);
    const bool last = *step == key;
    // Links are not followed here, so one in the middle of the path counts as a step that is no
    // directory.
    if (entry == nullptr || (!last && entry->kind != Kind::kDirectory)) {
      location.missing = *step;
      // Tells the two cases apart: something stands there that is no directory, or there is
      // nothing at all.
      location.missingIsFile = entry != nullptr;
      return location;
    }
    location.isDirectory = last && entry->kind == Kind::kDirectory;
  }
  return location;
}

}  // namespace klv::testing

