// Starting and waiting for the child processes on POSIX systems.
#include "tests/cli/child.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace klv::cli {

TempDirectory::TempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "klvu-cli-XXXXXX").string();
  // mkdtemp rewrites the six X characters in place, so it needs the writable pattern.data(), and
  // path_ is set only once the directory exists.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// A pseudo-terminal in raw mode, so that what the child writes arrives as it
// is (no "\r" added before each "\n"), `columns` wide (0: unknown):
// {controlling side, terminal side}.
std::pair<int, int> OpenRawTerminal(unsigned short columns = 0) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = columns;
  // A width of 0 gives 0 rows too, which leaves the whole size unknown; for example, 80 columns
  // give 24 rows.
  size.ws_row = columns == 0 ? 0 : 24;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  return {master, slave};
}

// The descriptor that becomes the child's standard output, or -1 when the
// child opens a file itself.
int OutputEnd(Output output) {
  switch (output) {
    // With the reading end closed before the child starts, its first write fails with EPIPE or
    // raises SIGPIPE.
    case Output::kClosedPipe: {
      int ends[2];
      if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
      ::close(ends[0]);
      return ends[1];
    }
    case Output::kHungUpTerminal: {
      const auto [master, slave] = OpenRawTerminal();
      ::close(master);
      return slave;
    }
    // kCaptured and kFile end here; kErrorTerminal does not, because the constructor duplicates
    // the terminal itself.
    default:
      return -1;
  }
}

}  // namespace

struct StartedChild::Capture {
  // Lives as long as the StartedChild, so the captured files are still there when Wait reads them.
  TempDirectory directory;
  Output output = Output::kCaptured;
  std::string outputPath;
  std::string errorPath;
};

StartedChild::StartedChild(const std::filesystem::path& program, const ChildRun& run)
    : capture_(std::make_unique<Capture>()) {
  capture_->output = run.output;
  capture_->outputPath = run.output == Output::kFile ? run.outputFile.string()
                                                     : (capture_->directory.path() / "stdout").string();
  capture_->errorPath = (capture_->directory.path() / "stderr").string();
  const std::string& outputPath = capture_->outputPath;
  const std::string& errorPath = capture_->errorPath;

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  // argv and envp point into the strings of words and variables, so neither vector may change once
  // its pointers are taken.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = run.environment;
  // Sanitizer settings of the test run reach the child as well.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) variables.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const auto [errorMaster, errorSlave] = run.errorsOnTerminal
                                             ? OpenRawTerminal(run.terminalColumns)
                                             : std::pair<int, int>{-1, -1};
  // A descriptor of its own, so that the parent can close the output end and the error end
  // separately below.
  const int outputEnd = run.output == Output::kErrorTerminal ? ::dup(errorSlave)
                                                             : OutputEnd(run.output);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (errorMaster >= 0) ::close(errorMaster);
    const int out =
        outputEnd >= 0 ? outputEnd : ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The terminal wins over errorsToOutput, and the file is opened only when neither is asked
    // for.
    const int err = errorSlave >= 0    ? errorSlave
                    : run.errorsToOutput ? out
                                         : ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before chdir, so a relative output path counts from the parent's
    // directory. Status 126 means this preparation failed, 127 that execve did.
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
        ::chdir(run.workingDirectory.c_str()) != 0) {
      ::_exit(126);
    }
    if (run.fileSizeLimit != 0) {
      const rlimit limit{run.fileSizeLimit, run.fileSizeLimit};
      std::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec: writes fail with EFBIG
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (run.timeoutSeconds != 0) ::alarm(run.timeoutSeconds);  // outlives exec
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent must give up its copies: while it held the terminal side open, the reading in Wait
  // would not see the end of the child's output.
  if (outputEnd >= 0) ::close(outputEnd);
  if (errorSlave >= 0) ::close(errorSlave);
  pid_ = child;
  errorMaster_ = errorMaster;
}

StartedChild::~StartedChild() {
  // The members are destroyed after this body, so the temporary directory outlasts the child that
  // writes into it.
  if (!waited_) Wait();
}

void StartedChild::ReadErrorsUntil(std::string_view text) {
  char buffer[4096];
  // The search covers all that was read so far, so a text split over two reads is still found.
  // What came after it stays in errorsRead_ for Wait.
  while (errorMaster_ >= 0 && errorsRead_.find(text) == std::string::npos) {
    const ssize_t got = ::read(errorMaster_, buffer, sizeof buffer);
    if (got > 0) {
      errorsRead_.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

ChildResult StartedChild::Wait() {
  // Set first, so that the destructor does not wait a second time for a process already collected.
  waited_ = true;
  ChildResult result;
  result.errors = errorsRead_;
  if (errorMaster_ >= 0) {
    // Read until the child has exited and closed its side, so that it never
    // waits on a full terminal.
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(errorMaster_, buffer, sizeof buffer);
      if (got > 0) {
        result.errors.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(errorMaster_);
  }
  int wait = 0;
  while (::waitpid(pid_, &wait, 0) < 0) {
  }
  // An exit with 3 gives status 3 and signal 0; an end by SIGALRM gives status -1 and signal
  // SIGALRM.
  result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  result.signal = WIFSIGNALED(wait) ? WTERMSIG(wait) : 0;
  if (capture_->output == Output::kCaptured) result.output = ReadFile(capture_->outputPath);
  // errorMaster_ keeps its number after the close above, so it still tells the terminal from the
  // file. With errorsToOutput there is no such file, and ReadFile gives an empty text.
  if (errorMaster_ < 0) result.errors = ReadFile(capture_->errorPath);
  return result;
}

ChildResult RunChild(const std::filesystem::path& program, const ChildRun& run) {
  // The temporary lives until Wait has returned, so its directory is still there for the reading.
  return StartedChild(program, run).Wait();
}

}  // namespace klv::cli
