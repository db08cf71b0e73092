/*
 * Words what the conversion finds out as lines for the user; nothing is kept between calls. Say
 * and Alert put kMessagePrefix before a text and write it to the console themselves, while the
 * explaining functions build one line per finding and pass it to Note. Those about a path that was
 * not found or was split look at the host system and the files, and kWindowsHost chooses between
 * hints on quotes and hints on backslashes. NoteRunReport instead draws on the Tally that
 * ConvertRecords filled, so it belongs after the loop has run to its end.
 */
#include "convert/messages.h"

#include <algorithm>
#include <array>
#include <vector>

#include "startup/diagnostics.h"

namespace klv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The text without the single quotes at its ends, which a Windows command
// prompt leaves in the word.
std::string_view WithoutSingleQuotes(std::string_view text) {
  // Each end is tested on its own, since a quoted path with a blank reaches the program as two
  // words: the first only begins with a quote, the second only ends with one. A word that is a
  // single quote and nothing else becomes empty here, and the second test then finds nothing to
  // remove.
  if (text.starts_with('\'')) text.remove_prefix(1);
  if (text.ends_with('\'')) text.remove_suffix(1);
  return text;
}

// A Linux habit at a Windows command prompt: 'C:\TRIBBS' keeps its quotes.
void NoteSingleQuotes(Console& console, std::string_view argument) {
  const std::string_view meant = WithoutSingleQuotes(argument);
  if (meant.size() == argument.size()) return;
  const bool begins = argument.starts_with('\'');
  // The lengths tell whether a closing quote went too. For 'C:\BBS with only the opening quote, 6
  // characters remain of 7, and 6 + 1 is not less than 7: it only begins with one. With only the
  // closing quote, 6 + 0 is less than 7.
  const bool ends = meant.size() + (begins ? 1 : 0) < argument.size();
  Note(console, "the argument " + std::string(argument) +
                    (begins && ends ? " begins and ends" : begins ? " begins" : " ends") +
                    " with a single quote, which a Windows command prompt leaves in the path: "
                    "write " + std::string(meant) + ", or \"" + std::string(meant) +
                    "\" in double quotes when it holds a blank");
}

// "A, B and C", and " and N more" after them when `count` is larger.
std::string Listed(const std::vector<std::string>& items, std::uint64_t count) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last item gets " and " only when the list is complete; otherwise that word is kept for
    // the remainder. Three items and a count of 3 give "A, B and C"; with a count of 5 they give
    // "A, B, C and 2 more".
    if (i != 0) text += i + 1 == items.size() && count == items.size() ? " and " : ", ";
    text += items[i];
  }
  if (count > items.size()) text += " and " + std::to_string(count - items.size()) + " more";
  return text;
}

std::string ShownName(const std::string& name) { return name.empty() ? "(no name)" : name; }

