// The shared start-up: the text (startup/counted_string.h), path, number and
// date helpers, the record field accessors, the system configuration records
// and the start-up sequence that finds the system directory and the node and
// loads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "startup/counted_string.h"

namespace klv {

// --- Helpers. Pure functions of their arguments, but for FileExists.

// One directory search for `name`, unchanged, with the mask 0x3F (files of
// any attribute, directories and the volume label). Nothing when it finds an
// entry, else why not (kDosPathNotFound for a directory on the way that is
// missing).
Status FileExists(FileSystem& files, const CountedString& name);

CountedString IntToText(std::int32_t value);
CountedString UpperCase(const CountedString& text);    // a..z only
CountedString TrimRight(const CountedString& text);    // trailing 0x20 bytes
CountedString TrimLeft(const CountedString& text);     // leading 0x20 bytes
// The same trimming of a text held as record bytes, without copying it.
std::span<const std::uint8_t> TrimRight(std::span<const std::uint8_t> text);
std::span<const std::uint8_t> TrimLeft(std::span<const std::uint8_t> text);
CountedString AddBackslash(const CountedString& text);  // TrimRight, then one "\" unless there
CountedString StripBackslash(const CountedString& text);  // drops one trailing "\"

// Calendar check; the arguments are compared as unsigned 16-bit numbers.
bool IsValidDate(std::uint16_t year, std::uint16_t month, std::uint16_t day);

// (year - 1980) * 512 + (month - 1) * 32 + (day - 1) for a valid date in
// 1980..2107, else -1.
std::int16_t PackDate(std::uint16_t year, std::uint16_t month, std::uint16_t day);

// The one integer reader. errorPosition is 0 when the whole text was read,
// otherwise the 1-based position of the failure (value then 0).
struct IntReading {
  std::int32_t value = 0;
  std::uint16_t errorPosition = 0;
};
IntReading TextToInt(const CountedString& text);
// The same reading of a text held as record bytes (at most 255 are read).
IntReading TextToInt(std::span<const std::uint8_t> text);

// --- Little-endian field accessors for fixed-layout records.

std::uint16_t ReadWord(std::span<const std::uint8_t> record, std::size_t offset);
std::uint32_t ReadLong(std::span<const std::uint8_t> record, std::size_t offset);
void WriteWord(std::span<std::uint8_t> record, std::size_t offset, std::uint16_t value);
void WriteLong(std::span<std::uint8_t> record, std::size_t offset, std::uint32_t value);
std::uint64_t ReadQuad(std::span<const std::uint8_t> record, std::size_t offset);
void WriteQuad(std::span<std::uint8_t> record, std::size_t offset, std::uint64_t value);
// A counted text field: the count byte at `offset`, the characters behind it.
// Reading never goes past the record's end; writing cuts to `capacity`.
CountedString ReadCounted(std::span<const std::uint8_t> record, std::size_t offset);
void WriteCounted(std::span<std::uint8_t> record, std::size_t offset, std::size_t capacity,
                  const CountedString& text);
// The same for a text held as bytes, such as a field of another record.
void WriteCounted(std::span<std::uint8_t> record, std::size_t offset, std::size_t capacity,
                  std::span<const std::uint8_t> text);
// Record bytes as a text, cut at 255 characters.
CountedString BytesToText(std::span<const std::uint8_t> bytes);

// --- The system configuration.

inline constexpr std::size_t kConfigRecordSize = 6144;
inline constexpr std::size_t kConstantRecordSize = 1609;

// The first record of CONFIG.KLV or of a node's CONFIG.N.
struct ConfigRecord {
  std::array<std::uint8_t, kConfigRecordSize> bytes{};

