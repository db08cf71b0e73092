// The command around the conversion: --help and --version before the
// start-up, and the exit status once the console is written out.
#pragma once

#include "platform/platform.h"

namespace klv {

// The status of a run whose console output could not all be written, where
// it would otherwise have been 0. The user base is what the run made of it.
inline constexpr int kConsoleLostStatus = kDosWriteFault;

// Answers --help, -h or --version given as the only argument: the usage or
// the version on standard output. False, having written nothing, otherwise.
bool AnswerInformationRequest(Platform& platform);

// Writes out the console and gives the exit status of a run that ended with
// `status`: kConsoleLostStatus instead of 0 when a console line was lost,
// with a line on standard error that says so.
int StatusAfterConsole(Platform& platform, int status);

}  // namespace klv
