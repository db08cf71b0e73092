#include "convert/messages.h"

#include "startup/diagnostics.h"

namespace klv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void Say(Console& console, std::string_view text) {
  static_cast<void>(console.WriteLine((CountedString(kMessagePrefix) + text).view()));
}

void Alert(Console& console, std::string_view text) {
  static_cast<void>(console.WriteErrorLine(std::string(kMessagePrefix) + std::string(text)));
}

void NoteMissingSource(const Platform& platform, std::string_view argument,
                       std::string_view sourceName) {
  NoteWhereItLands(platform, "the old user base", sourceName, Wanted::kFile);
  // An unquoted C:\TRIBBS reaches the program as C:TRIBBS.
  if (argument.size() > 2 && IsDriveLetter(argument[0]) && argument[1] == ':' &&
      argument.find_first_of("\\/") == std::string_view::npos) {
    const std::string meant =
        std::string(argument.substr(0, 2)) + "\\" + std::string(argument.substr(2));
    Note(platform.console, "the argument " + std::string(argument) +
                               " has no backslash after the drive, as when the shell removes an "
                               "unquoted one: write '" + meant + "' in quotes, or " +
                               std::string(argument.substr(0, 2)) + "/" +
                               std::string(argument.substr(2)));
  }
  std::string_view last = argument;
  while (!last.empty() && IsSeparator(last.back())) last.remove_suffix(1);
  const std::size_t cut = last.find_last_of("\\/:");
  if (cut != std::string_view::npos) last.remove_prefix(cut + 1);
  if (EqualIgnoringAsciiCase(last, "USERS.DAT")) {
    Note(platform.console,
         "the argument names USERS.DAT itself: give the directory that holds it");
  }
}

void NoteMissingUserBase(const Platform& platform, const CountedString& userBasePath) {
  NoteWhereItLands(platform, "the user base directory of the configuration",
                   userBasePath.view(), Wanted::kDirectory);
}

void WarnAboutUserBasePath(const Platform& platform, const CountedString& userBasePath,
                           std::span<const std::string> targetPaths) {
  if (!userBasePath.empty() && IsSeparator(userBasePath.back())) return;
  std::string files;
  for (const std::string& path : targetPaths) {
    if (!files.empty()) files += path == targetPaths.back() ? " and " : ", ";
    // Named before any operation looks at them.
    files += BothForms(platform.files, path);
  }
  const std::string why =
      userBasePath.empty()
          ? std::string("the configuration names no user base directory")
          : "the user base directory of the configuration, " + userBasePath.str() +
                ", does not end in a backslash";
  Note(platform.console, "warning: " + why + ", so the files written are " + files);
}

void NoteSummary(Console& console, std::uint64_t converted, std::uint64_t skipped) {
  std::string text = std::to_string(converted) + " user(s) converted, " +
                     std::to_string(skipped) + " record(s) skipped";
  if (skipped != 0) text += " (USERS.DAT marks them to be skipped: a non-zero word at offset 149)";
  Note(console, text);
}

}  // namespace klv
