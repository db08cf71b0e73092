// The user-base check and the verification of converted users against
// their source records.
#include "convert/user_base.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "convert/base_check.h"
#include "inspect/conversion_rules.h"
#include "inspect/inspect.h"
#include "inspect/record_fields.h"
#include "platform/host_paths.h"

namespace klv::inspect {
namespace {

namespace fs = std::filesystem;

// What a run of klvuconv leaves in the user-base directory when it is
// interrupted, in this version and in older ones: the run's own names, by
// what each is.
struct Leftover {
  // Compared with the bare names of directory entries, so a name with a directory part would not
  // match.
  std::string name;
  // A view of a string literal, which outlives the list.
  std::string_view what;
  bool olderRun = false;  // this version does not finish such a run
};

// The names come from the converter's own description of a run, so this check follows when the
// converter's names change. ExamineUserBase looks for each of them in the directory listing.
std::vector<Leftover> Leftovers() {
  const klv::UserBase run = DescribeUserBase(CountedString());
  std::vector<Leftover> leftovers{{run.journalPath, "the journal of an interrupted run"}};
  for (const TargetFile& target : run.targets) {
    leftovers.push_back({target.newPath, "a new file an interrupted run was writing"});
    leftovers.push_back({target.oldPath, "an old file an interrupted run kept"});
  }
  for (const std::string& name : run.olderRunNames) {
    // The suffix only chooses the wording; each of these names is marked as an older run's, which
    // leads to different advice in NextStep.
    leftovers.push_back({name,
                         name.ends_with(".KLVNEW") ? "a new file an interrupted older run was writing"
                                                   : "an old file an interrupted older run kept",
                         true});
  }
  return leftovers;
}

// The names under which the first run that replaced a base keeps the
// replaced files (later ones take the slots after it).
std::vector<std::string> BackupNames() {
  // The names keep the order of the run's targets, and ExamineUserBase uses their positions as
  // target indexes, so this order must not change.
  std::vector<std::string> names;
  for (const TargetFile& target : DescribeUserBase(CountedString()).targets) {
    names.push_back(SlotPath(target.name, 0));
  }
  return names;
}

// The kept backup found beside a base: its files as named on disk, and the
// users in its USERS.KVB (none when that is missing).
struct Backup {
  std::vector<std::string> files;
  // Also empty when the file is there but its size could not be read.
  std::optional<std::uintmax_t> users;
};

// The files of a user base (kTargetKinds) as found on disk, their whole-record
// counts, what is wrong with them, and a kept backup beside them.
struct UserBase {
  // Set only when the file was found and its size read; the later checks open only files that have
  // a path here.
  std::array<std::optional<fs::path>, kTargetCount> paths;
  // Stays 0 for a file that is missing or unreadable; a partial record at the end is not counted.
  std::array<std::uintmax_t, kTargetCount> records{};
  // Findings about the base itself. They lead to kStatusProblems, while one entry in `troubles` is
  // enough for kStatusTrouble.
  std::vector<std::string> problems;
  std::vector<std::string> troubles;  // the directory, or a file in it, could not be read
  Backup backup;
  // Files an interrupted run left: of this version (which the next run
  // finishes or undoes), of an older one.
  bool leftByRun = false;
  // Kept apart from `leftByRun` because rerunning klvuconv does not finish such a run.
  bool leftByOlderRun = false;
};

// What to do about the files an interrupted run left, if it left any.
std::optional<std::string> NextStep(const UserBase& base, const fs::path& directory) {
  // Files of the present kind of run come first: when both kinds are left, only this advice is
  // given, and the advice on the older files appears once these are gone.
  if (base.leftByRun) {
    return "next: run klvuconv as the interrupted run was run (klvuconv "
           "OLD-USERBASE-DIRECTORY, or klvuconv --undo): it first finishes or undoes that "
           "run; klvuconv --dry-run OLD-USERBASE-DIRECTORY (or klvuconv --undo --dry-run) "
           "shows what it will do and changes nothing";
  }
  if (base.leftByOlderRun) {
    return "next: move the files an older run left out of " + directory.string() +
           " and keep them until you have checked them: one may hold the only copy of an "
           "old user base";
  }
  return std::nullopt;
}

// A problem of the files of a base in words, each file by the name it was
// found under.
std::string ProblemText(const BaseProblem& problem,
                        const std::array<std::string, kTargetCount>& foundNames) {
  return std::visit(
      Overloaded{
          [](const MissingFile& missing) {
            // A missing file has no found name, so the standard name is used.
            return std::string(kTargetKinds[missing.target].name) + " is missing";
          },
          [&](const UnreadableFile& unreadable) {
            // The found name is stored before the size is read, so it is known here even though
            // that read failed.
            return foundNames[unreadable.target] + " is no file that can be read";
          },
          [&](const PartialRecord& partial) {
            // Example with a record size of 100: a file of 250 bytes is reported as 50 more than a
            // whole number of records.
            const std::size_t recordSize = kTargetKinds[partial.target].recordSize;
            return foundNames[partial.target] + " holds " + std::to_string(partial.bytes) +
                   " bytes, " + std::to_string(partial.bytes % recordSize) +
                   " more than a whole number of " + std::to_string(recordSize) +
                   "-byte records";
          },
          [](const UserCountsDiffer& counts) {
            return std::string(kTargetKinds[kUsersFile].name) + " holds " +
                   Counted(counts.users, "user") + ", " +
                   std::string(kTargetKinds[kUsersExtFile].name) + " " +
                   std::to_string(counts.usersExt);
          },
          [](const TextTooLong& text) { return CountedTextProblem(text); },
      },
      problem);
}

// Looks the files up as the board does (without regard to ASCII letter
// case; the exact-case entry first), and checks that all are there,
// hold whole records, USERS.BBS and USERSEXT.BBS as many, and that no run
// left files behind.
UserBase ExamineUserBase(const fs::path& directory) {
  // Filled in steps that build on each other: the directory listing, the three-way sorting of each
  // target into missing, unreadable or sized, the checks on the sizes, then leftovers and the kept
  // backup. The contents of the files are not read here; the callers do that through `paths`.
  UserBase base;
  std::vector<std::string> names;
  std::error_code error;
  // The error code overloads keep a failing directory from throwing. The same `error` is tested on
  // each round, so a failure in the middle of the listing ends the loop as well.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error) {
    // The examination ends here, since with an incomplete listing files that exist would be
    // reported as missing.
    base.troubles.push_back(directory.string() + ": cannot be read: " + error.message());
    return base;
  }
  std::sort(names.begin(), names.end());  // one order for the lines about leftovers
  FoundFiles files;
  std::array<std::string, kTargetCount> foundNames;
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    const std::optional<std::string> name = host::PickCaseVariant(kTargetKinds[i].name, names);
    // The entry in `files` keeps its initial state, and CheckFiles below judges it together with
    // the others.
    if (!name) continue;
    foundNames[i] = *name;
    const fs::path path = directory / *name;
    const std::uintmax_t size = fs::file_size(path, error);  // fails for a directory
    if (error) {
      // No path is stored, so nobody tries to open the file later.
      files[i].state = FoundFile::State::kUnreadable;
      continue;
    }
    files[i] = {FoundFile::State::kSized, size};
    base.paths[i] = path;
    // Only whole records count; a remainder is left for CheckFiles, which gets the full size.
    base.records[i] = WholeRecords(i, size);
  }
  // All files are judged in one call, because some problems, such as differing user counts,
  // concern two of them.
  for (const BaseProblem& problem : CheckFiles(files, Required::kEveryTarget)) {
    base.problems.push_back(ProblemText(problem, foundNames));
  }
  const std::vector<Leftover> leftovers = Leftovers();
  for (const std::string& name : names) {
    for (const Leftover& leftover : leftovers) {
      // Letter case is ignored as in the lookup of the targets, so a leftover that was renamed to
      // lower case is still found.
      if (EqualIgnoringAsciiCase(name, leftover.name)) {
        base.problems.push_back(name + " is left behind: " + std::string(leftover.what));
        (leftover.olderRun ? base.leftByOlderRun : base.leftByRun) = true;
      }
    }
  }
  const std::vector<std::string> backupNames = BackupNames();
  for (std::size_t i = 0; i < backupNames.size(); ++i) {
    const std::optional<std::string> found = host::PickCaseVariant(backupNames[i], names);
    // A base without a backup is nothing wrong, so no problem is added.
    if (!found) continue;
    base.backup.files.push_back(*found);
    const std::uintmax_t size = fs::file_size(directory / *found, error);
    // Only the users' backup gives a count; the division drops a partial record, and a size that
    // cannot be read leaves the count empty while the name stays listed.
    if (i == kUsersFile && !error) base.backup.users = size / kUserRecordSize;
  }
  return base;
}

