/*
 * Turns what happens in a run into the lines its user reads. Met receives one outcome at a time,
 * picks the branch for its type at compile time, has a helper build the sentence, and sends it
 * with Say (standard output), Alert (errors and warnings) or Note (further details). Three things
 * are remembered between calls: misread options until a usage error ends the run, the first
 * start-up line that could not be written, and the progress line of a conversion. ConversionStarts
 * must come before Advance and SecondsLeft, and ConversionEnds closes that stretch. The functions
 * at the end need no Wording object: they word the help, the version, the final stop and the fate
 * of the console and the report.
 */
#include "convert/wording.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "convert/progress.h"
#include "convert/targets.h"
#include "convert/words.h"

namespace klv {
namespace {

// The end of a failure line after which every target is as it was.
constexpr std::string_view kUnchanged = " The old user base is unchanged.";
// Begins with a blank, as kUnchanged does, because both are appended straight to a finished
// sentence.
constexpr std::string_view kNewInPlace = " The new user base is in place.";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Writes one message line: the prefix, then `text`, the whole line cut at
// 255 characters like any CountedString.
void Say(Console& console, std::string_view text) {
  // The prefix counts towards the 255 characters, so a long text loses its end and never the
  // prefix. The status is dropped: a line that cannot be written here does not change the course
  // of the run.
  static_cast<void>(console.WriteLine((CountedString(kMessagePrefix) + text).view()));
}

// Writes an error or a warning line, on standard error as well when standard
// output goes elsewhere. Not cut: the line names its files in two forms and
// ends in what to do.
void Alert(Console& console, std::string_view text) {
  // Callers of Alert do not learn that a line was lost. StartUpLine writes its lines itself
  // because there the loss has to stop the run.
  static_cast<void>(console.WriteErrorLine(std::string(kMessagePrefix) + std::string(text)));
}

// Gives the closing sentence that says which user base stands after a failure. Values without a
// sentence of their own, such as Then::kNoteOnly, give an empty text, so a caller can append the
// result without testing it.
std::string_view Ending(Then then) {
  switch (then) {
    case Then::kUnchanged: return kUnchanged;
    case Then::kNewInPlace: return kNewInPlace;
    case Then::kInMovedDirectory:
      return " The new user base is in the directory that was there, wherever it is now.";
    default: return {};
  }
}

// What stands where a file was expected.
std::string FoundText(Found found) {
  switch (found) {
    case Found::kMissing: return "missing";
    case Found::kLink: return "a symbolic link";
    case Found::kDirectory: return "a directory";
    case Found::kOther: return "a FIFO, a device or a socket";
    case Found::kAnotherFile: return "another file";
  }
  // Reached only by a value outside the cases above. The switch has no default label, so that a
  // compiler that warns about unhandled enumerators can point at a Found value added later.
  return "another file";
}

// The text without the single quotes at its ends, which a Windows command
// prompt leaves in the word.
std::string_view WithoutSingleQuotes(std::string_view text) {
  // Each end is tested by itself, because a quoted path with a blank arrives as several words and
  // the first of them holds only the opening quote. A text that is one lone quote is emptied here,
  // and the next test then finds nothing to remove.
  if (text.starts_with('\'')) text.remove_prefix(1);
  if (text.ends_with('\'')) text.remove_suffix(1);
  return text;
}

// A Linux habit at a Windows command prompt: 'C:\TRIBBS' keeps its quotes.
void NoteSingleQuotes(Console& console, std::string_view argument) {
  const std::string_view meant = WithoutSingleQuotes(argument);
  // Past this line at least one quote was removed, which is why the wording below can take "ends"
  // as the case that remains when the argument does not begin with one.
  if (meant.size() == argument.size()) return;
  const bool begins = argument.starts_with('\'');
  // Found by counting and not by looking at the last character, since a lone quote would then
  // count as both ends. 'C:\A' has 6 characters and leaves 4: 4 + 1 is less than 6, so it also
  // ends with a quote. 'C:\A has 5 characters: 4 + 1 is not less, so it only begins with one.
  const bool ends = meant.size() + (begins ? 1 : 0) < argument.size();
  Note(console, "the argument " + std::string(argument) +
                    (begins && ends ? " begins and ends" : begins ? " begins" : " ends") +
                    " with a single quote, which a Windows command prompt leaves in the path: "
                    "write " + std::string(meant) + ", or \"" + std::string(meant) +
                    "\" in double quotes when it holds a blank");
}

// "A, B and C", and " and N more" after them when `count` is larger; at
// most kRecordsNamed items are named.
std::string Listed(const std::vector<std::string>& all, std::uint64_t count) {
  // `all` may hold fewer names than `count`, which is the true total. The copy takes at most
  // kRecordsNamed of them, and the lines below compare the size of this copy, not of `all`, with
  // the total.
  const std::vector<std::string> items(
      all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kRecordsNamed)));
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // " and " comes before the last item only when the items are the whole list, because otherwise
    // the "and" belongs to the closing "N more". Three items with a count of 3 give "A, B and C";
    // the same three with a count of 5 give "A, B, C and 2 more".
    if (i != 0) text += i + 1 == items.size() && count == items.size() ? " and " : ", ";
    text += items[i];
  }
  // The comparison also guards the unsigned subtraction, which would wrap round to a huge number
  // if the count were below the number of items.
  if (count > items.size()) text += " and " + std::to_string(count - items.size()) + " more";
  return text;
}

// Without the placeholder a record with an empty name would leave only a gap between two commas in
// a list.
std::string ShownName(const std::string& name) { return name.empty() ? "(no name)" : name; }

