// The user-base check and the comparison of converted users with their
// source records.
#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "inspect/inspect.h"
#include "convert/user_base.h"
#include "inspect/record_fields.h"
#include "platform/host_paths.h"

namespace klv::inspect {
namespace {

namespace fs = std::filesystem;

struct BaseFile {
  std::string_view name;
  std::size_t recordSize;
};
enum BaseFileIndex : std::size_t { kUsersFile, kUsersExtFile, kLastCombFile };
constexpr std::array<BaseFile, 3> kBaseFiles{{{"USERS.BBS", kUserRecordSize},
                                              {"USERSEXT.BBS", kUserExtRecordSize},
                                              {"LASTCOMB.BBS", kLastCombRecordSize}}};

// What a run of klvuconv leaves in the user-base directory when it is
// interrupted, in this version and in older ones: the run's own names, by
// what each is.
struct Leftover {
  std::string name;
  std::string_view what;
};

std::vector<Leftover> Leftovers() {
  const klv::UserBase run = DescribeUserBase(CountedString());
  std::vector<Leftover> leftovers{{run.journalPath, "the journal of an interrupted run"}};
  for (const TargetFile& target : run.targets) {
    leftovers.push_back({target.newPath, "a new file an interrupted run was writing"});
    leftovers.push_back({target.oldPath, "an old file an interrupted run kept"});
  }
  for (const std::string& name : run.olderRunNames) {
    leftovers.push_back({name, name.ends_with(".KLVNEW")
                                   ? "a new file an interrupted older run was writing"
                                   : "an old file an interrupted older run kept"});
  }
  return leftovers;
}

// The three files of a user base as found on disk, their whole-record
// counts, and what is wrong with them.
struct UserBase {
  std::array<std::optional<fs::path>, kBaseFiles.size()> paths;
  std::array<std::uintmax_t, kBaseFiles.size()> records{};
  std::vector<std::string> problems;
};

// Looks the files up as the board does (without regard to ASCII letter
// case; the exact-case entry first), and checks that all three are there,
// hold whole records, USERS.BBS and USERSEXT.BBS as many, and that no run
// left files behind.
UserBase ExamineUserBase(const fs::path& directory) {
  UserBase base;
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (error) {
    base.problems.push_back(directory.string() + ": cannot be read: " + error.message());
    return base;
  }
  std::sort(names.begin(), names.end());  // one order for the lines about leftovers
  for (std::size_t i = 0; i < kBaseFiles.size(); ++i) {
    const BaseFile& file = kBaseFiles[i];
    const std::optional<std::string> found = host::PickCaseVariant(file.name, names);
    if (!found) {
      base.problems.push_back(std::string(file.name) + " is missing");
      continue;
    }
    const fs::path path = directory / *found;
    const std::uintmax_t size = fs::file_size(path, error);  // fails for a directory
    if (error) {
      base.problems.push_back(*found + " is no file that can be read");
      continue;
    }
    base.paths[i] = path;
    base.records[i] = size / file.recordSize;
    if (size % file.recordSize != 0) {
      base.problems.push_back(*found + " holds " + std::to_string(size) + " bytes, " +
                              std::to_string(size % file.recordSize) +
                              " more than a whole number of " + std::to_string(file.recordSize) +
                              "-byte records");
    }
  }
  if (base.paths[kUsersFile] && base.paths[kUsersExtFile] &&
      base.records[kUsersFile] != base.records[kUsersExtFile]) {
    base.problems.push_back("USERS.BBS holds " + std::to_string(base.records[kUsersFile]) +
                            " users, USERSEXT.BBS " + std::to_string(base.records[kUsersExtFile]));
  }
  const std::vector<Leftover> leftovers = Leftovers();
  for (const std::string& name : names) {
    for (const Leftover& leftover : leftovers) {
      if (EqualIgnoringAsciiCase(name, leftover.name)) {
        base.problems.push_back(name + " is left behind: " + std::string(leftover.what));
      }
    }
  }
  return base;
}

void PrintProblems(const std::vector<std::string>& problems, std::ostream& out) {
  for (const std::string& problem : problems) out << problem << '\n';
}

// One problem line per over-long counted text of every record in `path`.
void CheckCountedTexts(const fs::path& path, FileKind kind, std::vector<std::string>& problems) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> record(RecordSize(kind));
  std::uint64_t number = 0;
  while (ReadRecord(in, record) == record.size()) {
    ++number;
    for (const std::string& problem : CountedTextProblems(kind, record)) {
      problems.push_back(path.filename().string() + " record " + std::to_string(number) + ": " +
                         problem);
    }
  }
  if (!in.eof()) problems.push_back(path.filename().string() + ": could not be read");
}

// The rows of the comparison: a source field and the target field it
// becomes; one side is empty where there is no such field.
struct Row {
  std::string_view source;
  std::string_view target;
};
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

// `text` padded with blanks to `width` characters of UTF-8.
std::string Padded(std::string text, std::size_t width) {
  const auto characters =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

std::string Cell(const std::vector<Field>& fields, std::string_view name) {
  const Field* field = name.empty() ? nullptr : FindField(fields, name);
  return field == nullptr ? std::string() : ShowValue(field->value);
}

void PrintPair(std::uint64_t sourceNumber, std::uint64_t userNumber,
               const std::vector<Field>& source, const std::vector<Field>& target,
               std::ostream& out) {
  out << "USERS.DAT record " << sourceNumber << ", user " << userNumber << ": "
      << Cell(source, "Name") << '\n';
  for (const Row& row : kRows) {
    const std::string line = "  " + Padded(std::string(row.source), 13) +
                             Padded(Cell(source, row.source), 38) +
                             Padded(std::string(row.target), 9) + Cell(target, row.target);
    out << line.substr(0, line.find_last_not_of(' ') + 1) << '\n';
  }
  out << '\n';
}

bool Selected(const Selection& selection, std::uint64_t number, const SourceUserRecord& record) {
  if (selection.record && *selection.record != number) return false;
  return HoldsName(record.Name().view(), selection.name);
}

}  // namespace

int CheckUserBase(const fs::path& directory, std::ostream& out) {
  UserBase base = ExamineUserBase(directory);
  if (base.paths[kUsersFile])
    CheckCountedTexts(*base.paths[kUsersFile], FileKind::kUsers, base.problems);
  if (base.paths[kUsersExtFile]) {
    CheckCountedTexts(*base.paths[kUsersExtFile], FileKind::kUsersExt, base.problems);
  }
  if (!base.problems.empty()) {
    PrintProblems(base.problems, out);
    return kStatusProblems;
  }
  out << "ok: " << base.records[kUsersFile] << " users\n";
  return kStatusOk;
}

int CompareUsers(const fs::path& sourceFile, const fs::path& directory, const Selection& selection,
                 std::ostream& out) {
  UserBase base = ExamineUserBase(directory);
  std::ifstream source(sourceFile, std::ios::binary);
  if (!source) base.problems.push_back(sourceFile.string() + " cannot be opened");
  std::ifstream users;
  std::ifstream exts;
  if (base.paths[kUsersFile]) users.open(*base.paths[kUsersFile], std::ios::binary);
  if (base.paths[kUsersExtFile]) exts.open(*base.paths[kUsersExtFile], std::ios::binary);

  SourceUserRecord record;
  UserRecord user;
  UserExtRecord ext;
  std::uint64_t sourceNumber = 0;
  std::uint64_t converted = 0;
  for (std::size_t got; source && (got = ReadRecord(source, record.bytes)) != 0;) {
    if (got < record.bytes.size()) {
      base.problems.push_back(sourceFile.filename().string() + ": the last " + std::to_string(got) +
                              " bytes are no complete record and were not converted");
      break;
    }
    ++sourceNumber;
    const bool selected = Selected(selection, sourceNumber, record);
    if (record.SkipMark() != 0) {
      if (selected) {
        out << "USERS.DAT record " << sourceNumber
            << ": marked to be skipped, not converted: " << Cell(SourceFields(record), "Name")
            << "\n\n";
      }
      continue;
    }
    ++converted;
    const bool paired = ReadRecord(users, user.bytes) == user.bytes.size() &&
                        ReadRecord(exts, ext.bytes) == ext.bytes.size();
    if (!paired || !selected) continue;
    std::vector<std::string> foreign = CountedTextProblems(FileKind::kUsers, user.bytes);
    for (std::string& problem : CountedTextProblems(FileKind::kUsersExt, ext.bytes)) {
      foreign.push_back(std::move(problem));
    }
    if (!foreign.empty()) {
      for (const std::string& problem : foreign) {
        base.problems.push_back("user " + std::to_string(converted) + ": " + problem);
      }
      continue;
    }
    std::vector<Field> target = UserFields(user);
    for (Field& field : UserExtFields(ext)) target.push_back(std::move(field));
    PrintPair(sourceNumber, converted, SourceFields(record), target, out);
  }
  if (source.bad()) base.problems.push_back(sourceFile.string() + ": could not be read");
  if (base.paths[kUsersFile] && converted != base.records[kUsersFile]) {
    base.problems.push_back("USERS.DAT holds " + std::to_string(converted) +
                            " users to convert, USERS.BBS " +
                            std::to_string(base.records[kUsersFile]));
  }
  PrintProblems(base.problems, out);
  return base.problems.empty() ? kStatusOk : kStatusProblems;
}

}  // namespace klv::inspect