// The lines of a report: problems as text lines or JSON objects.
void PrintProblem(std::string_view problem, const Style& style, std::ostream& out) {
  // Each problem is a complete JSON object on a line of its own, so the report can be read line by
  // line.
  if (style.format == Format::kJson) {
    out << "{\"problem\":" << JsonUtf8String(problem) << "}\n";
  } else {
    out << problem << '\n';
  }
}

// The troubles, then the problems: a trouble is an error of the program's
// own on `errors`, but one more problem object of the report with JSON.
void PrintProblems(const UserBase& base, const Style& style, std::ostream& out,
                   std::ostream& errors) {
  for (const std::string& trouble : base.troubles) {
    if (style.format == Format::kJson) {
      // With JSON the trouble goes to `out`, so that a reader of that one stream sees everything
      // the summary counts.
      PrintProblem(trouble, style, out);
    } else {
      errors << kProgramPrefix << trouble << '\n';
    }
  }
  for (const std::string& problem : base.problems) PrintProblem(problem, style, out);
}

// What the summary counts as problems: the troubles too.
std::size_t ProblemCount(const UserBase& base) {
  // Both lists must be complete before this is called, since the number is printed in the summary.
  return base.troubles.size() + base.problems.size();
}

// One problem line per over-long counted text of every record in `path`;
// a trouble when the file could not be read to its end.
void CheckCountedTexts(const fs::path& path, FileKind kind, std::vector<std::string>& problems,
                       std::vector<std::string>& troubles) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> record(RecordSize(kind));
  std::uint64_t number = 0;
  // A shorter last read ends the loop, so a partial record is not examined; ExamineUserBase has
  // already reported it from the file size.
  while (ReadRecord(in, record) == record.size()) {
    // Records are numbered from 1, and the number is raised before it is used.
    ++number;
    for (const std::string& problem : CountedTextProblems(kind, record)) {
      problems.push_back(path.filename().string() + " record " + std::to_string(number) + ": " +
                         problem);
    }
  }
  // A normal end sets eof. A file that could not be opened, or a read that failed, leaves it
  // unset, and that is what makes this a trouble.
  if (!in.eof()) troubles.push_back(path.filename().string() + ": could not be read");
}

