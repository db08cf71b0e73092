// DOS path texts on the host: expansion, directory search and opening, with
// drives C: and D: mapped onto a temporary tree and drive E: onto whatever
// the input names. Every file of the tree holds its own path, so an open
// shows where a name really led: a drive path never leaves its drive's root,
// and an entry name of an open directory never leaves that directory.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace klv::fuzz {
namespace {

namespace fs = std::filesystem;

fs::path treeRoot;

void RemoveTree() {
  std::error_code ignored;
  fs::remove_all(treeRoot, ignored);
}

// The tree: drive roots c/ and d/, bait files beside and above them.
void MakeTree() {
  std::string pattern = (fs::temp_directory_path() / "klvu-fuzz-XXXXXX").string();
  Require(::mkdtemp(pattern.data()) != nullptr, "cannot make the temporary tree");
  treeRoot = pattern;
  std::atexit(RemoveTree);
  for (const char* file : {"FILE.TXT", "c/FILE.TXT", "c/SUB/Mixed.Txt", "c/SUB/lower.dat",
                           "c/SUB/Deep/USERS.DAT", "d/DATA.BIN", "d/\x81\xFE.TXT",
                           "outside/FILE.TXT", "outside/SECRET.TXT"}) {
    fs::create_directories((treeRoot / file).parent_path());
    std::ofstream(treeRoot / file, std::ios::binary) << file;
  }
  fs::create_directories(treeRoot / "d" / "EMPTY");
  ::setenv("KLV_DRIVE_C", (treeRoot / "c").c_str(), 1);
  ::setenv("KLV_DRIVE_D", (treeRoot / "d").c_str(), 1);
  Require(::chdir((treeRoot / "c" / "SUB").c_str()) == 0, "cannot enter the tree");
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// An expanded path: a drive path "X:\A\B" in upper case with backslashes,
// or a host path "/a/b"; no empty, "." or ".." steps in either.
void CheckExpanded(std::string_view path, std::string_view expanded) {
  Require(!expanded.empty(), "empty expansion");
  const bool host = expanded.front() == '/';
  std::string_view steps = expanded.substr(host ? 1 : 3);
  if (!host) {
    Require(expanded.size() >= 3 && expanded[0] >= 'A' && expanded[0] <= 'Z' &&
                expanded[1] == ':' && expanded[2] == '\\',
            "a drive path without its root");
    Require(expanded.find('/') == std::string_view::npos, "a slash in a drive path");
    for (const char c : expanded) {
      Require(c < 'a' || c > 'z', "a lower-case letter in a drive path");
    }
  }
  const char separator = host ? '/' : '\\';
  const bool trailing = !steps.empty() && steps.back() == separator;
  Require(trailing == (!steps.empty() && !path.empty() && IsSeparator(path.back())),
          "the trailing separator is not kept");
  if (trailing) steps.remove_suffix(1);
  while (!steps.empty()) {
    const std::size_t end = std::min(steps.find(separator), steps.size());
    const std::string_view step = steps.substr(0, end);
    Require(!step.empty() && step != "." && step != "..", "an empty, \".\" or \"..\" step");
    steps.remove_prefix(std::min(end + 1, steps.size()));
  }
}

}  // namespace
}  // namespace klv::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  klv::fuzz::MakeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klv;
  using namespace klv::fuzz;
  FuzzInput input{{data, size}};
  const std::uint8_t operation = TakeByte(input);
  const std::string driveE = TakeText(input, 64);
  const std::string path = TakeRest(input).substr(0, 255);

  // Pure expansion against any current drive and directory.
  const std::string current = driveE;
  const char drive = static_cast<char>('A' + operation % 26);
  if (current.empty() || current.front() == '/' || (current.size() >= 3 && current[1] == ':' &&
                                                    AsciiUpper(current[0]) == drive &&
                                                    current[2] == '\\')) {
    CheckExpanded(path, ExpandDosPath(path, drive, current.empty() ? "C:\\" : current));
  }

  if (driveE.find('\0') == std::string::npos) ::setenv("KLV_DRIVE_E", driveE.c_str(), 1);
  const std::array<const char*, 1> argv{"klvuconv"};
  const std::unique_ptr<HostPlatform> host = MakeHostPlatform(1, argv.data());
  FileSystem& files = host->Services().files;
  const std::string expanded = files.ExpandPath(path);
  CheckExpanded(path, expanded);

  const Status search = files.Search(path, 0x2F);
  static_cast<void>(files.Search(path, 0x3F));
  Require(!search || search->path.dos == path, "a failure names another path");

  // The text as one entry of the working directory: found there or nowhere.
  if (const auto here = files.OpenDirectory("C:\\SUB\\")) {
    const std::string& directory = (*here)->Path().host;
    if (const auto facts = (*here)->Examine(path)) {
      const std::string_view found = std::string_view(facts->path.host).substr(directory.size());
      Require(facts->path.host.starts_with(directory) &&
                  found.find_first_of("/\\") == std::string_view::npos,
              "an entry name led out of its directory");
    }
    if (const auto file = (*here)->OpenForReading(path)) {
      std::array<std::uint8_t, 64> record{};
      const ReadResult read = (*file)->Read(record);
      const std::string contents(record.begin(),
                                 record.begin() + static_cast<std::ptrdiff_t>(read.bytes));
      Require(contents.starts_with("c/SUB/") &&
                  contents.find('/', 6) == std::string::npos,
              "an entry name opened a file outside its directory");
    }
  }

  // Only drives C: and D: are opened: E: and host paths may name devices.
  const char target = expanded.front();
  if (target != 'C' && target != 'D') return 0;
  const auto file = files.OpenForReading(path, kOpenReadDenyNone);
  if (!file) {
    Require(file.failure().path.host == files.Locate(path).hostPath,
            "a failure names another host path than where the path lands");
    return 0;
  }
  Require(*file != nullptr, "an open result without its file");
  Require(!search, "a file opens that the search does not find");
  std::array<std::uint8_t, 64> record{};
  const ReadResult read = (*file)->Read(record);
  const std::string contents(record.begin(),
                             record.begin() + static_cast<std::ptrdiff_t>(read.bytes));
  const std::string root = target == 'C' ? "c/" : "d/";
  Require(contents.starts_with(root), "a drive path opened a file outside its drive");
  Require(!(*file)->Close(), "close failed");
  return 0;
}
