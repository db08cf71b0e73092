// An in-memory platform for tests: DOS drives, directories and files, the
// environment, the clock, free space, command line, console and screen, with
// no real waits. One object is the FileSystem, the Console and the Host at
// once, and converts to the Platform of all three. Paths are DOS path texts,
// resolved with ExpandDosPath against the current directory and compared
// without regard to ASCII letter case. Paths are never cut: a search answers
// for the whole path, however long. There is no host form apart from the
// drives: a failure's paths and an entry's path give the full DOS form
// (ExpandPath) as their host path.
//
// Durability is modelled as on a real disk: file contents become durable on
// Flush, and new, renamed, linked and removed entries on SyncDirectory of
// their directory. LoseUnsyncedState then plays a power cut, keeping or
// dropping each change that was not yet durable. What the set-up methods
// make is durable at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace klv::testing {

// The fake clock before SetClock.
inline constexpr DateTime kFakeStartClock{1996, 6, 15, 12, 34, 56};

// Gives the failure of a console line about to be written, or nothing.
using ConsoleFault = std::function<Status(std::string_view line)>;
// Told of a console line once it has been written.
using ConsoleWritten = std::function<void(std::string_view line)>;

class FakePlatform : public FileSystem, public Console, public Host {
 public:
  FakePlatform();  // drive C: with its root, current directory "C:\", clock 1996-06-15 12:34:56
  ~FakePlatform() override;

  // All three services are this one object.
  operator Platform() { return {*this, *this, *this}; }  // NOLINT: converts implicitly

  // --- Setting up.
  void AddDirectory(std::string_view path);  // with its parents; "D:\" adds drive D
  void AddFile(std::string_view path, std::string contents,
               std::uint8_t attributes = kAttrArchive);  // parents are added
  void SetEnvironment(std::string_view name, std::string_view value);
  void SetCurrentDirectory(std::string_view directory);  // "C:\BBS", added; its drive becomes current
  void SetFreeSpaceBytes(std::int32_t bytes);
  void SetClock(const DateTime& moment);
  void SetClockStepSeconds(unsigned seconds);  // added to the clock after every Now()
  void SetCommandLine(std::vector<std::string> words);  // word 0 first
  void SetInitialVideoMode(int mode);
  // The next `times` opens of `path` (for reading) fail with `code`.
  void RefuseOpens(std::string_view path, int times, int code = kDosSharingViolation);
  // Marks a file read-only, or gives it a second name (a hard link).
  void SetReadOnly(std::string_view path);
  void AddLink(std::string_view existing, std::string_view second);

  // A power cut: every change not yet durable is kept when `keep` says so
  // and otherwise undone, one decision per file content and per entry.
  // Locks are released. Open files stay usable only to be destroyed.
  void LoseUnsyncedState(const std::function<bool()>& keep);
  // Standard error is a terminal and standard output is not: status lines show.
  void SetStatusLineShown(bool shown);
  // Added to the millisecond clock after every Milliseconds().
  void SetMillisecondStep(unsigned milliseconds);

  // Console lines as a lost standard output loses them: every line on the
  // console (a WriteLine, the console copy of a WriteErrorLine) is first
  // given to `fault`; a line it fails is not written, and WriteLine gives
  // that failure (an error line still reaches standard error). `written` is
  // told of each line that was. Empty functions take the fault away. Either
  // way the console starts over as a whole one, so that one fake serves a
  // faulted run and then a plain one.
  void SetConsoleFault(ConsoleFault fault, ConsoleWritten written = {});

  // --- Observing.
  std::optional<std::string> FileContents(std::string_view path) const;
  bool DirectoryExists(std::string_view path) const;
  std::vector<std::string> FilePaths() const;  // every file, full upper-case paths, sorted
  // The console lines written, lost ones left out.
  const std::vector<std::string>& ConsoleLines() const { return console_; }
  unsigned PausedMilliseconds() const { return pausedMilliseconds_; }
  int OpenAttempts() const { return openAttempts_; }
  int OpenFiles() const;  // files opened or created and not yet closed
  bool TerminationHeld() const { return terminationHeld_; }
  int TerminationHolds() const { return terminationHolds_; }  // times it was held
  int RenamesNotHeld() const { return renamesNotHeld_; }  // renames while not held
  int ScreenClears() const { return screenClears_; }
  int CurrentVideoMode() const { return videoMode_; }
  bool DirectVideo() const { return directVideo_; }
  std::uint8_t TextAttribute() const { return textAttribute_; }
  bool BreakChecking() const { return breakChecking_; }
  std::uint8_t RetraceWait() const { return retraceWait_; }
  // Standard error, a file apart from standard output: the error lines
  // (also on the console) and the diagnostics, in order.
  const std::vector<std::string>& ErrorLines() const { return errorLines_; }
  // Every status line written, an empty one for each erasure.
  const std::vector<std::string>& StatusLines() const { return statusLines_; }

