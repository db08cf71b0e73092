// klvu-inspect: shows the records of a user-base file field by field, checks
// a converted user base as the board reads it, and verifies each converted
// user against its source record. Records are read one at a time, through
// the layouts of convert/convert.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace klv::inspect {

// The record files the inspector reads.
enum class FileKind { kSourceUsers, kUsers, kUsersExt };  // USERS.DAT, USERS.BBS, USERSEXT.BBS

// The kind that a file name (without its directory, in any letter case)
// names, or none for another name: USERS.DAT, USERS.BBS, USERSEXT.BBS, and
// the last two as a run of klvuconv names them (USERS.KVB, USERSEXT.KVO,
// ...). Also reads the value of --as.
std::optional<FileKind> KindOfName(std::string_view name);

// Which records to show: the one of that number (counted from 1) and those
// whose name holds `name` (A to Z matched without regard to case); both
// when both are given.
struct Selection {
  std::optional<std::uint64_t> record{};
  std::string name{};

  bool any() const { return record.has_value() || !name.empty(); }
};

enum class Format { kText, kJson };

// How the lines come out: text lines with the record texts in UTF-8, or in
// their own code page 437 bytes where the locale is no UTF-8 one (as
// klvuconv writes its console); JSON objects, which are UTF-8 always.
struct Style {
  Format format = Format::kText;
  bool utf8 = true;
};

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusProblems = 1;  // something differs, is missing or is wrong
inline constexpr int kStatusTrouble = 2;   // a wrong command line, or a file that cannot be read
// 128 + SIGPIPE (13), as a shell reports a tool that a closed pipe ended.
inline constexpr int kStatusReaderGone = 141;

// Begins every line on standard error.
inline constexpr std::string_view kProgramPrefix = "klvu-inspect: ";

struct ListOutcome {
  int status = kStatusOk;
  std::uint64_t shown = 0;  // records printed
};

// Prints the selected records of `in`, read as `kind`, one line each, to
// `out`. `label` names the file in JSON objects and in the lines about
// problems, which go to `problems`: a partial record at the end, a read
// failure (then kStatusTrouble), a record whose counted texts exceed their
// capacity (shown instead of its fields), a selected record number past the
// end, and a name selection on a file without names. Stops when `out` fails.
ListOutcome ListRecords(std::istream& in, FileKind kind, std::string_view label,
                        const Selection& selection, const Style& style, std::ostream& out,
                        std::ostream& problems);

// Checks the user base in `directory` as the board reads it, and prints one
// line per problem, or "ok: N users"; a kept backup of a replaced base gets
// a line of its own and is no problem. With JSON, one object per problem and
// a summary object. Returns kStatusOk, kStatusProblems, or kStatusTrouble
// when the directory or a file in it cannot be read; that is said on
// `errors` (kProgramPrefix first), or with JSON as a problem object.
int CheckUserBase(const std::filesystem::path& directory, const Style& style, std::ostream& out,
                  std::ostream& errors);

// Verifies every converted user in the user base in `directory` against the
// record of `sourceFile` (a USERS.DAT) it came from, field by field, and
// prints one line per difference, the problems of the base as
// CheckUserBase finds them for the files and their counts, and a summary;
// each selected pair is also shown side by side. `now` bounds the moment of
// the conversion. Returns kStatusOk when every user matches,
// kStatusProblems when any differs, kStatusTrouble when a file to compare
// cannot be read (said as CheckUserBase says it).
int CompareUsers(const std::filesystem::path& sourceFile, const std::filesystem::path& directory,
                 const Selection& selection, const Style& style, const DateTime& now,
                 std::ostream& out, std::ostream& errors);

}  // namespace klv::inspect