// A date text as it stands, without the zero bytes that pad a short one,
// and "?" for any other control byte (a zero byte too): the text is data, and
// control bytes must not reach the terminal.
std::string ShownDateText(std::span<const std::uint8_t, kDateTextLength> text) {
  // The length is tested before the byte in the loop below, so a text of nothing but zero bytes
  // ends at length 0 and is shown as empty. Zero bytes before the last other character are no
  // padding and stay in: a text ending in 1, 2, 0, 3, 0, 0 is shown ending in 12?3.
  std::size_t length = text.size();
  while (length > 0 && text[length - 1] == 0) --length;
  std::string shown;
  for (const std::uint8_t c : text.first(length)) {
    // The bytes are unsigned here. As a signed char, a byte from 0x80 up would be negative, hence
    // below 0x20, and accented letters would turn into question marks.
    shown += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return shown;
}

// "it" or "them".
std::string_view Them(std::uint64_t count) { return count == 1 ? "it" : "them"; }

// "0.4 s", "1 min 12 s".
std::string Duration(std::uint64_t milliseconds) {
  const std::uint64_t seconds = milliseconds / 1000;
  if (seconds < 60) {
    // The tenth is cut, not rounded: 437 ms gives 437 / 100 = 4, so "0.4 s", and 59999 ms gives
    // "59.9 s". Rounding would show "60.0 s" just below the limit at which the minutes begin.
    return std::to_string(seconds) + "." + std::to_string(milliseconds % 1000 / 100) + " s";
  }
  // 72000 ms are 72 seconds, shown as 72 / 60 = 1 min and 72 % 60 = 12 s. There is no unit above
  // the minute, so two hours are "120 min 0 s".
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

// "USERS.KVB, USERSEXT.KVB and LASTCOMB.KVB in DIR".
std::string KeptNames(FileSystem& files, const KeptGeneration& kept) {
  return ListedNames(kept.names) + " in " + BothForms(files, kept.directory);
}

// Arguments that look like options but are read as none: a line for each,
// naming the options klvuconv knows, and how to give a directory of that name.
void NoteMisreadOptions(Console& console, const MisreadOptions& misread) {
  for (const std::string& word : misread.unknown) {
    Note(console, word +
                      " is no option of klvuconv, which knows --dry-run (-n), --undo, --redo, "
                      "--generations, --quiet (-q), --report, --help (-h) and --version; a "
                      "directory of that name is given after -- or as ." +
                      (kWindowsHost ? "\\" : "/") + word);
  }
  // Separate from the loop above, and possible together with it: this word is an option that
  // klvuconv knows, but it stood where the directory belongs. The note therefore says how the word
  // was read and lists no options.
  if (misread.inPlaceOfDirectory) {
    Note(console, *misread.inPlaceOfDirectory +
                      " stands where the directory of the old user base is expected, so it is "
                      "read as a directory name, not as the option");
  }
}

// Whether KLV is set, and how to set it, after a configuration not found.
void NoteKlv(Console& console, const CountedString& klv) {
  // The parentheses round the choice are needed: + binds more tightly than ?:, so without them the
  // advice on how to set KLV would be joined to the second text only and be lacking when KLV is
  // not set. An empty value counts as not set.
  Note(console, (klv.empty() ? std::string("KLV is not set, so the system directory is the current "
                                           "directory")
                             : "KLV is set to " + klv.str()) +
                    ": set KLV to the Kelvorn system directory, which holds CONFIG.KLV and "
                    "CONSTANT.KLV, as in export KLV='C:\\KLV' (a shell) or set KLV=C:\\KLV "
                    "(a Windows command prompt)");
}

// After "Invalid Command Line Format." in the Windows build: words that are
// one path with blanks, given unquoted or in single quotes.
void NoteArguments(const Platform& platform, const std::vector<std::string>& arguments) {
  const std::size_t count = arguments.size();
  // One word cannot be a path that was split, and a POSIX shell groups words in single quotes, so
  // only two or more words at a Windows command prompt are worth a closer look.
  if (!kWindowsHost || count < 2) return;
  std::string words;
  // Two texts are built in one pass: `words` lists the arguments for the message, `joined`
  // rebuilds the path they may have been. C:\BBS and Files\TRIBBS become "C:\BBS and Files\TRIBBS"
  // in the first and "C:\BBS Files\TRIBBS" in the second. One blank is put between words, since
  // how many were typed can no longer be seen.
  std::string joined;
  for (std::size_t n = 0; n < count; ++n) {
    if (n > 0) {
      words += n + 1 == count ? " and " : ", ";
      joined += ' ';
    }
    words += arguments[n];
    joined += arguments[n];
  }
  // The quotes are taken off the joined text and not off each word, because the opening one is in
  // the first word and the closing one in the last. A shorter result shows that there were any.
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

// After "Could Not Find Old User Base": where the source lands and why it is
// not there, and an argument that looks like a backslash eaten by the
// shell ("C:TRIBBS", on Linux), that keeps single quotes (on Windows) or that
// names USERS.DAT itself.
void NoteMissingSource(const Platform& platform, const SourceNotFound& missing) {
  const std::string_view argument = missing.argument;
  // The place the name leads to is told first, whatever the argument looks like. The hints after
  // it depend on the argument and may have nothing to add.
  NoteWhereItLands(platform, "the old user base", missing.sourceName, Wanted::kFile);
  if (kWindowsHost) {
    NoteSingleQuotes(platform.console, argument);
  } else {
    NoteEatenBackslashes(platform.console, "the argument " + std::string(argument), argument,
                         "", "TRIBBS");
  }
  std::string_view last = argument;
  while (!last.empty() && IsSeparator(last.back())) last.remove_suffix(1);
  // The colon counts as a boundary too, so that C:USERS.DAT is recognized as well as
  // C:\TRIBBS\USERS.DAT. The view only moves within missing.argument, and nothing is copied.
  const std::size_t cut = last.find_last_of("\\/:");
  if (cut != std::string_view::npos) last.remove_prefix(cut + 1);
  if (EqualIgnoringAsciiCase(last, "USERS.DAT")) {
    Note(platform.console,
         "the argument names USERS.DAT itself: give the directory that holds it");
  }
}

// A warning, when the user base path is empty or ends in no backslash, that
// names the files the run will write.
void WarnAboutUserBasePath(const Platform& platform, const OddUserBasePath& odd) {
  std::vector<std::string> named;
  for (const std::string& path : odd.targetPaths) named.push_back(BothForms(platform.files, path));
  const std::string files = ListedNames(named);
  // The two cases differ in their cause but have the same effect: the path text is put directly
  // before the names of the targets. C:\BBS\NEW makes C:\BBS\NEWUSERS.BBS where a NEW directory
  // may have been meant, and an empty path writes into the current directory. For that reason the
  // warning ends with the full names.
  const std::string why =
      odd.userBasePath.empty()
          ? std::string("the configuration names no user base directory")
          : "the user base directory of the configuration, " + odd.userBasePath.str() +
                ", does not end in a backslash";
  Note(platform.console, "warning: " + why + ", so the files written are " + files);
}

// The lines after a completed run (or a dry run): what was loaded and
// written, the counts, the names behind them, the backup kept and the time taken.
void NoteRunReport(const Platform& platform, const Converted& run) {
  Console& console = platform.console;
  const Tally& tally = run.tally;
  Note(console, "configuration: " + Named(run.configuration));
  Note(console, "old user base read: " + Named(run.source));
  if (run.written) Note(console, "user base written: " + Named(*run.written));

  // A record counts either as converted or as skipped, so the difference is the number skipped: 10
  // records with 8 converted leave 2. The result is unsigned, so the tally must not hold more
  // converted users than records.
  const std::uint64_t skipped = tally.records - tally.converted;
  std::string counts =
      Counted(tally.converted, "user") + " converted, " + Counted(skipped, "record") + " skipped";
  if (skipped != 0) {
    counts += " (USERS.DAT marks " + std::string(Them(skipped)) +
              " to be skipped: a non-zero word at offset 149)";
  }
  Note(console, counts);
  if (skipped != 0) {
    // The tally may hold fewer names than there were skipped records. Listed is therefore given
    // the full number as well and words the remainder as "and N more".
    std::vector<std::string> names;
    for (const std::string& name : tally.skippedNames) names.push_back(ShownName(name));
    Note(console, "skipped: " + Listed(names, skipped));
  }
  if (tally.unreadDates != 0) {
    std::vector<std::string> dates;
    for (const UnreadDate& date : tally.unreadDateTexts) {
      // The date text comes from the record as raw bytes, so it passes through ShownDateText
      // before it goes into a line. The name in front tells the user which record to look at.
      dates.push_back(ShownName(date.name) + " (" + ShownDateText(date.text) + ")");
    }
    Note(console, Counted(tally.unreadDates, "date text") + " " +
                      std::string(Was(tally.unreadDates)) +
                      " no valid date and took the default (years are read as 19xx): " +
                      Listed(dates, tally.unreadDates));
  }
  if (tally.cutTexts != 0) {
    Note(console, Counted(tally.cutTexts, "text") + " " + std::string(Was(tally.cutTexts)) +
                      " cut to the capacity of " + (tally.cutTexts == 1 ? "its" : "their") +
                      " field");
  }
  // Absent when the run kept no replaced base. The advice to run --undo is inside this test
  // because without a kept base there would be nothing to put back.
  if (run.kept) {
    Note(console, "the user base it replaced (" + Counted(run.kept->users, "user") +
                      ") is kept as " + KeptNames(platform.files, *run.kept) +
                      ": klvuconv --undo puts it back");
  }
  Note(console, "finished in " + Duration(run.elapsedMilliseconds));
}

// The system's own words for the OS code of a failure, where the DOS reason
// is coarser: a line on standard error after the failure's.
void NoteNativeCode(Console& console, const Failure& failure) {
  // Zero means that the failure carries no code of the system. Together with the test for an empty
  // text below, it keeps out a line that would give a reason without words or a meaningless code
  // 0.
  if (failure.nativeCode == 0) return;
  const std::string text = NativeErrorText(failure.nativeCode);
  if (text.empty()) return;
  Note(console, "the system's reason: " + text + " (code " +
                    std::to_string(failure.nativeCode) + ")");
}

// Words what was being done when a failure was met, as the phrase that CouldNot completes. The
// attempt decides which of the failure's two paths is named, and in which order: for kPutBack the
// file was to go from `path` to `secondPath`, so the second path comes first in the sentence,
// while kKeep names them in their own order. kAsRecorded leaves the choice to Attempted.
std::string AttemptText(const FailureMet& met) {
  const Failure& failure = met.failure;
  switch (met.attempt) {
    case Attempt::kAsRecorded: return Attempted(failure);
    case Attempt::kOpenSource: return "open " + Named(failure.path);
    case Attempt::kLockDirectory: return "lock the user base directory " + Named(failure.path);
    case Attempt::kReadJournal: return "read the journal " + Named(failure.path);
    case Attempt::kWriteDirectory:
      return "write into the user base directory " + Named(failure.secondPath);
    case Attempt::kCreateJournal: return "create the journal " + Named(failure.path);
    case Attempt::kWriteJournal: return "write the journal " + Named(failure.path);
    case Attempt::kCloseJournal: return "close the journal " + Named(failure.path);
    case Attempt::kPutBack:
      return "put back " + Named(failure.secondPath) + " from " + Named(failure.path);
    case Attempt::kKeep:
      return "keep " + Named(failure.path) + " as " + Named(failure.secondPath);
  }
  // A value without a case of its own falls back to the operation the failure recorded, so the
  // line never lacks its verb.
  return Attempted(failure);
}

// Words the cases in which a file is not the one klvuconv expected at its place. The texts of the
// cases are finished sentences, because Met appends Ending(m.then) to the result. `m.other` is
// used only where the sentence needs a second file, such as the journal or the backup, and `found`
// only where it helps to say what stands there now.
std::string MismatchText(const FileMismatch& m) {
  const std::string path = Named(m.path);
  const std::string found = FoundText(m.found);
  switch (m.kind) {
    case FileMismatch::Kind::kNoLongerFound:
      return path + " is no longer the file klvuconv found, so the user base was not replaced.";
    // Differs from the case above in what happened: there another file has taken the name, here
    // the contents were written to during the run. The hint at the board is for this case, since a
    // running board is the likeliest writer.
    case FileMismatch::Kind::kChangedWhileRan:
      return path +
             " changed while klvuconv ran (another program writes it, perhaps the board), so "
             "the user base was not replaced.";
    case FileMismatch::Kind::kNoLongerWritten:
      return path + " is no longer the file klvuconv wrote (it is " + found +
             "), so it was not put in place.";
    case FileMismatch::Kind::kNotPutInPlace:
      return path + " is not the file klvuconv put in place (it is " + found + ").";
    case FileMismatch::Kind::kNoLongerFoundNotRemoved:
      return path + " is no longer the file klvuconv found (it is " + found +
             "), so it was not removed.";
    case FileMismatch::Kind::kDirectoryMoved:
      return "The user base directory " + path + " was moved or replaced while klvuconv ran.";
    case FileMismatch::Kind::kCopyDiffers:
      return path + " does not hold what " + Named(m.other) +
             " held, so the user base was not replaced.";
    case FileMismatch::Kind::kReplacedWhilePlacing:
      return path +
             " was replaced by another program while klvuconv put the new user base in place; "
             "that file was left where it was.";
    case FileMismatch::Kind::kStrangeAtBackup:
      return path + " is " + found + " where klvuconv had the user base it replaces.";
    case FileMismatch::Kind::kMadeWhilePlacing:
      return path +
             " was made by another program while klvuconv put the new user base in place, so "
             "it was not put in place.";
    case FileMismatch::Kind::kNotRecorded:
      return path + " is not the file the journal " + Named(m.other) + " records (it is " +
             found + ") and was not touched.";
    // Unlike kReplacedWhilePlacing, this one has to say that the file klvuconv knew is gone for
    // good, so that nobody searches the directory for it.
    case FileMismatch::Kind::kReplacedWhileRan:
      return path +
             " was replaced by another program while klvuconv ran (the file it replaced is not "
             "kept) and was not touched.";
    case FileMismatch::Kind::kBackupMissing:
      // `m.path` is the place to be restored and `m.other` the backup. The closing "it is not
      // there" speaks of the backup, which is why that is named last.
      return "Could not put back " + path + " from " + Named(m.other) + ": it is not there.";
  }
  return path;
}

// Words why a target, a backup name or the source is not acted on. Met adds no Ending to these
// texts, unlike those of MismatchText, so a case that has to say that the old user base is
// unchanged appends kUnchanged itself, as the two for the backup and the source do.
std::string RefusalText(const Refusal& r) {
  const std::string path = Named(r.path);
  switch (r.reason) {
    case Refusal::Reason::kLink:
      return path +
             " is a symbolic link and is not replaced. Put the file it names in its place, or "
             "set the user base path to the directory it is in.";
    case Refusal::Reason::kNotRegular: return path + " is not a regular file and is not replaced.";
    case Refusal::Reason::kReadOnly:
      return path + " is read-only and is not replaced. Make it writable, then run again.";
    case Refusal::Reason::kNoPlainBackup:
      return path + " is " + FoundText(r.found) +
             ", where klvuconv keeps the user base it replaces: move it away, then run again." +
             std::string(kUnchanged);
    case Refusal::Reason::kSourceNotRegular:
      return path +
             " is not a regular file (it is a FIFO, a device or a directory) and cannot be "
             "converted." + std::string(kUnchanged);
  }
  return path;
}

// A host path as the command line of the host's shell quotes it: in single
// quotes for a POSIX shell, in double quotes for cmd (no Windows name holds one).
std::string ShellQuoted(std::string_view path) {
  if (kWindowsHost) return "\"" + std::string(path) + "\"";
  std::string quoted = "'";
  // Nothing can be escaped inside the single quotes of a POSIX shell, so each quote in the path
  // ends the quoted text, adds an escaped quote and begins again: O'Neil becomes 'O'\''Neil'. Both
  // arms are made std::string because they must have one type.
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The refusal of targets with second names, then the commands of the host's
// shell that give each a name of its own: a copy (which keeps the mode, and
// the owner where it may) renamed over it, so that its other names keep the
// old file.
std::vector<std::string> SecondNamesLines(const SecondNames& linked) {
  std::vector<std::string> names;
  std::string commands;
  for (const FilePath& path : linked.paths) {
    names.push_back(Named(path));
    // The commands are meant for the host's shell, which knows nothing of DOS paths. The DOS form
    // is used only when there is no host form.
    const std::string host = path.host.empty() ? path.dos : path.host;
    const std::string file = ShellQuoted(host);
    // WithExtension swaps the last four characters, so /srv/bbs/USERS.BBS gives
    // /srv/bbs/USERS.TMP. The copy lies in the directory of the target, hence on the same file
    // system, where moving it is a plain rename.
    const std::string copy = ShellQuoted(WithExtension(host, ".TMP"));
    if (!commands.empty()) commands += " && ";
    // The && matters: the move must not run unless the copy succeeded, or an incomplete file would
    // replace the target. The commands for several targets are joined in the same way, so the
    // whole chain stops at the first failure.
    commands += kWindowsHost ? "copy " + file + " " + copy + " && move /y " + copy + " " + file
                             : "cp -p " + file + " " + copy + " && mv " + copy + " " + file;
  }
  const bool one = linked.paths.size() == 1;
  // Two lines are returned, the refusal and the advice with the commands. Met sends both through
  // Alert, which does not cut them, so the commands can be pasted whole even when long paths take
  // the line beyond 255 characters.
  return {ListedNames(names) + (one ? " has" : " have") +
              " more than one name (a hard link) and " + (one ? "is" : "are") +
              " not replaced: the other names would keep the old user base.",
          std::string(one ? "Give it a name of its own" : "Give each a name of its own") +
              ", then run again: " + commands};
}

// "3 of 4 names are empty or ...": the signs that showed.
std::string ImplausibleText(const Implausible& m) {
  std::vector<std::string> signs;
  // A share is present only if its sign showed, and an absent one adds nothing. A part of 3 and a
  // whole of 4 give "3 of 4 names are empty or begin with a control character".
  const auto share = [&signs](const std::optional<Implausible::Share>& part,
                              std::string_view what) {
    if (!part) return;
    signs.push_back(std::to_string(part->part) + " of " + std::to_string(part->whole) + " " +
                    std::string(what));
  };
  if (m.empty) signs.emplace_back("it holds no complete record");
  share(m.oddNames, "names are empty or begin with a control character");
  share(m.unreadDates, "date texts that are not empty are no date");
  share(m.skipped, "records are marked to be skipped");
  // Uses the same pair of numbers as the shares but is no fraction: `part` is the count of the
  // source and `whole` that of the base in place. Hence it has a sentence of its own and does not
  // go through the helper above.
  if (m.fewerUsers) {
    signs.push_back("it gives " + std::to_string(m.fewerUsers->part) +
                    " users where the user base in place has " +
                    std::to_string(m.fewerUsers->whole));
  }
  std::string text = "warning: " + Named(m.source) + " does not look like a TriBBS user base: ";
  // The signs contain "or" and are clauses of their own, so semicolons part them and not
  // ListedNames. The first needs none, as the text already ends in a colon. At least one sign is
  // expected: with none the line would break off at that colon.
  for (std::size_t i = 0; i < signs.size(); ++i) text += (i == 0 ? "" : "; ") + signs[i];
  return text + (m.dryRun ? "; a run would convert it all the same"
                          : "; it is converted all the same");
}

// Says why a journal is not acted on. Only kNotAFile makes use of `d.found`. Where the text gives
// advice, checking the user base comes before removing the journal, because the journal is the
// record of the run that may have left the base unfinished.
std::string DistrustText(const JournalDistrusted& d) {
  const std::string journal = "The journal " + Named(d.path);
  switch (d.why) {
    case JournalDistrusted::Why::kNotAFile:
      return journal + " is " + FoundText(d.found) + " and is not acted on.";
    case JournalDistrusted::Why::kOwnerOutside:
      return journal +
             " belongs to an account that may not write the user base directory and is not "
             "acted on. Check the user base, then remove the journal.";
    case JournalDistrusted::Why::kOutsidersMayWrite:
      return journal +
             " may be written by accounts that may not write the user base directory and is "
             "not acted on. Check the user base, then remove the journal.";
    case JournalDistrusted::Why::kReplacedWhileRead:
      return journal + " was replaced while klvuconv read it and is not acted on.";
    case JournalDistrusted::Why::kFormerVersion:
      return journal +
             " was written by an earlier version of klvuconv and is not acted on: run that "
             "version to finish its run, or check the user base, then remove the journal.";
  }
  return journal;
}

// Gives a phrase and not a sentence: Met puts it after "Found an interrupted run of klvuconv in
// ..." and a colon, and adds the full stop. In it, "it" is the interrupted run.
std::string RecoveredText(Recovered::Action action) {
  switch (action) {
    case Recovered::Action::kChangedNothing: return "it had changed nothing";
    case Recovered::Action::kKeptNew: return "kept the new user base it had put in place";
    case Recovered::Action::kPutBackOld: return "put back the old user base";
    case Recovered::Action::kRemovedWritten:
      return "it had not replaced the old user base yet, and what it wrote is removed";
  }
  return {};
}

// What a recovery will do, as RecoveredText says what it did.
std::string ForeseenText(Recovered::Action action) {
  // Must cover the same actions as RecoveredText. The phrases are in the present tense because Met
  // puts them after "a run first" and goes on with "and then" behind them, so they carry no full
  // stop either.
  switch (action) {
    case Recovered::Action::kChangedNothing: return "removes what it left, which changed nothing";
    case Recovered::Action::kKeptNew: return "keeps the new user base it had put in place";
    case Recovered::Action::kPutBackOld: return "puts back the old user base";
    case Recovered::Action::kRemovedWritten:
      return "removes what it wrote, as it had not replaced the old user base yet";
  }
  return {};
}

// Builds the most urgent warning there is, so the order of its parts counts: the state of the base
// and the order not to start the board come first, and the remedy follows. Only kNone asks for a
// repair by hand. The journal is named where the user needs it, to find the version that wrote it
// or to remove it in the end.
std::string MayBeMixedText(FileSystem& files, const MayBeMixed& mixed) {
  const std::string journal = BothForms(files, mixed.journal);
  std::string then;
  switch (mixed.remedy) {
    case Remedy::kNextRun:
      then = " The next run of klvuconv puts it back, once the cause is mended.";
      break;
    case Remedy::kFormerVersion:
      then = " The version of klvuconv that wrote the journal " + journal + " puts it back.";
      break;
    case Remedy::kNone:
      then = " Check it (klvu-inspect --check) and mend it by hand, then remove the journal " +
             journal + ".";
      break;
  }
  // `then` begins with a blank in the three cases above, so it joins on directly, and the sentence
  // still ends properly if it stays empty.
  return "The user base in " + BothForms(files, mixed.directory) +
         " may be a mix of old and new files: do not start the board." + then;
}

// Ctrl-C goes unheeded; what stops the run instead (a request to end, which
// the host takes before the commit and waits for during it), and what stands then.
std::string CtrlCText(const CtrlCIgnored& ignored) {
  const std::string_view stops =
      kWindowsHost ? "Ctrl-Break or closing the window stops it" : "Ctrl-\\ or SIGTERM stops it";
  // `undo` is asked twice, for the beginning and for the end of the line, and both must speak of
  // the same operation: a conversion leaves the old base in place when stopped, an undo the
  // current one. The seconds are the caller's estimate, hence "about".
  return std::string(ignored.undo ? "Ctrl-C is ignored while the kept user base is put back"
                                  : "Ctrl-C is ignored while the user base is converted") +
         "; it finishes in about " + std::to_string(ignored.secondsLeft) + " s; " +
         std::string(stops) +
         (ignored.undo ? " and leaves the current user base in place, unless the kept one is "
                         "going into place already"
                       : " and leaves the old user base unchanged, unless the new one is going "
                         "into place already");
}

// The help, in pieces: where the syntax of a shell and of a Windows command
// prompt differ, each has its own.
constexpr std::string_view kUsageHead[] = {
    "Usage: klvuconv [--report FILE] [-q] [--dry-run] [--] OLD-USERBASE-DIRECTORY",
    "  or:  klvuconv [--report FILE] --undo [--dry-run]",
    "  or:  klvuconv [--report FILE] --redo [--dry-run]",
    "  or:  klvuconv [--report FILE] --generations",
    "  or:  klvuconv --help | -h | --version",
};
// Then what it writes and keeps, in the targets' names (kTargetKinds).
constexpr std::string_view kUsageEnvironment[] = {
    "",
    "Environment:",
    "  KLV          the Kelvorn system directory; the current directory when unset",
    "  TASK         the node number, 1 to 250 (default 1)",
};
// The quotes in the example are part of the lesson: a shell turns an unquoted C:\TRIBBS into
// C:TRIBBS, which is the case NoteEatenBackslashes is there for. The doubled backslashes are C++
// spelling, and one of each pair is printed.
constexpr std::string_view kShellDrives[] = {
    "  KLV_DRIVE_X  the host directory of DOS drive X: (C: is / when unset)",
    "",
    "Example, a board copied from DOS into /srv/bbs (quote the backslashes):",
    "  KLV_DRIVE_C=/srv/bbs KLV='C:\\KLV' klvuconv 'C:\\TRIBBS'",
};
// The drive letters are Windows' own there.
constexpr std::string_view kWindowsDrives[] = {
    "  KLV_DRIVE_X  a folder that stands for drive X: of the configuration's paths",
    "",
    "Example:",
    "  set KLV=C:\\KLV",
    "  klvuconv C:\\TRIBBS",
    "A board copied from its old machine into C:\\old-board, whose configuration",
    "names D:\\USERBASE\\:",
    "  set KLV_DRIVE_D=C:\\old-board",
    "A path with a blank goes in double quotes: klvuconv \"C:\\BBS Files\\TRIBBS\"",
};
// These lines are aligned by hand and printed as they stand, because Wrapped would drop the blanks
// that indent them. Keep each within kHelpWidth. The "4" is plain text and does not follow
// kKeptGenerations, so a change there has to be made here as well.
constexpr std::string_view kUsageOptions[] = {
    "",
    "  --dry-run, -n  read and convert everything, check everything, write nothing",
    "  --undo         put back the newest kept user base, once checked; the one in",
    "                 place is kept instead. With --dry-run: check, say what, write",
    "                 nothing. Again: one more step back",
    "  --redo         put back the user base the last undo replaced (--dry-run too)",
    "  --generations  list the kept user bases: klvuconv keeps up to 4 it may drop,",
    "                 and the one before the first conversion for good",
    "  --quiet, -q    no line a user on standard output; the progress line on a",
    "                 terminal's standard error instead",
    "  --report FILE  first of all: write the whole account of the run to FILE,",
    "                 one JSON object a line",
    "  --             end of the options: the directory follows",
    "  --help, -h     show this help and exit",
    "  --version      show the version and exit",
};
// KLV_VERSION has to be a string literal, since it is joined to the word before it when the file
// is compiled. It must therefore be defined by the build or a header before this point.
constexpr std::string_view kVersionNotice[] = {
    "klvuconv " KLV_VERSION,
    "Copyright (C) 2026 The klvuconv developers",
    "License MIT: see LICENSE (copyright in the .deb, LICENSE.TXT in the ZIP).",
    "This is free software: you are free to change and redistribute it.",
    "There is NO WARRANTY, to the extent permitted by law.",
};
constexpr std::string_view kShellDotted =
    "A directory named like an option is given after -- or as ./--help.";
constexpr std::string_view kWindowsDotted =
    "A directory named like an option is given after -- or as .\\--help.";
// The last line of the help: where the manual is, as each build installs it.
constexpr std::string_view kShellManual = "The manual: man klvuconv.";
constexpr std::string_view kWindowsManual = "The manual: KLVUCONV.TXT, beside klvuconv.exe.";

// The help's paragraphs are broken to fit a console of 80 columns.
constexpr std::size_t kHelpWidth = 79;

// `text` broken at blanks into lines of at most kHelpWidth characters.
std::vector<std::string> Wrapped(std::string_view text) {
  // Starts with one empty line, so that lines.back() is valid from the first word on. An empty
  // text gives that one empty line.
  std::vector<std::string> lines{{}};
  for (std::size_t start = 0; start < text.size();) {
    // No further blank gives npos, and the minimum turns that into the end of the text, so the
    // last word is taken like the others. `start` then moves past the end and the loop stops.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    // The 1 is the blank before the word. A line of 70 characters takes a word of 8, as 70 + 1 + 8
    // is 79, while one of 9 goes to the next line. A word longer than the width is not broken: it
    // gets a line to itself, and the test for an empty line prevents a blank one before it.
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > kHelpWidth) {
      lines.emplace_back();
    }
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word;
    start = end + 1;
  }
  return lines;
}

// What the help says a run writes, and what it keeps.
std::vector<std::string> TargetsHelp() {
  std::vector<std::string> targets;
  std::vector<std::string> kept;
  // The names come from the table, so a target added there shows up in the help by itself. The
  // kept name is made as a run makes it, with the first slot: USERS.BBS becomes USERS.KVB.
  for (const TargetKind& kind : kTargetKinds) {
    targets.emplace_back(kind.name);
    kept.push_back(WithExtension(kind.name, kKeptExtensions.front()));
  }
  std::vector<std::string> lines = Wrapped(
      "Converts the TriBBS user base USERS.DAT in OLD-USERBASE-DIRECTORY into the Kelvorn user "
      "base " +
      ListedNames(targets) +
      ", in the user base directory that the Kelvorn configuration (CONFIG.KLV or CONFIG.n) "
      "names.");
  // Wrapped by itself, so that it begins on a new line. The range .KV1 to .KV8 is fixed text and
  // has to be kept in step with kKeptExtensions.
  const std::vector<std::string> keeping =
      Wrapped("The user base it replaces is kept beside it as " + ListedNames(kept) +
              ", and the ones replaced after it under .KV1 to .KV8.");
  lines.insert(lines.end(), keeping.begin(), keeping.end());
  return lines;
}

// A flaw of the kept generation, naming its kept files.
std::string FlawText(const KeptBaseFlawed& flaw) {
  const std::string file = Named(flaw.path);
  return std::visit(
      [&](const auto& problem) -> std::string {
        using P = std::decay_t<decltype(problem)>;
        // The choice has to be made at compile time, because the problem types have different
        // members: `bytes` belongs to PartialRecord, and an ordinary if would not compile for the
        // others. The last branch takes what remains, so a new problem type needs a branch of its
        // own before it.
        if constexpr (std::is_same_v<P, MissingFile>) {
          return "The kept user base lacks " + file + ", without which the board cannot use it.";
        } else if constexpr (std::is_same_v<P, UnreadableFile>) {
          return file + " is no file that can be read.";
        } else if constexpr (std::is_same_v<P, PartialRecord>) {
          // `target` is the index in the table of targets and must be below kTargetCount. The
          // remainder tells how much is too much: with records of 24 bytes, a file of 50 bytes
          // holds 2 more than a whole number of them.
          const std::size_t recordSize = kTargetKinds[problem.target].recordSize;
          return file + " holds " + std::to_string(problem.bytes) + " bytes, " +
                 std::to_string(problem.bytes % recordSize) + " more than a whole number of " +
                 std::to_string(recordSize) + "-byte records: it is cut short or no file of a " +
                 "user base.";
        } else if constexpr (std::is_same_v<P, UserCountsDiffer>) {
          // The second number stands without its noun, so the sentence reads like "USERS.KVB holds
          // 5 users and USERSEXT.KVB 4". This is the only problem for which `flaw.other` is used.
          return file + " holds " + Counted(problem.users, "user") + " and " +
                 Named(flaw.other) + " " + std::to_string(problem.usersExt) +
                 ": they are not of one user base.";
        } else {
          return file + " record " + std::to_string(problem.record) + ": " +
                 std::string(problem.field) + " holds " + std::to_string(problem.count) +
                 " characters, more than its " + std::to_string(problem.capacity) + ".";
        }
      },
      flaw.problem);
}

// The console line of an undo that put the kept base back, as "Finished
// Conversion" is a conversion's: the details follow on standard error.
std::string UndoneLine(const PutBack& putBack) {
  // Shared by the real undo and its dry run in Met, so that both print the same line on standard
  // output.
  return "Put back the kept user base of " + Counted(putBack.users, "user") + ".";
}

// "the kept user base of 3 users, converted 2026-12-14 10:02": what an undo puts back.
std::string PutBackText(const PutBack& putBack) {
  // An empty `convertedWhen` means that no time is known, and the comma goes with it. The phrase
  // has no capital and no full stop because Met sets it in the middle of a sentence.
  return "the kept user base of " + Counted(putBack.users, "user") +
         (putBack.convertedWhen.empty() ? "" : ", converted " + putBack.convertedWhen);
}


// "a conversion of C:\\TRIBBS\\USERS.DAT", "an undo": what replaced a generation.
std::string ReplacedByText(const Generation& generation) {
  // The result follows the word "by" in GenerationLines. An absent value is a run that left no
  // record and is worded as such, not left out, so that the line stays a complete sentence.
  if (!generation.replacedBy) return "a run that recorded nothing";
  switch (*generation.replacedBy) {
    case RunKind::kConversion:
      // A conversion may have been recorded without its source, and then " of" has to go as well.
      return "a conversion" + (generation.source.empty() ? "" : " of " + generation.source);
    case RunKind::kUndo:
      return "klvuconv --undo";
    case RunKind::kRedo:
      return "klvuconv --redo";
  }
  return {};
}

// Why no run drops a generation; "" where a run may.
std::string_view KeptForText(KeptBecause because) {
  // The texts begin with a semicolon because GenerationLines appends them to the end of a finished
  // line. A generation that a run may drop gets nothing, which leaves its line as it is.
  switch (because) {
    case KeptBecause::kWrittenByRun:
      return "";
    case KeptBecause::kBeforeFirstRun:
      return "; kept for good: it stood before the first conversion";
    case KeptBecause::kChangedByBoard:
      return "; kept for good: the board changed it after a run wrote it";
    case KeptBecause::kUnrecorded:
      return "; kept for good: nothing records where it came from, or it changed since kept";
  }
  return "";
}

// The lines of klvuconv --generations: one a generation, in line order.
std::vector<std::string> GenerationLines(FileSystem& files, const GenerationsListed& listed) {
  // Returns before the heading, which promises a list.
  if (listed.generations.empty()) {
    return {"There is no kept user base in " + BothForms(files, listed.directory) + "."};
  }
  std::vector<std::string> lines{"Kept user bases in " + BothForms(files, listed.directory) +
                                 ", the one in place between those ahead and those behind:"};
  bool inPlaceSaid = false;
  for (const GenerationListed& entry : listed.generations) {
    const bool ahead = entry.generation.side == GenerationSide::kAhead;
    // The line for the base in place goes in before the first generation that is not ahead. That
    // is right only if the generations arrive with those ahead first: one ahead and two behind
    // give --redo, the base in place, --undo and --undo x2. The flag keeps the line from being
    // repeated at each later entry.
    if (!ahead && !inPlaceSaid) {
      lines.push_back("  (the user base in place)");
      inPlaceSaid = true;
    }
    // `steps` is how many times the command has to be run to reach this generation. One step is
    // shown without a number, so "--undo x3" stands for three runs of --undo.
    const std::string reach = std::string(ahead ? "--redo" : "--undo") +
                              (entry.steps > 1 ? " x" + std::to_string(entry.steps) : "");
    lines.push_back("  " + reach + ": " + ListedNames(entry.files.names) + ", " +
                    Counted(entry.files.users, "user") + ", replaced " +
                    (entry.replacedWhen.empty() ? "at a time not recorded" : entry.replacedWhen) +
                    " by " + ReplacedByText(entry.generation) +
                    std::string(KeptForText(entry.generation.because)));
  }
  // Needed when there are only generations ahead: the loop then never met the place for this line,
  // and the base in place belongs after them all.
  if (!inPlaceSaid) lines.push_back("  (the user base in place)");
  return lines;
}

}  // namespace

// Sorts an entry that exists into the words of FoundText. The link is asked first, so that a
// symbolic link is called one whatever its kind says. A regular file ends in the default and is
// "another file", as this is asked about names that do not hold the expected one. kMissing is
// never returned: the caller has to deal with a missing entry itself.
Found FoundIn(const EntryFacts& facts) {
  if (facts.link) return Found::kLink;
  switch (facts.kind) {
    case EntryKind::kDirectory: return Found::kDirectory;
    case EntryKind::kOther: return Found::kOther;
    default: return Found::kAnotherFile;
  }
}

// `converting_` is given the fixed start of the line that Converting writes for each user.
// Converting cuts the text back to just this length, so the words here and the length counted
// there must stay the same.
Wording::Wording(const Platform& platform, bool quiet)
    : platform_(platform),
      converting_(std::string(kMessagePrefix) + "Converting "),
      quiet_(quiet) {}

// Defined here because destroying what `progress_` holds needs the complete ProgressLine type,
// which this file has from progress.h.
Wording::~Wording() = default;

void Wording::StartUpLine(std::string_view text) {
  // Only the first loss counts. Once a line was lost, the later start-up lines are neither written
  // nor allowed to overwrite the recorded stop.
  if (lineLost_) return;
  if (const Status failure =
          platform_.console.WriteErrorLine((CountedString(kMessagePrefix) + text).view())) {
    // Has to come before `lineLost_` is set, because WordStartUp returns at once when it is. The
    // call does not lead back here: the FatalFailure branch writes to the console directly. With 0
    // attempts the line says nothing of repeated tries.
    WordStartUp(FatalFailure{*failure, 0});
    // Records the stop with the DOS code of the failed write and the place of the console as its
    // site. Its presence is also what silences the rest of the start-up wording.
    lineLost_ = StartUpStop{failure->dosCode, kStartUpConsoleSite};
  }
}

void Wording::EndUsageError() {
  Console& console = platform_.console;
  // The misread options are told at the end of a usage error, where they may explain it, and are
  // then forgotten, so that a second call does not repeat them. The hint at the help stays the
  // last line.
  if (misread_) NoteMisreadOptions(console, *misread_);
  misread_.reset();
  static_cast<void>(console.WriteDiagnostic("Try 'klvuconv --help'."));
}

void Wording::WordStartUp(const StartUpMet& met) {
  if (lineLost_) return;  // the run stopped at the line that was lost
  Console& console = platform_.console;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, TooLittleDiskSpace>) {
          StartUpLine("Sorry, at least 256K of free disk space is needed to run " + m.program);
        } else if constexpr (std::is_same_v<T, NodeUnread>) {
          Note(console, "TASK is \"" + m.task.str() + "\", which is no node number from 1 to " +
                            std::to_string(kLastNodeNumber) + ": node " +
                            std::to_string(m.nodeUsed) + " is used");
        } else if constexpr (std::is_same_v<T, ConfigurationMissing>) {
          using Which = ConfigurationMissing::Which;
          // The two lines belong together, and both ask `which`: a wrong system path is mended by
          // setting KLV, while a missing file is made with CONFIG.EXE.
          StartUpLine(m.which == Which::kSystemPath ? "System Path Invalid."
                      : m.which == Which::kConstant ? "CONSTANT.KLV not found"
                                                    : "CONFIG.KLV not found");
          StartUpLine(m.which == Which::kSystemPath ? "Please Change KLV Environment Variable."
                                                    : "Use CONFIG.EXE to Create it");
          // Either of the two lines above may have been lost. The run then stops at that point,
          // and no advice may follow it.
          if (lineLost_) return;
          NoteWhereItLands(platform_,
                           m.which == Which::kConstant ? "CONSTANT.KLV" : "the configuration",
                           m.name.view(), Wanted::kFile);
          NoteEatenBackslashes(console, "KLV=" + m.klvValue.str(), m.klvValue.view(), "KLV=",
                               "KLV");
          NoteKlv(console, m.klvValue);
          EndUsageError();
        } else if constexpr (std::is_same_v<T, RetryingOpen>) {
          Note(console, Named(m.failure.path) + ": " + Reason(m.failure) +
                            "; trying again every " + std::to_string(m.pauseMilliseconds) +
                            " ms, " + Counted(static_cast<std::uint64_t>(m.attempts), "time"));
        } else if constexpr (std::is_same_v<T, FatalFailure>) {
          // A line that cannot be written changes nothing: the stop is made anyway.
          // Not cut at 255 characters, so that the reason stays.
          static_cast<void>(console.WriteErrorLine(
              std::string(kMessagePrefix) + "Could not " + Attempted(m.failure) + ": " +
              Reason(m.failure) +
              (m.attempts > 0
                   ? ", still refused after " +
                         Counted(static_cast<std::uint64_t>(m.attempts), "attempt")
                   : std::string())));
          NoteNativeCode(console, m.failure);
        } else if constexpr (std::is_same_v<T, SystemPathTooLong>) {
          Alert(console, "The system directory " + m.systemPath +
                             (m.fromKlv ? " (KLV)" : " (the current directory; KLV is not set)") +
                             " is " + std::to_string(m.systemPath.size()) +
                             " characters long: with the names of its files, such as " +
                             std::string(kLongestSystemFileName) +
                             ", its paths must fit in 255 characters. Nothing was changed: name "
                             "it by a shorter path, such as a drive letter mapped to it.");
        }
      },
      met);
}

