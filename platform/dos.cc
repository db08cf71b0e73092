// The host-independent part of the platform: DOS path syntax, ASCII letter
// case, wildcard matching, packed date-time, error texts and the fatal
// stop's report.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_paths.h"
#include "platform/platform.h"

namespace klv {
namespace {

// Both slashes count on every host, so DOS paths and host paths can be split by the same code.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits at both separators, dropping empty steps, and applies "." and "..".
void AppendSteps(std::string_view text, std::vector<std::string>& steps) {
  // The steps may already hold those of a current directory, and ".." removes the last of them:
  // "..\X" after DIR and SUB leaves DIR and X. At the root ".." has nothing to remove and is
  // ignored.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view step = text.substr(start, end - start);
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.emplace_back(step);
    }
    start = end + 1;
  }
}

std::string Join(std::string_view root, const std::vector<std::string>& steps, char separator,
                 bool trailingSeparator) {
  // The root brings its own separator, so none is added before the first step. For the same reason
  // a trailing one is added only when there are steps; otherwise "C:\" would end in two.
  std::string result(root);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) result += separator;
    result += steps[i];
  }
  if (trailingSeparator && !steps.empty()) result += separator;
  return result;
}

// "\\?\X:..." as "X:...".
std::string_view WithoutLongPrefix(std::string_view path) {
  // The length is tested first, as the other tests read up to the sixth character. A prefix not
  // followed by a drive letter and colon stays, so IsNetworkPath still sees its two leading
  // separators.
  const bool longDrive = path.size() >= 6 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                         path[2] == '?' && IsSeparator(path[3]) && IsAsciiLetter(path[4]) &&
                         path[5] == ':';
  return longDrive ? path.substr(4) : path;
}

// Compares without recursion, going back only to the latest star. For "A*C" and "ABCC" the star
// first takes "B" and C fits the first "C", but a character remains; the star then takes "BC" and
// the last "C" completes the match.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = std::string_view::npos;
  std::size_t resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || AsciiUpper(pattern[p]) == AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (starAt != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and the rest of the pattern is
      // tried again from there. Earlier stars need no second try, since a later star can absorb
      // whatever they would have.
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

// Only a to z change, whatever the locale; bytes from 0x80 up, such as accented letters of code
// page 437, stay as they are.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

std::string AsciiUpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  return upper;
}