  CountedString Version() const;        // offset 0
  CountedString UserBasePath() const;   // offset 757, with its trailing "\"
  std::uint8_t SnowCheck() const;       // offset 1632
  std::uint16_t NewUserWordA() const;   // offset 2820
  std::uint32_t NewUserLong() const;    // offset 2824
  std::uint16_t NewUserWordB() const;   // offset 2856
  std::uint16_t NewUserWordC() const;   // offset 4001
  std::span<const std::uint8_t, 5> NewUserBytes() const;  // offsets 4292..4296
};

// The first record of CONSTANT.KLV, loaded but not interpreted.
struct ConstantRecord {
  std::array<std::uint8_t, kConstantRecordSize> bytes{};
};

// What the start-up sets once for the rest of the run.
struct SystemConfig {
  CountedString systemPath;    // full, upper case, ending in "\"
  std::uint8_t nodeNumber = 1;  // 1..250
  FilePath configurationFile;   // the configuration file loaded, as named and on the host
  ConfigRecord config;
  ConstantRecord constant;
};

// Fatal-stop call sites of the start-up: segment 0002; offsets 0011, 0012
// and 0013 for the open, read and close of CONSTANT.KLV, 0021, 0022 and 0023
// for those of the configuration file, 0031 for console output.
inline constexpr std::uint16_t kStartUpSegment = 0x0002;

// Why the start-up ends the run.
struct StartUpStop {
  int status = 1;  // the exit status; for a fatal stop the failure's DOS code
  // For a fatal stop: where it was made. The runtime-error line is the last
  // line of the run (RuntimeErrorText).
  std::optional<CallSite> fatalSite;
};

// Where a console line of the start-up that could not be written stops it.
inline constexpr CallSite kStartUpConsoleSite{kStartUpSegment, 0x0031};

// The highest node number.
inline constexpr std::uint8_t kLastNodeNumber = 250;

// The node a text selects: the number it names when that is 1..250, else 1
// (no number, or below 1) or 250 (above); `named` false then.
struct NodeReading {
  std::uint8_t node = 1;
  bool named = false;
};
NodeReading ReadNode(const CountedString& text);

// What the start-up meets, in order, as values: the wording of the run
// (convert/wording.h) makes its lines.
struct TooLittleDiskSpace {
  std::string program;  // argument 0
};
// A TASK that names no node, and the node used instead.
struct NodeUnread {
  CountedString task;
  std::uint8_t nodeUsed = 1;
};
// A configuration file or the system directory that is not there.
struct ConfigurationMissing {
  enum class Which : std::uint8_t { kSystemPath, kConfiguration, kConstant };
  Which which;
  CountedString name;    // as formed
  CountedString klvValue;  // KLV, trimmed
};
// A configuration file another program holds: tried again.
struct RetryingOpen {
  Failure failure;
  unsigned pauseMilliseconds = 0;
  int attempts = 0;
};
// The failure that stops the start-up, with the runtime-error site.
struct FatalFailure {
  Failure failure;
  int attempts = 0;  // > 0: still refused after that many attempts
};
// The longest name the start-up puts after the system directory.
inline constexpr std::string_view kLongestSystemFileName = "CONSTANT.KLV";
// A system directory too long for the names of its files to fit in 255
// characters.
struct SystemPathTooLong {
  std::string systemPath;  // whole, as formed
  bool fromKlv = false;    // KLV named it, else the current directory did
};
using StartUpMet = std::variant<TooLittleDiskSpace, NodeUnread, ConfigurationMissing,
                                RetryingOpen, FatalFailure, SystemPathTooLong>;

// What the start-up met, and the configuration loaded or the stop.
struct StartUpResult {
  std::vector<StartUpMet> met;
  std::variant<SystemConfig, StartUpStop> outcome;
};

// The screen settings, then LoadSystemConfig.
StartUpResult StartUp(const Platform& platform);

// Free-space check, break checking off, SystemPath, NodeNumber, both
// existence tests, then CONSTANT.KLV and the configuration, then the retrace
// wait from SnowCheck. Stops at the first failure.
StartUpResult LoadSystemConfig(const Platform& platform);

// The configuration file to load for the node: SystemPath + base + "." + node
// when that exists, else base + ".KLV" in the current directory when that
// exists, else SystemPath + base + ".KLV".
CountedString ResolveConfigName(FileSystem& files, const CountedString& systemPath,
                                std::uint8_t nodeNumber, std::string_view baseName);

// What follows `switchText` in the first argument (from word 1) whose
// upper-case form begins with it, as typed; empty when none does.
CountedString SwitchValue(Host& host, std::string_view switchText);

// The console prefix of every message line: 0xFE and one blank.
inline constexpr std::string_view kMessagePrefix = "\xFE ";

}  // namespace klv
