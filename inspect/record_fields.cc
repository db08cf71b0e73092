// The fields of the record kinds and how the inspector shows them.
#include "inspect/record_fields.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <istream>

#include "convert/targets.h"
#include "convert/words.h"
#include "platform/host_console.h"
#include "startup/startup.h"

namespace klv::inspect {
namespace {

// The bytes are copied into the Text, so the field stays valid after the record it came from is
// gone; FieldsOf relies on this when it returns the fields of a local record.
Text SourceTextAt(const SourceUserRecord& record, std::size_t offset) {
  const std::span<const std::uint8_t> bytes = SourceText(record, offset);
  return {std::string(bytes.begin(), bytes.end())};
}

// All kDateTextLength bytes are taken as they stand, with no check that they form a date, so a
// malformed date text is still shown exactly as stored.
Text DateTextOf(std::span<const std::uint8_t, kDateTextLength> text) {
  return {std::string(text.begin(), text.end())};
}

Text CountedText(const CountedString& text) { return {text.str()}; }

// N is deduced from the argument, so one template serves byte fields of different fixed lengths.
template <std::size_t N>
ByteList BytesOf(std::span<const std::uint8_t, N> bytes) {
  return {std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// Code page 437 as the console shows it in UTF-8, and as its own bytes.
std::string ConsoleUtf8(std::string_view text) { return host::ConsoleBytes(text, true); }
std::string ConsoleRaw(std::string_view text) { return host::ConsoleBytes(text, false); }

// `format` must take exactly one unsigned argument. The longest text made here, "invalid(0x" with
// eight digits and ")", has 19 characters and fits the buffer with its end mark.
std::string Hex(const char* format, unsigned value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), format, value);
  return text.data();
}


// A code page 437 text in quotes, for the text lines.
std::string QuotedText(std::string_view text, bool utf8) {
  // One byte becomes four characters: byte 9 gives \x09.
  const auto escape = [](unsigned char c) { return Hex("\\x%02X", c); };
  return '"' + (utf8 ? Escaped(text, ConsoleUtf8, escape) : Escaped(text, ConsoleRaw, escape)) +
         '"';
}

// Ten characters and the end mark fit into 16 bytes as long as the year has four digits; both
// packed forms end at 1980 + 127 = 2107.
std::string DateText(unsigned year, unsigned month, unsigned day) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%04u-%02u-%02u", year, month, day);
  return text.data();
}

// The casts lose nothing for the callers here: their years reach at most 2107, their months 16 and
// their days 32.
bool IsDate(unsigned year, unsigned month, unsigned day) {
  return IsValidDate(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                     static_cast<std::uint16_t>(day));
}

// The (year - 1980) * 512 + (month - 1) * 32 + (day - 1) word as a date.
std::string ShowPackedDate(std::uint16_t word) {
  // This must come before the decoding, which would make year 2107, month 16, day 32 of the word
  // and show it as invalid instead of absent.
  if (word == 0xFFFF) return "none";
  // Example: 0x20AE is 8366. 8366 >> 9 is 16, so 1996; the middle four bits are 5, so month 6; the
  // low five bits are 14, so day 15: 1996-06-15.
  const unsigned year = 1980u + (word >> 9u);
  const unsigned month = ((word >> 5u) & 0x0Fu) + 1u;
  const unsigned day = (word & 0x1Fu) + 1u;
  // The bit fields can hold months up to 16 and days up to 32, so a word that is no calendar date
  // is shown raw, which keeps its value visible.
  if (!IsDate(year, month, day)) return Hex("invalid(0x%04X)", word);
  return DateText(year, month, day);
}

// The DOS packed date-time: date word (year - 1980, month, day) above the
// time word (hour, minute, second / 2).
std::string ShowDosDateTime(std::uint32_t value) {
  if (value == 0xFFFFFFFFu) return "none";
  // Example: 0x20CF645C splits into date 0x20CF and time 0x645C, which give 1996-06-15 and
  // 12:34:56. Month and day are stored from 1 here, unlike in the packed date word, so nothing is
  // added to them.
  const unsigned date = value >> 16u;
  const unsigned time = value & 0xFFFFu;
  const unsigned year = 1980u + (date >> 9u);
  const unsigned month = (date >> 5u) & 0x0Fu;
  const unsigned day = date & 0x1Fu;
  const unsigned hour = time >> 11u;
  const unsigned minute = (time >> 5u) & 0x3Fu;
  // Seconds are stored halved, so only even ones can appear; five bits reach 62, which is why the
  // range check below is needed.
  const unsigned second = (time & 0x1Fu) * 2u;
  if (!IsDate(year, month, day) || hour > 23 || minute > 59 || second > 59) {
    return Hex("invalid(0x%08X)", value);
  }
  std::array<char, 16> clock{};
  std::snprintf(clock.data(), clock.size(), "T%02u:%02u:%02u", hour, minute, second);
  return DateText(year, month, day) + clock.data();
}

// An empty list gives just the two brackets: nothing in a text line, [] in JSON.
std::string ByteListText(const ByteList& list, std::string_view open, std::string_view close) {
  std::string out(open);
  for (std::size_t i = 0; i < list.bytes.size(); ++i) {
    if (i != 0) out += ',';
    // std::to_string takes the byte as an integer, so 65 is written as 65 and not as the letter A.
    out += std::to_string(list.bytes[i]);
  }
  return out += close;
}

}  // namespace

