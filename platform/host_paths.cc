// DOS path texts on the host, for every OS: the drive mapping, the working
// directory's place on it, case-insensitive lookup and the directory search.
#include "platform/host_paths.h"

#include <algorithm>

#include "platform/host_os.h"
#include "platform/platform.h"

namespace klv::host {
namespace {

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

// A path that names nothing has no attributes and so counts as no directory; a link to a directory
// counts as one, since EntryAttributes follows links.
bool IsDirectory(const std::string& path) {
  const std::optional<std::uint8_t> attributes = EntryAttributes(path);
  return attributes && (*attributes & kAttrDirectory) != 0;
}

struct Entry {
  std::string name;
  std::uint8_t attributes = 0;
};

// The entry of `directory` whose name equals the DOS name `wanted` but for
// case, if any; for when there is none of exactly that name.
std::optional<Entry> FindCaseVariant(const std::string& directory, const std::string& wanted) {
  std::vector<std::string> names;
  // ListDirectory gives a value on failure, so a directory that cannot be listed is treated as one
  // without a matching entry.
  if (ListDirectory(directory, names)) return std::nullopt;
  std::optional<std::string> name = PickCaseVariant(wanted, names);
  if (!name) return std::nullopt;
  // A link to nothing is listed but has no attributes: it is an entry still.
  const std::uint8_t attributes = EntryAttributes(JoinHost(directory, *name)).value_or(0);
  return Entry{std::move(*name), attributes};
}

// The entry of `directory` that the DOS name `wanted` refers to, if any.
std::optional<Entry> FindEntry(const std::string& directory, const std::string& wanted) {
  // The exact name is tried first because it needs no listing. A link to nothing under exactly
  // this name has no attributes, so it falls through to the listing, where PickCaseVariant still
  // prefers the exact spelling.
  if (const auto attributes = EntryAttributes(JoinHost(directory, wanted))) {
    return Entry{wanted, *attributes};
  }
  return FindCaseVariant(directory, wanted);
}

// Whether the entry `path` is found by a search with `mask`.
bool FitsMask(const std::string& path, std::uint8_t mask) {
  const std::optional<std::uint8_t> attributes = EntryAttributes(path);
  constexpr std::uint8_t kNeedsItsBit = kAttrHidden | kAttrSystem | kAttrDirectory;
  // What is left after masking are the bits the entry has but the search did not ask for; one is
  // enough to refuse it. A hidden directory thus needs both kAttrHidden and kAttrDirectory in the
  // mask, while a plain file fits every mask. A link to nothing has no attributes and fits none.
  return attributes && (*attributes & kNeedsItsBit & ~mask) == 0;
}

// The steps of a path below its drive's root, split at `separator`.
std::vector<std::string_view> Steps(std::string_view rest, char separator) {
  std::vector<std::string_view> steps;
  while (!rest.empty()) {
    // Without a further separator, find gives npos, which min turns into the rest of the text.
    // "DIR\NAME" gives "DIR" (3 bytes, 4 removed) and then "NAME". A trailing separator adds no
    // empty step, so "DIR\" gives "DIR" alone.
    const std::size_t end = std::min(rest.find(separator), rest.size());
    steps.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return steps;
}

// The walk of a path whose directories are all spelled as on disk, which is
// most: a look at the whole path, and for a missing entry one at its
// directory and a listing, instead of a look at every step. `start` holds
// the drive. Nothing when a directory on the way is not there under exactly
// its name.
std::optional<HostPath> WalkAsSpelled(const HostPath& start,
                                      const std::vector<std::string_view>& steps,
                                      bool namesDirectory) {
  // The subtraction cannot wrap: a path that does not name a directory has a non-empty rest, and
  // so at least one step.
  const std::size_t directorySteps = namesDirectory ? steps.size() : steps.size() - 1;
  HostPath result = start;
  HostLocation& location = result.location;
  result.directory = location.driveRoot;
  for (std::size_t i = 0; i < directorySteps; ++i) {
    // A wildcard in a directory step is left to WalkSteps, which gives kDosPathNotFound for it and
    // still follows the location.
    if (HasWildcard(steps[i])) return std::nullopt;
    result.directory = JoinHost(result.directory, steps[i]);
  }
  if (!namesDirectory) {
    const std::string wanted(steps.back());
    std::optional<Entry> entry;
    // One successful look at the whole path also proves every directory on the way. Only when it
    // fails is the directory checked by itself, to tell a missing entry from a missing or
    // differently spelled directory.
    if (const auto attributes = EntryAttributes(JoinHost(result.directory, wanted))) {
      entry = Entry{wanted, *attributes};
    } else if (IsDirectory(result.directory)) {
      entry = FindCaseVariant(result.directory, wanted);
    } else {
      return std::nullopt;
    }
    result.name = entry ? entry->name : wanted;
    result.found = entry.has_value();
    result.attributes = entry ? entry->attributes : std::uint8_t{0};
    location.hostPath = result.Full();
    // The directory is known to exist here, so the first missing piece is the entry itself, and
    // its path is the whole path.
    if (!entry) location.missing = location.hostPath;
    location.isDirectory = (result.attributes & kAttrDirectory) != 0;
    return result;
  }
  const std::optional<std::uint8_t> attributes = EntryAttributes(result.directory);
  // With no steps this checks the drive's root itself; if that is gone, WalkSteps records it as
  // the missing part.
  if (!attributes || (*attributes & kAttrDirectory) == 0) return std::nullopt;
  result.found = true;
  result.attributes = *attributes;
  location.hostPath = result.directory;
  if (location.hostPath.back() != '/') location.hostPath += '/';
  location.isDirectory = true;
  return result;
}

// The walk step by step, each entry found without regard to case. The
// location goes on past a step that is missing or no directory, with the
// steps as given; the resolved entry stops there with its code.
HostPath WalkSteps(HostPath result, const std::vector<std::string_view>& steps,
                   bool namesDirectory) {
  HostLocation& location = result.location;
  std::string walked = location.driveRoot;
  std::uint8_t attributes = 0;  // of what `walked` names
  // A non-empty location.missing is what stops further lookups in the loop, so a root that is gone
  // has to be recorded before the first step.
  if (const auto root = EntryAttributes(walked); root && (*root & kAttrDirectory) != 0) {
    attributes = *root;
  } else {
    location.missing = walked;
    result.code = kDosPathNotFound;
  }
  result.directory = walked;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string step(steps[i]);
    if (!location.missing.empty()) {
      walked = JoinHost(walked, step);
      continue;
    }
    const bool last = i + 1 == steps.size();
    const std::optional<Entry> entry = FindEntry(walked, step);
    walked = JoinHost(walked, entry ? entry->name : step);
    attributes = entry ? entry->attributes : std::uint8_t{0};
    const bool directory = (attributes & kAttrDirectory) != 0;
    if (!entry) {
      location.missing = walked;
    } else if (!last && !directory) {
      // A file in the middle of a path ends the walk just as a missing step does, but the flag
      // lets a message tell the two apart. For "X:\A.TXT\B", missing is the path of A.TXT, and B
      // is only appended to the location.
      location.missing = walked;
      location.missingIsFile = true;
    }
    // The code and the location can part ways: after an existing directory whose name holds a
    // wildcard, the code is already kDosPathNotFound while the location goes on finding steps.
    if (result.code != kDosOk) continue;
    if (last && !namesDirectory) {
      result.name = entry ? entry->name : step;
      result.found = entry.has_value();
      result.attributes = attributes;
    } else if (directory && !HasWildcard(step)) {
      result.directory = walked;
    } else {
      result.code = kDosPathNotFound;
    }
  }
  if (namesDirectory) {
    if (result.code == kDosOk) {
      result.found = true;
      result.attributes = attributes;
    }
    // Reading back() relies on a non-empty drive root, which Walk has checked before it comes
    // here.
    if (walked.back() != '/') walked += '/';
  }
  location.isDirectory = location.missing.empty() && (attributes & kAttrDirectory) != 0;
  location.hostPath = std::move(walked);
  return result;
}

}  // namespace

DriveRoots MapDrives() {
  DriveRoots roots;
  for (std::size_t letter = 0; letter < roots.size(); ++letter) {
    const std::string folder =
        EnvironmentVariable(std::string("KLV_DRIVE_") + static_cast<char>('A' + letter));
    // RealPath removes links, so that the root can be compared as a prefix with the real working
    // directory in LocateWorkingDirectory. An empty variable counts as not set.
    if (!folder.empty()) roots[letter] = RealPath(folder);
  }
  AddNativeDrives(roots);
  return roots;
}

WorkingLocation LocateWorkingDirectory(const DriveRoots& roots, std::string_view workingDirectory) {
  // roots.size() stands for "none yet". The length cannot serve for that, since the root "/" is
  // trimmed to length 0 and is still a valid match.
  std::size_t best = roots.size();
  std::size_t bestLength = 0;
  for (std::size_t letter = 0; letter < roots.size(); ++letter) {
    std::string_view root = roots[letter];
    if (root.empty()) continue;
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);  // "/" becomes ""
    // The byte after the root must be a separator: the root "/srv/bb" does not hold "/srv/bbs",
    // because the byte at index 7 is "s".
    const bool holds = workingDirectory == root ||
                       (workingDirectory.starts_with(root) && workingDirectory.size() > root.size() &&
                        workingDirectory[root.size()] == '/');
    if (holds && (best == roots.size() || root.size() > bestLength)) {
      best = letter;
      bestLength = root.size();
    }
  }
  if (best == roots.size()) return {'C', std::string(workingDirectory)};

