// An in-memory Console for tests: it keeps the console lines, standard
// error (a file apart from standard output) and the status lines, records
// the screen settings, and loses the lines a chosen fault fails, as a lost
// standard output does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace klv::testing {

// Gives the failure of a console line about to be written, or nothing.
using ConsoleFault = std::function<Status(std::string_view line)>;
// Told of a console line once it has been written.
using ConsoleWritten = std::function<void(std::string_view line)>;

class FakeConsole : public Console {
 public:
  FakeConsole() = default;  // video mode 3, no status line

  // --- Setting up.
  void SetInitialVideoMode(int mode);
  // Standard error is a terminal and standard output is not: status lines show.
  void SetStatusLineShown(bool shown);
  // Standard output is a terminal as well: status lines show only when quiet.
  void SetOutputOnTerminal(bool terminal);
  // The terminal's width for StatusLineWidth; 0 as an unknown one. At first
  // a wide one, 132 columns.
  void SetStatusLineWidth(int columns);
  // Console lines as a lost standard output loses them: every line on the
  // console (a WriteLine, the console copy of a WriteErrorLine) is first
  // given to `fault`; a line it fails is not written, and WriteLine gives
  // that failure (an error line still reaches standard error). `written` is
  // told of each line that was. Empty functions take the fault away. Either
  // way the console starts over as a whole one, so that one fake serves a
  // faulted run and then a plain one.
  void SetConsoleFault(ConsoleFault fault, ConsoleWritten written = {});
  // Forgets the console, standard-error and status lines so far, so that
  // one fake serves run after run.
  void ClearOutput();

  // --- Observing.
  // The console lines written, lost ones left out.
  const std::vector<std::string>& ConsoleLines() const { return console_; }
  // Standard error, a file apart from standard output: the error lines
  // (also on the console) and the diagnostics, in order.
  const std::vector<std::string>& ErrorLines() const { return errorLines_; }
  // Every status line written, an empty one for each erasure.
  const std::vector<std::string>& StatusLines() const { return statusLines_; }
  int ScreenClears() const { return screenClears_; }
  int CurrentVideoMode() const { return videoMode_; }
  bool DirectVideo() const { return directVideo_; }
  std::uint8_t TextAttribute() const { return textAttribute_; }
  std::uint8_t RetraceWait() const { return retraceWait_; }

  // --- Console.
  Status WriteLine(std::string_view text) override;
  // Standard error is a file apart from standard output: the line goes to both.
  Status WriteErrorLine(std::string_view text) override;
  Status WriteDiagnostic(std::string_view text) override;
  bool ShowsStatusLine(bool quiet) override {
    return statusLineShown_ && (quiet || !outputOnTerminal_);
  }
  int StatusLineWidth() override { return statusLineWidth_; }
  void WriteStatusLine(std::string_view text) override;
  // The first line lost since SetConsoleFault.
  Status Finish() override;
  int VideoMode() override;
  void SetVideoMode(int mode) override;
  void SetDirectVideo(bool on) override;
  void SetTextAttribute(std::uint8_t attribute) override;
  void SetRetraceWait(std::uint8_t on) override;

 private:
  std::vector<std::string> console_;
  std::vector<std::string> errorLines_;
  std::vector<std::string> statusLines_;
  ConsoleFault consoleFault_;
  ConsoleWritten consoleWritten_;
  Status consoleFailure_;  // of the first lost line
  bool statusLineShown_ = false;  // standard error is a terminal
  bool outputOnTerminal_ = false;
  int statusLineWidth_ = 132;
  int screenClears_ = 0;
  int videoMode_ = 3;
  bool directVideo_ = true;
  std::uint8_t textAttribute_ = 0;
  std::uint8_t retraceWait_ = 0;
};

}  // namespace klv::testing