// The names are also keys: kRows in user_base.cc finds its cells by them through FindField, and a
// name changed only here would leave that cell blank.
std::vector<Field> SourceFields(const SourceUserRecord& record) {
  // Any nonzero mark byte counts as set; the byte's own value is not shown.
  return {{"skip", Mark{record.SkipMark() != 0}},
          {"clear", Mark{record.ClearMark() != 0}},
          {"Name", SourceTextAt(record, kSourceName)},
          {"Text31", SourceTextAt(record, kSourceText31)},
          {"Text47", SourceTextAt(record, kSourceText47)},
          {"Text78", SourceTextAt(record, kSourceText78)},
          {"DateText100", DateTextOf(record.DateText100())},
          {"DateText124", DateTextOf(record.DateText124())},
          {"Word133", Number{record.Word133()}},
          {"Word135", Number{record.Word135()}},
          {"Byte151", Number{record.Byte151()}},
          {"Word165", Number{record.Word165()}},
          {"Word169", Number{record.Word169()}},
          {"Long173", Number{record.Long173()}},
          {"Long177", Number{record.Long177()}}};
}

std::vector<Field> UserFields(const UserRecord& record) {
  return {{"Name", CountedText(record.Name())},     {"NameCopy", CountedText(record.NameCopy())},
          {"Text72", CountedText(record.Text72())}, {"Word88", Number{record.Word88()}},
          {"Long94", Number{record.Long94()}},      {"Text113", CountedText(record.Text113())}};
}

std::vector<Field> UserExtFields(const UserExtRecord& record) {
  return {{"Text0", CountedText(record.Text0())},
          {"Stamp26", DosDateTimeValue{record.Stamp26()}},
          {"Word30", Number{record.Word30()}},
          {"Word36", Number{record.Word36()}},
          {"Word38", Number{record.Word38()}},
          {"Word44", Number{record.Word44()}},
          {"Long46", Number{record.Long46()}},
          {"Long50", Number{record.Long50()}},
          {"Byte54", Number{record.Byte54()}},
          {"Word60", Number{record.Word60()}},
          {"Bytes105", BytesOf(record.Bytes105())},
          {"Word122", Number{record.Word122()}},
          {"Bytes126", BytesOf(record.Bytes126())},
          {"Date130", PackedDateWord{record.Date130()}},
          {"Date132", PackedDateWord{record.Date132()}},
          {"Date134", PackedDateWord{record.Date134()}},
          {"Byte136", Number{record.Byte136()}},
          {"Word137", Number{record.Word137()}},
          {"Byte185", Number{record.Byte185()}}};
}

// The pointer refers into `fields`, so it is good only while that vector lives and is not changed.
// With equal names the first one wins.
const Field* FindField(const std::vector<Field>& fields, std::string_view name) {
  const auto found = std::find_if(fields.begin(), fields.end(),
                                  [name](const Field& field) { return field.name == name; });
  return found == fields.end() ? nullptr : &*found;
}

// The visitor needs a form for every alternative of Value; a type added to the variant does not
// compile until it is handled here and in JsonValue.
std::string ShowValue(const Value& value, bool utf8) {
  return std::visit(
      Overloaded{[utf8](const Text& text) { return QuotedText(text.bytes, utf8); },
                 [](const Number& number) { return std::to_string(number.value); },
                 [](const PackedDateWord& date) { return ShowPackedDate(date.word); },
                 [](const DosDateTimeValue& stamp) { return ShowDosDateTime(stamp.value); },
                 [](const ByteList& list) { return ByteListText(list, "", ""); },
                 [](const Mark& mark) { return std::string(mark.set ? "yes" : "no"); }},
      value);
}

