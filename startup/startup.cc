#include <memory>
#include <optional>
#include <string>

#include "startup/diagnostics.h"
#include "startup/startup.h"

namespace klv {
namespace {

constexpr std::int32_t kMinimumFreeSpace = 262144;
constexpr std::uint8_t kLastNode = 250;
constexpr unsigned kRefusedOpenPauseMilliseconds = 500;
// Another node holds a configuration file only for a moment; a refusal that
// lasts this many attempts (about ten seconds) will not go away.
constexpr int kOpenAttempts = 20;

constexpr CallSite kConsoleSite{kStartUpSegment, 0x0031};

// A stop whose lines say why: no runtime-error line, status 1.
constexpr StartUpStop kExplainedStop{1, std::nullopt};

// Where a record load stops for its open, read and close.
struct LoadSites {
  CallSite open;
  CallSite read;
  CallSite close;
};
constexpr LoadSites kConstantSites{
    {kStartUpSegment, 0x0011}, {kStartUpSegment, 0x0012}, {kStartUpSegment, 0x0013}};
constexpr LoadSites kConfigSites{
    {kStartUpSegment, 0x0021}, {kStartUpSegment, 0x0022}, {kStartUpSegment, 0x0023}};

CountedString MessageLine(std::string_view text) { return CountedString(kMessagePrefix) + text; }

// A fatal stop: its own line, what failed and why (and `detail`), is printed
// now; the runtime-error line comes last (ReportStop). The line is not cut at
// 255 characters, so that the reason stays.
StartUpStop MakeFatalStop(Console& console, const Failure& failure, CallSite site,
                          std::string_view detail = {}) {
  // A line that cannot be written changes nothing: the stop is made anyway.
  console.WriteErrorLine(std::string(kMessagePrefix) + "Could not " + Attempted(failure) + ": " +
                         Reason(failure) + std::string(detail));
  return {failure.dosCode, site};
}

// Every line of the start-up reports a stop, so it reaches standard error
// too. A line that cannot be written makes a fatal stop.
std::optional<StartUpStop> PrintLine(Console& console, std::string_view text) {
  if (const Status failure = console.WriteErrorLine(MessageLine(text).view())) {
    return MakeFatalStop(console, *failure, kConsoleSite);
  }
  return std::nullopt;
}

std::optional<StartUpStop> PrintLines(Console& console, std::string_view first,
                                      std::string_view second) {
  if (auto stop = PrintLine(console, first)) return stop;
  return PrintLine(console, second);
}

// A refusal that lasts only while another program holds the file.
bool RefusalCanPass(const Failure& failure) {
  return failure.dosCode == kDosSharingViolation || failure.dosCode == kDosLockViolation;
}

// Reads the first record of `name` into `record`. Opens with deny-none
// sharing, retrying every 500 ms while another program holds the file;
// any failure is a fatal stop.
std::optional<StartUpStop> LoadFirstRecord(const Platform& platform, const CountedString& name,
                                           std::span<std::uint8_t> record,
                                           const LoadSites& sites) {
  auto opened = platform.files.OpenForReading(name.view(), kOpenReadDenyNone);
  for (int attempt = 1; !opened && RefusalCanPass(opened.failure()) && attempt < kOpenAttempts;
       ++attempt) {
    if (attempt == 1) {
      Note(platform.console, Named(opened.failure().path) + ": " + Reason(opened.failure()) +
                                 "; trying again every " +
                                 std::to_string(kRefusedOpenPauseMilliseconds) + " ms, " +
                                 std::to_string(kOpenAttempts - 1) + " times");
    }
    platform.host.Pause(kRefusedOpenPauseMilliseconds);
    opened = platform.files.OpenForReading(name.view(), kOpenReadDenyNone);
  }
  if (!opened) {
    std::string detail;
    if (RefusalCanPass(opened.failure())) {
      detail = ", still refused after " + std::to_string(kOpenAttempts) + " attempts";
    }
    return MakeFatalStop(platform.console, opened.failure(), sites.open, detail);
  }

  RecordFile& file = **opened;
  if (const ReadResult read = file.Read(record); read.failure) {
    return MakeFatalStop(platform.console, *read.failure, sites.read);
  }
  if (const Status closed = file.Close()) {
    return MakeFatalStop(platform.console, *closed, sites.close);
  }
  return std::nullopt;
}

// The node a text selects: the number it names when that is 1..250, else 1
// (no number, or below 1) or 250 (above); `named` false then.
struct NodeReading {
  std::uint8_t node = 1;
  bool named = false;
};
NodeReading ReadNode(const CountedString& text) {
  const IntReading reading = TextToInt(text);
  if (reading.errorPosition != 0 || reading.value < 1) return {1, false};
  if (reading.value > kLastNode) return {kLastNode, false};
  return {static_cast<std::uint8_t>(reading.value), true};
}

std::uint8_t ApplyNodeRule(std::uint8_t node, const CountedString& text) {
  return text.empty() ? node : ReadNode(text).node;
}

// A TASK that names no node still selects one: says which node the run
// uses, since it goes on with that node's configuration.
void NoteUnreadNode(Console& console, const CountedString& task, std::uint8_t nodeUsed) {
  if (task.empty() || ReadNode(task).named) return;
  Note(console, "TASK is \"" + task.str() + "\", which is no node number from 1 to " +
                    std::to_string(kLastNode) + ": node " + std::to_string(nodeUsed) +
                    " is used");
}

// After a stop for a missing system directory or configuration: a KLV that
// lost its backslashes to the shell.
void NoteSystemPathValue(const Platform& platform) {
  const CountedString value = TrimRight(CountedString(platform.host.EnvironmentValue("KLV")));
  NoteEatenBackslashes(platform.console, "KLV=" + value.str(), value.view(), "KLV=", "KLV");
}

// A value of blanks only counts as unset, so that the result still ends in
// a backslash.
CountedString FindSystemPath(const Platform& platform) {
  CountedString path = TrimRight(CountedString(platform.host.EnvironmentValue("KLV")));
  if (path.empty()) path = CountedString(platform.files.CurrentDirectory());
  return CountedString(platform.files.ExpandPath(AddBackslash(UpperCase(path)).view()));
}

}  // namespace

StartUpOutcome StartUp(const Platform& platform) {
  Console& console = platform.console;
  const int mode = console.VideoMode();
  if (mode != 3 && mode != 2 && mode != 7) console.SetVideoMode(3);
  console.SetDirectVideo(false);
  console.SetTextAttribute(7);
  return LoadSystemConfig(platform);
}

StartUpOutcome LoadSystemConfig(const Platform& platform) {
  Console& console = platform.console;
  const std::int32_t freeSpace = platform.files.FreeSpace();
  if (freeSpace >= 0 && freeSpace < kMinimumFreeSpace) {
    return PrintLine(console, "Sorry, at least 256K of free disk space is needed to run " +
                                  platform.host.Argument(0))
        .value_or(kExplainedStop);
  }
  platform.host.SetBreakChecking(false);

  SystemConfig system;
  system.systemPath = FindSystemPath(platform);
  const CountedString task(platform.host.EnvironmentValue("TASK"));
  system.nodeNumber = ApplyNodeRule(1, task);
  system.nodeNumber = ApplyNodeRule(system.nodeNumber, SwitchValue(platform.host, "-N"));
  NoteUnreadNode(console, task, system.nodeNumber);

  const CountedString configName =
      ResolveConfigName(platform.files, system.systemPath, system.nodeNumber, "CONFIG");
  if (const Status missing = FileExists(platform.files, configName)) {
    const auto stop =
        missing->dosCode == kDosPathNotFound
            ? PrintLines(console, "System Path Invalid.", "Please Change KLV Environment Variable.")
            : PrintLines(console, "CONFIG.KLV not found", "Use CONFIG.EXE to Create it");
    if (stop) return *stop;
    NoteWhereItLands(platform, "the configuration", configName.view(), Wanted::kFile);
    NoteSystemPathValue(platform);
    return kExplainedStop;
  }
  const CountedString constantName = system.systemPath + "CONSTANT.KLV";
  if (const Status missing = FileExists(platform.files, constantName)) {
    if (auto stop = PrintLines(console, "CONSTANT.KLV not found", "Use CONFIG.EXE to Create it")) {
      return *stop;
    }
    NoteWhereItLands(platform, "CONSTANT.KLV", constantName.view(), Wanted::kFile);
    NoteSystemPathValue(platform);
    return kExplainedStop;
  }

  if (auto stop = LoadFirstRecord(platform, constantName, system.constant.bytes, kConstantSites)) {
    return *stop;
  }
  if (auto stop = LoadFirstRecord(platform, configName, system.config.bytes, kConfigSites)) {
    return *stop;
  }
  system.configurationFile = {configName.str(), platform.files.Locate(configName.view()).hostPath};
  console.SetRetraceWait(system.config.SnowCheck());
  return system;
}

int ReportStop(Console& console, const StartUpStop& stop) {
  if (!stop.fatalSite) return stop.status;
  // The last line of the run; nothing is left to report its loss.
  console.WriteErrorLine(RuntimeErrorText(stop.status, *stop.fatalSite));
  return stop.status >= 1 && stop.status <= 255 ? stop.status : 255;
}

CountedString ResolveConfigName(FileSystem& files, const CountedString& systemPath,
                                std::uint8_t nodeNumber, std::string_view baseName) {
  const auto exists = [&files](const CountedString& name) { return !FileExists(files, name); };
  const CountedString nodeFile = systemPath + baseName + "." + IntToText(nodeNumber).view();
  if (exists(nodeFile)) return nodeFile;
  const CountedString localFile = CountedString(baseName) + ".KLV";
  if (exists(localFile)) return localFile;
  return systemPath + baseName + ".KLV";
}

CountedString SwitchValue(Host& host, std::string_view switchText) {
  const int count = host.ArgumentCount();
  for (int n = 1; n <= count; ++n) {
    const CountedString argument(host.Argument(n));
    if (UpperCase(argument).view().starts_with(switchText)) {
      return CountedString(argument.view().substr(switchText.size()));
    }
  }
  return {};
}

}  // namespace klv
