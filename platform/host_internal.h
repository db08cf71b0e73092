// Host-independent pieces of the host platform, apart so that they can be
// unit-tested without touching the file system, the clock or the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klv::host {

// ExpandDosPath without the upper-casing: the steps keep the letter case they
// were given in (the drive letter is upper-cased). Host names are looked up
// with this form, so that an exact-case entry can win.
std::string ExpandDosPathKeepingCase(std::string_view path, char currentDrive,
                                     std::string_view currentDirectory);

// The host directory of each drive letter A..Z; empty for a drive with no mapping.
using DriveRoots = std::array<std::string, 26>;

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

// The DOS result code nearest to a POSIX errno value; `writing` tells a write
// fault from a read fault.
int DosCodeForErrno(int error, bool writing);

// Free bytes as a signed 32-bit number: the product, saturated at 2,147,483,647.
std::int32_t SaturatedFreeBytes(std::uint64_t availableBlocks, std::uint64_t blockSize);

// The Unicode character that code page 437 shows for each byte; 0x00 is a blank.
extern const std::array<char16_t, 256> kCodePage437;

// A console text as the terminal gets it: code page 437 in UTF-8 when `utf8`,
// else the bytes themselves. Control bytes (below 0x20, and 0x7F) show as
// their glyphs in UTF-8 and as "?" in raw bytes, so data never drives the terminal.
std::string ConsoleBytes(std::string_view text, bool utf8);

// True when a locale name (a value of LC_ALL, LC_CTYPE or LANG) names UTF-8
// as its character set ("en_US.UTF-8", "C.utf8"), whether or not the locale
// is installed.
bool NamesUtf8Locale(std::string_view name);

}  // namespace klv::host