// A date text as it stands, without the zero bytes that pad a short one,
// and "?" for any other control byte (a zero byte too): the text is data, and
// control bytes must not reach the terminal.
std::string ShownDateText(std::span<const std::uint8_t, kDateTextLength> text) {
  // Only zeros at the end are padding and dropped. A zero between other bytes stays within the
  // length and shows as "?", so a damaged text can be told from a short one.
  std::size_t length = text.size();
  while (length > 0 && text[length - 1] == 0) --length;
  std::string shown;
  for (const std::uint8_t c : text.first(length)) {
    shown += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return shown;
}

// "0.4 s", "1 min 12 s".
std::string Duration(std::uint64_t milliseconds) {
  // Fractions are cut, not rounded: 59,999 ms gives "59.9 s", never "60.0 s", and 72,500 ms gives
  // "1 min 12 s".
  const std::uint64_t seconds = milliseconds / 1000;
  if (seconds < 60) {
    return std::to_string(seconds) + "." + std::to_string(milliseconds % 1000 / 100) + " s";
  }
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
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
    NoteEatenBackslashes(platform.console, "the argument " + std::string(argument), argument,
                         "", "TRIBBS");
  }
  // Separators at the end go first, or the last part of "C:\BBS\USERS.DAT\" would be empty and
  // miss the comparison. The colon counts as a boundary as well, so that "C:USERS.DAT" is
  // recognised too.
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
  // A single argument cannot be a path split at its blanks, so at least two are needed.
  if (!kWindowsHost || count < 2) return;
  std::string words;
  std::string joined;
  for (int n = 1; n <= count; ++n) {
    const std::string word = platform.host.Argument(n);
    if (n > 1) {
      words += n == count ? " and " : ", ";
      // One blank is put between the words however many were typed, so the path suggested below,
      // and looked up on the disk, holds single blanks only.
      joined += ' ';
    }
    words += word;
    joined += word;
  }
  // Quotes are looked for at the ends of the joined text, not of each word: 'C:\MY and BBS' join
  // to a text that both begins and ends with one.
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
  // Either separator at the end is enough, a slash as well as a backslash. An empty path has no
  // last character, so it must be ruled out before back() is called.
  if (!userBasePath.empty() && IsSeparator(userBasePath.back())) return;
  std::string files;
  for (const std::string& path : targetPaths) {
    // The last path is recognised by its text and not by its position, so the target paths must
    // differ from one another for the list to read well.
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

void NoteRunReport(const Platform& platform, const RunReport& report) {
  Console& console = platform.console;
  const Tally& tally = *report.tally;
  Note(console, "configuration: " + Named(report.configuration));
  if (report.written) Note(console, "user base written: " + Named(*report.written));

  // Right only after a completed loop. ConvertRecords counts a record as read before it asks
  // keepGoing, so a run stopped there leaves one record in the difference that was not marked to
  // be skipped. The subtraction cannot wrap, since each converted record was counted as read
  // first.
  const std::uint64_t skipped = tally.records - tally.converted;
  std::string counts = std::to_string(tally.converted) + " user(s) converted, " +
                       std::to_string(skipped) + " record(s) skipped";
  if (skipped != 0) {
    counts += " (USERS.DAT marks them to be skipped: a non-zero word at offset 149)";
  }
  Note(console, counts);
  if (skipped != 0) {
    std::vector<std::string> names;
    // At most kRecordsNamed names were kept, while the count covers all skipped records: 7 skipped
    // with 5 names kept end in "and 2 more".
    for (const std::string& name : tally.skippedNames) names.push_back(ShownName(name));
    Note(console, "skipped: " + Listed(names, skipped));
  }
  if (tally.unreadDates != 0) {
    std::vector<std::string> dates;
    for (const UnreadDate& date : tally.firstUnreadDates) {
      dates.push_back(ShownName(date.name) + " (" + ShownDateText(date.text) + ")");
    }
    // The count is of texts, not of users: one record has two date texts and can add 2, and its
    // name then appears once for each.
    Note(console, std::to_string(tally.unreadDates) +
                      " date text(s) were no valid date and took the default (years are read "
                      "as 19xx): " + Listed(dates, tally.unreadDates));
  }
  if (tally.cutTexts != 0) {
    Note(console, std::to_string(tally.cutTexts) + " text(s) were cut to the capacity of their field");
  }
  if (!report.backup.empty()) Note(console, report.backup);
  Note(console, "finished in " + Duration(report.elapsedMilliseconds));
}

void NoteUnknownOptions(const Platform& platform) {
  const int count = platform.host.ArgumentCount();
  for (int n = 1; n <= count; ++n) {
    const std::string word = platform.host.Argument(n);
    constexpr std::array<std::string_view, 7> kKnown{"--help", "-h",    "--version", "--undo",
                                                     "--dry-run", "-n", "--"};
    // -N and a node number is the start-up's switch.
    const bool known = std::find(kKnown.begin(), kKnown.end(), word) != kKnown.end() ||
                       (word.size() > 2 && (word[1] == 'N' || word[1] == 'n'));
    // A lone "-" passes without a line. The length is tested first, so an empty word is never
    // indexed.
    if (word.size() < 2 || word[0] != '-' || known) continue;
    Note(platform.console, word +
                               " is no option of klvuconv, which knows --dry-run (-n), --undo, "
                               "--help (-h) and --version; a directory of that name is given "
                               "after -- or as ." +
                               (kWindowsHost ? "\\" : "/") + word);
  }
}

}  // namespace klv
