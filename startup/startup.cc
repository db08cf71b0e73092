#include <memory>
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

// Every line of the start-up reports a stop, so it reaches standard error too.
void PrintLine(Platform& platform, std::string_view text) {
  if (const int code = platform.WriteErrorLine(MessageLine(text).view()); code != kDosOk) {
    platform.FatalStop(code, kConsoleSite,
                       MessageLine("Could not write to the console: " + DosErrorText(code)).view());
  }
}

void PrintLines(Platform& platform, std::string_view first, std::string_view second) {
  PrintLine(platform, first);
  PrintLine(platform, second);
}

// The fatal stop's own line: what failed on which file, in its host and DOS
// forms, and why. Not cut at 255 characters, so that the reason stays.
std::string FailureLine(Platform& platform, std::string_view action, const CountedString& name,
                        int code, std::string_view detail = {}) {
  return std::string(kMessagePrefix) + "Could not " + std::string(action) + " " +
         BothForms(platform, name.view()) + ": " + DosErrorText(code) + std::string(detail);
}

// A refusal that lasts only while another program holds the file.
bool RefusalCanPass(int code) { return code == kDosSharingViolation || code == kDosLockViolation; }

// Reads the first record of `name` into `record`. Opens with deny-none
// sharing, retrying every 500 ms while another program holds the file;
// any failure is a fatal stop.
void LoadFirstRecord(Platform& platform, const CountedString& name,
                     std::span<std::uint8_t> record, const LoadSites& sites) {
  std::unique_ptr<RecordFile> file;
  int code = platform.OpenForReading(name.view(), kOpenReadDenyNone, file);
  for (int attempt = 1; RefusalCanPass(code) && attempt < kOpenAttempts; ++attempt) {
    if (attempt == 1) {
      Note(platform, BothForms(platform, name.view()) + ": " + DosErrorText(code) +
                         "; trying again every " + std::to_string(kRefusedOpenPauseMilliseconds) +
                         " ms, " + std::to_string(kOpenAttempts - 1) + " times");
    }
    platform.Pause(kRefusedOpenPauseMilliseconds);
    code = platform.OpenForReading(name.view(), kOpenReadDenyNone, file);
  }
  if (code != kDosOk) {
    std::string detail;
    if (RefusalCanPass(code)) {
      detail = ", still refused after " + std::to_string(kOpenAttempts) + " attempts";
    }
    platform.FatalStop(code, sites.open, FailureLine(platform, "open", name, code, detail));
  }

  if (const ReadResult read = file->Read(record); read.code != kDosOk) {
    platform.FatalStop(read.code, sites.read, FailureLine(platform, "read", name, read.code));
  }
  if (const int closeCode = file->Close(); closeCode != kDosOk) {
    platform.FatalStop(closeCode, sites.close, FailureLine(platform, "close", name, closeCode));
  }
}

std::uint8_t ApplyNodeRule(std::uint8_t node, const CountedString& text) {
  if (text.empty()) return node;
  const IntReading reading = TextToInt(text);
  if (reading.errorPosition != 0 || reading.value < 1) return 1;
  if (reading.value > kLastNode) return kLastNode;
  return static_cast<std::uint8_t>(reading.value);
}

// A value of blanks only counts as unset, so that the result still ends in
// a backslash.
CountedString FindSystemPath(Platform& platform) {
  CountedString path = TrimRight(CountedString(platform.EnvironmentValue("KLV")));
  if (path.empty()) path = CountedString(platform.CurrentDirectory());
  return CountedString(platform.ExpandPath(AddBackslash(UpperCase(path)).view()));
}

}  // namespace

SystemConfig StartUp(Platform& platform) {
  const int mode = platform.VideoMode();
  if (mode != 3 && mode != 2 && mode != 7) platform.SetVideoMode(3);
  platform.SetDirectVideo(false);
  platform.SetTextAttribute(7);
  return LoadSystemConfig(platform);
}

SystemConfig LoadSystemConfig(Platform& platform) {
  const std::int32_t freeSpace = platform.FreeSpace();
  if (freeSpace >= 0 && freeSpace < kMinimumFreeSpace) {
    PrintLine(platform, "Sorry, at least 256K of free disk space is needed to run " +
                            platform.Argument(0));
    platform.Exit(1);
  }
  platform.SetBreakChecking(false);

  SystemConfig system;
  system.systemPath = FindSystemPath(platform);
  system.nodeNumber = ApplyNodeRule(1, CountedString(platform.EnvironmentValue("TASK")));
  system.nodeNumber = ApplyNodeRule(system.nodeNumber, SwitchValue(platform, "-N"));

  const CountedString configName =
      ResolveConfigName(platform, system.systemPath, system.nodeNumber, "CONFIG");
  if (const int search = FileExists(platform, configName); search != kDosOk) {
    if (search == kDosPathNotFound) {
      PrintLines(platform, "System Path Invalid.", "Please Change KLV Environment Variable.");
    } else {
      PrintLines(platform, "CONFIG.KLV not found", "Use CONFIG.EXE to Create it");
    }
    NoteWhereItLands(platform, "the configuration", configName.view(), Wanted::kFile);
    platform.Exit(1);
  }
  const CountedString constantName = system.systemPath + "CONSTANT.KLV";
  if (FileExists(platform, constantName) != kDosOk) {
    PrintLines(platform, "CONSTANT.KLV not found", "Use CONFIG.EXE to Create it");
    NoteWhereItLands(platform, "CONSTANT.KLV", constantName.view(), Wanted::kFile);
    platform.Exit(1);
  }

  LoadFirstRecord(platform, constantName, system.constant.bytes, kConstantSites);
  LoadFirstRecord(platform, configName, system.config.bytes, kConfigSites);
  platform.SetRetraceWait(system.config.SnowCheck());
  return system;
}

CountedString ResolveConfigName(Platform& platform, const CountedString& systemPath,
                                std::uint8_t nodeNumber, std::string_view baseName) {
  const CountedString nodeFile = systemPath + baseName + "." + IntToText(nodeNumber).view();
  if (FileExists(platform, nodeFile) == kDosOk) return nodeFile;
  const CountedString localFile = CountedString(baseName) + ".KLV";
  if (FileExists(platform, localFile) == kDosOk) return localFile;
  return systemPath + baseName + ".KLV";
}

CountedString SwitchValue(Platform& platform, std::string_view switchText) {
  const int count = platform.ArgumentCount();
  for (int n = 1; n <= count; ++n) {
    const CountedString argument(platform.Argument(n));
    if (UpperCase(argument).view().starts_with(switchText)) {
      return CountedString(argument.view().substr(switchText.size()));
    }
  }
  return {};
}

}  // namespace klv
