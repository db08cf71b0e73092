/*
 * Keeps the environment, command line, clocks, pauses and process-ending requests of a pretend
 * host in plain members that a test sets and then reads back. Each clock reading returns the
 * current value and only then moves the clock by its step, so the first reading is the value that
 * was set. A request to end the process is thrown when termination is not held; otherwise it waits
 * in a queue that is emptied by taking or by release.
 */
#include "tests/support/fake_host.h"

#include <algorithm>
#include <utility>

namespace klv::testing {
namespace {

unsigned DaysIn(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  // The remainder keeps the index inside the table even for a month of 0 or one above 12.
  return kDays[(month - 1) % 12];
}

// Carries the seconds upward unit by unit and then walks the days: 23:59:50 on 28 February 1996
// plus 15 gives 65 seconds, so 00:00:05 on the 29th, as 1996 is a leap year.
DateTime Advanced(DateTime moment, unsigned seconds) {
  unsigned long total = moment.second + static_cast<unsigned long>(seconds);
  moment.second = static_cast<std::uint16_t>(total % 60);
  total = moment.minute + total / 60;
  moment.minute = static_cast<std::uint16_t>(total % 60);
  total = moment.hour + total / 60;
  moment.hour = static_cast<std::uint16_t>(total % 24);
  unsigned long days = total / 24;
  while (days > 0) {
    --days;
    if (moment.day < DaysIn(moment.year, moment.month)) {
      ++moment.day;
      continue;
    }
    moment.day = 1;
    if (moment.month < 12) {
      ++moment.month;
    } else {
      moment.month = 1;
      ++moment.year;
    }
  }
  return moment;
}

}  // namespace

void FakeHost::SetEnvironment(std::string_view name, std::string_view value) {
  // The name is kept as given while the lookup upper-cases it, so only an upper-case name of at
  // most 31 characters can be found.
  environment_[std::string(name)] = std::string(value.substr(0, 255));
}

void FakeHost::SetClock(const DateTime& moment) { clock_ = moment; }
void FakeHost::SetClockStepSeconds(unsigned seconds) { clockStep_ = seconds; }
void FakeHost::SetCommandLine(std::vector<std::string> words) {
  commandLine_ = std::move(words);
}

std::string FakeHost::EnvironmentValue(std::string_view name) {
  const std::string wanted = AsciiUpperCase(name.substr(0, std::min<std::size_t>(name.size(), 31)));
  const auto it = environment_.find(wanted);
  return it == environment_.end() ? std::string() : it->second;
}

DateTime FakeHost::Now() {
  const DateTime now = clock_;
  clock_ = Advanced(clock_, clockStep_);
  return now;
}

// Word 0 is the program itself and is not counted.
int FakeHost::ArgumentCount() { return static_cast<int>(commandLine_.size()) - 1; }

std::string FakeHost::Argument(int n) {
  if (n < 0 || static_cast<std::size_t>(n) >= commandLine_.size()) return {};
  return commandLine_[static_cast<std::size_t>(n)];
}

void FakeHost::Pause(unsigned milliseconds) { pausedMilliseconds_ += milliseconds; }

void FakeHost::SetBreakChecking(bool on) { breakChecking_ = on; }

void FakeHost::HoldTermination(bool hold) {
  terminationHeld_ = hold;
  if (hold) {
    ++terminationHolds_;
    return;
  }
  // The process ends here; the run's own code goes on only because the fake
  // cannot stop it (a release in a destructor must not throw).
  if (!terminationRequests_.empty() && !terminationTookEffect_) {
    // A later release leaves the first recorded request in place.
    terminationTookEffect_ = terminationRequests_.front();
  }
  terminationRequests_.clear();
}

std::optional<TerminationRequest> FakeHost::TakeTerminationRequest() {
  if (terminationRequests_.empty()) return std::nullopt;
  TerminationRequest request = std::move(terminationRequests_.front());
  terminationRequests_.erase(terminationRequests_.begin());
  return request;
}

void FakeHost::RequestTermination(int signal, std::string name) {
  if (!terminationHeld_) throw FakeTermination{signal, std::move(name)};
  terminationRequests_.push_back({signal, std::move(name)});
}

void FakeHost::PressCtrlC() {
  if (breakChecking_) throw FakeTermination{2, "SIGINT"};
  ++interrupts_;
}

bool FakeHost::TakeInterrupt() {
  if (interrupts_ == 0) return false;
  --interrupts_;
  return true;
}

void FakeHost::SetMillisecondStep(unsigned milliseconds) { millisecondStep_ = milliseconds; }

std::uint64_t FakeHost::Milliseconds() {
  const std::uint64_t now = milliseconds_;
  milliseconds_ += millisecondStep_;
  return now;
}

}  // namespace klv::testing
