// The conversion's words to the user: its message lines on the console (an
// error or a warning on standard error as well), and its own lines on
// standard error: why the old user base or the user base directory was not
// found, a user-base path that will make odd file names, and the report of
// a completed run. A failure is worded by startup/diagnostics.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "convert/record_loop.h"
#include "platform/platform.h"
#include "startup/startup.h"

namespace klv {

// Writes one message line: the prefix, then `text`, the whole line cut at
// 255 characters like any CountedString. Whether the console took it decides
// nothing here; the exit status learns of a lost console at the end.
void Say(Console& console, std::string_view text);

// Writes an error or a warning line, on standard error as well when standard
// output goes elsewhere. Not cut: the line names its files in two forms and
// ends in what to do.
void Alert(Console& console, std::string_view text);

// The end of a failure line after which every target is as it was.
inline constexpr std::string_view kUnchanged = " The old user base is unchanged.";

// After "Could Not Find Old User Base": where `sourceName` lands and why it is
// not there, and an `argument` that looks like a backslash eaten by the
// shell ("C:TRIBBS", on Linux), that keeps single quotes (on Windows) or that
// names USERS.DAT itself.
void NoteMissingSource(const Platform& platform, std::string_view argument,
                       std::string_view sourceName);

// After "Invalid Command Line Format." in the Windows build: words that are
// one path with blanks, given unquoted or in single quotes.
void NoteArguments(const Platform& platform);

// After "UserBase Path for the Kelvorn UserBase Does Not Exist".
void NoteMissingUserBase(const Platform& platform, const CountedString& userBasePath);

// A warning, when `userBasePath` is empty or ends in no backslash, that names
// the files the run will write (`targetPaths`, the names as formed).
void WarnAboutUserBasePath(const Platform& platform, const CountedString& userBasePath,
                           std::span<const std::string> targetPaths);

struct RunReport {
  FilePath configuration;           // the configuration file loaded (DOS path and host path)
  std::optional<FilePath> written;  // the user base directory written; none in a dry run
  const Tally* tally = nullptr;     // never null when printed
  std::string backup;               // the line on the kept backup, or "" when none is kept
  std::uint64_t elapsedMilliseconds = 0;
};
// The lines after a completed run (or a dry run): what was loaded and written, the counts,
// the names behind them, the backup kept and the time taken.
void NoteRunReport(const Platform& platform, const RunReport& report);

// An argument that looks like an option but is none of klvuconv's: a line
// naming the options it knows, and how to give a directory of that name.
void NoteUnknownOptions(const Platform& platform);

}  // namespace klv