// Texts in the lines of a report: UTF-8 in JSON whatever the locale.
bool TextsInUtf8(const Style& style) { return style.format == Format::kJson || style.utf8; }

// The rows of the side-by-side view: a source field and the target field it
// becomes; one side is empty where there is no such field.
struct Row {
  // Must be spelled as in SourceFields; Cell shows an unknown name as a blank, without any error.
  std::string_view source;
  // Must be spelled as in UserFields or UserExtFields.
  std::string_view target;
};
// The rows are printed in this order. The array size has to follow the list: with too few entries
// the rest would be empty rows, each printed as a blank line. The skip mark has no row, since a
// marked record is not paired with a user.
constexpr std::array<Row, 17> kRows{{
    {"Name", "Name"},
    {"", "NameCopy"},
    {"Text31", "Text72"},
    {"Text47", "Text0"},
    {"Text78", "Text113"},
    {"DateText100", "Date132"},
    {"DateText124", "Date134"},
    {"Word133", "Word88"},
    {"clear", ""},
    {"Word135", "Word36"},
    {"Word165", "Word38"},
    {"Word169", "Word44"},
    {"Long173", "Long46"},
    {"Long177", "Long50"},
    {"Byte151", "Byte185"},
    {"", "Stamp26"},
    {"", "Date130"},
}};

