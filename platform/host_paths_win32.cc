// Paths on Windows: the API's own drive letters (KLV_DRIVE_X may map a
// letter to a folder instead), attributes and listings from the file
// system, and names in the "\\?\" form so that long paths work.
#include <algorithm>
#include <cwctype>

#include "platform/host_codepage.h"
#include "platform/host_os.h"
#include "platform/host_win32.h"

namespace klv::host {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

// GetFullPathNameW of `path`; empty where it fails.
std::wstring FullPathName(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// The path of an existing entry as the file system spells it, links
// followed; empty when it cannot be opened.
std::wstring FinalPath(const std::wstring& path) {
  const ScopedHandle entry(OpenToQuery(path));
  if (!entry.valid()) return {};
  return FinalPathOf(entry.get());
}

// `path` made absolute, then spelt as the file system does where it exists.
std::string CanonicalHostPath(const std::wstring& path) {
  std::wstring full = FullPathName(path);
  if (full.empty()) full = path;
  // The final path of a mapped network drive names the share, not the
  // letter: then the letter's path stays.
  const std::string given = HostPathOf(full);
  const std::string final = HostPathOf(FinalPath(full));
  const bool sameRoot = final.size() >= 3 && given.size() >= 3 && final[1] == ':' &&
                        final.compare(0, 3, given, 0, 3) == 0;
  return sameRoot ? final : given;
}

// Whether `path` begins with the drive `drive`'s root, "X:\".
bool OnDrive(std::string_view path, char drive) {
  return path.size() >= 3 && AsciiUpper(path[0]) == AsciiUpper(drive) && path[1] == ':' &&
         path[2] == '\\';
}

}  // namespace

std::string DriveCurrentDirectory(char drive) {
  const std::string current =
      FromWide(FullPathName(std::wstring{static_cast<wchar_t>(drive), L':'}));
  // Another form (a share) is no place on that drive.
  return OnDrive(current, drive) ? current : std::string();
}

std::string AsTheOsReadsIt(std::string drivePath) {
  std::string read = FromWide(FullPathName(ToWide(drivePath)));
  // A device name ("K:\NUL" is "\\.\NUL") stays a name in the directory.
  return OnDrive(read, drivePath.front()) ? read : drivePath;
}

std::wstring FinalPathOf(HANDLE handle) {
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < final.size()) {
      final.resize(length);
      return final;
    }
    final.resize(length + 1);
  }
}

HANDLE OpenToQuery(const std::wstring& nativePath) {
  return ::CreateFileW(nativePath.c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::wstring ToWide(std::string_view text) {
  const std::u16string wide = HostTextToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string FromWide(std::wstring_view text) {
  const std::u16string wide(text.begin(), text.end());
  return HostTextFromUtf16(wide);
}

std::wstring NativePath(std::string_view hostPath) {
  std::wstring path = ToWide(hostPath);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  const bool drive =
      path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
  if (drive) return std::wstring(kLongPrefix) + path;
  if (path.starts_with(L"\\\\") && !path.starts_with(kLongPrefix)) {
    return std::wstring(kLongUncPrefix) + path.substr(2);
  }
  return path;
}

std::string HostPathOf(std::wstring_view nativePath) {
  std::wstring path;
  if (nativePath.starts_with(kLongUncPrefix)) {
    path = L"\\\\" + std::wstring(nativePath.substr(kLongUncPrefix.size()));
  } else if (nativePath.starts_with(kLongPrefix)) {
    path = nativePath.substr(kLongPrefix.size());
  } else {
    path = nativePath;
  }
  std::string host = FromWide(path);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  if (host.size() >= 2 && host[1] == ':') host[0] = AsciiUpper(host[0]);
  if (host.size() == 2 && host[1] == ':') host += '/';
  return host;
}

std::optional<std::uint8_t> EntryAttributes(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(NativePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  constexpr DWORD kDosBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                             FILE_ATTRIBUTE_ARCHIVE;
  return static_cast<std::uint8_t>(attributes & kDosBits);
}

OsStatus ListDirectory(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAW entry{};
  const HANDLE search =
      ::FindFirstFileExW(NativePath(JoinHost(directory, "*")).c_str(), FindExInfoBasic, &entry,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {};  // no entry at all
    return WindowsError(error, false);
  }
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(FromWide(name));
  } while (::FindNextFileW(search, &entry));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error == ERROR_NO_MORE_FILES) return {};
  return WindowsError(error, false);
}

void AddNativeDrives(DriveRoots& roots) {
  const DWORD drives = ::GetLogicalDrives();
  for (std::size_t letter = 0; letter < roots.size(); ++letter) {
    if ((drives & (1u << letter)) != 0 && roots[letter].empty()) {
      roots[letter] = std::string{static_cast<char>('A' + letter), ':', '/'};
    }
  }
}

std::string RealPath(const std::string& path) { return CanonicalHostPath(ToWide(path)); }

std::string WorkingDirectory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring here(size, L'\0');
  const DWORD length = size == 0 ? 0 : ::GetCurrentDirectoryW(size, here.data());
  here.resize(length < size ? length : 0);
  return CanonicalHostPath(here);
}

std::string ShownPath(const std::string& path, std::size_t spelled) {
  std::string shown = path;
  // One look in its directory for each existing step, as the Linux walk
  // finds it: "tribbs" shows as the "TriBBS" that is there.
  for (std::size_t at = std::min(spelled, shown.size()); at < shown.size();) {
    if (shown[at] == '/') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(shown.find('/', at), shown.size());
    if (shown.find_first_of("*?", at) < end) break;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileExW(NativePath(shown.substr(0, end)).c_str(),
                                             FindExInfoBasic, &entry, FindExSearchNameMatch,
                                             nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) break;
    ::FindClose(search);
    const std::string name = FromWide(entry.cFileName);
    shown.replace(at, end - at, name);
    at += name.size();
  }
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  return shown;
}

std::int32_t FreeSpaceHere() {
  // The working directory's own volume, which may be mounted in a folder of
  // the current drive: the root of that drive would be another disk.
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring here(size, L'\0');
  const DWORD length = size == 0 ? 0 : ::GetCurrentDirectoryW(size, here.data());
  if (length == 0 || length >= size) return -1;
  here.resize(length);
  if (here.back() != L'\\') here += L'\\';
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(here.c_str(), &available, nullptr, nullptr)) return -1;
  return SaturatedFreeBytes(available.QuadPart, 1);
}

}  // namespace klv::host
