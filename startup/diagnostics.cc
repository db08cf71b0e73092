/*
 * Builds the sentences that say what a file operation attempted, on which host path and why it did
 * not succeed, and writes notes to standard error. A Failure passes through Attempted and Reason,
 * which CouldNot joins, and its paths are worded by Named. NoteWhereItLands needs no Failure: it
 * locates the path itself and lets Cause examine the result. Nothing is kept between calls.
 */
#include "startup/diagnostics.h"

namespace klv {
namespace {

std::string DriveVariable(char drive) { return std::string("KLV_DRIVE_") + drive; }

// Braces make a text of two characters, 'C' giving "C:"; with parentheses the first argument would
// be a repeat count.
std::string DriveName(char drive) { return std::string{drive, ':'}; }

// Removes one slash at most: "/srv/klv/" becomes "/srv/klv", while a lone "/" stays, being the
// whole name of the root.
std::string WithoutTrailingSlash(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The cause that shows in `location`, or "" when none does.
std::string Cause(Host& host, const HostLocation& location, Wanted wanted) {
  if (location.hostPath.empty()) {
    return "drive " + DriveName(location.drive) + " has no host directory: set " +
           DriveVariable(location.drive) + " to the directory that holds it";
  }
  const std::string path = WithoutTrailingSlash(location.hostPath);
  // Tested before the general cases below, which would report the same absent directory without
  // naming the variable that sets it.
  if (location.drive != 0 && location.missing == location.driveRoot) {
    return "drive " + DriveName(location.drive) + " is " + location.driveRoot + " (" +
           DriveVariable(location.drive) + "), which does not exist: set " +
           DriveVariable(location.drive) + " to an existing directory";
  }
  std::string cause;
  if (location.missingIsFile) {
    cause = location.missing + " is a file, not a directory";
  } else if (!location.missing.empty() && location.missing != path) {
    // Something above the wanted entry is absent. For "/srv/klv/main.dat", a missing "/srv/klv"
    // ends here, while a missing "/srv/klv/main.dat" reaches the next branch.
    cause = "the directory " + location.missing + " does not exist";
  } else if (!location.missing.empty()) {
    cause = location.missing + " does not exist";
  } else if (wanted == Wanted::kFile && location.isDirectory) {
    cause = path + " is a directory, not a file";
  } else if (wanted == Wanted::kDirectory && !location.isDirectory) {
    cause = path + " is a file, not a directory";
  }
  // The usual trap: a tree copied from DOS, and C: left on the host root.
  if (!cause.empty() && location.drive == 'C' &&
      host.EnvironmentValue(DriveVariable('C')).empty()) {
    cause += "; drive C: is the host root / since KLV_DRIVE_C is not set: for a tree copied "
             "from DOS, set KLV_DRIVE_C to its directory";
  }
  // Still empty when the entry exists and is of the wanted kind; NoteWhereItLands then writes no
  // second line.
  return cause;
}

}  // namespace

void Note(Console& console, std::string_view text) {
  // A lost diagnostic line has nowhere else to be reported.
  console.WriteDiagnostic(std::string(kNotePrefix) + std::string(text));
}

// The empty host is tested first, or a DOS text beginning with a slash would yield an empty name.
// "C:\A.DAT" with host "/srv/a.dat" gives "/srv/a.dat (C:\A.DAT)".
std::string Named(const FilePath& path) {
  if (path.host.empty()) return path.dos;
  if (path.dos.starts_with('/') || path.host == path.dos) return path.host;
  return path.host + " (" + path.dos + ")";
}

std::string BothForms(FileSystem& files, std::string_view dosPath) {
  return Named({std::string(dosPath), files.Locate(dosPath).hostPath});
}

std::string Attempted(const Failure& failure) {
  const std::string named = Named(failure.path);
  switch (failure.action) {
    case FileAction::kSearch:
    case FileAction::kExamine: return "look for " + named;
    case FileAction::kOpen: return "open " + named;
    case FileAction::kCreate:
      // An empty second DOS path marks a plain creation; otherwise the phrase also names the file
      // whose owner and permissions were to be applied.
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
    case FileAction::kConsole: return "write to the console";
  }
  return named;  // a value outside the enumeration
}

std::string Reason(const Failure& failure) { return DosErrorText(failure.dosCode); }

std::string CouldNot(const Failure& failure) { return CouldNot(Attempted(failure), failure); }

std::string CouldNot(std::string_view attempted, const Failure& failure) {
  return "Could not " + std::string(attempted) + ": " + Reason(failure) + ".";
}

// One Locate result serves both lines, so the path shown and the cause given agree.
void NoteWhereItLands(const Platform& platform, std::string_view what, std::string_view dosPath,
                      Wanted wanted) {
  const HostLocation location = platform.files.Locate(dosPath);
  Note(platform.console,
       "looked for " + std::string(what) + " at " +
           Named({std::string(dosPath), location.hostPath}));
  if (const std::string cause = Cause(platform.host, location, wanted); !cause.empty()) {
    Note(platform.console, cause);
  }
}

}  // namespace klv
