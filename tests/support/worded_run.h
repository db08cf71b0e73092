// A run as the command makes it: its outcomes worded as they come.
#pragma once

#include <vector>

#include "convert/convert.h"
#include "convert/outcome.h"
#include "convert/wording.h"
#include "platform/platform.h"

namespace klv::testing {

// RunConversion, worded on the platform's console; the outcomes are kept
// in `outcomes` when it is given.
inline int RunWorded(const Platform& platform, const SystemConfig& system,
                     std::vector<Outcome>* outcomes = nullptr) {
  const Invocation invocation = ReadInvocation(platform.host);
  Wording wording(platform, invocation.quiet);
  RunLog log(wording);
  const int status = RunConversion(platform, system, invocation, log);
  if (outcomes != nullptr) *outcomes = log.outcomes();
  return status;
}

// The start-up worded as the command words it: the configuration, or the
// stop with its runtime-error line written and the exit status.
struct WordedStartUp {
  std::optional<SystemConfig> system;
  std::optional<StartUpStop> stop;
  int exitStatus = -1;
};
inline WordedStartUp StartUpWorded(const Platform& platform) {
  Wording wording(platform);
  RunLog log(wording);
  StartUpResult started = StartUp(platform);
  for (StartUpMet& met : started.met) log.Add(std::move(met));
  std::optional<StartUpStop> stop = wording.StartUpLineLost();
  if (!stop) {
    if (const auto* stopped = std::get_if<StartUpStop>(&started.outcome)) stop = *stopped;
  }
  if (stop) return {std::nullopt, *stop, WordStop(platform.console, *stop)};
  return {std::get<SystemConfig>(std::move(started.outcome)), std::nullopt, -1};
}

}  // namespace klv::testing
