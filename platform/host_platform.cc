// The platform on a real host, for every OS: DOS paths resolved over the
// drive mapping, buffered record files, the console and the process. What
// differs between OSes is behind host_os.h.
#include <cstdlib>
#include <memory>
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

using host::HostPath;
using host::HostRecordFile;

class HostPlatform final : public Platform {
 public:
  HostPlatform(int argc, const char* const* argv)
      : paths_(host::MapDrives()), words_(host::CommandLineWords(argc, argv)) {}

  // --- Files and directories.

  int DirectorySearch(std::string_view path, std::uint8_t mask) override {
    return paths_.Search(path, mask);
  }

  int OpenForReading(std::string_view name, int openMode,
                     std::unique_ptr<RecordFile>& file) override {
    file.reset();
    if (openMode != kOpenReadCompatibility && openMode != kOpenReadDenyNone) {
      return kDosInvalidFunction;
    }
    const HostPath target = paths_.ResolveFile(name);
    if (target.code != kDosOk) return target.code;
    host::FileHandle handle;
    if (const int code = host::OpenExisting(target.Full(), openMode, handle)) return code;
    file = std::make_unique<HostRecordFile>(std::move(handle), HostRecordFile::Access::kRead);
    return kDosOk;
  }

  int Examine(std::string_view name, EntryFacts& facts) override {
    facts = EntryFacts{};
    const HostPath target = paths_.ResolveFile(name);
    if (target.code != kDosOk) return target.code;
    if (!target.found) return kDosFileNotFound;
    return host::ExamineEntry(target.Full(), facts);
  }

  int CreateNew(std::string_view name, std::string_view likeName,
                std::unique_ptr<RecordFile>& file) override {
    file.reset();
    const HostPath target = paths_.ResolveFile(name);
    if (target.code != kDosOk) return target.code;
    if (target.found) return kDosFileExists;  // another letter case of the name
    std::string likePath;
    if (!likeName.empty()) {
      const HostPath like = paths_.ResolveExistingFile(likeName);
      if (like.code != kDosOk) return like.code;
      likePath = like.Full();
    }
    host::FileHandle handle;
    if (const int code = host::CreateExclusive(target.Full(), likePath, handle)) return code;
    file = std::make_unique<HostRecordFile>(std::move(handle), HostRecordFile::Access::kWrite);
    return kDosOk;
  }

  int Rename(std::string_view from, std::string_view to) override {
    const HostPath source = paths_.ResolveExistingFile(from);
    if (source.code != kDosOk) return source.code;
    const HostPath target = paths_.ResolveFile(to);
    if (target.code != kDosOk) return target.code;
    return host::RenameReplacing(source.Full(), target.Full());
  }

  int Duplicate(std::string_view name, std::string_view copyName) override {
    const HostPath source = paths_.ResolveExistingFile(name);
    if (source.code != kDosOk) return source.code;
    const HostPath target = paths_.ResolveFile(copyName);
    if (target.code != kDosOk) return target.code;
    if (target.found) return kDosFileExists;
    return host::LinkOrCopy(source.Full(), target.Full());
  }

  int Remove(std::string_view name) override {
    const HostPath target = paths_.ResolveFile(name);
    if (target.code != kDosOk) return target.code;
    if (!target.found) return kDosFileNotFound;
    return host::RemoveEntry(target.Full());
  }

  int SyncDirectory(std::string_view directory) override {
    const HostPath target = paths_.ResolveDirectory(directory);
    if (target.code != kDosOk) return target.code;
    return host::SyncDirectoryEntries(target.Full());
  }

  int LockDirectory(std::string_view directory, std::unique_ptr<DirectoryLock>& lock) override {
    lock.reset();
    const HostPath target = paths_.ResolveDirectory(directory);
    if (target.code != kDosOk) return target.code;
    return host::LockDirectoryExclusively(target.Full(), lock);
  }

