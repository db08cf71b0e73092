// The platform on a real host, for every OS: DOS paths resolved over the
// drive mapping, buffered record files, the console and the process. What
// differs between OSes is behind host_os.h.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_console.h"
#include "platform/host_os.h"
#include "platform/host_paths.h"
#include "platform/host_record_file.h"
#include "platform/platform.h"

namespace klv {
namespace {

using host::DosError;
using host::HostPath;
using host::HostRecordFile;
using host::OsError;
using host::OsStatus;

// The failure of `action` on the resolved `path`.
Failure Fail(FileAction action, const HostPath& path, const OsError& error) {
  return host::MakeFailure(action, path.Named(), error);
}

// Methods that open, examine or size an entry first resolve the DOS name through paths_, and go to
// the OS with target.Full() only when the resolution code is kDosOk. Failures, entry facts and
// opened files carry target.Named() instead.
class HostFileSystem final : public FileSystem {
 public:
  HostFileSystem() : paths_(host::MapDrives()) {}

  Status Search(std::string_view path, std::uint8_t mask) override {
    return paths_.Search(path, mask);
  }

  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name,
                                                     int openMode) override {
    const HostPath target = paths_.ResolveFile(name);
    // The mode is judged before the resolution code, so an unsupported mode on an unresolvable
    // path reports kDosInvalidFunction, not the path's own error.
    if (openMode != kOpenReadCompatibility && openMode != kOpenReadDenyNone) {
      return Fail(FileAction::kOpen, target, DosError(kDosInvalidFunction));
    }
    if (target.code != kDosOk) return Fail(FileAction::kOpen, target, DosError(target.code));
    host::FileHandle handle;
    // An OsStatus with a value is an error; an empty one means success, and the handle is then
    // ready to hand over.
    if (const OsStatus error = host::OpenExisting(target.Full(), openMode, handle)) {
      return Fail(FileAction::kOpen, target, *error);
    }
    // The handle moves into the record file, which holds it from here on.
    return std::unique_ptr<RecordFile>(std::make_unique<HostRecordFile>(
        std::move(handle), HostRecordFile::Access::kRead, target.Named()));
  }

  Result<EntryFacts> Examine(std::string_view name) override {
    const HostPath target = paths_.ResolveFile(name);
    if (target.code != kDosOk) return Fail(FileAction::kExamine, target, DosError(target.code));
    // A name can resolve with kDosOk and still have no entry, so found needs its own test.
    // OpenForReading has no such test and leaves a missing file to OpenExisting.
    if (!target.found) return Fail(FileAction::kExamine, target, DosError(kDosFileNotFound));
    EntryFacts facts;
    facts.path = target.Named();
    if (const OsStatus error = host::ExamineEntry(target.Full(), facts)) {
      return Fail(FileAction::kExamine, target, *error);
    }
    return facts;
  }

  Result<std::unique_ptr<Directory>> OpenDirectory(std::string_view path) override {
    const HostPath target = paths_.ResolveDirectory(path);
    if (target.code != kDosOk) return Fail(FileAction::kOpen, target, DosError(target.code));
    std::unique_ptr<Directory> directory;
    if (const OsStatus error = host::OpenWorkDirectory(target.Full(), target.Named(), directory)) {
      return Fail(FileAction::kOpen, target, *error);
    }
    return directory;
  }

  std::string CurrentDirectory() override { return paths_.Location().directory; }

  std::string ExpandPath(std::string_view path) override {
    return AsciiUpperCase(paths_.Expand(path));
  }

  std::int32_t FreeSpace() override { return host::FreeSpaceHere(); }

  // No Failure comes back here: a path that does not resolve gives -1.
  std::int64_t FileSize(std::string_view name) override {
    const HostPath target = paths_.ResolveExistingFile(name);
    return target.code == kDosOk ? host::FileSizeOf(target.Full()) : -1;
  }

  HostLocation Locate(std::string_view path) override { return paths_.Locate(path); }

 private:
  host::PathResolver paths_;
};

// The lines on standard output and standard error, and the screen settings
// of a host terminal.
class StandardConsole final : public Console {
 public:
  Status WriteLine(std::string_view text) override { return lines_.WriteLine(text); }
  Status WriteErrorLine(std::string_view text) override { return lines_.WriteErrorLine(text); }
  Status WriteDiagnostic(std::string_view text) override { return lines_.WriteDiagnostic(text); }
  bool ShowsStatusLine(bool quiet) override { return lines_.ShowsStatusLine(quiet); }
  int StatusLineWidth() override { return host::HostConsole::StatusLineWidth(); }
  void WriteStatusLine(std::string_view text) override { lines_.WriteStatusLine(text); }
  Status Finish() override { return lines_.WriteOut(); }

