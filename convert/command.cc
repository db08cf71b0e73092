#include "convert/command.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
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
  // The name as given: a host name keeps its letter case.
  const std::size_t cut = path.find_last_of(kWindowsHost ? "\\/:" : "\\/");
  const std::string directoryPath =
      cut == std::string::npos ? files.CurrentDirectory() : path.substr(0, cut + 1);
  const std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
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

// The options ReadInvocation and AnswerInformationRequest read.
constexpr std::array<std::string_view, 12> kOptions{
    "--help",    "-h", "--version", "--undo",  "--redo", "--generations", "--dry-run",
    "-n",        "--", "--report",  "--quiet", "-q"};

// The words of the command line as typed.
std::vector<std::string> Arguments(Host& host) {
  std::vector<std::string> words;
  for (int n = 1; n <= host.ArgumentCount(); ++n) words.push_back(host.Argument(n));
  return words;
}

// The words of the command line as the options read them. On Windows an
// option is taken in any letter case, as Windows programs take theirs: the
// word is then spelt as the option is.
std::vector<std::string> CommandWords(std::vector<std::string> words) {
  if constexpr (kWindowsHost) {
    for (std::string& word : words) {
      for (const std::string_view option : kOptions) {
        if (EqualIgnoringAsciiCase(word, option)) word = option;
      }
    }
  }
  return words;
}

// -N and a node number, which the start-up reads (SwitchValue) and the
// command line passes over; -nh or -N0 selects no node.
bool IsNodeSwitch(const std::string& word) {
  return UpperCase(CountedString(word)).view().starts_with("-N") &&
         ReadNode(CountedString(std::string_view(word).substr(2))).named;
}

// The words before "--" (and after --report FILE) that look like options
// but are read as none of them, `invocation` being what they were read as:
// nothing when there are none.
std::optional<MisreadOptions> FindMisreadOptions(const Invocation& invocation) {
  const std::vector<std::string> words = CommandWords(invocation.arguments);
  const std::size_t count = words.size();
  const bool directoryLast = invocation.directory.has_value();
  MisreadOptions misread;
  for (std::size_t n = count >= 2 && words[0] == "--report" ? 2 : 0; n < count; ++n) {
    const std::string& word = words[n];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-') continue;
    const bool option = std::find(kOptions.begin(), kOptions.end(), word) != kOptions.end();
    if (!option && !IsNodeSwitch(word)) misread.unknown.push_back(word);
    if (option && directoryLast && n + 1 == count) misread.inPlaceOfDirectory = word;
  }
  if (misread.unknown.empty() && !misread.inPlaceOfDirectory) return std::nullopt;
  return misread;
}

}  // namespace

int RunCommand(const Platform& platform) {
  if (AnswerInformationRequest(platform)) return StatusAfterConsole(platform, 0);
  const Invocation invocation = ReadInvocation(platform.host);
  Wording wording(platform, invocation.quiet);
  RunLog log(wording);
  if (std::optional<MisreadOptions> misread = FindMisreadOptions(invocation)) {
    log.Add(std::move(*misread));
  }
  StartUpResult started = StartUp(platform);
  for (StartUpMet& met : started.met) log.Add(std::move(met));
  if (const auto& lost = wording.StartUpLineLost()) return WordStop(platform.console, *lost);
  if (const auto* stop = std::get_if<StartUpStop>(&started.outcome)) {
    return WordStop(platform.console, *stop);
  }
  const int status = StatusAfterConsole(
      platform, RunConversion(platform, std::get<SystemConfig>(started.outcome), invocation, log));
  if (!invocation.report) return status;
  const Status failure = WriteReport(platform.files, *invocation.report,
                                     ReportLines(invocation.arguments, log.outcomes(), status));
  WordReportWritten(platform.console,
                    {*invocation.report, platform.files.Locate(*invocation.report).hostPath},
                    failure);
  return failure && status == 0 ? 1 : status;
}

Invocation ReadInvocation(Host& host) {
  Invocation invocation;
  invocation.arguments = Arguments(host);
  std::vector<std::string> words = CommandWords(invocation.arguments);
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
  const auto isDryRun = [](const std::string& word) { return word == "--dry-run" || word == "-n"; };
  if (words.size() == 1 && words[0] == "--generations") {
    invocation.mode = RunMode::kGenerations;
    return invocation;
  }
  // --undo or --redo alone, or with --dry-run (-n) before or after it.
  for (const auto& [option, mode, rehearsal] :
       {std::tuple{"--undo", RunMode::kUndo, RunMode::kUndoDryRun},
        std::tuple{"--redo", RunMode::kRedo, RunMode::kRedoDryRun}}) {
    if (std::count(words.begin(), words.end(), option) == 1 &&
        (words.size() == 1 ||
         (words.size() == 2 && std::any_of(words.begin(), words.end(), isDryRun)))) {
      invocation.mode = words.size() == 1 ? mode : rehearsal;
      return invocation;
    }
  }
  std::span<const std::string> rest(words);
  if (!rest.empty() && isDryRun(rest[0])) {
    invocation.mode = RunMode::kDryRun;
    rest = rest.subspan(1);
  }
  if (!rest.empty() && rest[0] == "--") rest = rest.subspan(1);
  if (rest.size() == 1) invocation.directory = rest[0];
  return invocation;
}

bool AnswerInformationRequest(const Platform& platform) {
  const std::vector<std::string> words = CommandWords(Arguments(platform.host));
  if (words.size() != 1) return false;
  const std::string& argument = words[0];
  // The answer is the only output: a lost line shows in StatusAfterConsole.
  if (argument == "--version") {
    WordVersion(platform.console);
    return true;
  }
  // Windows programs answer /? and /h too.
  const bool windowsHelp =
      kWindowsHost && (argument == "/?" || argument == "/h" || argument == "/H");
  if (argument != "--help" && argument != "-h" && !windowsHelp) return false;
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
