// Where a DOS path text lands on the host: drive letters mapped to host
// directories, the current drive and directory, names looked up without
// regard to case, and the directory search. Shared by every OS; the OS
// gives only listings and attributes (host_os.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace klv::host {

// ExpandDosPath without the upper-casing: the steps keep the letter case they
// were given in (the drive letter is upper-cased). Host names are looked up
// with this form, so that an exact-case entry can win.
std::string ExpandDosPathKeepingCase(std::string_view path, char currentDrive,
                                     std::string_view currentDirectory);

// The host directory of each drive letter A..Z; empty for a drive with no mapping.
using DriveRoots = std::array<std::string, 26>;

// KLV_DRIVE_A..KLV_DRIVE_Z where set (a letter mapped to a folder), then the
// OS's own drives for the letters left.
DriveRoots MapDrives();

// The current drive and the DOS form of the current directory.
struct WorkingLocation {
  char drive = 'C';
  std::string directory;  // "X:\DIR\SUB", "X:\" at the root, or a host absolute path
};

// Places the host working directory `workingDirectory` (a real absolute path)
// on the drive whose root holds it, the longest root winning and the lower
// letter on a tie. On no drive, the directory is the host path and the drive C.
WorkingLocation LocateWorkingDirectory(const DriveRoots& roots, std::string_view workingDirectory);

// The entry of `names` that a DOS name `wanted` refers to: the exact-case one,
// else the first in byte order among those equal without regard to ASCII case.
std::optional<std::string> PickCaseVariant(std::string_view wanted,
                                           const std::vector<std::string>& names);

// Whether `name` can be one entry of a directory: kDosOk; kDosFileNotFound
// for the empty name; kDosPathNotFound for "." and "..", and for a name
// holding a separator, a drive's colon or a zero byte, which would lead
// elsewhere.
int EntryNameCode(std::string_view name);

// The name of the entry of `directory` that the DOS name `wanted` refers to:
// `wanted` where an entry of that name exists, else its case variant;
// nothing when there is neither.
std::optional<std::string> FindEntryName(const std::string& directory, const std::string& wanted);

// Free bytes as a signed 32-bit number: the product, saturated at 2,147,483,647.
std::int32_t SaturatedFreeBytes(std::uint64_t availableBlocks, std::uint64_t blockSize);

// "directory/name".
std::string JoinHost(std::string_view directory, std::string_view name);

// Where a DOS path text lands on the host, from one walk over its steps:
// what an operation works on, and the location its messages name.
struct HostPath {
  int code = 0;           // kDosPathNotFound when the directory part does not resolve
  std::string directory;  // the host directory holding the entry, or the entry itself
  std::string name;       // the entry's name as found, else as given; empty for a directory path
  bool found = false;     // `name` is an existing entry
  std::uint8_t attributes = 0;  // of what was found (0 for a link to nothing), or of the directory
  std::string text;             // the DOS path text as given
  HostLocation location;        // as FileSystem::Locate gives it, for the same walk

  std::string Full() const { return name.empty() ? directory : JoinHost(directory, name); }
  // The path as a failure names it: the text as given, and where it landed
  // in the form the program's lines show (ShownPath).
  FilePath Named() const;
};

// DOS path texts resolved over the drive mapping and the working directory.
class PathResolver {
 public:
  explicit PathResolver(DriveRoots drives) : drives_(std::move(drives)) {}

  // The working directory placed on its drive (read anew each time).
  WorkingLocation Location() const;

  // ExpandDosPathKeepingCase by the OS's own rules where it has them: a
  // drive-relative "D:NAME" of another drive from the current directory the
  // OS keeps for D: (DriveCurrentDirectory), and a drive path as the OS
  // reads it (AsTheOsReadsIt).
  std::string Expand(std::string_view text) const;

  // Finds the host directory and entry of a DOS path text. Every directory
  // on the way must exist and hold no wildcard. The location is followed as
  // far as it goes either way.
  HostPath Resolve(std::string_view text) const;

  // A path naming an existing directory, with or without a trailing
  // separator; the empty text is the current directory.
  HostPath ResolveDirectory(std::string_view text) const;

  // A path naming a file, existing or not.
  HostPath ResolveFile(std::string_view text) const;

  // A path naming an existing file: a missing one gives kDosFileNotFound, a
  // directory kDosAccessDenied.
  HostPath ResolveExistingFile(std::string_view text) const;

  // The directory search of FileSystem::Search. An entry fits `mask` as on
  // DOS: always, unless it is a directory, hidden or a system file, each of
  // which needs its bit in the mask.
  Status Search(std::string_view path, std::uint8_t mask) const;

  // Where `path` lands, as far as it goes, in the form the program's lines
  // show: see FileSystem::Locate.
  HostLocation Locate(std::string_view path) const;

 private:
  HostPath Walk(std::string_view text) const;

  DriveRoots drives_;
};

}  // namespace klv::host
