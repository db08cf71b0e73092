// klvu-inspect: shows the records of a user-base file field by field, checks
// a converted user base as the board reads it, and sets each converted user
// beside its source record. Records are read one at a time, through the
// layouts of convert/convert.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace klv::inspect {

// The record files the inspector reads.
enum class FileKind { kSourceUsers, kUsers, kUsersExt };  // USERS.DAT, USERS.BBS, USERSEXT.BBS

// The kind that a file name (without its directory, in any letter case)
// names, or none for another name. Also reads the value of --as.
std::optional<FileKind> KindOfName(std::string_view name);

// Which records to show: the one of that number (counted from 1) and those
// whose name holds `name` (A to Z matched without regard to case); both
// when both are given.
struct Selection {
  std::optional<std::uint64_t> record{};
  std::string name{};
};

enum class Format { kText, kJson };

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusProblems = 1;
inline constexpr int kStatusUsage = 2;

// Prints the selected records of `in`, read as `kind`, one line each, to
// `out`. `label` names the file in JSON objects and in the lines about
// problems, which go to `problems`: a partial record at the end, a read
// failure, a record whose counted texts exceed their capacity (shown instead
// of its fields), a selected record number past the end, and a name
// selection on a file without names. Returns kStatusOk or kStatusProblems.
int ListRecords(std::istream& in, FileKind kind, std::string_view label, const Selection& selection,
                Format format, std::ostream& out, std::ostream& problems);

// Checks the user base in `directory` as the board reads it, and prints one
// line per problem, or "ok: N users". Returns kStatusOk or kStatusProblems.
int CheckUserBase(const std::filesystem::path& directory, std::ostream& out);

// Prints each selected record of `sourceFile` (a USERS.DAT) beside the pair
// it became in the user base in `directory`; a skipped record gets one line.
// Then one line per problem with the files and their counts, as
// CheckUserBase finds them. Returns kStatusOk or kStatusProblems.
int CompareUsers(const std::filesystem::path& sourceFile, const std::filesystem::path& directory,
                 const Selection& selection, std::ostream& out);

}  // namespace klv::inspect