void Wording::Met(const Outcome& outcome) {
  Console& console = platform_.console;
  FileSystem& files = platform_.files;
  // Has one branch for each type of outcome and none for the rest: a type added to Outcome without
  // a branch here compiles and prints nothing. In a branch, Say is for what the run gives as its
  // result, Alert for what the user has to act on, and Note for what explains it.
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, StartUpMet>) {
          // What is met at start-up is a variant of its own inside Outcome, so it goes through a
          // second visit there.
          WordStartUp(m);
        } else if constexpr (std::is_same_v<T, Banner>) {
          const CountedString banner =
              CountedString("TriBBS USERS.DAT to Kelvorn USERS.BBS V") + m.version.view();
          Say(console, banner.view());  // cut, prefix included, at 255 characters
        } else if constexpr (std::is_same_v<T, InvalidCommandLine>) {
          Alert(console, "Invalid Command Line Format.");
          Alert(console, "Valid Format : KLVUCONV <Old UserBase Path>");
          Alert(console, "eg KLVUCONV C:\\BBS\\USERBASE\\");
          // Adds a line only in the Windows build, and only when the words look like one path that
          // was split. It comes before the closing hint, so that the hint stays last.
          NoteArguments(platform_, m.arguments);
          EndUsageError();
        } else if constexpr (std::is_same_v<T, SourceNotFound>) {
          Alert(console, "Could Not Find Old User Base");
          NoteMissingSource(platform_, m);
          // An argument misread as the directory makes it a usage error.
          if (misread_) EndUsageError();
        } else if constexpr (std::is_same_v<T, UserBaseDirectoryMissing>) {
          Alert(console, "UserBase Path for the Kelvorn UserBase Does Not Exist");
          NoteWhereItLands(platform_, "the user base directory of the configuration",
                           m.userBasePath.view(), Wanted::kDirectory);
        } else if constexpr (std::is_same_v<T, OddUserBasePath>) {
          WarnAboutUserBasePath(platform_, m);
        } else if constexpr (std::is_same_v<T, FailureMet>) {
          // For Then::kNoteOnly the ending is empty, so the line claims nothing about the user
          // base.
          const std::string line =
              CouldNot(AttemptText(m), m.failure) + std::string(Ending(m.then));
          if (m.then == Then::kNoteOnly) {
            Note(console, line);
          } else {
            Alert(console, line);
          }
          // Follows the line of its failure at once, because it names no file and is understood
          // only in connection with it.
          NoteNativeCode(console, m.failure);
        } else if constexpr (std::is_same_v<T, FileMismatch>) {
          Alert(console, MismatchText(m) + std::string(Ending(m.then)));
        } else if constexpr (std::is_same_v<T, Refusal>) {
          Alert(console, RefusalText(m));
        } else if constexpr (std::is_same_v<T, InUse>) {
          Alert(console, Named(m.path) +
                             " is open in another program, perhaps the board: close it and run "
                             "again. Nothing was changed.");
        } else if constexpr (std::is_same_v<T, InUseByAnotherRun>) {
          Alert(console, "The user base in " + Named(m.directory) +
                             " is in use by another run of klvuconv. Nothing was changed.");
        } else if constexpr (std::is_same_v<T, TooLittleRoom>) {
          Alert(console, "The file system of " + Named(m.directory) +
                             " has too little free space for the new user base: it needs " +
                             Counted(m.needed, "byte") + ", and " + std::to_string(m.free) + " " +
                             std::string(Is(m.free)) + " free." + std::string(kUnchanged));
        } else if constexpr (std::is_same_v<T, FreeSpaceUnknown>) {
          Note(console, CouldNot(m.failure));
        } else if constexpr (std::is_same_v<T, LeftBehind>) {
          Alert(console, Named(m.path) +
                             " is left from an earlier or foreign run and may hold the only copy "
                             "of an old user base.");
        } else if constexpr (std::is_same_v<T, MoveLeftBehind>) {
          // "These files" are the ones named in the LeftBehind lines, so this outcome makes sense
          // only after them. The last sentence is left out when something was changed, since it
          // would then be untrue.
          Alert(console, "Move these files out of " + BothForms(files, m.directory) +
                             " and keep them until you have checked them, then run again." +
                             (m.changed ? "" : " Nothing was changed."));
        } else if constexpr (std::is_same_v<T, MoveRefused>) {
          // The word points back at files named before, and it is used three times in the line, so
          // it is chosen once: "it" for one file, "them" for more.
          const std::string them(Them(m.count));
          Alert(console, "Move " + them + " out of " + BothForms(files, m.directory) +
                             " and keep " + them + " until you have checked " + them +
                             ", then run again.");
        } else if constexpr (std::is_same_v<T, MayBeMixed>) {
          Alert(console, MayBeMixedText(files, m));
        } else if constexpr (std::is_same_v<T, JournalDistrusted>) {
          Alert(console, DistrustText(m));
        } else if constexpr (std::is_same_v<T, Recovered>) {
          Alert(console, "Found an interrupted run of klvuconv in " +
                             BothForms(files, m.directory) + ": " + RecoveredText(m.action) + ".");
        } else if constexpr (std::is_same_v<T, RecoveryForeseen>) {
          // A note and no alert, since a dry run only looks. It tells what a real run would do
          // first, so that the figures after it are not taken for the state of the directory now.
          Note(console, "dry run: found an interrupted run of klvuconv in " +
                            BothForms(files, m.recovery.directory) + ": a run first " +
                            ForeseenText(m.recovery.action) +
                            ", and then goes on as this dry run shows");
        } else if constexpr (std::is_same_v<T, RecoveryUnfinished>) {
          Alert(console, "An interrupted run of klvuconv in " + BothForms(files, m.directory) +
                             " could not be finished. Run again once the cause is mended.");
        } else if constexpr (std::is_same_v<T, JournalKept>) {
          // The two reasons differ in how much is at stake. With leftovers only cleaning up
          // remains. Otherwise the next run may put the old base back, and whatever the board
          // wrote in the meantime would go with the base that is taken away, hence the order not
          // to start it.
          Alert(console,
                "The journal " + BothForms(files, m.journal) +
                    (m.because == JournalKept::Because::kLeftovers
                         ? " is kept: the next run of klvuconv removes what is left of this one."
                         : " is kept, and the next run of klvuconv may put back the old user "
                           "base before it converts: do not start the board before that run."));
        } else if constexpr (std::is_same_v<T, CompleteWithLeftovers>) {
          Alert(console,
                "The new user base is complete. The next run of klvuconv removes what is left "
                "of this one, and keeps the user base this one replaced.");
        } else if constexpr (std::is_same_v<T, Stopped>) {
          Note(console, "stopped by " + m.signalName +
                            (m.unchanged ? ": the old user base is unchanged" : ""));
        } else if constexpr (std::is_same_v<T, StoppedAfter>) {
          // Here the request to stop took effect only after the replacement, so this line must not
          // say, as the one for Stopped can, that the old user base is unchanged.
          Note(console, "stopped by " + m.signalName + " after " +
                            (m.undo ? "the kept user base was put back"
                                    : "the new user base was put in place"));
        } else if constexpr (std::is_same_v<T, CtrlCIgnored>) {
          Note(console, CtrlCText(m));
        } else if constexpr (std::is_same_v<T, TrailingBytes>) {
          Alert(console, "Warning: the last " + Counted(m.bytes, "byte") + " of USERS.DAT " +
                             std::string(Is(m.bytes)) + " no complete record and " +
                             std::string(Was(m.bytes)) + " not converted");
        } else if constexpr (std::is_same_v<T, Converted>) {
          // These two lines are the result on standard output. The details that NoteRunReport adds
          // follow them.
          Say(console, std::to_string(m.tally.converted) + " User(s) Converted.");
          Say(console, "Finished Conversion");
          NoteRunReport(platform_, m);
        } else if constexpr (std::is_same_v<T, Shrinking>) {
          // `dryRun` is asked for each verb, so that the sentence keeps one tense: "has 3 users;
          // the one it replaced had 40" after a run, and "would have 3 users; the one it would
          // replace has 40" before it. The kept names are given only where there are any.
          Note(console, std::string("warning: the new user base ") +
                            (m.dryRun ? "would have " : "has ") + Counted(m.converted, "user") +
                            "; the one it " +
                            (m.dryRun ? "would replace has " : "replaced had ") +
                            std::to_string(m.replaced) +
                            (m.kept ? ", kept as " + KeptNames(files, *m.kept) : "") +
                            ": klvuconv --undo puts it back" + (m.dryRun ? " after a run" : ""));
        } else if constexpr (std::is_same_v<T, DryRunForeseen>) {
          // An absent count and a count of zero are different things: zero is a base in place that
          // holds no users and would be replaced, absent means that there is no base there.
          Note(console, "dry run: would write " + Counted(m.converted, "user") + " to " +
                            Named(m.directory) +
                            (m.replacedUsers ? ", replacing a base of " +
                                                   Counted(*m.replacedUsers, "user")
                                             : ", where there is no user base yet") +
                            "; nothing was written");
        } else if constexpr (std::is_same_v<T, NoKeptBase>) {
          // `ahead` tells which command found nothing: --redo looks for a base that an undo
          // replaced, --undo for one that a run replaced. Each gets the explanation that fits it.
          if (m.ahead) {
            Alert(console, "There is no kept user base in " + BothForms(files, m.directory) +
                               " that an undo replaced, so klvuconv --redo has nothing to put "
                               "back. Nothing was changed.");
          } else {
            Alert(console, "There is no kept user base in " + BothForms(files, m.directory) +
                               " to put back: klvuconv keeps the one a run replaces as "
                               "USERS.KVB, USERSEXT.KVB and LASTCOMB.KVB, and one an undo "
                               "replaced for klvuconv --redo. Nothing was changed.");
          }
        } else if constexpr (std::is_same_v<T, PutBack>) {
          Say(console, UndoneLine(m));
          // Without a count for the replaced base the line speaks of "the files it replaced", and
          // the closing pronoun changes to "them" with it. The command named at the end is the
          // opposite of the one that ran, because a --redo is reversed by --undo and an --undo by
          // --redo.
          Note(console, "put back " + PutBackText(m) + "; " +
                            (m.replacedUsers ? "the one it replaced (" +
                                                   Counted(*m.replacedUsers, "user") +
                                                   ") is kept as "
                                             : std::string("the files it replaced are kept as ")) +
                            KeptNames(files, m.kept) + ": klvuconv " +
                            (m.redo ? "--undo" : "--redo") + " brings " +
                            (m.replacedUsers ? "it" : "them") + " back");
        } else if constexpr (std::is_same_v<T, MisreadOptions>) {
          // Only kept for now and not printed. Whether the misreading did any harm shows later:
          // EndUsageError words it if the run ends in a usage error, and otherwise it is not
          // mentioned.
          misread_ = m;
        } else if constexpr (std::is_same_v<T, EmptyDirectoryArgument>) {
          Note(console, "the directory argument is empty: the current directory " +
                            BothForms(files, m.currentDirectory) + " is read");
        } else if constexpr (std::is_same_v<T, SecondNames>) {
          for (const std::string& line : SecondNamesLines(m)) Alert(console, line);
        } else if constexpr (std::is_same_v<T, Implausible>) {
          Note(console, ImplausibleText(m));
        } else if constexpr (std::is_same_v<T, KeptBaseFlawed>) {
          Alert(console, FlawText(m));
        } else if constexpr (std::is_same_v<T, KeptBaseRefused>) {
          Alert(console, "The kept user base in " + BothForms(files, m.directory) +
                             " is not one the board can use, so klvuconv --undo does not put it "
                             "back. Nothing was changed.");
        } else if constexpr (std::is_same_v<T, PutBackShrinking>) {
          // The counts keep the names they have for a conversion: `converted` is the number of
          // users in the base put back, and `replaced` that of the base which was in place before.
          const Shrinking& counts = m.counts;
          Note(console, std::string("warning: the user base ") +
                            (counts.dryRun ? "an undo would put back has " : "put back has ") +
                            Counted(counts.converted, "user") + "; the one it " +
                            (counts.dryRun ? "would replace has " : "replaced had ") +
                            std::to_string(counts.replaced) +
                            (counts.kept ? ", kept as " + KeptNames(files, *counts.kept) +
                                               ": klvuconv --redo brings it back"
                                         : ""));
        } else if constexpr (std::is_same_v<T, UndoForeseen>) {
          // Standard output is what the undo would print, as a dry run's is the run's.
          Say(console, UndoneLine(m.would));
          // What the undo would keep. No names in it means that there is no user base in place to
          // be kept, while `m.from` names the files the undo would take.
          const KeptGeneration& kept = m.would.kept;
          Note(console, "dry run: would put back " + PutBackText(m.would) + " from " +
                            KeptNames(files, m.from) +
                            (kept.names.empty()
                                 ? ", where there is no user base now"
                                 : ", and keep the one it replaces (" +
                                       Counted(kept.users, "user") + ") as " +
                                       KeptNames(files, kept)) +
                            "; nothing was written");
        } else if constexpr (std::is_same_v<T, GenerationDropped>) {
          // The number of bases kept is taken from kKeptGenerations, so this line follows a change
          // of it. The time of the replacement is left out, with its comma, when it is not known.
          Note(console, std::string(m.dryRun ? "dry run: a run would drop" : "dropped") +
                            " the oldest kept user base it may drop, " +
                            KeptNames(files, m.dropped) + " (" + Counted(m.dropped.users, "user") +
                            (m.replacedWhen.empty() ? "" : ", replaced " + m.replacedWhen) +
                            "): klvuconv keeps " + std::to_string(kKeptGenerations) +
                            ", and never drops the base that stood before the first conversion "
                            "or one the board changed");
        } else if constexpr (std::is_same_v<T, NoGenerationSlot>) {
          Alert(console, "Every kept user base in " + BothForms(files, m.directory) +
                             " is one that klvuconv must not drop, and there is no room for "
                             "another (klvuconv --generations lists them). Move one out of the "
                             "directory, then run again. Nothing was changed.");
        } else if constexpr (std::is_same_v<T, GenerationsListed>) {
          // The list is what the user asked for, so it goes to standard output, and like other
          // lines of Say each one is cut at 255 characters.
          for (const std::string& line : GenerationLines(files, m)) Say(console, line);
        }
      },
      outcome);
}

