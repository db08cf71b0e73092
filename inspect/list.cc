// The record listing: one line of text or one JSON object a record.
#include <istream>
#include <ostream>
#include <vector>

#include "inspect/inspect.h"
#include "inspect/record_fields.h"

namespace klv::inspect {
namespace {

// "7 skip Name="..." Word133=20 ...": a mark shows as its name when set.
std::string TextLine(std::uint64_t number, const std::vector<Field>& fields) {
  std::string line = std::to_string(number);
  for (const Field& field : fields) {
    if (const auto* mark = std::get_if<Mark>(&field.value)) {
      if (mark->set) line.append(" ").append(field.name);
      continue;
    }
    line.append(" ").append(field.name).append("=").append(ShowValue(field.value));
  }
  return line;
}

std::string JsonLine(std::string_view label, std::uint64_t number,
                     const std::vector<Field>& fields) {
  std::string line = "{\"file\":" + JsonUtf8String(label) + ",\"record\":" + std::to_string(number);
  for (const Field& field : fields) {
    line.append(",\"").append(field.name).append("\":").append(JsonValue(field.value));
  }
  return line + "}";
}

bool NameSelected(const std::vector<Field>& fields, std::string_view wanted) {
  if (wanted.empty()) return true;
  const Field* name = FindField(fields, "Name");
  return name != nullptr && HoldsName(std::get<Text>(name->value).bytes, wanted);
}

}  // namespace

int ListRecords(std::istream& in, FileKind kind, std::string_view label, const Selection& selection,
                Format format, std::ostream& out, std::ostream& problems) {
  if (kind == FileKind::kUsersExt && !selection.name.empty()) {
    problems << label << ": " << FileName(kind) << " records hold no name; pick them by number\n";
    return kStatusProblems;
  }
  int status = kStatusOk;
  std::vector<std::uint8_t> record(RecordSize(kind));
  std::uint64_t number = 0;
  for (std::size_t got; (got = ReadRecord(in, record)) != 0;) {
    if (got < record.size()) {
      problems << label << ": the last " << got << " bytes are no complete " << record.size()
               << "-byte record\n";
      status = kStatusProblems;
      break;
    }
    ++number;
    if (selection.record && *selection.record != number) continue;
    const std::vector<Field> fields = FieldsOf(kind, record);
    if (!NameSelected(fields, selection.name)) continue;
    if (const auto foreign = CountedTextProblems(kind, record); !foreign.empty()) {
      problems << label << " record " << number << " is no " << FileName(kind) << " record:";
      for (const std::string& problem : foreign) problems << ' ' << problem << ';';
      problems << " its fields are not shown\n";
      status = kStatusProblems;
      continue;
    }
    out << (format == Format::kJson ? JsonLine(label, number, fields) : TextLine(number, fields))
        << '\n';
  }
  if (in.bad()) {
    problems << label << ": could not be read after record " << number << "\n";
    status = kStatusProblems;
  } else if (selection.record && *selection.record > number) {
    problems << label << " has no record " << *selection.record << "; it holds " << number << "\n";
    status = kStatusProblems;
  }
  return status;
}

}  // namespace klv::inspect
