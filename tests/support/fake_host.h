// An in-memory Host for tests: the environment, the command line, a clock
// that moves only when told to, pauses that do not wait, break checking and
// Ctrl-C, and the requests to end the process, which it holds or throws as
// FakeTermination.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace klv::testing {

// The fake clock before SetClock.
inline constexpr DateTime kFakeStartClock{1996, 6, 15, 12, 34, 56};

// Thrown where the process would have ended: a termination request that
// came while termination was not held, or Ctrl-C with break checking on.
struct FakeTermination {
  int signal;
  std::string name;
};

class FakeHost : public Host {
 public:
  FakeHost() = default;  // no environment, command line "C:\KLVUCONV.EXE", clock kFakeStartClock

  // --- Setting up.
  void SetEnvironment(std::string_view name, std::string_view value);
  void SetClock(const DateTime& moment);
  void SetClockStepSeconds(unsigned seconds);  // added to the clock after every Now()
  // Added to the millisecond clock after every Milliseconds().
  void SetMillisecondStep(unsigned milliseconds);
  void SetCommandLine(std::vector<std::string> words);  // word 0 first
  // A request to end the process, SIGTERM 15 for one: while termination is
  // held it waits for TakeTerminationRequest; otherwise it throws
  // FakeTermination.
  void RequestTermination(int signal, std::string name);
  // Ctrl-C: with break checking off it waits for TakeInterrupt; with it on
  // it throws FakeTermination (SIGINT).
  void PressCtrlC();

  // --- Observing.
  // The request that waited while termination was held and was not taken
  // when it was released: the process would have ended then.
  const std::optional<TerminationRequest>& TerminationTookEffect() const {
    return terminationTookEffect_;
  }
  unsigned PausedMilliseconds() const { return pausedMilliseconds_; }
  bool TerminationHeld() const { return terminationHeld_; }
  int TerminationHolds() const { return terminationHolds_; }  // times it was held
  bool BreakChecking() const { return breakChecking_; }

  // --- Host.
  std::string EnvironmentValue(std::string_view name) override;
  int ArgumentCount() override;
  std::string Argument(int n) override;
  DateTime Now() override;
  std::uint64_t Milliseconds() override;
  void Pause(unsigned milliseconds) override;
  void SetBreakChecking(bool on) override;
  void HoldTermination(bool hold) override;
  std::optional<TerminationRequest> TakeTerminationRequest() override;
  bool TakeInterrupt() override;

 private:
  std::map<std::string, std::string> environment_;
  std::vector<std::string> commandLine_{"C:\\KLVUCONV.EXE"};
  DateTime clock_ = kFakeStartClock;
  unsigned clockStep_ = 0;
  std::uint64_t milliseconds_ = 0;
  unsigned millisecondStep_ = 0;
  unsigned pausedMilliseconds_ = 0;
  bool breakChecking_ = true;
  int interrupts_ = 0;  // Ctrl-C presses not taken
  bool terminationHeld_ = false;
  int terminationHolds_ = 0;
  std::vector<TerminationRequest> terminationRequests_;  // waiting, the first first
  std::optional<TerminationRequest> terminationTookEffect_;
};

}  // namespace klv::testing
