#include "convert/command.h"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "convert/convert.h"
#include "startup/diagnostics.h"
#include "startup/startup.h"

namespace klv {
namespace {

// The help, in pieces: where the syntax of a shell and of a Windows command
// prompt differ, each has its own.
constexpr std::string_view kUsageHead[] = {
    "Usage: klvuconv OLD-USERBASE-DIRECTORY",
    "Converts the TriBBS user base USERS.DAT in OLD-USERBASE-DIRECTORY into the",
    "Kelvorn user base USERS.BBS, USERSEXT.BBS and LASTCOMB.BBS, in the user base",
    "directory that the Kelvorn configuration (CONFIG.KLV or CONFIG.n) names.",
    "",
    "Environment:",
    "  KLV          the Kelvorn system directory; the current directory when unset",
    "  TASK         the node number, 1 to 250 (default 1)",
};
constexpr std::string_view kShellDrives[] = {
    "  KLV_DRIVE_X  the host directory of DOS drive X: (C: is / when unset)",
    "",
    "Example, a board copied from DOS into /srv/bbs (quote the backslashes):",
    "  KLV_DRIVE_C=/srv/bbs KLV='C:\\KLV' klvuconv 'C:\\TRIBBS'",
};
// The drive letters are Windows' own there.
constexpr std::string_view kWindowsDrives[] = {
    "  KLV_DRIVE_X  a folder that stands for drive X: of the configuration's paths",
    "",
    "Example:",
    "  set KLV=C:\\KLV",
    "  klvuconv C:\\TRIBBS",
    "A board copied from its old machine into C:\\old-board, whose configuration",
    "names D:\\USERBASE\\:",
    "  set KLV_DRIVE_D=C:\\old-board",
    "A path with a blank goes in double quotes: klvuconv \"C:\\BBS Files\\TRIBBS\"",
};
constexpr std::string_view kUsageOptions[] = {
    "",
    "  --help, -h   show this help and exit",
    "  --version    show the version and exit",
};
constexpr std::string_view kShellDotted = "A directory of one of these names is given as ./--help.";
constexpr std::string_view kWindowsDotted =
    "A directory of one of these names is given as .\\--help.";

}  // namespace

int RunCommand(const Platform& platform) {
  if (AnswerInformationRequest(platform)) return StatusAfterConsole(platform, 0);
  const StartUpOutcome outcome = StartUp(platform);
  if (const auto* stop = std::get_if<StartUpStop>(&outcome)) {
    return ReportStop(platform.console, *stop);
  }
  return StatusAfterConsole(platform, RunConversion(platform, std::get<SystemConfig>(outcome)));
}

bool AnswerInformationRequest(const Platform& platform) {
  if (platform.host.ArgumentCount() != 1) return false;
  const std::string argument = platform.host.Argument(1);
  // The answer is the only output: a lost line shows in StatusAfterConsole.
  if (argument == "--version") {
    platform.console.WriteLine("klvuconv " KLV_VERSION);
    return true;
  }
  if (argument != "--help" && argument != "-h") return false;
  using Lines = std::span<const std::string_view>;
  const Lines drives = kWindowsHost ? Lines(kWindowsDrives) : Lines(kShellDrives);
  for (const Lines piece : {Lines(kUsageHead), drives, Lines(kUsageOptions)}) {
    for (const std::string_view line : piece) platform.console.WriteLine(line);
  }
  platform.console.WriteLine(kWindowsHost ? kWindowsDotted : kShellDotted);
  return true;
}

int StatusAfterConsole(const Platform& platform, int status) {
  const Status lost = platform.console.Finish();
  if (!lost) return status;
  Note(platform.console, "could not write standard output: " + ExactReason(*lost) +
                             "; console lines are lost, the user base is not affected by that");
  return status == 0 ? kConsoleLostStatus : status;
}

}  // namespace klv
