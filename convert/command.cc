#include "convert/command.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/convert.h"
#include "convert/outcome.h"
#include "convert/wording.h"
#include "startup/startup.h"

namespace klv {
namespace {

// Writes `lines` to the file `path` names: under a name of its own first,
// then in one rename over whatever stands there, so that a report is whole
// or not there.
Status WriteReport(FileSystem& files, const std::string& path,
                   const std::vector<std::string>& lines) {
  const std::string full = files.ExpandPath(path);
  const std::size_t cut = full.find_last_of("\\/");
  const std::string directoryPath = cut == std::string::npos ? "." : full.substr(0, cut + 1);
  const std::string name = full.substr(cut == std::string::npos ? 0 : cut + 1);
  const std::string partial = name + ".part";
  Result<std::unique_ptr<Directory>> directory = files.OpenDirectory(directoryPath);
  if (!directory) return directory.failure();
  if (Status failure = (*directory)->Remove(partial);
      failure && failure->dosCode != kDosFileNotFound) {
    return failure;
  }
  Result<std::unique_ptr<RecordFile>> file =
      (*directory)->CreateNew(partial, {Ownership::From::kThisAccount, {}, {}});
  if (!file) return file.failure();
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (Status failure = (*file)->Write(bytes)) return failure;
  if (Status failure = (*file)->Flush()) return failure;
  if (Status failure = (*file)->Close()) return failure;
  return (*directory)->Rename(partial, name);
}

}  // namespace

int RunCommand(const Platform& platform) {
  if (AnswerInformationRequest(platform)) return StatusAfterConsole(platform, 0);
  Wording wording(platform);
  RunLog log(wording);
  StartUpResult started = StartUp(platform);
  for (StartUpMet& met : started.met) log.Add(std::move(met));
  if (const auto& lost = wording.StartUpLineLost()) return WordStop(platform.console, *lost);
  if (const auto* stop = std::get_if<StartUpStop>(&started.outcome)) {
    return WordStop(platform.console, *stop);
  }
  const int status =
      StatusAfterConsole(platform, RunConversion(platform, std::get<SystemConfig>(started.outcome), log));
  const Invocation invocation = ReadInvocation(platform.host);
  if (!invocation.report) return status;
  std::vector<std::string> arguments;
  for (int n = 1; n <= platform.host.ArgumentCount(); ++n) {
    arguments.push_back(platform.host.Argument(n));
  }
  const Status failure =
      WriteReport(platform.files, *invocation.report, ReportLines(arguments, log.outcomes(), status));
  WordReportWritten(platform.console,
                    {*invocation.report, platform.files.Locate(*invocation.report).hostPath},
                    failure);
  return failure && status == 0 ? 1 : status;
}

Invocation ReadInvocation(Host& host) {
  std::vector<std::string> words;
  for (int n = 1; n <= host.ArgumentCount(); ++n) words.push_back(host.Argument(n));
  Invocation invocation;
  // --report FILE comes first, before the options of the run.
  if (words.size() >= 2 && words[0] == "--report") {
    invocation.report = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  // -q or --quiet, anywhere among the options before "--".
  const auto optionsEnd = std::find(words.begin(), words.end(), "--");
  const auto quietEnd = std::remove_if(words.begin(), optionsEnd, [](const std::string& word) {
    return word == "-q" || word == "--quiet";
  });
  invocation.quiet = quietEnd != optionsEnd;
  words.erase(quietEnd, optionsEnd);
  if (words.size() == 1 && words[0] == "--undo") {
    invocation.mode = RunMode::kUndo;
    return invocation;
  }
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
    WordVersion(platform.console);
    return true;
  }
  if (argument != "--help" && argument != "-h") return false;
  WordHelp(platform.console);
  return true;
}

int StatusAfterConsole(const Platform& platform, int status) {
  const Status lost = platform.console.Finish();
  if (!lost) return status;
  WordConsoleLost(platform.console, *lost);
  return status == 0 ? kConsoleLostStatus : status;
}

}  // namespace klv