// `text` padded with blanks to `width` characters, of UTF-8 when `utf8`.
std::string Padded(std::string text, std::size_t width, bool utf8) {
  // In UTF-8 each byte except the continuation bytes (binary 10xxxxxx) starts a character, so é,
  // stored as C3 A9, counts as one. Counting bytes would shift the columns after such a letter.
  const auto characters =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [utf8](char c) {
        return !utf8 || (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  // A text longer than the column is not cut; it pushes the rest of its line to the right.
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

// Gives an empty text both for a row side without a name and for a name that is not among the
// fields.
std::string Cell(const std::vector<Field>& fields, std::string_view name, bool utf8) {
  const Field* field = name.empty() ? nullptr : FindField(fields, name);
  return field == nullptr ? std::string() : ShowValue(field->value, utf8);
}

void PrintPair(std::uint64_t sourceNumber, std::uint64_t userNumber,
               const std::vector<Field>& source, const std::vector<Field>& target, bool utf8,
               std::ostream& out) {
  out << "USERS.DAT record " << sourceNumber << ", user " << userNumber << ": "
      << Cell(source, "Name", utf8) << '\n';
  for (const Row& row : kRows) {
    // The widths leave room for the longest names: DateText100 has 11 characters in a column of
    // 13, NameCopy 8 in a column of 9.
    const std::string line = "  " + Padded(std::string(row.source), 13, utf8) +
                             Padded(Cell(source, row.source, utf8), 38, utf8) +
                             Padded(std::string(row.target), 9, utf8) +
                             Cell(target, row.target, utf8);
    // Removes the padding at the end of the line. Blanks inside a shown text survive, because its
    // closing quote comes after them. For a line of blanks alone find_last_not_of gives npos, and
    // npos + 1 wraps to 0, an empty line.
    out << line.substr(0, line.find_last_not_of(' ') + 1) << '\n';
  }
  out << '\n';
}

// Goes through ShowValue, so names in messages get the same quotes and escapes as the fields.
std::string Quoted(std::string_view text, bool utf8) {
  return ShowValue(Text{std::string(text)}, utf8);
}

// Shown holds either a field value or plain words; the words are printed as they are, without
// quotes.
std::string ShowShown(const Shown& shown, bool utf8) {
  if (const auto* value = std::get_if<Value>(&shown)) return ShowValue(*value, utf8);
  return std::get<std::string>(shown);
}

// A difference in JSON: the expected value, or the rule in words.
std::string JsonDifference(const Difference& difference) {
  const auto json = [](const Shown& shown) {
    if (const auto* value = std::get_if<Value>(&shown)) return JsonValue(*value);
    return JsonUtf8String(std::get<std::string>(shown));
  };
  // The key tells a reader which form follows: "expected" has a value in its own JSON type, "rule"
  // has a sentence. The found side can take either form under one key.
  const bool inWords = std::holds_alternative<std::string>(difference.expected);
  return "{\"field\":" + JsonUtf8String(difference.field) +
         (inWords ? ",\"rule\":" : ",\"expected\":") + json(difference.expected) +
         ",\"found\":" + json(difference.found) + "}";
}

// One user's verdict: a text line per difference, or one JSON object.
void PrintVerdict(std::uint64_t userNumber, std::uint64_t sourceNumber, const UserRecord& user,
                  const Verdict& verdict, const Style& style, std::ostream& out) {
  // This is the name in the converted record, not the one in the source. CompareUsers has already
  // turned away records with an over-long count, so its count fits the field.
  const std::string name = user.Name().str();
  // JSON writes an object for every compared user, identical ones included, while the text form
  // prints nothing for a user without differences.
  if (style.format == Format::kJson) {
    out << "{\"user\":" << userNumber << ",\"record\":" << sourceNumber
        << ",\"name\":" << JsonString(name) << ",\"paired\":" << (verdict.paired ? "true" : "false")
        << ",\"identical\":" << (verdict.differences.empty() ? "true" : "false")
        << ",\"invalidDates\":" << verdict.invalidDates << ",\"differences\":[";
    for (std::size_t i = 0; i < verdict.differences.size(); ++i) {
      out << (i == 0 ? "" : ",") << JsonDifference(verdict.differences[i]);
    }
    out << "]}\n";
    return;
  }
  const std::string who = "user " + std::to_string(userNumber) + " (USERS.DAT record " +
                          std::to_string(sourceNumber) + ") " + Quoted(name, style.utf8) + " ";
  for (const Difference& difference : verdict.differences) {
    out << who << difference.field << ": expected " << ShowShown(difference.expected, style.utf8)
        << ", found " << ShowShown(difference.found, style.utf8)
        << (verdict.paired ? "" : "; not its pair, no other field compared") << '\n';
  }
}

struct Tally {
  // Raised for each chosen source record that got its two target records, even when an over-long
  // text then stops the comparison.
  std::uint64_t compared = 0;
  std::uint64_t identical = 0;
  // Counts missing partners on either side. A pair that was read but that the verdict calls
  // unpaired is counted as different instead.
  std::uint64_t unpaired = 0;
  std::uint64_t invalidDates = 0;
  // Holds only records that the selection chose.
  std::vector<std::pair<std::uint64_t, std::string>> skipped;  // record number, name
};

void PrintSummary(const Tally& tally, std::size_t problems, int status, const Style& style,
                  std::ostream& out) {
  // Cannot go below zero, since `identical` is raised only for a user already counted in
  // `compared`.
  const std::uint64_t different = tally.compared - tally.identical;
  if (style.format == Format::kJson) {
    out << "{\"summary\":\"compare\",\"compared\":" << tally.compared
        << ",\"identical\":" << tally.identical << ",\"different\":" << different
        << ",\"unpaired\":" << tally.unpaired << ",\"invalidDates\":" << tally.invalidDates
        << ",\"skipped\":[";
    for (std::size_t i = 0; i < tally.skipped.size(); ++i) {
      out << (i == 0 ? "" : ",") << "{\"record\":" << tally.skipped[i].first
          << ",\"name\":" << JsonString(tally.skipped[i].second) << "}";
    }
    out << "],\"problems\":" << problems << ",\"status\":" << status << "}\n";
    return;
  }
  for (const auto& [number, name] : tally.skipped) {
    out << "skipped: USERS.DAT record " << number << " " << Quoted(name, style.utf8) << '\n';
  }
  out << "compared " << Counted(tally.compared, "user") << ": " << tally.identical
      << " identical, " << different << " different, " << tally.unpaired << " without a pair; "
      << Counted(tally.invalidDates, "date text") << " " << Was(tally.invalidDates)
      << " no valid date; " << Counted(tally.skipped.size(), "record") << " skipped\n";
}

bool Selected(const Selection& selection, std::uint64_t number, const SourceUserRecord& record,
              bool utf8) {
  // A record number and a name may be given together; the record must then meet both. Numbers
  // start at 1.
  if (selection.record && *selection.record != number) return false;
  return HoldsName(record.Name().view(), selection.name, utf8);
}

}  // namespace

int CheckUserBase(const fs::path& directory, const Style& style, std::ostream& out,
                  std::ostream& errors) {
  UserBase base = ExamineUserBase(directory);
  // A file without a path is passed over, since its absence or unreadable state is already among
  // the problems.
  for (const std::size_t file : {std::size_t{kUsersFile}, std::size_t{kUsersExtFile}}) {
    const FileKind kind = file == kUsersFile ? FileKind::kUsers : FileKind::kUsersExt;
    if (base.paths[file]) CheckCountedTexts(*base.paths[file], kind, base.problems, base.troubles);
  }
  // Worked out only after the texts were checked, because that step adds to both lists. A trouble
  // outweighs any number of problems, as the check was then incomplete.
  const int status = !base.troubles.empty()  ? kStatusTrouble
                     : base.problems.empty() ? kStatusOk
                                             : kStatusProblems;
  PrintProblems(base, style, out, errors);
  const Backup& backup = base.backup;
  if (style.format == Format::kJson) {
    out << "{\"summary\":\"check\",\"users\":" << base.records[kUsersFile]
        << ",\"problems\":" << ProblemCount(base) << ",\"backup\":";
    // Without a backup the key is still written, as null, so the summary keeps its shape; "next"
    // is the one key that appears only when needed.
    if (backup.files.empty()) {
      out << "null";
    } else {
      out << "{\"files\":[";
      for (std::size_t i = 0; i < backup.files.size(); ++i) {
        out << (i == 0 ? "" : ",") << JsonUtf8String(backup.files[i]);
      }
      out << "],\"users\":";
      if (backup.users) {
        out << *backup.users;
      } else {
        out << "null";
      }
      out << "}";
    }
    if (const std::optional<std::string> next = NextStep(base, directory)) {
      out << ",\"next\":" << JsonUtf8String(*next);
    }
    out << ",\"status\":" << status << "}\n";
    return status;
  }
  if (!backup.files.empty()) {
    out << "kept backup of the replaced base:";
    for (std::size_t i = 0; i < backup.files.size(); ++i) {
      out << (i == 0 ? " " : ", ") << backup.files[i];
      // The count is that of the users' backup, so placing it after the first name relies on that
      // file coming first among the targets.
      if (i == 0 && backup.users) out << " (" << Counted(*backup.users, "user") << ")";
    }
    out << '\n';
  }
  // Printed only when nothing was found, so the line can serve as the sign of success; the advice
  // below can appear only beside a reported leftover.
  if (status == kStatusOk) out << "ok: " << Counted(base.records[kUsersFile], "user") << '\n';
  if (const std::optional<std::string> next = NextStep(base, directory)) out << *next << '\n';
  return status;
}

// Reads the source and both target files side by side, once and from the start. Pairing goes by
// position alone: each source record that is not marked to be skipped takes the next user and the
// next extension record. Findings are gathered in the lists of `base` and printed after the loop,
// while verdicts and side-by-side views are written as they arise.
int CompareUsers(const fs::path& sourceFile, const fs::path& directory, const Selection& selection,
                 const Style& style, const DateTime& now, std::ostream& out,
                 std::ostream& errors) {
  // For the encoding of the output only; matching names against the selection uses style.utf8
  // instead.
  const bool utf8 = TextsInUtf8(style);
  UserBase base = ExamineUserBase(directory);
  std::ifstream source(sourceFile, std::ios::binary);
  if (!source) base.troubles.push_back(sourceFile.string() + " cannot be opened");
  std::ifstream users;
  std::ifstream exts;
  // A stream without a path stays closed, which `comparable` detects below.
  if (base.paths[kUsersFile]) users.open(*base.paths[kUsersFile], std::ios::binary);
  if (base.paths[kUsersExtFile]) exts.open(*base.paths[kUsersExtFile], std::ios::binary);
  // Unless all three files are open, the loops and the count checks are passed over, and the
  // status ends as trouble.
  const bool comparable = source.is_open() && users.is_open() && exts.is_open();

  // One object serves all pairs of the run and is handed to each VerifyPair call, so it has to be
  // declared outside the loop.
  SharedFields shared;
  Tally tally;
  SourceUserRecord record;
  UserRecord user;
  UserExtRecord ext;
  std::uint64_t sourceNumber = 0;
  // Also the number of the user that the current source record pairs with.
  std::uint64_t converted = 0;
  std::uint64_t selected = 0;
  // Stops as well when `out` fails, since further verdicts could not be written.
  for (std::size_t got; comparable && out && (got = ReadRecord(source, record.bytes)) != 0;) {
    // Only the last read can be short. The rest is reported and not counted as a record.
    if (got < record.bytes.size()) {
      base.problems.push_back(sourceFile.filename().string() + ": the last " + std::to_string(got) +
                              " bytes are no complete record and were not converted");
      break;
    }
    ++sourceNumber;
    // The name to look for is encoded as it was typed, so this depends on the locale even when the
    // report itself is in JSON.
    const bool chosen = Selected(selection, sourceNumber, record, style.utf8);
    if (chosen) ++selected;
    // Tested before `converted` is raised, since a marked record has no user. Example: with three
    // records and the second marked, record 3 pairs with user 2.
    if (record.SkipMark() != 0) {
      if (!chosen) continue;
      tally.skipped.emplace_back(sourceNumber, record.Name().str());
      if (selection.any() && style.format == Format::kText) {
        out << "USERS.DAT record " << sourceNumber
            << ": marked to be skipped, not converted: " << Quoted(record.Name().str(), utf8)
            << "\n\n";
      }
      continue;
    }
    ++converted;
    // The targets are read even for a record that was not chosen; otherwise every later record
    // would be paired with the wrong user.
    const bool paired = ReadRecord(users, user.bytes) == user.bytes.size() &&
                        ReadRecord(exts, ext.bytes) == ext.bytes.size();
    if (!chosen) continue;
    if (!paired) {
      ++tally.unpaired;
      base.problems.push_back("USERS.DAT record " + std::to_string(sourceNumber) + " " +
                              Quoted(record.Name().str(), utf8) + " has no user " +
                              std::to_string(converted) + " to pair with");
      // The loop goes on, so each further chosen record without a user gets a line of its own.
      continue;
    }
    ++tally.compared;
    // The count bytes are checked before the fields are used, in both halves of the user.
    std::vector<std::string> foreign = CountedTextProblems(FileKind::kUsers, user.bytes);
    for (std::string& problem : CountedTextProblems(FileKind::kUsersExt, ext.bytes)) {
      foreign.push_back(std::move(problem));
    }
    if (!foreign.empty()) {
      for (const std::string& problem : foreign) {
        base.problems.push_back("user " + std::to_string(converted) + ": " + problem);
      }
      // No verdict is printed for such a user. It is already in `compared` but not in `identical`,
      // so the summary lists it as different.
      continue;
    }
    const Verdict verdict = VerifyPair(record, user, ext, now, shared);
    if (verdict.differences.empty()) ++tally.identical;
    tally.invalidDates += verdict.invalidDates;
    if (selection.any() && style.format == Format::kText) {
      // Both halves are joined into one list because Cell searches a single one; this works as
      // their field names do not repeat.
      std::vector<Field> target = UserFields(user);
      for (Field& field : UserExtFields(ext)) target.push_back(std::move(field));
      PrintPair(sourceNumber, converted, SourceFields(record), target, utf8, out);
    }
    PrintVerdict(converted, sourceNumber, user, verdict, style, out);
  }
  // Users that no source record is left for.
  for (std::uint64_t extra = converted + 1;
       comparable && out && !selection.any() && ReadRecord(users, user.bytes) == user.bytes.size();
       ++extra) {
    // The users stream stands just behind the last paired user, so numbering goes on from
    // `converted` + 1. This is done only without a selection, which asks about certain source
    // records and not about the rest of the base.
    ++tally.unpaired;
    base.problems.push_back("user " + std::to_string(extra) + " " +
                            Quoted(user.Name().str(), utf8) +
                            " has no USERS.DAT record to pair with");
  }
  // ReadRecord returns 0 for a failed read as it does at the end, so the loops cannot tell them
  // apart; here a failure becomes a trouble.
  if (source.bad() || users.bad() || exts.bad()) {
    base.troubles.push_back("the files could not be read to their end");
  }
  // Compares the totals, in addition to the lines for single records: with a selection, missing or
  // extra users outside it get no line of their own.
  if (comparable && base.records[kUsersFile] != converted) {
    base.problems.push_back("USERS.DAT holds " + Counted(converted, "user") +
                            " to convert, USERS.BBS " +
                            std::to_string(base.records[kUsersFile]));
  }
  // The source is read to its end even when one record is asked for, so `sourceNumber` is now the
  // number of complete records.
  if (comparable && selection.record && *selection.record > sourceNumber) {
    base.problems.push_back("USERS.DAT has no record " + std::to_string(*selection.record) +
                            "; it holds " + std::to_string(sourceNumber));
  } else if (comparable && selection.any() && selected == 0) {
    base.problems.push_back("no USERS.DAT record's name holds " + Quoted(selection.name, true));
  }
  // Differences are not in the problem list, so the tally has to be tested too; without that test
  // a base with differing users would end as ok.
  const int status = !base.troubles.empty() || !comparable                        ? kStatusTrouble
                     : base.problems.empty() && tally.identical == tally.compared ? kStatusOk
                                                                                  : kStatusProblems;
  // The problems come before the summary, which closes the report and repeats their number.
  PrintProblems(base, style, out, errors);
  PrintSummary(tally, ProblemCount(base), status, style, out);
  return status;
}

}  // namespace klv::inspect
