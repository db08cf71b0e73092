/*
 * Keeps what a run writes in vectors and its screen settings in plain fields, for a test to read
 * afterwards. Console lines, including the console copy of an error line, pass through WriteLine,
 * where the fault may lose them; diagnostics and status lines do not.
 */
#include "tests/support/fake_console.h"

#include <utility>

namespace klv::testing {

// Leaves the fault, the remembered failure and the screen settings as they are.
void FakeConsole::ClearOutput() {
  console_.clear();
  errorLines_.clear();
  statusLines_.clear();
}

void FakeConsole::SetInitialVideoMode(int mode) { videoMode_ = mode; }

Status FakeConsole::WriteLine(std::string_view text) {
  if (consoleFault_) {
    if (Status failure = consoleFault_(text)) {
      // Later failures are returned too, but only the first is kept for Finish.
      if (!consoleFailure_) consoleFailure_ = failure;
      return failure;
    }
  }
  console_.emplace_back(text);
  if (consoleWritten_) consoleWritten_(text);
  return {};
}

void FakeConsole::SetConsoleFault(ConsoleFault fault, ConsoleWritten written) {
  consoleFault_ = std::move(fault);
  consoleWritten_ = std::move(written);
  consoleFailure_.reset();
}

Status FakeConsole::Finish() { return consoleFailure_; }

int FakeConsole::VideoMode() { return videoMode_; }

void FakeConsole::SetVideoMode(int mode) {
  videoMode_ = mode;
  // Counts even when the mode is unchanged.
  ++screenClears_;
}

void FakeConsole::SetDirectVideo(bool on) { directVideo_ = on; }
void FakeConsole::SetTextAttribute(std::uint8_t attribute) { textAttribute_ = attribute; }
void FakeConsole::SetRetraceWait(std::uint8_t on) { retraceWait_ = on; }
void FakeConsole::SetStatusLineShown(bool shown) { statusLineShown_ = shown; }
void FakeConsole::SetOutputOnTerminal(bool terminal) { outputOnTerminal_ = terminal; }
void FakeConsole::SetStatusLineWidth(int columns) { statusLineWidth_ = columns; }
Status FakeConsole::WriteErrorLine(std::string_view text) {
  Status failure = WriteLine(text);
  // Recorded even when the console copy was lost.
  errorLines_.emplace_back(text);
  return failure;
}

Status FakeConsole::WriteDiagnostic(std::string_view text) {
  errorLines_.emplace_back(text);
  return {};
}

void FakeConsole::WriteStatusLine(std::string_view text) {
  if (statusLineShown_) statusLines_.emplace_back(text);
}

}  // namespace klv::testing
