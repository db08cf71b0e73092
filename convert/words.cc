/*
 * Builds the sentences that tell a user what a failed file operation was doing and why, and where
 * a DOS path landed on the host. Most functions only return text, and Note is the one that writes,
 * so the notes that go out here all carry the same prefix. A failure goes through Attempted and
 * Reason, which CouldNot joins into one sentence. A path that was looked for goes through Locate,
 * and the resulting HostLocation is then examined for a cause. The JSON functions at the end share
 * the Escaped template and differ only in how they treat plain runs.
 */
#include "convert/words.h"

#include <array>
#include <cstdio>

#include "platform/host_console.h"

namespace klv {
namespace {

std::string DriveVariable(char drive) { return std::string("KLV_DRIVE_") + drive; }

// The braces make a text of two characters, "N:" for 'N'. With parentheses the letter would be
// taken as a count, giving 78 colons.
std::string DriveName(char drive) { return std::string{drive, ':'}; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string JsonControl(unsigned char c) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "\\u%04x", c);
  return text.data();
}

// "\\SERVER\SHARE" of a network path ("\\?\UNC\" forms too); empty for
// a device or a text with no share.
std::string ShareOf(std::string_view path) {
  while (!path.empty() && IsSeparator(path.front())) path.remove_prefix(1);
  // The leading separators are gone by now, so "\\?\UNC\SERVER\SHARE" has become
  // "?\UNC\SERVER\SHARE", and dropping six characters leaves "SERVER\SHARE". The size is tested
  // first because the indexes reach 5.
  if (path.size() >= 6 && path[0] == '?' && IsSeparator(path[1]) &&
      EqualIgnoringAsciiCase(path.substr(2, 3), "UNC") && IsSeparator(path[5])) {
    path.remove_prefix(6);
  }
  // What still starts with '?' or '.' is a device form such as "\\.\COM1" or "\\?\C:\X", which
  // names no share.
  if (path.starts_with('?') || path.starts_with('.')) return {};
  std::string share = "\\\\";
  int separators = 0;
  for (const char c : path) {
    // The second separator ends the share: "SERVER/SHARE\DIR" gives "\\SERVER\SHARE".
    if (IsSeparator(c) && ++separators == 2) break;
    share += IsSeparator(c) ? '\\' : c;
  }
  return separators == 0 ? std::string() : share;
}

// The Windows build's host paths have backslashes.
std::string WithoutTrailingSlash(std::string path) {
  // The root "/" stays whole, and so does "C:\" on Windows, where "C:" alone would mean the
  // current directory of that drive.
  if (path.size() > 1 && (path.back() == '/' || (kWindowsHost && path.back() == '\\')) &&
      !(kWindowsHost && path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

// The cause that shows in `location` of `dosPath`, or "" when none does.
std::string PathCause(Host& host, std::string_view dosPath, const HostLocation& location,
                      Wanted wanted) {
  // The tests run from the general to the particular and the first match decides, so a later one
  // may rely on the earlier ones having failed.
  if (kWindowsHost && IsNetworkPath(dosPath)) {
    const std::string share = ShareOf(dosPath);
    if (share.empty()) return std::string(dosPath) + " is no path on a drive, which klvuconv needs";
    return std::string(dosPath) +
           " is a network path, which klvuconv does not take: give the share a drive letter "
           "(net use N: " + share + ", or set KLV_DRIVE_N=" + share +
           ") and name the path on that drive";
  }
  if (location.hostPath.empty()) {
    return "drive " + DriveName(location.drive) + " has no host directory: set " +
           DriveVariable(location.drive) + " to the directory that holds it";
  }
  // Without its trailing slash the path can be compared with location.missing below: "/bbs/klv/"
  // must match a missing "/bbs/klv".
  const std::string path = WithoutTrailingSlash(location.hostPath);
  // Comes before the general tests so that the advice can name the variable to change, not just a
  // missing directory.
  if (location.drive != 0 && location.missing == location.driveRoot) {
    return "drive " + DriveName(location.drive) + " is " + location.driveRoot + " (" +
           DriveVariable(location.drive) + "), which does not exist: set " +
           DriveVariable(location.drive) + " to an existing directory";
  }
  std::string cause;
  // Tested first because location.missing is filled in here too, and the next branches would say
  // that an existing file does not exist.
  if (location.missingIsFile) {
    cause = location.missing + " is a file, not a directory";
  } else if (!location.missing.empty() && location.missing != path) {
    // With "/bbs/klv/users" wanted, a missing "/bbs/klv" is a directory on the way; a missing
    // "/bbs/klv/users" is the entry itself and falls to the next branch.
    cause = "the directory " + location.missing + " does not exist";
  } else if (!location.missing.empty()) {
    cause = location.missing + " does not exist";
  } else if (wanted == Wanted::kFile && location.isDirectory) {
    cause = path + " is a directory, not a file";
  } else if (wanted == Wanted::kDirectory && !location.isDirectory) {
    cause = path + " is a file, not a directory";
  }
  // The usual trap: a tree copied from DOS, and C: left on the host root.
  // On Windows C: is Windows' own drive.
  if (!kWindowsHost && !cause.empty() && location.drive == 'C' &&
      host.EnvironmentValue(DriveVariable('C')).empty()) {
    // Added only to a cause already found, so a path that is in place draws no hint. An empty
    // KLV_DRIVE_C counts as not set.
    cause += "; drive C: is the host root / since KLV_DRIVE_C is not set: for a tree copied "
             "from DOS, set KLV_DRIVE_C to its directory";
  }
  return cause;
}

// The same, and the Windows trap: cmd's "set KLV="C:\BBS Files\KLV"" keeps
// the quotes in the value.
std::string Cause(Host& host, std::string_view dosPath, const HostLocation& location,
                  Wanted wanted) {
  std::string cause = PathCause(host, dosPath, location, wanted);
  // Both texts are searched, since the quote may stand in the path itself or in the directory
  // given for its drive.
  const auto quoted = [](std::string_view text) { return text.find('"') != text.npos; };
  if (kWindowsHost && !cause.empty() && (quoted(dosPath) || quoted(location.driveRoot))) {
    cause += "; no Windows name holds a double quote, but set keeps the quotes in a value: "
             "set the variable without them";
  }
  return cause;
}

}  // namespace

void Note(Console& console, std::string_view text) {
  // A lost diagnostic line has nowhere else to be reported.
  console.WriteDiagnostic(std::string(kNotePrefix) + std::string(text));
}

// Zero takes the plural, "0 users". The noun must form its plural with a plain "s".
std::string Counted(std::uint64_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string_view Is(std::uint64_t count) { return count == 1 ? "is" : "are"; }
std::string_view Was(std::uint64_t count) { return count == 1 ? "was" : "were"; }

std::string Named(const FilePath& path) {
  if (path.host.empty()) return path.dos;
  if (path.dos.starts_with('/') || path.host == path.dos) return path.host;
  return path.host + " (" + path.dos + ")";
}

std::string BothForms(FileSystem& files, std::string_view dosPath) {
  return Named({std::string(dosPath), files.Locate(dosPath).hostPath});
}

// Each phrase starts with a bare verb, so that it reads on after "Could not " in CouldNot.
std::string Attempted(const Failure& failure) {
  const std::string named = Named(failure.path);
  switch (failure.action) {
    case FileAction::kSearch:
    case FileAction::kExamine: return "look for " + named;
    case FileAction::kOpen: return "open " + named;
    case FileAction::kCreate:
      // A second path here is the file whose owner and permissions the new one was to receive; for
      // a rename or a duplicate it is the target.
      if (failure.secondPath.dos.empty()) return "create " + named;
      return "create " + named + " with the owner and permissions of " +
             Named(failure.secondPath);
    case FileAction::kRead: return "read " + named;
    case FileAction::kWrite: return "write " + named;
    case FileAction::kFlush: return "write out " + named;
    case FileAction::kClose: return "close " + named;
    case FileAction::kRename: return "rename " + named + " to " + Named(failure.secondPath);
    case FileAction::kDuplicate: return "keep " + named + " as " + Named(failure.secondPath);
    case FileAction::kRemove: return "remove " + named;
    case FileAction::kSyncDirectory: return "write out the directory " + named;
    case FileAction::kLock: return "lock the directory " + named;
    case FileAction::kFreeSpace: return "learn the free space of " + named;
    case FileAction::kConsole: return "write to the console";
  }
  return named;  // a value outside the enumeration
}

std::string Reason(const Failure& failure) {
  // The one lock with a second path: a directory stands where the lock file goes.
  if (failure.action == FileAction::kLock && !failure.secondPath.dos.empty()) {
    return Named(failure.secondPath) +
           " is a directory, not the lock file that klvuconv keeps there while it runs: move it "
           "out of the user base directory";
  }
  return DosErrorText(failure.dosCode);
}

std::string ExactReason(const Failure& failure) {
  return IsBrokenPipe(failure) ? "broken pipe" : Reason(failure);
}

std::string CouldNot(const Failure& failure) { return CouldNot(Attempted(failure), failure); }

std::string CouldNot(std::string_view attempted, const Failure& failure) {
  return "Could not " + std::string(attempted) + ": " + Reason(failure) + ".";
}

void NoteEatenBackslashes(Console& console, std::string_view subject, std::string_view path,
                          std::string_view assignment, std::string_view exampleDirectory) {
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // A bare "C:" is passed over, and a single separator anywhere is enough to rule the case out.
  if (kWindowsHost || path.size() <= 2 || !isLetter(path[0]) || path[1] != ':' ||
      path.find_first_of("\\/") != std::string_view::npos) {
    return;
  }
  const std::string drive(path.substr(0, 2));
  const std::string directory(exampleDirectory);
  // For "C:BBSTRIBBS" with "KLV=" and "TRIBBS" the two examples read KLV='C:\TRIBBS' and
  // KLV=C:/TRIBBS.
  Note(console, std::string(subject) +
                    " has no separator after its drive, as when a shell removes unquoted "
                    "backslashes: write the path in single quotes, as in " +
                    std::string(assignment) + "'" + drive + "\\" + directory +
                    "', or with forward slashes, as in " + std::string(assignment) + drive + "/" +
                    directory);
}

void NoteWhereItLands(const Platform& platform, std::string_view what, std::string_view dosPath,
                      Wanted wanted) {
  // Located once, so that both notes speak of the same finding. The first is written in every
  // case, the second only when a cause shows.
  const HostLocation location = platform.files.Locate(dosPath);
  Note(platform.console,
       "looked for " + std::string(what) + " at " +
           Named({std::string(dosPath), location.hostPath}));
  if (const std::string cause = Cause(platform.host, dosPath, location, wanted); !cause.empty()) {
    Note(platform.console, cause);
  }
}

// Escaping looks at the code page 437 bytes, and each plain run is converted afterwards, so the
// backslashes added here do not go through ConsoleBytes.
std::string JsonString(std::string_view text) {
  return '"' + Escaped(text, [](std::string_view plain) { return host::ConsoleBytes(plain, true); },
                       JsonControl) + '"';
}

// Plain runs are copied byte for byte. The bytes of a multibyte UTF-8 character are all 0x80 or
// above, so Escaped never splits one.
std::string JsonUtf8String(std::string_view text) {
  return '"' + Escaped(text, [](std::string_view plain) { return std::string(plain); },
                       JsonControl) + '"';
}

}  // namespace klv