  const char drive = static_cast<char>('A' + best);
  std::string directory{drive, ':', '\\'};
  // With D: at "/srv/bbs", the directory "/srv/bbs/files/in" leaves "/files/in" and becomes
  // "D:\files\in"; the root itself leaves nothing and stays "D:\".
  std::string_view below = workingDirectory.substr(bestLength);
  while (!below.empty() && below.front() == '/') below.remove_prefix(1);
  for (const char c : below) directory += c == '/' ? '\\' : c;
  return {drive, directory};
}

std::optional<std::string> PickCaseVariant(std::string_view wanted,
                                           const std::vector<std::string>& names) {
  std::optional<std::string> best;
  for (const std::string& name : names) {
    if (name == wanted) return name;
    // Taking the lowest name makes the choice independent of the listing's order: for "README",
    // "Readme" wins over "readme" whichever comes first.
    if (EqualIgnoringAsciiCase(name, wanted) && (!best || name < *best)) best = name;
  }
  return best;
}

int EntryNameCode(std::string_view name) {
  if (name.empty()) return kDosFileNotFound;
  if (name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) {
    return kDosPathNotFound;
  }
  return kDosOk;
}

std::optional<std::string> FindEntryName(const std::string& directory, const std::string& wanted) {
  const std::optional<Entry> entry = FindEntry(directory, wanted);
  if (!entry) return std::nullopt;
  return entry->name;
}

