// The program's own lines on standard error: where a path lands on the host
// and why it is not there. The console lines themselves stay as they are.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace klv {

// Begins every line of the program's own on standard error.
inline constexpr std::string_view kNotePrefix = "klvuconv: ";

// Writes kNotePrefix and `text` on standard error.
void Note(Platform& platform, std::string_view text);

// A file as a message names it: the host path it lands on, then the DOS path
// as the program formed it in parentheses. One form only where both are the
// same or the text is a host path already; the DOS form alone where its
// drive has no host directory.
std::string BothForms(Platform& platform, std::string_view dosPath);

// What the program looked for.
enum class Wanted { kFile, kDirectory };

// Notes where `dosPath`, looked for as `what` ("the old user base"), lands
// on the host, then the likely cause of its absence where one shows: a drive
// with no host directory, or one whose directory is not there; a directory on
// the way that is missing or is a file; an entry of the other kind.
void NoteWhereItLands(Platform& platform, std::string_view what, std::string_view dosPath,
                      Wanted wanted);

}  // namespace klv