  // --- FileSystem.
  Status Search(std::string_view path, std::uint8_t mask) override;
  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name, int openMode) override;
  Result<EntryFacts> Examine(std::string_view name) override;
  Result<std::unique_ptr<RecordFile>> CreateNew(std::string_view name,
                                                std::string_view likeName) override;
  Status Rename(std::string_view from, std::string_view to) override;
  Status Duplicate(std::string_view name, std::string_view copyName) override;
  Status Remove(std::string_view name) override;
  Status SyncDirectory(std::string_view directory) override;
  Result<std::unique_ptr<DirectoryLock>> LockDirectory(std::string_view directory) override;
  std::string CurrentDirectory() override;
  std::string ExpandPath(std::string_view path) override;
  std::int32_t FreeSpace() override;
  std::int64_t FileSize(std::string_view name) override;
  HostLocation Locate(std::string_view path) override;

  // --- Console.
  Status WriteLine(std::string_view text) override;
  // Standard error is a file apart from standard output: the line goes to both.
  Status WriteErrorLine(std::string_view text) override;
  Status WriteDiagnostic(std::string_view text) override;
  bool ShowsStatusLine() override { return statusLineShown_; }
  void WriteStatusLine(std::string_view text) override;
  // The first line lost since SetConsoleFault.
  Status Finish() override;
  int VideoMode() override;
  void SetVideoMode(int mode) override;
  void SetDirectVideo(bool on) override;
  void SetTextAttribute(std::uint8_t attribute) override;
  void SetRetraceWait(std::uint8_t on) override;

  // --- Host.
  std::string EnvironmentValue(std::string_view name) override;
  int ArgumentCount() override;
  std::string Argument(int n) override;
  DateTime Now() override;
  std::uint64_t Milliseconds() override;
  void Pause(unsigned milliseconds) override;
  void SetBreakChecking(bool on) override;
  void HoldTermination(bool hold) override;

  // Implementation state, shared with the fake's open files.
  struct Entry;
  struct State;

 private:
  FilePath PathOf(std::string_view name);
  // The failure of `action` on `name` (and `second`, when not empty).
  Failure Failed(FileAction action, int code, std::string_view name,
                 std::string_view second = {});

  std::shared_ptr<State> state_;
  std::vector<std::string> console_;
  ConsoleFault consoleFault_;
  ConsoleWritten consoleWritten_;
  Status consoleFailure_;  // of the first lost line
  std::string currentDirectory_ = "C:\\";
  std::map<std::string, std::string> environment_;
  std::vector<std::string> commandLine_{"C:\\KLVUCONV.EXE"};
  DateTime clock_ = kFakeStartClock;
  unsigned clockStep_ = 0;
  std::int32_t freeSpace_ = 100 * 1024 * 1024;
  unsigned pausedMilliseconds_ = 0;
  int openAttempts_ = 0;
  struct Refusal {
    int times = 0;
    int code = 0;
  };
  std::map<std::string, Refusal> refusals_;  // by full path
  int screenClears_ = 0;
  int videoMode_ = 3;
  bool directVideo_ = true;
  std::uint8_t textAttribute_ = 0;
  bool breakChecking_ = true;
  std::uint8_t retraceWait_ = 0;
  bool terminationHeld_ = false;
  int terminationHolds_ = 0;
  int renamesNotHeld_ = 0;
  std::vector<std::string> errorLines_;
  std::vector<std::string> statusLines_;
  bool statusLineShown_ = false;
  std::uint64_t milliseconds_ = 0;
  unsigned millisecondStep_ = 0;
};

}  // namespace klv::testing