  // --- Environment, paths, disk, clock, command line.

  std::string EnvironmentValue(std::string_view name) override {
    std::string cut(name.substr(0, 31));
    for (char& c : cut) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    return host::EnvironmentVariable(cut).substr(0, 255);
  }

  std::string CurrentDirectory() override { return paths_.Location().directory; }

  std::string ExpandPath(std::string_view path) override {
    const host::WorkingLocation here = paths_.Location();
    return ExpandDosPath(path, here.drive, here.directory);
  }

  std::int32_t FreeSpace() override { return host::FreeSpaceHere(); }

  DateTime Now() override { return host::LocalTime(); }

  int ArgumentCount() override { return static_cast<int>(words_.size()) - 1; }

  std::string Argument(int n) override {
    if (n < 0 || static_cast<std::size_t>(n) >= words_.size()) return {};
    return words_[static_cast<std::size_t>(n)];
  }

  // --- Console and screen.

  int WriteLine(std::string_view text) override { return console_.WriteLine(text); }

  void Pause(unsigned milliseconds) override {
    console_.WriteOut();  // nothing waits unseen while the program waits
    host::Sleep(milliseconds);
  }

  int VideoMode() override { return videoMode_; }
  void SetVideoMode(int mode) override { videoMode_ = mode; }
  void SetDirectVideo(bool on) override { directVideo_ = on; }
  void SetTextAttribute(std::uint8_t attribute) override { textAttribute_ = attribute; }
  void SetRetraceWait(std::uint8_t on) override { retraceWait_ = on; }

  void SetBreakChecking(bool on) override { host::SetBreakChecking(on); }
  void HoldTermination(bool hold) override { host::HoldTermination(hold); }

  // --- Process.

  [[noreturn]] void Exit(int status) override {
    const int console = WriteOutEverything();
    // Lost console output is a failure too, as for any tool writing to standard output.
    std::exit(status == 0 ? console : status);
  }

  [[noreturn]] void FatalStop(int code, CallSite site, std::string_view message) override {
    if (!message.empty()) WriteErrorLine(message);
    WriteErrorLine(RuntimeErrorText(code, site));
    WriteOutEverything();
    std::exit(code >= 1 && code <= 255 ? code : 255);
  }

  // --- Standard error, progress and where paths land.

  int WriteErrorLine(std::string_view text) override { return console_.WriteErrorLine(text); }
  int WriteDiagnostic(std::string_view text) override { return console_.WriteDiagnostic(text); }
  bool ShowsStatusLine() override { return console_.ShowsStatusLine(); }
  void WriteStatusLine(std::string_view text) override { console_.WriteStatusLine(text); }
  std::uint64_t Milliseconds() override { return host::MonotonicMilliseconds(); }

  std::int64_t FileSize(std::string_view name) override {
    const HostPath target = paths_.ResolveExistingFile(name);
    return target.code == kDosOk ? host::FileSizeOf(target.Full()) : -1;
  }

  int FinishConsole() override { return console_.WriteOut(); }
  HostLocation Locate(std::string_view path) override { return paths_.Locate(path); }

 private:
  // Before the process ends: open files and console written out, break
  // checking as at the start. Gives the console's code.
  int WriteOutEverything() {
    HostRecordFile::WriteOutAll();
    const int code = console_.WriteOut();
    host::SetBreakChecking(true);
    return code;
  }

  host::PathResolver paths_;
  std::vector<std::string> words_;
  host::HostConsole console_;
  int videoMode_ = 3;  // a host terminal is an 80-column text screen
  bool directVideo_ = true;
  std::uint8_t textAttribute_ = 7;
  std::uint8_t retraceWait_ = 0;
};

}  // namespace

std::unique_ptr<Platform> MakeHostPlatform(int argc, const char* const* argv) {
  host::PrepareProcess();
  return std::make_unique<HostPlatform>(argc, argv);
}

}  // namespace klv