// Has to be called before Advance or SecondsLeft, which use the object made here without testing
// for it. `quiet_` is passed on because the progress line depends on whether a line for each user
// is written.
void Wording::ConversionStarts(std::int64_t sourceBytes) {
  progress_ =
      std::make_unique<ProgressLine>(platform_.console, platform_.host, sourceBytes, quiet_);
}

void Wording::Converting(std::span<const std::uint8_t> name) {
  if (quiet_) return;
  // A name holds at most 35 bytes, so the line is never cut; its fixed
  // start is kept, so that no record costs an allocation (BM_RunConversion).
  const std::size_t start = kMessagePrefix.size() + std::string_view("Converting ").size();
  // Shortens the text to its fixed start and keeps its memory, so the name of the user before is
  // gone and the new one is appended in the same place. Without this step each line would also
  // carry the names of all users before it.
  converting_.resize(start);
  converting_.append(name.begin(), name.end());
  static_cast<void>(platform_.console.WriteLine(converting_));
}

// Valid only between ConversionStarts and ConversionEnds, as SecondsLeft is too: outside them
// `progress_` is null.
void Wording::Advance(std::uint64_t done) { progress_->Advance(done); }

std::uint64_t Wording::SecondsLeft(std::uint64_t done) { return progress_->SecondsLeft(done); }

