// DOS path texts on the host, for every OS: the drive mapping, the working
// directory's place on it, case-insensitive lookup and the directory search.
#include "platform/host_paths.h"

#include <algorithm>

#include "platform/host_os.h"
#include "platform/platform.h"

namespace klv::host {
namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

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
  if (ListDirectory(directory, names) != kDosOk) return std::nullopt;
  std::optional<std::string> name = PickCaseVariant(wanted, names);
  if (!name) return std::nullopt;
  // A link to nothing is listed but has no attributes: it is an entry still.
  const std::uint8_t attributes = EntryAttributes(JoinHost(directory, *name)).value_or(0);
  return Entry{std::move(*name), attributes};
}

// The entry of `directory` that the DOS name `wanted` refers to, if any.
std::optional<Entry> FindEntry(const std::string& directory, const std::string& wanted) {
  if (const auto attributes = EntryAttributes(JoinHost(directory, wanted))) {
    return Entry{wanted, *attributes};
  }
  return FindCaseVariant(directory, wanted);
}

// Whether the entry `path` is found by a search with `mask`.
bool FitsMask(const std::string& path, std::uint8_t mask) {
  const std::optional<std::uint8_t> attributes = EntryAttributes(path);
  constexpr std::uint8_t kNeedsItsBit = kAttrHidden | kAttrSystem | kAttrDirectory;
  return attributes && (*attributes & kNeedsItsBit & ~mask) == 0;
}

// The steps of a path below its drive's root, split at `separator`.
std::vector<std::string_view> Steps(std::string_view rest, char separator) {
  std::vector<std::string_view> steps;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(separator), rest.size());
    steps.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return steps;
}

// Resolve for a path whose directories are all spelled as on disk, which is
// most: a look at the whole path, and for a missing entry one at its
// directory and a listing, instead of a look at every step. Nothing when a
// directory on the way is not there under exactly its name.
std::optional<HostPath> ResolveAsSpelled(const std::string& root,
                                         const std::vector<std::string_view>& steps,
                                         bool namesDirectory) {
  const std::size_t directorySteps = namesDirectory ? steps.size() : steps.size() - 1;
  HostPath result;
  result.directory = root;
  for (std::size_t i = 0; i < directorySteps; ++i) {
    if (HasWildcard(steps[i])) return std::nullopt;
    result.directory = JoinHost(result.directory, steps[i]);
  }
  if (!namesDirectory) {
    const std::string wanted(steps.back());
    if (const auto attributes = EntryAttributes(JoinHost(result.directory, wanted))) {
      result.name = wanted;
      result.found = true;
      result.attributes = *attributes;
      return result;
    }
    if (!IsDirectory(result.directory)) return std::nullopt;
    const std::optional<Entry> entry = FindCaseVariant(result.directory, wanted);
    result.name = entry ? entry->name : wanted;
    result.found = entry.has_value();
    result.attributes = entry ? entry->attributes : std::uint8_t{0};
    return result;
  }
  const std::optional<std::uint8_t> attributes = EntryAttributes(result.directory);
  if (!attributes || (*attributes & kAttrDirectory) == 0) return std::nullopt;
  result.found = true;
  result.attributes = *attributes;
  return result;
}

}  // namespace

DriveRoots MapDrives() {
  DriveRoots roots;
  for (std::size_t letter = 0; letter < roots.size(); ++letter) {
    const std::string folder =
        EnvironmentVariable(std::string("KLV_DRIVE_") + static_cast<char>('A' + letter));
    if (!folder.empty()) roots[letter] = RealPath(folder);
  }
  AddNativeDrives(roots);
  return roots;
}

WorkingLocation LocateWorkingDirectory(const DriveRoots& roots, std::string_view workingDirectory) {
  std::size_t best = roots.size();
  std::size_t bestLength = 0;
  for (std::size_t letter = 0; letter < roots.size(); ++letter) {
    std::string_view root = roots[letter];
    if (root.empty()) continue;
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);  // "/" becomes ""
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
    if (EqualIgnoringCase(name, wanted) && (!best || name < *best)) best = name;
  }
  return best;
}

std::int32_t SaturatedFreeBytes(std::uint64_t availableBlocks, std::uint64_t blockSize) {
  constexpr std::uint64_t kLimit = 2'147'483'647;
  if (blockSize != 0 && availableBlocks > kLimit / blockSize) return static_cast<std::int32_t>(kLimit);
  return static_cast<std::int32_t>(std::min(availableBlocks * blockSize, kLimit));
}

