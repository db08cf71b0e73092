// The program's own lines on standard error: where a path lands on the host
// and why it is not there. The console lines themselves stay as they are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace klv {

// Begins every line of the program's own on standard error.
inline constexpr std::string_view kNotePrefix = "klvuconv: ";

// Writes kNotePrefix and `text` on standard error.
void Note(Console& console, std::string_view text);

// A count and its noun, in the singular for one: "1 user", "3 users".
std::string Counted(std::uint64_t count, std::string_view noun);
// The verb "to be" that agrees with a count: "is" or "are", "was" or "were".
std::string_view Is(std::uint64_t count);
std::string_view Was(std::uint64_t count);

// A file as a message names it: the host path it landed on, then the DOS
// path as the program formed it in parentheses. One form only where both are
// the same or the text is a host path already; the DOS form alone where its
// drive has no host directory.
std::string Named(const FilePath& path);

// The same for a DOS path that no operation has resolved: where it lands now.
std::string BothForms(FileSystem& files, std::string_view dosPath);

// What a failed operation was doing, in words that name its files:
// "open X", "rename X to Y", "write out the directory X", ...
std::string Attempted(const Failure& failure);

// The reason of a failure in words: DosErrorText of its code. A lock
// failure with a second path names the directory that stands where the
// lock file goes (Windows).
std::string Reason(const Failure& failure);

// The reason in a line of the program's own on standard error, in the host's
// exact words where the DOS code is coarser: "broken pipe" for a pipe whose
// reader is gone, a write fault to DOS. Console lines keep Reason.
std::string ExactReason(const Failure& failure);

// "Could not <attempted>: <reason>." The first form words what was attempted
// itself (naming the failure's files with Named); the second takes the
// caller's words.
std::string CouldNot(const Failure& failure);
std::string CouldNot(std::string_view attempted, const Failure& failure);

// A POSIX shell removes the backslashes of an unquoted C:\BBS\TRIBBS, which
// reaches the program as C:BBSTRIBBS: a drive, then no separator at all.
// For such a `path`, named by `subject` ("the argument C:BBSTRIBBS"), notes
// the likely cause and shows the fix on `exampleDirectory` ("TRIBBS") on the
// path's drive, since where the backslashes were cannot be known; each form
// comes after `assignment` ("KLV=" or ""). Nothing on Windows, where
// C:TRIBBS is a path on C:.
void NoteEatenBackslashes(Console& console, std::string_view subject, std::string_view path,
                          std::string_view assignment, std::string_view exampleDirectory);

// What the program looked for.
enum class Wanted { kFile, kDirectory };

// Notes where `dosPath`, looked for as `what` ("the old user base"), lands
// on the host, then the likely cause of its absence where one shows: a drive
// with no host directory, or one whose directory is not there; a directory on
// the way that is missing or is a file; an entry of the other kind.
void NoteWhereItLands(const Platform& platform, std::string_view what, std::string_view dosPath,
                      Wanted wanted);

// A text's control characters (below 0x20, and 0x7F).
inline bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// `text` with `"` and `\` escaped, control characters written by
// `escapeControl` and the runs between them by `showPlain`.
template <typename ShowPlain, typename EscapeControl>
std::string Escaped(std::string_view text, ShowPlain showPlain, EscapeControl escapeControl) {
  std::string out;
  while (!text.empty()) {
    const auto special = std::find_if(text.begin(), text.end(), [](char c) {
      return c == '"' || c == '\\' || IsControl(static_cast<unsigned char>(c));
    });
    const auto plain = static_cast<std::size_t>(special - text.begin());
    out += showPlain(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    const auto c = static_cast<unsigned char>(text.front());
    if (IsControl(c)) {
      out += escapeControl(c);
    } else {
      out += '\\';
      out += static_cast<char>(c);
    }
    text.remove_prefix(1);
  }
  return out;
}

// A code page 437 text as a JSON string, quotes included.
std::string JsonString(std::string_view text);
// The same for a text that is UTF-8 already, such as a host path.
std::string JsonUtf8String(std::string_view text);

}  // namespace klv
