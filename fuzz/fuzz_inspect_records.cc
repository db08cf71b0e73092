// The record listing of klvu-inspect on arbitrary files of each kind, as
// text and as JSON, in UTF-8 and in code page 437: whatever the bytes, no
// line holds a control character (so nothing from a file reaches the
// terminal as one), a UTF-8 line is valid UTF-8, a JSON line is one object,
// and there is at most one line per record.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "convert/convert.h"
#include "fuzz/fuzz_support.h"
#include "inspect/inspect.h"

namespace {

// True when `line` holds no byte below 0x20 and no 0x7F.
bool HoldsNoControl(const std::string& line) {
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// True when `line` is UTF-8 of characters from U+0020 up, other than U+007F.
bool IsShownText(const std::string& line) {
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0x20 || lead == 0x7F || (lead >= 0x80 && lead < 0xC2) || lead > 0xF4) return false;
    if (i + length > line.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klv::fuzz;
  using namespace klv::inspect;
  FuzzInput input{{data, size}};
  const std::uint8_t choice = TakeByte(input);
  const auto kind = static_cast<FileKind>(choice % 3);
  const Format format = (choice & 4) != 0 ? Format::kJson : Format::kText;
  const bool utf8 = format == Format::kJson || (choice & 32) == 0;
  Selection selection;
  if ((choice & 8) != 0) selection.name = "a";
  if ((choice & 16) != 0) selection.record = 2;

  std::istringstream in(std::string(input.rest.begin(), input.rest.end()));
  std::ostringstream out;
  std::ostringstream problems;
  ListRecords(in, kind, "FILE", selection, {format, utf8}, out, problems);

  std::istringstream lines(out.str());
  std::size_t count = 0;
  const std::size_t recordSize = kind == FileKind::kSourceUsers ? klv::kSourceUserRecordSize
                                 : kind == FileKind::kUsers     ? klv::kUserRecordSize
                                                                : klv::kUserExtRecordSize;
  for (std::string line; std::getline(lines, line); ++count) {
    Require(HoldsNoControl(line), "a line holds a control character");
    if (utf8) Require(IsShownText(line), "a line is no UTF-8");
    if (format == Format::kJson) {
      Require(line.starts_with("{\"file\":\"FILE\",\"record\":") && line.ends_with("}"),
              "a JSON line is no object");
    }
  }
  Require(count <= input.rest.size() / recordSize, "more lines than records");
  return 0;
}
