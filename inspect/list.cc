// The record listing: one line of text or one JSON object a record.
#include <istream>
#include <ostream>
#include <vector>

#include "inspect/inspect.h"
#include "inspect/record_fields.h"

namespace klv::inspect {
namespace {

// "7 skip Name="..." Word133=20 ...": a mark shows as its name when set.
std::string TextLine(std::uint64_t number, const std::vector<Field>& fields, bool utf8) {
  std::string line = std::to_string(number);
  for (const Field& field : fields) {
    // Only a set mark leaves a trace in the text, its bare name without "=", so a missing name
    // means unset. JsonLine gives marks a member either way.
    if (const auto* mark = std::get_if<Mark>(&field.value)) {
      if (mark->set) line.append(" ").append(field.name);
      continue;
    }
    line.append(" ").append(field.name).append("=").append(ShowValue(field.value, utf8));
  }
  return line;
}

std::string JsonLine(std::string_view label, std::uint64_t number,
                     const std::vector<Field>& fields) {
  std::string line = "{\"file\":" + JsonUtf8String(label) + ",\"record\":" + std::to_string(number);
  for (const Field& field : fields) {
    // Field names go in unescaped, unlike the label, so they must hold no quote, backslash or
    // control character.
    line.append(",\"").append(field.name).append("\":").append(JsonValue(field.value));
  }
  return line + "}";
}

bool NameSelected(const std::vector<Field>& fields, std::string_view wanted, bool utf8) {
  if (wanted.empty()) return true;
  const Field* name = FindField(fields, "Name");
  // std::get throws unless the field called Name holds a Text; a kind without that field matches
  // no wanted name.
  return name != nullptr && HoldsName(std::get<Text>(name->value).bytes, wanted, utf8);
}

}  // namespace

ListOutcome ListRecords(std::istream& in, FileKind kind, std::string_view label,
                        const Selection& selection, const Style& style, std::ostream& out,
                        std::ostream& problems) {
  if (kind == FileKind::kUsersExt && !selection.name.empty()) {
    problems << kProgramPrefix << label << ": " << FileName(kind)
             << " records hold no name; pick them by number\n";
    // Nothing has been read from the stream yet. The nonzero status also keeps List from adding
    // its line that no name matched.
    return {kStatusProblems, 0};
  }
  int status = kStatusOk;
  std::uint64_t shown = 0;
  std::vector<std::uint8_t> record(RecordSize(kind));
  std::uint64_t number = 0;
  // Nothing more is read once standard output is lost.
  for (std::size_t got; out && (got = ReadRecord(in, record)) != 0;) {
    // The tail is reported before it is counted: with three whole records and a partial one,
    // number stays 3, and asking for record 4 gets both this line and "it holds 3".
    if (got < record.size()) {
      problems << kProgramPrefix << label << ": the last " << got << " bytes are no complete "
               << record.size() << "-byte record\n";
      status = kStatusProblems;
      break;
    }
    ++number;
    // Reading goes on past the selected record, so a partial tail or a read failure further on is
    // still reported.
    if (selection.record && *selection.record != number) continue;
    const std::vector<Field> fields = FieldsOf(kind, record);
    // The name is tested before the counted texts, so a malformed record whose name does not match
    // is passed over without a line or a change of status.
    if (!NameSelected(fields, selection.name, style.utf8)) continue;
    if (const auto foreign = CountedTextProblems(kind, record); !foreign.empty()) {
      problems << kProgramPrefix << label << " record " << number << " is no " << FileName(kind)
               << " record:";
      for (const std::string& problem : foreign) problems << ' ' << problem << ';';
      problems << " its fields are not shown\n";
      status = kStatusProblems;
      continue;
    }
    out << (style.format == Format::kJson ? JsonLine(label, number, fields)
                                          : TextLine(number, fields, style.utf8))
        << '\n';
    ++shown;
  }
  if (in.bad()) {
    // This replaces a milder status set in the loop, and takes precedence over the line below,
    // since number is then no count of the whole file.
    problems << kProgramPrefix << label << ": could not be read after record " << number << "\n";
    status = kStatusTrouble;
  } else if (out && selection.record && *selection.record > number) {
    problems << kProgramPrefix << label << " has no record " << *selection.record << "; it holds "
             << number << "\n";
    status = kStatusProblems;
  }
  return {status, shown};
}

}  // namespace klv::inspect
