#include "convert/messages.h"

#include "startup/diagnostics.h"

namespace klv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return UpperCase(CountedString(a)) == UpperCase(CountedString(b));
}

}  // namespace

void NoteMissingSource(Platform& platform, std::string_view argument, std::string_view sourceName) {
  NoteWhereItLands(platform, "the old user base", sourceName, Wanted::kFile);
  // An unquoted C:\TRIBBS reaches the program as C:TRIBBS.
  if (argument.size() > 2 && IsDriveLetter(argument[0]) && argument[1] == ':' &&
      argument.find_first_of("\\/") == std::string_view::npos) {
    const std::string meant =
        std::string(argument.substr(0, 2)) + "\\" + std::string(argument.substr(2));
    Note(platform, "the argument " + std::string(argument) +
                       " has no backslash after the drive, as when the shell removes an "
                       "unquoted one: write '" + meant + "' in quotes, or " +
                       std::string(argument.substr(0, 2)) + "/" +
                       std::string(argument.substr(2)));
  }
  std::string_view last = argument;
  while (!last.empty() && IsSeparator(last.back())) last.remove_suffix(1);
  const std::size_t cut = last.find_last_of("\\/:");
  if (cut != std::string_view::npos) last.remove_prefix(cut + 1);
  if (EqualIgnoringCase(last, "USERS.DAT")) {
    Note(platform, "the argument names USERS.DAT itself: give the directory that holds it");
  }
}

void NoteMissingUserBase(Platform& platform, const CountedString& userBasePath) {
  NoteWhereItLands(platform, "the user base directory of the configuration",
                   userBasePath.view(), Wanted::kDirectory);
}

void WarnAboutUserBasePath(Platform& platform, const CountedString& userBasePath,
                           std::span<const std::string> targetPaths) {
  if (!userBasePath.empty() && IsSeparator(userBasePath.back())) return;
  std::string files;
  for (const std::string& path : targetPaths) {
    if (!files.empty()) files += path == targetPaths.back() ? " and " : ", ";
    files += BothForms(platform, path);
  }
  const std::string why =
      userBasePath.empty()
          ? std::string("the configuration names no user base directory")
          : "the user base directory of the configuration, " + userBasePath.str() +
                ", does not end in a backslash";
  Note(platform, "warning: " + why + ", so the files written are " + files);
}

void NoteSummary(Platform& platform, std::uint64_t converted, std::uint64_t skipped) {
  std::string text = std::to_string(converted) + " user(s) converted, " +
                     std::to_string(skipped) + " record(s) skipped";
  if (skipped != 0) text += " (USERS.DAT marks them to be skipped: a non-zero word at offset 149)";
  Note(platform, text);
}

}  // namespace klv
