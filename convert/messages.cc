#include "convert/messages.h"

#include "startup/diagnostics.h"

namespace klv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The text without the single quotes at its ends, which a Windows command
// prompt leaves in the word.
std::string_view WithoutSingleQuotes(std::string_view text) {
  if (text.starts_with('\'')) text.remove_prefix(1);
  if (text.ends_with('\'')) text.remove_suffix(1);
  return text;
}

// An unquoted C:\TRIBBS reaches the program as C:TRIBBS on Linux.
void NoteEatenBackslash(Console& console, std::string_view argument) {
  if (argument.size() > 2 && IsDriveLetter(argument[0]) && argument[1] == ':' &&
      argument.find_first_of("\\/") == std::string_view::npos) {
    const std::string meant =
        std::string(argument.substr(0, 2)) + "\\" + std::string(argument.substr(2));
    Note(console, "the argument " + std::string(argument) +
                      " has no backslash after the drive, as when the shell removes an "
                      "unquoted one: write '" + meant + "' in quotes, or " +
                      std::string(argument.substr(0, 2)) + "/" + std::string(argument.substr(2)));
  }
}

// A Linux habit at a Windows command prompt: 'C:\TRIBBS' keeps its quotes.
void NoteSingleQuotes(Console& console, std::string_view argument) {
  const std::string_view meant = WithoutSingleQuotes(argument);
  if (meant.size() == argument.size()) return;
  const bool begins = argument.starts_with('\'');
  const bool ends = meant.size() + (begins ? 1 : 0) < argument.size();
  Note(console, "the argument " + std::string(argument) +
                    (begins && ends ? " begins and ends" : begins ? " begins" : " ends") +
                    " with a single quote, which a Windows command prompt leaves in the path: "
                    "write " + std::string(meant) + ", or \"" + std::string(meant) +
                    "\" in double quotes when it holds a blank");
}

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
  if (kWindowsHost) {
    NoteSingleQuotes(platform.console, argument);
  } else {
    NoteEatenBackslash(platform.console, argument);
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

void NoteArguments(const Platform& platform) {
  const int count = platform.host.ArgumentCount();
  if (!kWindowsHost || count < 2) return;
  std::string words;
  std::string joined;
  for (int n = 1; n <= count; ++n) {
    const std::string word = platform.host.Argument(n);
    if (n > 1) {
      words += n == count ? " and " : ", ";
      joined += ' ';
    }
    words += word;
    joined += word;
  }
  const std::string meant(WithoutSingleQuotes(joined));
  const bool singleQuoted = meant.size() != joined.size();
  // Two words may be meant as two: a directory that they name together
  // shows that they were one path.
  if (!singleQuoted && !platform.files.Locate(meant).isDirectory) return;
  Note(platform.console,
       "the arguments " + words + " are one path split at " +
           (count == 2 ? "its blank" : "its blanks") +
           (singleQuoted ? ", since single quotes group nothing at a Windows command prompt" : "") +
           ": write \"" + meant + "\" in double quotes");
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
