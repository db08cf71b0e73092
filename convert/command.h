// The command around the conversion: --help and --version before the
// start-up, the start-up's stop, and the exit status once the console is
// written out.
#pragma once

#include "platform/platform.h"

namespace klv {

// The status of a run whose console output could not all be written, where
// it would otherwise have been 0. The user base is what the run made of it.
inline constexpr int kConsoleLostStatus = kDosWriteFault;

// The whole command over `platform`: answers --help and --version, or runs
// the start-up and then the conversion. Gives the exit status for
// HostPlatform::Finish; ends nothing itself.
int RunCommand(const Platform& platform);

// Answers --help, -h or --version given as the only argument (on Windows
// also /? and /h, and an option in any letter case): the usage or the
// version on standard output. False, having written nothing, otherwise.
bool AnswerInformationRequest(const Platform& platform);

// Writes out the console and gives the exit status of a run that ended with
// `status`: kConsoleLostStatus instead of 0 when a console line was lost,
// with a line on standard error that says so.
int StatusAfterConsole(const Platform& platform, int status);

}  // namespace klv