// Destroys the progress line, after which Advance and SecondsLeft must not be called until another
// ConversionStarts. Calling it twice does no harm.
void Wording::ConversionEnds() { progress_.reset(); }

void Wording::BeforeLongWait() { static_cast<void>(platform_.console.Finish()); }

void WordHelp(Console& console) {
  using Lines = std::span<const std::string_view>;
  // The two tables have different lengths and so different types. As spans they have one type, and
  // the condition can choose between them.
  const Lines drives = kWindowsHost ? Lines(kWindowsDrives) : Lines(kShellDrives);
  for (const std::string_view line : kUsageHead) static_cast<void>(console.WriteLine(line));
  for (const std::string& line : TargetsHelp()) static_cast<void>(console.WriteLine(line));
  // The drives stand between the environment and the options because they continue the list of
  // variables. Their own text ends with the example, which the options then follow after a blank
  // line.
  for (const Lines piece : {Lines(kUsageEnvironment), drives, Lines(kUsageOptions)}) {
    for (const std::string_view line : piece) static_cast<void>(console.WriteLine(line));
  }
  static_cast<void>(console.WriteLine(kWindowsHost ? kWindowsDotted : kShellDotted));
  static_cast<void>(console.WriteLine(kWindowsHost ? kWindowsManual : kShellManual));
}

