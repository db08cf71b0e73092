// Runs a program as a child process with a controlled environment and
// captures its standard output and exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace klv::cli {

// Where the child's standard output goes.
enum class Output {
  kCaptured,        // a file, read into ChildResult::output
  kFile,            // ChildRun::outputFile
  kClosedPipe,      // a pipe whose reading end is closed
  kHungUpTerminal,  // a pseudo-terminal whose other side is closed
  kErrorTerminal,   // the pseudo-terminal of standard error (errorsOnTerminal), as in a shell
};

struct ChildRun {
  std::vector<std::string> arguments;    // after the program's own path
  std::vector<std::string> environment;  // "NAME=value"; nothing else is passed on
  std::filesystem::path workingDirectory;
  std::uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes, 0 for none; SIGXFSZ is ignored
  unsigned timeoutSeconds = 0;      // then the child is ended by SIGALRM; 0 for none
  Output output = Output::kCaptured;  // where standard output goes
  std::filesystem::path outputFile{};  // for Output::kFile, such as /dev/full
  bool errorsOnTerminal = false;      // standard error is a pseudo-terminal (raw mode)
  unsigned short terminalColumns = 0;  // its width; 0 leaves it unknown
  bool errorsToOutput = false;        // standard error is standard output, as with 2>&1
};

struct ChildResult {
  int status = -1;  // the exit status, or -1 when the child did not exit normally
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string output;  // with Output::kCaptured
  std::string errors;  // as a file or as the terminal got them
};

// A child started and not yet waited for, so that a test can act on it
// (send it a signal) while it runs. Waits for it when destroyed.
class StartedChild {
 public:
  StartedChild(const std::filesystem::path& program, const ChildRun& run);
  ~StartedChild();
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  int pid() const { return pid_; }
  // With errorsOnTerminal: reads what the terminal gets until it holds
  // `text` (or the child closes it); Wait gives it all the same.
  void ReadErrorsUntil(std::string_view text);
  // Waits for the child to end; once only.
  ChildResult Wait();

 private:
  struct Capture;
  std::unique_ptr<Capture> capture_;
  int pid_ = -1;
  int errorMaster_ = -1;
  std::string errorsRead_;  // by ReadErrorsUntil
  bool waited_ = false;
};

ChildResult RunChild(const std::filesystem::path& program, const ChildRun& run);

// The output split into lines, without their line ends.
std::vector<std::string> Lines(const std::string& output);

// A temporary directory, removed with everything in it at the end.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& contents);

}  // namespace klv::cli
