#include <memory>
#include <optional>
#include <string>

#include "startup/startup.h"

namespace klv {
namespace {

constexpr std::int32_t kMinimumFreeSpace = 262144;
constexpr unsigned kRefusedOpenPauseMilliseconds = 500;
// Another node holds a configuration file only for a moment; a refusal that
// lasts this many attempts (about ten seconds) will not go away.
constexpr int kOpenAttempts = 20;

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

// A fatal stop at `site`: the failure is met, the runtime-error line comes last.
StartUpStop FatalStop(std::vector<StartUpMet>& met, const Failure& failure, CallSite site,
                      int attempts = 0) {
  met.push_back(FatalFailure{failure, attempts});
  return {failure.dosCode, site};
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
                                           const LoadSites& sites, std::vector<StartUpMet>& met) {
  auto opened = platform.files.OpenForReading(name.view(), kOpenReadDenyNone);
  for (int attempt = 1; !opened && RefusalCanPass(opened.failure()) && attempt < kOpenAttempts;
       ++attempt) {
    if (attempt == 1) {
      met.push_back(RetryingOpen{opened.failure(), kRefusedOpenPauseMilliseconds, kOpenAttempts - 1});
    }
    platform.host.Pause(kRefusedOpenPauseMilliseconds);
    opened = platform.files.OpenForReading(name.view(), kOpenReadDenyNone);
  }
  if (!opened) {
    return FatalStop(met, opened.failure(), sites.open,
                     RefusalCanPass(opened.failure()) ? kOpenAttempts : 0);
  }

  RecordFile& file = **opened;
  if (const ReadResult read = file.Read(record); read.failure) {
    return FatalStop(met, *read.failure, sites.read);
  }
  if (const Status closed = file.Close()) {
    return FatalStop(met, *closed, sites.close);
  }
  return std::nullopt;
}

std::uint8_t ApplyNodeRule(std::uint8_t node, const CountedString& text) {
  return text.empty() ? node : ReadNode(text).node;
}

// `text` without its trailing blanks.
std::string_view WithoutTrailingBlanks(std::string_view text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The system directory, whole: KLV, else the current directory, upper case,
// trimmed, ending in a backslash and expanded. A value of blanks only counts
// as unset, so that the result still ends in a backslash.
std::string FindSystemPath(const Platform& platform, bool& fromKlv) {
  std::string path(WithoutTrailingBlanks(platform.host.EnvironmentValue("KLV")));
  fromKlv = !path.empty();
  if (!fromKlv) path = WithoutTrailingBlanks(platform.files.CurrentDirectory());
  path = AsciiUpperCase(path);
  if (!path.empty() && path.back() != '\\') path += '\\';
  return platform.files.ExpandPath(path);
}

}  // namespace

NodeReading ReadNode(const CountedString& text) {
  const IntReading reading = TextToInt(text);
  if (reading.errorPosition != 0 || reading.value < 1) return {1, false};
  if (reading.value > kLastNodeNumber) return {kLastNodeNumber, false};
  return {static_cast<std::uint8_t>(reading.value), true};
}

StartUpResult StartUp(const Platform& platform) {
  Console& console = platform.console;
  const int mode = console.VideoMode();
  if (mode != 3 && mode != 2 && mode != 7) console.SetVideoMode(3);
  console.SetDirectVideo(false);
  console.SetTextAttribute(7);
  return LoadSystemConfig(platform);
}

StartUpResult LoadSystemConfig(const Platform& platform) {
  StartUpResult result{{}, kExplainedStop};
  std::vector<StartUpMet>& met = result.met;
  const std::int32_t freeSpace = platform.files.FreeSpace();
  if (freeSpace >= 0 && freeSpace < kMinimumFreeSpace) {
    met.push_back(TooLittleDiskSpace{platform.host.Argument(0)});
    return result;
  }
  platform.host.SetBreakChecking(false);

  SystemConfig system;
  bool fromKlv = false;
  std::string systemPath = FindSystemPath(platform, fromKlv);
  // The names of the configuration files are texts of 255 characters at
  // most: a longer one is refused rather than cut into a path never given.
  if (systemPath.size() + kLongestSystemFileName.size() > CountedString::kCapacity) {
    met.push_back(SystemPathTooLong{std::move(systemPath), fromKlv});
    return result;
  }
  system.systemPath = CountedString(systemPath);
  const CountedString task(platform.host.EnvironmentValue("TASK"));
  system.nodeNumber = ApplyNodeRule(1, task);
  system.nodeNumber = ApplyNodeRule(system.nodeNumber, SwitchValue(platform.host, "-N"));
  // A TASK that names no node still selects one, and the run goes on with it.
  if (!task.empty() && !ReadNode(task).named) met.push_back(NodeUnread{task, system.nodeNumber});

  const CountedString klv = TrimRight(CountedString(platform.host.EnvironmentValue("KLV")));
  const CountedString configName =
      ResolveConfigName(platform.files, system.systemPath, system.nodeNumber, "CONFIG");
  if (const Status missing = FileExists(platform.files, configName)) {
    met.push_back(ConfigurationMissing{missing->dosCode == kDosPathNotFound
                                           ? ConfigurationMissing::Which::kSystemPath
                                           : ConfigurationMissing::Which::kConfiguration,
                                       configName, klv});
    return result;
  }
  const CountedString constantName = system.systemPath + "CONSTANT.KLV";
  if (FileExists(platform.files, constantName)) {
    met.push_back(ConfigurationMissing{ConfigurationMissing::Which::kConstant, constantName, klv});
    return result;
  }

  if (auto stop = LoadFirstRecord(platform, constantName, system.constant.bytes, kConstantSites,
                                  met)) {
    result.outcome = *stop;
    return result;
  }
  if (auto stop = LoadFirstRecord(platform, configName, system.config.bytes, kConfigSites, met)) {
    result.outcome = *stop;
    return result;
  }
  system.configurationFile = {configName.str(), platform.files.Locate(configName.view()).hostPath};
  platform.console.SetRetraceWait(system.config.SnowCheck());
  result.outcome = std::move(system);
  return result;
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