  int VideoMode() override { return videoMode_; }
  // The mode is only remembered for VideoMode to report; nothing goes to lines_.
  void SetVideoMode(int mode) override { videoMode_ = mode; }
  void SetDirectVideo(bool on) override { directVideo_ = on; }
  void SetTextAttribute(std::uint8_t attribute) override { textAttribute_ = attribute; }
  void SetRetraceWait(std::uint8_t on) override { retraceWait_ = on; }

 private:
  host::HostConsole lines_;
  int videoMode_ = 3;  // a host terminal is an 80-column text screen
  bool directVideo_ = true;
  std::uint8_t textAttribute_ = 7;
  std::uint8_t retraceWait_ = 0;
};

class ProcessHost final : public Host {
 public:
  ProcessHost(int argc, const char* const* argv, Console& console)
      : words_(host::CommandLineWords(argc, argv)), console_(console) {}

  std::string EnvironmentValue(std::string_view name) override {
    // The name is cut to 31 characters and upper-cased, the value cut to 255: a 300-character
    // value loses its last 45. The POSIX lookup compares case exactly, so a variable set there as
    // "path" is not found.
    return host::EnvironmentVariable(AsciiUpperCase(name.substr(0, 31))).substr(0, 255);
  }

  // The first word is the program's path and is present even without arguments, so the count
  // cannot fall below 0: three words mean two arguments.
  int ArgumentCount() override { return static_cast<int>(words_.size()) - 1; }

  std::string Argument(int n) override {
    // Argument 0 is the program's path and ArgumentCount() the last valid index. Outside that
    // range the result is empty, just as for an argument given as "".
    if (n < 0 || static_cast<std::size_t>(n) >= words_.size()) return {};
    return words_[static_cast<std::size_t>(n)];
  }

  DateTime Now() override { return host::LocalTime(); }
  std::uint64_t Milliseconds() override { return host::MonotonicMilliseconds(); }

  void Pause(unsigned milliseconds) override {
    // Nothing waits unseen while the program waits; a failure sticks, for
    // the console's Finish to report.
    static_cast<void>(console_.Finish());
    host::Sleep(milliseconds);
  }

  void SetBreakChecking(bool on) override { host::SetBreakChecking(on); }
  void HoldTermination(bool hold) override { host::HoldTermination(hold); }
  // Only a request that arrived under HoldTermination(true) can be taken. Take it before
  // HoldTermination(false), because releasing the hold first lets it end the process.
  std::optional<TerminationRequest> TakeTerminationRequest() override {
    return host::TakeTerminationRequest();
  }
  // Reading also clears the note, so several Ctrl-C presses between two calls count as one.
  bool TakeInterrupt() override { return host::TakeInterrupt(); }

 private:
  std::vector<std::string> words_;
  // Not owned: the console must outlive this object.
  Console& console_;
};

class RealHostPlatform final : public HostPlatform {
 public:
  RealHostPlatform(int argc, const char* const* argv) : host_(argc, argv, console_) {}

  Platform Services() override { return {files_, console_, host_}; }

  int Finish(int status) override {
    // First, so that nothing arriving while the console is written out
    // changes the status.
    host::FinishProcess();
    const Status console = console_.Finish();
    // Lost console output is a failure too, as for any tool writing to standard output.
    if (status != 0) return status;
    // The run's own status wins: status 2 with a failed console stays 2, while status 0 with a
    // failed console becomes that failure's dosCode.
    return console ? console->dosCode : 0;
  }

 private:
  HostFileSystem files_;
  StandardConsole console_;
  // Keeps a reference to console_, so it is declared after it and destroyed before it.
  ProcessHost host_;
};

}  // namespace

std::unique_ptr<HostPlatform> MakeHostPlatform(int argc, const char* const* argv) {
  // Must come before any use of the host: it records the signal settings of the start on POSIX and
  // creates the termination event on Windows, which the break and hold calls rely on.
  host::PrepareProcess();
  return std::make_unique<RealHostPlatform>(argc, argv);
}

}  // namespace klv
