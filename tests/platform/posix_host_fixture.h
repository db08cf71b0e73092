// The host platform of a POSIX host against a fresh temporary directory per
// test: the fixture and helpers the host tests share.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_console.h"
#include "platform/host_os.h"
#include "platform/host_paths.h"
#include "platform/platform.h"

namespace klv::testing {

namespace fs = std::filesystem;

inline std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteHostFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

inline std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The DOS code of an outcome: kDosOk for success.
inline int CodeOf(const Status& status) { return status ? status->dosCode : kDosOk; }
template <typename T>
int CodeOf(const Result<T>& result) {
  return CodeOf(result.status());
}

// The directory `path` names, opened for a run to work in; fails the test
// when it cannot be.
inline std::unique_ptr<Directory> OpenDirectory(FileSystem& files, std::string_view path) {
  Result<std::unique_ptr<Directory>> directory = files.OpenDirectory(path);
  EXPECT_TRUE(directory) << path;
  return directory ? std::move(*directory) : nullptr;
}

// The host platform as main holds it, and its services.
struct HostUnderTest {
  explicit HostUnderTest(std::unique_ptr<HostPlatform> made)
      : owner(std::move(made)),
        files(owner->Services().files),
        console(owner->Services().console),
        host(owner->Services().host) {}

  std::unique_ptr<HostPlatform> owner;
  FileSystem& files;
  Console& console;
  Host& host;
};

class HostPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "klvhost.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    start_ = fs::current_path();
    for (char letter = 'A'; letter <= 'Z'; ++letter) Unset(std::string("KLV_DRIVE_") + letter);
    fs::current_path(root_);
  }

  void TearDown() override {
    fs::current_path(start_);
    for (const auto& [name, value] : savedEnvironment_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::tzset();
    fs::remove_all(root_);
  }

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }

  HostUnderTest Make(std::vector<const char*> words = {"klvuconv"}) {
    return HostUnderTest(MakeHostPlatform(static_cast<int>(words.size()), words.data()));
  }

  // `relative` below the test's directory as the host names it.
  std::string OnHost(const std::string& relative) const { return (root_ / relative).string(); }

  // Runs `body` in a child process with standard output going to a file;
  // gives the exit status (-1 when it did not exit) and the output.
  std::pair<int, std::string> RunInChild(const std::function<void()>& body) {
    const fs::path output = root_ / "stdout.txt";
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
      body();
      ::_exit(120);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadHostFile(output)};
  }

  fs::path root_;

 private:
  void Save(const std::string& name) {
    if (savedEnvironment_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    savedEnvironment_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  fs::path start_;
  std::map<std::string, std::optional<std::string>> savedEnvironment_;
};

}  // namespace klv::testing