std::string JoinHost(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

WorkingLocation PathResolver::Location() const {
  return LocateWorkingDirectory(drives_, WorkingDirectory());
}

HostPath PathResolver::Resolve(std::string_view text) const {
  // A host name ends at a zero byte; a text holding one names no file.
  if (text.find('\0') != std::string_view::npos) return HostPath{kDosPathNotFound, {}, {}, false};
  const WorkingLocation here = Location();
  const std::string expanded = ExpandDosPathKeepingCase(text, here.drive, here.directory);
  HostPath result;
  std::string_view rest;
  char separator = '/';
  if (expanded.front() == '/') {
    result.directory = "/";
    rest = std::string_view(expanded).substr(1);
  } else if (expanded.front() >= 'A' && expanded.front() <= 'Z') {
    result.directory = drives_[static_cast<std::size_t>(expanded.front() - 'A')];
    rest = std::string_view(expanded).substr(3);
    separator = '\\';
  }
  if (result.directory.empty()) {
    result.code = kDosPathNotFound;
    return result;
  }
  const bool namesDirectory = rest.empty() || rest.back() == separator;
  const std::vector<std::string_view> steps = Steps(rest, separator);
  if (std::optional<HostPath> spelled = ResolveAsSpelled(result.directory, steps, namesDirectory)) {
    return std::move(*spelled);
  }

  // Step by step, each directory found without regard to case.
  if (!IsDirectory(result.directory)) {
    result.code = kDosPathNotFound;
    return result;
  }
  result.attributes = kAttrDirectory;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string step(steps[i]);
    if (i + 1 == steps.size() && !namesDirectory) {
      const std::optional<Entry> entry = FindEntry(result.directory, step);
      result.name = entry ? entry->name : step;
      result.found = entry.has_value();
      result.attributes = entry ? entry->attributes : std::uint8_t{0};
      return result;
    }
    const std::optional<Entry> entry =
        HasWildcard(step) ? std::nullopt : FindEntry(result.directory, step);
    if (!entry || (entry->attributes & kAttrDirectory) == 0) {
      result.code = kDosPathNotFound;
      return result;
    }
    result.directory = JoinHost(result.directory, entry->name);
  }
  result.found = true;
  return result;
}

HostPath PathResolver::ResolveDirectory(std::string_view text) const {
  HostPath result = Resolve(text.empty() ? std::string_view(".") : text);
  if (result.code != kDosOk) return result;
  if (!result.found || (result.attributes & kAttrDirectory) == 0) result.code = kDosPathNotFound;
  return result;
}

HostPath PathResolver::ResolveFile(std::string_view text) const {
  if (text.empty()) return HostPath{kDosFileNotFound, {}, {}, false};
  HostPath result = Resolve(text);
  if (result.code == kDosOk && result.name.empty()) result.code = kDosAccessDenied;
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

HostLocation PathResolver::Locate(std::string_view path) const {
  HostLocation location;
  const WorkingLocation here = Location();
  const std::string expanded =
      ExpandDosPathKeepingCase(path.substr(0, path.find('\0')), here.drive, here.directory);
  std::string_view rest = expanded;
  char separator = '/';
  if (expanded.front() == '/') {
    location.driveRoot = "/";
    rest.remove_prefix(1);
  } else {
    location.drive = expanded.front();
    location.driveRoot = drives_[static_cast<std::size_t>(location.drive - 'A')];
    if (location.driveRoot.empty()) return location;
    rest.remove_prefix(3);
    separator = '\\';
  }
  std::string walked = location.driveRoot;
  if (!IsDirectory(walked)) location.missing = walked;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(separator), rest.size());
    const std::string step(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!location.missing.empty()) {
      walked = JoinHost(walked, step);
      continue;
    }
    const std::optional<Entry> entry = FindEntry(walked, step);
    walked = JoinHost(walked, entry ? entry->name : step);
    if (!entry) {
      location.missing = walked;
    } else if (!rest.empty() && (entry->attributes & kAttrDirectory) == 0) {
      location.missing = walked;
      location.missingIsFile = true;
    }
  }
  if (expanded.back() == separator && walked.back() != '/') walked += '/';
  location.hostPath = walked;
  location.isDirectory = location.missing.empty() && IsDirectory(walked);
  return location;
}

int PathResolver::Search(std::string_view path, std::uint8_t mask) const {
  if (path.empty()) return kDosFileNotFound;
  const HostPath target = Resolve(path);
  if (target.code != kDosOk) return target.code;
  if (target.name.empty()) return (mask & kAttrDirectory) != 0 ? kDosOk : kDosFileNotFound;
  if (!HasWildcard(target.name)) {
    return target.found && FitsMask(target.Full(), mask) ? kDosOk : kDosFileNotFound;
  }
  std::vector<std::string> names;
  if (const int code = ListDirectory(target.directory, names)) return code;
  const bool found = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return MatchesDosWildcard(target.name, name) &&
           FitsMask(JoinHost(target.directory, name), mask);
  });
  return found ? kDosOk : kDosFileNotFound;
}

}  // namespace klv::host