// The date forms consist of digits, letters and a few plain signs, such as none or
// invalid(0x20AE), so quotes around them are enough and no escaping is needed. Texts do go through
// JsonString.
std::string JsonValue(const Value& value) {
  return std::visit(
      Overloaded{
          [](const Text& text) { return JsonString(text.bytes); },
          [](const Number& number) { return std::to_string(number.value); },
          [](const PackedDateWord& date) { return '"' + ShowPackedDate(date.word) + '"'; },
          [](const DosDateTimeValue& stamp) { return '"' + ShowDosDateTime(stamp.value) + '"'; },
          [](const ByteList& list) { return ByteListText(list, "[", "]"); },
          [](const Mark& mark) { return std::string(mark.set ? "true" : "false"); }},
      value);
}

bool HoldsName(std::string_view text, std::string_view part, bool utf8) {
  // The stored name is brought into the encoding of the typed part first, since the search below
  // compares byte by byte.
  const std::string shown = utf8 ? ConsoleUtf8(text) : std::string(text);
  return std::search(shown.begin(), shown.end(), part.begin(), part.end(),
                     [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); }) != shown.end();
}

// There is no default case, so a compiler can warn when a new kind is not handled; the empty name
// is reached only by a value outside the enumeration.
std::string_view FileName(FileKind kind) {
  switch (kind) {
    case FileKind::kSourceUsers:
      return "USERS.DAT";
    case FileKind::kUsers:
      return "USERS.BBS";
    case FileKind::kUsersExt:
      return "USERSEXT.BBS";
  }
  return "";
}

std::size_t RecordSize(FileKind kind) {
  switch (kind) {
    case FileKind::kSourceUsers:
      return kSourceUserRecordSize;
    case FileKind::kUsers:
      return kUserRecordSize;
    case FileKind::kUsersExt:
      return kUserExtRecordSize;
  }
  return 0;
}

std::optional<FileKind> KindOfName(std::string_view name) {
  // The plain names are tried first, and this is the only place where the source file is
  // recognised.
  for (const FileKind kind : {FileKind::kSourceUsers, FileKind::kUsers, FileKind::kUsersExt}) {
    if (EqualIgnoringAsciiCase(name, FileName(kind))) return kind;
  }
  // A target under a name a run of klvuconv gives it: its new file, the old
  // one kept while it replaces it, a kept generation.
  std::vector<std::string_view> extensions{kNewExtension, kOldExtension};
  extensions.insert(extensions.end(), kKeptExtensions.begin(), kKeptExtensions.end());
  for (const std::string_view extension : extensions) {
    // Only the targets are tried, because USERS.DAT and USERS.BBS share a stem and could not be
    // told apart by it; USERS and USERSEXT can.
    for (const FileKind kind : {FileKind::kUsers, FileKind::kUsersExt}) {
      if (EqualIgnoringAsciiCase(name, WithExtension(FileName(kind), extension))) return kind;
    }
  }
  return std::nullopt;
}

std::vector<Field> FieldsOf(FileKind kind, std::span<const std::uint8_t> bytes) {
  const auto fill = [&bytes](auto& record) {
    // The record's full size is copied without a check, so a shorter span would be read past its
    // end; bytes beyond the record are ignored.
    std::copy_n(bytes.begin(), record.bytes.size(), record.bytes.begin());
  };
  switch (kind) {
    case FileKind::kSourceUsers: {
      SourceUserRecord record;
      fill(record);
      return SourceFields(record);
    }
    case FileKind::kUsers: {
      UserRecord record;
      fill(record);
      return UserFields(record);
    }
    case FileKind::kUsersExt: {
      UserExtRecord record;
      fill(record);
      return UserExtFields(record);
    }
  }
  return {};
}

std::string CountedTextProblem(const TextTooLong& text) {
  return std::string(text.field) + " holds " + std::to_string(text.count) +
         " characters, more than its " + std::to_string(text.capacity);
}

std::vector<std::string> CountedTextProblems(FileKind kind, std::span<const std::uint8_t> record) {
  std::vector<std::string> problems;
  // Only the two target kinds are checked for count bytes, so a source record has no problems
  // here.
  if (kind == FileKind::kSourceUsers) return problems;
  const std::size_t target = kind == FileKind::kUsers ? kUsersFile : kUsersExtFile;
  // The resulting lines carry no record number; the callers put the record or user number in
  // front.
  for (const TextTooLong& text : CheckCountedTexts(target, 0, record)) {
    problems.push_back(CountedTextProblem(text));
  }
  return problems;
}

std::size_t ReadRecord(std::istream& in, std::span<std::uint8_t> record) {
  // At the end of the stream a short read sets both eof and fail, but gcount() still tells how
  // many bytes arrived. A last complete record does not set eof; only the next call does, and it
  // returns 0.
  in.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size()));
  // A failed read drops its partial count, so callers stop as they do at the end and must ask
  // bad() to tell the two apart.
  return in.bad() ? 0 : static_cast<std::size_t>(in.gcount());
}

}  // namespace klv::inspect
