#include "startup/diagnostics.h"

namespace klv {
namespace {

std::string DriveVariable(char drive) { return std::string("KLV_DRIVE_") + drive; }

std::string DriveName(char drive) { return std::string{drive, ':'}; }

std::string WithoutTrailingSlash(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Forms(const HostLocation& location, std::string_view dosPath) {
  if (location.hostPath.empty()) return std::string(dosPath);
  if (dosPath.starts_with('/') || location.hostPath == dosPath) return location.hostPath;
  return location.hostPath + " (" + std::string(dosPath) + ")";
}

// The cause that shows in `location`, or "" when none does.
std::string Cause(Platform& platform, const HostLocation& location, Wanted wanted) {
  if (location.hostPath.empty()) {
    return "drive " + DriveName(location.drive) + " has no host directory: set " +
           DriveVariable(location.drive) + " to the directory that holds it";
  }
  const std::string path = WithoutTrailingSlash(location.hostPath);
  if (location.drive != 0 && location.missing == location.driveRoot) {
    return "drive " + DriveName(location.drive) + " is " + location.driveRoot + " (" +
           DriveVariable(location.drive) + "), which does not exist: set " +
           DriveVariable(location.drive) + " to an existing directory";
  }
  std::string cause;
  if (location.missingIsFile) {
    cause = location.missing + " is a file, not a directory";
  } else if (!location.missing.empty() && location.missing != path) {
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
      platform.EnvironmentValue(DriveVariable('C')).empty()) {
    cause += "; drive C: is the host root / since KLV_DRIVE_C is not set: for a tree copied "
             "from DOS, set KLV_DRIVE_C to its directory";
  }
  return cause;
}

}  // namespace

void Note(Platform& platform, std::string_view text) {
  platform.WriteDiagnostic(std::string(kNotePrefix) + std::string(text));
}

std::string BothForms(Platform& platform, std::string_view dosPath) {
  return Forms(platform.Locate(dosPath), dosPath);
}

void NoteWhereItLands(Platform& platform, std::string_view what, std::string_view dosPath,
                      Wanted wanted) {
  const HostLocation location = platform.Locate(dosPath);
  Note(platform, "looked for " + std::string(what) + " at " + Forms(location, dosPath));
  if (const std::string cause = Cause(platform, location, wanted); !cause.empty()) {
    Note(platform, cause);
  }
}

}  // namespace klv