bool IsNetworkPath(std::string_view path) {
  // A drive path in its long form, "\\?\C:\X", also starts with two separators and must lose its
  // prefix first to avoid being taken for a network path.
  path = WithoutLongPrefix(path);
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

std::string DosErrorText(int code) {
  switch (code) {
    case kDosOk: return "no error";
    case kDosInvalidFunction: return "invalid function";
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosInvalidHandle: return "invalid file handle";
    case kDosNotEnoughMemory: return "not enough memory";
    case kDosWriteProtected: return "disk is write-protected";
    case kDosWriteFault: return "write fault";
    case kDosReadFault: return "read fault";
    case kDosGeneralFailure: return "general failure";
    case kDosSharingViolation: return "sharing violation";
    case kDosDiskFull: return "disk full";
    case kDosFileExists: return "file exists";
    case kDosShortRead: return "unexpected end of file";
    case kDosShortWrite: return "disk write error (disk full?)";
    case kDosFileNotOpen: return "file not open";
    default: return "DOS error " + std::to_string(code);
  }
}

std::uint32_t PackDosDateTime(const DateTime& moment) {
  // The date goes in the upper half and the time in the lower, so packed values sort by time.
  // 2024-03-15 13:45:30 gives 44, 3 and 15 as 0x586F, and 13, 45 and 15 as 0x6DAF, together
  // 0x586F6DAF. Seconds are stored in twos, so an odd one is rounded down.
  const std::uint32_t date = (static_cast<std::uint32_t>(moment.year - 1980u) << 9) |
                             (static_cast<std::uint32_t>(moment.month) << 5) | moment.day;
  const std::uint32_t time = (static_cast<std::uint32_t>(moment.hour) << 11) |
                             (static_cast<std::uint32_t>(moment.minute) << 5) |
                             (moment.second / 2u);
  return ((date & 0xFFFFu) << 16) | (time & 0xFFFFu);
}

std::string ExpandDosPath(std::string_view path, char currentDrive,
                          std::string_view currentDirectory) {
  return AsciiUpperCase(host::ExpandDosPathKeepingCase(path, currentDrive, currentDirectory));
}

std::string host::ExpandDosPathKeepingCase(std::string_view path, char currentDrive,
                                           std::string_view currentDirectory) {
  if constexpr (kWindowsHost) {
    path = WithoutLongPrefix(path);
    // Such a path has no drive to resolve against and is returned as it stands, with any "." or
    // ".." still in it.
    if (IsNetworkPath(path)) return std::string(path);
  }
  // Noted before splitting, because AppendSteps drops empty steps and with them the sign of a
  // closing separator.
  const bool trailingSeparator = !path.empty() && IsSeparator(path.back());
  std::vector<std::string> steps;

  // A leading forward slash marks a path in the host's own form, which gets neither a drive letter
  // nor backslashes. A leading backslash is instead handled below as the root of the drive.
  if (!path.empty() && path.front() == '/') {
    AppendSteps(path, steps);
    return Join("/", steps, '/', trailingSeparator);
  }

  char drive = AsciiUpper(currentDrive);
  std::string_view rest = path;
  bool fromRoot = false;
  if (rest.size() >= 2 && rest[1] == ':' && IsAsciiLetter(rest[0])) {
    drive = AsciiUpper(rest[0]);
    rest.remove_prefix(2);
    // The current directory is known only for the current drive. With C: current, "D:X" therefore
    // becomes "D:\X", while "C:X" still starts from the current directory.
    fromRoot = drive != AsciiUpper(currentDrive);
  }
  if (!rest.empty() && IsSeparator(rest.front())) fromRoot = true;

  if (!fromRoot) {
    // A current directory in host form makes the result a host path, and the drive letter is
    // dropped.
    if (!currentDirectory.empty() && currentDirectory.front() == '/') {
      AppendSteps(currentDirectory, steps);
      AppendSteps(rest, steps);
      return Join("/", steps, '/', trailingSeparator);
    }
    // "X:\DIR\SUB": the steps below the drive's root.
    if (currentDirectory.size() >= 2 && currentDirectory[1] == ':') {
      AppendSteps(currentDirectory.substr(2), steps);
    }
  }
  // From "C:\DIR\SUB", the path "..\X.DAT" arrives here with DIR and SUB as steps and becomes
  // "C:\DIR\X.DAT". A path from the root arrives with no steps.
  AppendSteps(rest, steps);
  const std::string root{drive, ':', '\\'};
  return Join(root, steps, '\\', trailingSeparator);
}

bool MatchesDosWildcard(std::string_view pattern, std::string_view name) {
  if (MatchesPattern(pattern, name)) return true;
  // As on DOS, an empty extension fits ".*": "*.*" finds "README", "USERS.*" finds "USERS".
  return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
         MatchesPattern(pattern.substr(0, pattern.size() - 2), name);
}

std::string RuntimeErrorText(int code, CallSite site) {
  std::array<char, 48> text{};
  // The code is padded to three decimal digits and the addresses to four hexadecimal ones: code 5
  // at segment 0x12, offset 0x3AB reads "Runtime error 005 at 0012:03AB." snprintf cuts at the
  // array's size and always ends the text with a zero.
  std::snprintf(text.data(), text.size(), "Runtime error %03d at %04X:%04X.", code,
                static_cast<unsigned>(site.segment), static_cast<unsigned>(site.offset));
  return text.data();
}

}  // namespace klv
