// An in-memory platform for tests: DOS drives, directories and files, the
// environment, the clock, free space, command line, console and screen, with
// no real waits. Exit and FatalStop throw FakeExit instead of ending the
// process; the recorded settings stay as they were. Paths are DOS path texts,
// resolved with ExpandDosPath against the current directory and compared
// without regard to ASCII letter case. Paths are never cut: a search answers
// for the whole path, however long.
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
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace klv::testing {

// Thrown by FakePlatform::Exit and FakePlatform::FatalStop.
struct FakeExit {
  int status = 0;
};

// The fake clock before SetClock.
inline constexpr DateTime kFakeStartClock{1996, 6, 15, 12, 34, 56};

class FakePlatform : public Platform {
 public:
  FakePlatform();  // drive C: with its root, current directory "C:\", clock 1996-06-15 12:34:56
  ~FakePlatform() override;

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

  // --- Observing.
  std::optional<std::string> FileContents(std::string_view path) const;
  bool DirectoryExists(std::string_view path) const;
  std::vector<std::string> FilePaths() const;  // every file, full upper-case paths, sorted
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

  // --- Platform.
  int DirectorySearch(std::string_view path, std::uint8_t mask) override;
  int OpenForReading(std::string_view name, int openMode,
                     std::unique_ptr<RecordFile>& file) override;
  int Examine(std::string_view name, EntryFacts& facts) override;
  int CreateNew(std::string_view name, std::string_view likeName,
                std::unique_ptr<RecordFile>& file) override;
  int Rename(std::string_view from, std::string_view to) override;
  int Duplicate(std::string_view name, std::string_view copyName) override;
  int Remove(std::string_view name) override;
  int SyncDirectory(std::string_view directory) override;
  int LockDirectory(std::string_view directory, std::unique_ptr<DirectoryLock>& lock) override;
  std::string EnvironmentValue(std::string_view name) override;
  std::string CurrentDirectory() override;
  std::string ExpandPath(std::string_view path) override;
  std::int32_t FreeSpace() override;
  DateTime Now() override;
  int ArgumentCount() override;
  std::string Argument(int n) override;
  int WriteLine(std::string_view text) override;
  void Pause(unsigned milliseconds) override;
  int VideoMode() override;
  void SetVideoMode(int mode) override;
  void SetDirectVideo(bool on) override;
  void SetTextAttribute(std::uint8_t attribute) override;
  void SetRetraceWait(std::uint8_t on) override;
  void SetBreakChecking(bool on) override;
  void HoldTermination(bool hold) override;
  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void FatalStop(int code, CallSite site, std::string_view message) override;
  int WriteErrorLine(std::string_view text) override;
  int WriteDiagnostic(std::string_view text) override;
  bool ShowsStatusLine() override { return statusLineShown_; }
  void WriteStatusLine(std::string_view text) override;
  std::uint64_t Milliseconds() override;
  std::int64_t FileSize(std::string_view name) override;
  int FinishConsole() override { return kDosOk; }
  HostLocation Locate(std::string_view path) override;

  // Implementation state, shared with the fake's open files.
  struct Entry;
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::vector<std::string> console_;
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