void WordVersion(Console& console) {
  for (const std::string_view line : kVersionNotice) static_cast<void>(console.WriteLine(line));
}

int WordStop(Console& console, const StartUpStop& stop) {
  // A stop without a site is an ordinary end: its status is returned as it is and nothing is
  // printed.
  if (!stop.fatalSite) return stop.status;
  // The last line of the run; nothing is left to report its loss.
  static_cast<void>(console.WriteErrorLine(RuntimeErrorText(stop.status, *stop.fatalSite)));
  // A fatal stop must not look like success to the caller. POSIX systems keep only the low eight
  // bits of an exit status, so 256 would arrive as 0. Values from 1 to 255 pass unchanged, and
  // others, 0 included, become 255: 5 stays 5, 256 gives 255.
  return stop.status >= 1 && stop.status <= 255 ? stop.status : 255;
}

void WordConsoleLost(Console& console, const Failure& lost) {
  // Goes out as a note because standard output is the very thing that was lost. The second half is
  // there so that the user does not take missing lines for a failed conversion.
  Note(console, "could not write standard output: " + ExactReason(lost) +
                    "; console lines are lost, the user base is not affected by that");
}

void WordReportWritten(Console& console, const FilePath& report, const Status& failure) {
  // A Status that holds a Failure means that the report was not written. The return below keeps
  // the closing line, which names the report as a result, for the case in which it was.
  if (failure) {
    Note(console, CouldNot("write the report " + Named(report), *failure));
    NoteNativeCode(console, *failure);
    return;
  }
  Note(console, "report: " + Named(report));
}

}  // namespace klv