std::int32_t SaturatedFreeBytes(std::uint64_t availableBlocks, std::uint64_t blockSize) {
  constexpr std::uint64_t kLimit = 2'147'483'647;
  // Dividing first keeps the product from wrapping in 64 bits. With blocks of 4,096 bytes the
  // bound is 524,287: that many give 2,147,479,552, and one more gives the limit. A block size of
  // 0 skips the division and gives 0.
  if (blockSize != 0 && availableBlocks > kLimit / blockSize) return static_cast<std::int32_t>(kLimit);
  return static_cast<std::int32_t>(std::min(availableBlocks * blockSize, kLimit));
}

std::string JoinHost(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

FilePath HostPath::Named() const {
  return {text, ShownPath(location.hostPath, location.driveRoot.size())};
}

WorkingLocation PathResolver::Location() const {
  return LocateWorkingDirectory(drives_, WorkingDirectory());
}

std::string PathResolver::Expand(std::string_view text) const {
  const WorkingLocation here = Location();
  std::string given(text);
  // "D:NAME" of another drive starts where the OS keeps that drive's current directory.
  const char drive = given.size() >= 2 && given[1] == ':' ? AsciiUpper(given[0]) : here.drive;
  const bool driveRelative = drive >= 'A' && drive <= 'Z' && drive != here.drive &&
                             (given.size() == 2 || (given[2] != '\\' && given[2] != '/'));
  if (driveRelative) {
    if (std::string current = DriveCurrentDirectory(drive); !current.empty()) {
      if (current.back() != '\\') current += '\\';
      // "D:NAME" with "D:\SUB" kept for D: becomes "D:\SUB\NAME". When the OS keeps no directory,
      // the text goes on unchanged.
      given = current + given.substr(2);
    }
  }
  std::string expanded = ExpandDosPathKeepingCase(given, here.drive, here.directory);
  // A host absolute path, which arises when the working directory is on no drive, does not have
  // this form and is returned untouched.
  const bool drivePath = expanded.size() >= 3 && expanded[1] == ':' && expanded[2] == '\\';
  return drivePath ? AsTheOsReadsIt(std::move(expanded)) : expanded;
}

HostPath PathResolver::Walk(std::string_view text) const {
  const std::string expanded = Expand(text);
  HostPath start;
  HostLocation& location = start.location;
  if (kWindowsHost && IsNetworkPath(expanded)) {
    start.code = kDosPathNotFound;  // on no drive: it lands nowhere
    return start;
  }
  std::string_view rest = expanded;
  char separator = '/';
  if (expanded.front() == '/') {
    location.driveRoot = "/";
    rest.remove_prefix(1);
  } else {
    location.drive = expanded.front();
    // The index relies on the expansion giving an upper-case letter A to Z; "X:\" is then the
    // three bytes removed below.
    location.driveRoot = drives_[static_cast<std::size_t>(location.drive - 'A')];
    rest.remove_prefix(3);
    separator = '\\';
  }
  // An unmapped drive stops here, with the letter kept in the location but no host path.
  if (location.driveRoot.empty()) {
    start.code = kDosPathNotFound;
    return start;
  }
  const bool namesDirectory = rest.empty() || rest.back() == separator;
  const std::vector<std::string_view> steps = Steps(rest, separator);
  if (std::optional<HostPath> spelled = WalkAsSpelled(start, steps, namesDirectory)) {
    return std::move(*spelled);
  }
  return WalkSteps(std::move(start), steps, namesDirectory);
}

HostPath PathResolver::Resolve(std::string_view text) const {
  // A host name ends at a zero byte: a text holding one names no file, and
  // lands where the text before it does.
  const std::size_t zero = text.find('\0');
  HostPath result = Walk(text.substr(0, zero));
  result.text = text;
  // This replaces whatever code the walk gave, while the location of the shortened text is kept
  // for messages.
  if (zero != std::string_view::npos) result.code = kDosPathNotFound;
  return result;
}

HostLocation PathResolver::Locate(std::string_view path) const {
  HostLocation location = Resolve(path).location;
  // The length is taken from the host form, before driveRoot is itself rewritten below.
  const std::size_t spelled = location.driveRoot.size();
  location.hostPath = ShownPath(location.hostPath, spelled);
  location.missing = ShownPath(location.missing, spelled);
  location.driveRoot = ShownPath(location.driveRoot, spelled);
  return location;
}

HostPath PathResolver::ResolveDirectory(std::string_view text) const {
  HostPath result = Resolve(text);
  if (result.code != kDosOk) return result;
  // "X:\DIR" arrives as an entry with a name and "X:\DIR\" as a bare directory; both carry the
  // attributes tested here, and Full() gives the path of either.
  if (!result.found || (result.attributes & kAttrDirectory) == 0) result.code = kDosPathNotFound;
  return result;
}

HostPath PathResolver::ResolveFile(std::string_view text) const {
  HostPath result = Resolve(text);
  if (text.empty()) {
    result.code = kDosFileNotFound;
  } else if (result.code == kDosOk && result.name.empty()) {
    // An empty name means the text ended in a separator or named a root, so it can only be a
    // directory.
    result.code = kDosAccessDenied;
  }
  return result;
}

HostPath PathResolver::ResolveExistingFile(std::string_view text) const {
  HostPath result = ResolveFile(text);
  if (result.code != kDosOk) return result;
  if (!result.found) {
    result.code = kDosFileNotFound;
  } else if ((result.attributes & kAttrDirectory) != 0) {
    result.code = kDosAccessDenied;
  }
  return result;
}

Status PathResolver::Search(std::string_view path, std::uint8_t mask) const {
  // Resolving comes before the checks, so that each failure can name where the path landed.
  const HostPath target = Resolve(path);
  const auto notFound = [&target](int code) {
    return MakeFailure(FileAction::kSearch, target.Named(), DosError(code));
  };
  if (path.empty()) return notFound(kDosFileNotFound);
  if (target.code != kDosOk) return notFound(target.code);
  if (target.name.empty()) {
    // Resolve has already proved that this directory exists, so only the mask is left to decide.
    if ((mask & kAttrDirectory) != 0) return {};
    return notFound(kDosFileNotFound);
  }
  if (!HasWildcard(target.name)) {
    if (target.found && FitsMask(target.Full(), mask)) return {};
    return notFound(kDosFileNotFound);
  }
  std::vector<std::string> names;
  if (const OsStatus error = ListDirectory(target.directory, names)) {
    // A failed listing keeps its own DOS and OS codes instead of passing for an empty result.
    return MakeFailure(FileAction::kSearch, target.Named(), *error);
  }
  // The name is matched first, so attributes are read just for names that fit the pattern, and the
  // search stops at the first hit.
  const bool found = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return MatchesDosWildcard(target.name, name) &&
           FitsMask(JoinHost(target.directory, name), mask);
  });
  if (found) return {};
  return notFound(kDosFileNotFound);
}

}  // namespace klv::host
