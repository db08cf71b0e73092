// Paths on a POSIX host: entries by stat() and readdir(), the working
// directory from getcwd(), and C: at "/" unless mapped elsewhere.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host_os.h"

namespace klv::host {

std::optional<std::uint8_t> EntryAttributes(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return S_ISDIR(status.st_mode) ? kAttrDirectory : std::uint8_t{0};
}

OsStatus ListDirectory(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return LastError(false);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return {};
}

void AddNativeDrives(DriveRoots& roots) {
  if (roots['C' - 'A'].empty()) roots['C' - 'A'] = "/";
}

std::string RealPath(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string result(real);
    std::free(real);
    return result;
  }
  if (path.starts_with('/')) return path;
  char* here = ::getcwd(nullptr, 0);
  std::string result = JoinHost(here != nullptr ? here : "/", path);
  std::free(here);
  return result;
}

std::string DriveCurrentDirectory(char /*drive*/) { return {}; }

std::string AsTheOsReadsIt(std::string drivePath) { return drivePath; }

std::string ShownPath(const std::string& path, std::size_t /*spelled*/) { return path; }

std::string WorkingDirectory() {
  char* here = ::getcwd(nullptr, 0);
  // Without a working directory (it was removed), relative names lead
  // nowhere instead of to some other directory.
  std::string directory = here != nullptr ? here : "/proc/self/cwd";
  std::free(here);
  return directory;
}

std::int32_t FreeSpaceHere() {
  struct statvfs disk {};
  if (::statvfs(".", &disk) != 0) return -1;
  return SaturatedFreeBytes(disk.f_bavail, disk.f_frsize);
}

}  // namespace klv::host
