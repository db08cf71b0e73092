#include "convert/command.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/convert.h"
#include "convert/targets.h"
#include "startup/diagnostics.h"
#include "startup/startup.h"

namespace klv {
namespace {

// The help, in pieces: where the syntax of a shell and of a Windows command
// prompt differ, each has its own.
constexpr std::string_view kUsageHead[] = {
    "Usage: klvuconv [--dry-run] OLD-USERBASE-DIRECTORY",
    "  or:  klvuconv --undo",
};
// Then what it writes and keeps, in the targets' names (kTargetKinds).
constexpr std::string_view kUsageEnvironment[] = {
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
    "  --dry-run, -n  read and convert everything, check everything, write nothing",
    "  --undo         put back the kept user base; the current one is kept instead",
    "  --             end of the options: the directory follows",
    "  --help, -h     show this help and exit",
    "  --version      show the version and exit",
};
constexpr std::string_view kVersionNotice[] = {
    "klvuconv " KLV_VERSION,
    "Copyright (C) 2026 The klvuconv developers",
    "License MIT: the file LICENSE that comes with klvuconv.",
    "This is free software: you are free to change and redistribute it.",
    "There is NO WARRANTY, to the extent permitted by law.",
};
constexpr std::string_view kShellDotted =
    "A directory named like an option is given after -- or as ./--help.";
constexpr std::string_view kWindowsDotted =
    "A directory named like an option is given after -- or as .\\--help.";

// The help's paragraphs are broken to fit a console of 80 columns.
constexpr std::size_t kHelpWidth = 79;

// `text` broken at blanks into lines of at most kHelpWidth characters.
std::vector<std::string> Wrapped(std::string_view text) {
  std::vector<std::string> lines{{}};
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > kHelpWidth) {
      lines.emplace_back();
    }
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word;
    start = end + 1;
  }
  return lines;
}

// What the help says a run writes, and what it keeps.
std::vector<std::string> TargetsHelp() {
  std::vector<std::string> targets;
  std::vector<std::string> kept;
  for (const TargetKind& kind : kTargetKinds) {
    targets.emplace_back(kind.name);
    kept.push_back(WithExtension(kind.name, kBackupExtension));
  }
  std::vector<std::string> lines = Wrapped(
      "Converts the TriBBS user base USERS.DAT in OLD-USERBASE-DIRECTORY into the Kelvorn user "
      "base " +
      ListedNames(targets) +
      ", in the user base directory that the Kelvorn configuration (CONFIG.KLV or CONFIG.n) "
      "names.");
  const std::vector<std::string> keeping =
      Wrapped("The user base it replaces is kept beside it as " + ListedNames(kept) +
              ", one generation back.");
  lines.insert(lines.end(), keeping.begin(), keeping.end());
  return lines;
}

}  // namespace

int RunCommand(const Platform& platform) {
  if (AnswerInformationRequest(platform)) return StatusAfterConsole(platform, 0);
  const StartUpOutcome outcome = StartUp(platform);
  if (const auto* stop = std::get_if<StartUpStop>(&outcome)) {
    return ReportStop(platform.console, *stop);
  }
  return StatusAfterConsole(platform, RunConversion(platform, std::get<SystemConfig>(outcome)));
}

Invocation ReadInvocation(Host& host) {
  std::vector<std::string> words;
  for (int n = 1; n <= host.ArgumentCount(); ++n) words.push_back(host.Argument(n));
  if (words.size() == 1 && words[0] == "--undo") return {RunMode::kUndo, {}};
  Invocation invocation;
  std::span<const std::string> rest(words);
  if (!rest.empty() && (rest[0] == "--dry-run" || rest[0] == "-n")) {
    invocation.mode = RunMode::kDryRun;
    rest = rest.subspan(1);
  }
  if (!rest.empty() && rest[0] == "--") rest = rest.subspan(1);
  if (rest.size() == 1) invocation.directory = rest[0];
  return invocation;
}

bool AnswerInformationRequest(const Platform& platform) {
  if (platform.host.ArgumentCount() != 1) return false;
  const std::string argument = platform.host.Argument(1);
  // The answer is the only output: a lost line shows in StatusAfterConsole.
  if (argument == "--version") {
    for (const std::string_view line : kVersionNotice) platform.console.WriteLine(line);
    return true;
  }
  if (argument != "--help" && argument != "-h") return false;
  using Lines = std::span<const std::string_view>;
  const Lines drives = kWindowsHost ? Lines(kWindowsDrives) : Lines(kShellDrives);
  for (const std::string_view line : kUsageHead) platform.console.WriteLine(line);
  for (const std::string& line : TargetsHelp()) platform.console.WriteLine(line);
  for (const Lines piece : {Lines(kUsageEnvironment), drives, Lines(kUsageOptions)}) {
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
