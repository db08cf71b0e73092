// Inside the inspector: the fields of the three record kinds as values to
// show, their text and JSON forms, and the reading of records from a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/base_check.h"
#include "convert/convert.h"
#include "convert/words.h"
#include "inspect/inspect.h"

namespace klv::inspect {

struct Text {
  std::string bytes;  // code page 437

  bool operator==(const Text&) const = default;
};
struct Number {
  std::uint32_t value = 0;

  bool operator==(const Number&) const = default;
};
struct PackedDateWord {
  std::uint16_t word = 0;

  bool operator==(const PackedDateWord&) const = default;
};
struct DosDateTimeValue {
  std::uint32_t value = 0;

  bool operator==(const DosDateTimeValue&) const = default;
};
struct ByteList {
  std::vector<std::uint8_t> bytes;

  bool operator==(const ByteList&) const = default;
};
struct Mark {  // a source mark, shown by its field name when set
  bool set = false;

  bool operator==(const Mark&) const = default;
};
using Value = std::variant<Text, Number, PackedDateWord, DosDateTimeValue, ByteList, Mark>;

// One visitor of several lambdas, for std::visit.
template <typename... Forms>
struct Overloaded : Forms... {
  using Forms::operator()...;
};
// Clang before 17 deduces no aggregate's arguments by itself.
template <typename... Forms>
Overloaded(Forms...) -> Overloaded<Forms...>;

struct Field {
  std::string_view name;
  Value value;
};

// Every field the conversion reads (source) or writes (targets), in the
// order of their offsets; the source marks first.
std::vector<Field> SourceFields(const SourceUserRecord& record);
std::vector<Field> UserFields(const UserRecord& record);
std::vector<Field> UserExtFields(const UserExtRecord& record);
// The fields of the record of `kind` held in `bytes` (at least its size).
std::vector<Field> FieldsOf(FileKind kind, std::span<const std::uint8_t> bytes);

// The field of that name, or null.
const Field* FindField(const std::vector<Field>& fields, std::string_view name);

// The value as a text line shows it: a text in quotes, in UTF-8 when `utf8`
// (else its own code page 437 bytes), with `"`, `\` and control characters
// as escapes (\x09); a PackedDate or DOS date-time as 1996-06-15 or
// 1996-06-15T12:34:56, "none" for -1; numbers in decimal; bytes as 1,0,255;
// a mark as yes or no.
std::string ShowValue(const Value& value, bool utf8);
// The value in JSON: texts as strings (control characters as \u0009), dates
// as strings as above, numbers, bytes as arrays, marks as true or false.
std::string JsonValue(const Value& value);

// True when `text` (code page 437) holds `part`, as typed in UTF-8 when
// `utf8`, else in code page 437; A to Z matched without regard to case. An
// empty part is in every text.
bool HoldsName(std::string_view text, std::string_view part, bool utf8);

std::string_view FileName(FileKind kind);
std::size_t RecordSize(FileKind kind);

// A counted text whose count byte exceeds the field's capacity, in words:
// "Name holds 200 characters, more than its 35".
std::string CountedTextProblem(const TextTooLong& text);
// One such line per counted text of a record of `kind`.
std::vector<std::string> CountedTextProblems(FileKind kind, std::span<const std::uint8_t> record);

// Reads up to one record; returns the number of bytes read: the record's
// size, fewer at the end of the stream, 0 there or on a read failure (which
// leaves the stream bad()).
std::size_t ReadRecord(std::istream& in, std::span<std::uint8_t> record);

}  // namespace klv::inspect
