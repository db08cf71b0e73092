// What the conversion must make of one TriBBS record, written down a second
// time from the record layouts alone: a table of (field, source, rule) that
// calls none of the conversion's code, so that a fault in either shows as a
// difference between the two.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/convert.h"
#include "inspect/record_fields.h"

namespace klv::inspect {

// A value as a field holds it, or in words where no single value says it:
// the rule a field breaks, or what stands in bytes that belong to no field.
using Shown = std::variant<Value, std::string>;

struct Difference {
  std::string_view field;
  Shown expected;
  Shown found;
};

// What the users of one base share beyond their source records: the
// configuration's new-user defaults. The first user verified sets them;
// every later one must hold the same.
struct SharedFields {
  std::vector<Field> values;
};

struct Verdict {
  // False when the user's name is not the one of its source record: then
  // the only difference is the name, and no other field is compared.
  bool paired = true;
  std::vector<Difference> differences;
  unsigned invalidDates = 0;  // date texts that hold something but no date: the default stands
};

// Verifies one converted pair against the source record it came from.
// `now` bounds the moment of the conversion, with a day's grace for a base
// converted on a machine whose clock or time zone is ahead.
Verdict VerifyPair(const SourceUserRecord& source, const UserRecord& user, const UserExtRecord& ext,
                   const DateTime& now, SharedFields& shared);

}  // namespace klv::inspect
