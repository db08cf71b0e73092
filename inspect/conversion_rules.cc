// The rules of the conversion, one row a target field, and the
// verification of a converted pair by them.
#include "inspect/conversion_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>

namespace klv::inspect {
namespace {

// ---- Texts.

// The source text at `offset`: up to its first zero byte, or to the
// record's end when there is none.
std::string ZeroEndedText(const SourceUserRecord& source, std::size_t offset) {
  const auto begin = source.bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  return std::string(begin, std::find(begin, source.bytes.end(), std::uint8_t{0}));
}

Value CutText(std::string text, std::size_t capacity) {
  if (text.size() > capacity) text.resize(capacity);
  return Text{std::move(text)};
}

// Text47 is looked for in the 31 bytes 47..77. The first byte below 0x20
// there (a zero byte or a control character) decides: at positions 0..25
// the whole zero-ended text is taken (a control character stays in it),
// further on its first 24 bytes, and where there is none the text is empty.
// Blanks are trimmed at both ends.
constexpr std::size_t kText47Window = 31;
constexpr std::size_t kText47WholeUpTo = 25;
constexpr std::size_t kText47Prefix = 24;

std::string Text47Text(const SourceUserRecord& source) {
  const auto window = source.bytes.begin() + kSourceText47;
  const auto stop =
      std::find_if(window, window + kText47Window, [](std::uint8_t c) { return c < 0x20; });
  const auto position = static_cast<std::size_t>(stop - window);
  if (position == kText47Window) return {};
  std::string text = position <= kText47WholeUpTo ? ZeroEndedText(source, kSourceText47)
                                                  : std::string(window, window + kText47Prefix);
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
  return text;
}

Value Name(const SourceUserRecord& s) {
  return CutText(ZeroEndedText(s, kSourceName), kNameCapacity);
}
Value Text72(const SourceUserRecord& s) {
  return CutText(ZeroEndedText(s, kSourceText31), kText72Capacity);
}
Value Text113(const SourceUserRecord& s) {
  return CutText(ZeroEndedText(s, kSourceText78), kText113Capacity);
}
Value Text0(const SourceUserRecord& s) { return CutText(Text47Text(s), kText0Capacity); }

// ---- Numbers.

// A set clear mark clears Word133.
Value Word88(const SourceUserRecord& s) {
  return Number{ReadWord(s.bytes, kSourceClearMark) != 0 ? 0u : ReadWord(s.bytes, kSourceWord133)};
}
template <std::size_t kOffset>
Value SourceWord(const SourceUserRecord& s) {
  return Number{ReadWord(s.bytes, kOffset)};
}
template <std::size_t kOffset>
Value SourceLong(const SourceUserRecord& s) {
  return Number{ReadLong(s.bytes, kOffset)};
}
Value Byte185(const SourceUserRecord& s) { return Number{s.bytes[kSourceByte151]}; }
template <std::uint32_t kValue>
Value Fixed(const SourceUserRecord& /*source*/) {
  return Number{kValue};
}
Value NoneOfFour(const SourceUserRecord& /*source*/) { return ByteList{{255, 255, 255, 255}}; }

// ---- The calendar.

struct Day {
  int year = 0;
  int month = 0;
  int day = 0;
};

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool IsCalendarDay(const Day& d) {
  constexpr std::array<int, 12> kDaysInMonth{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  if (d.day > kDaysInMonth[static_cast<std::size_t>(d.month - 1)]) return false;
  return !(d.month == 2 && d.day == 29 && !IsLeapYear(d.year));
}

// The packed date word: (year - 1980) * 512 + (month - 1) * 32 + (day - 1).
std::uint16_t PackedWord(const Day& d) {
  return static_cast<std::uint16_t>((d.year - 1980) * 512 + (d.month - 1) * 32 + (d.day - 1));
}

// Days from 1970-01-01, by the proleptic Gregorian calendar.
std::int64_t DayNumber(const Day& d) {
  const int year = d.month <= 2 ? d.year - 1 : d.year;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = year - era * 400;
  const int dayOfYear = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

// One two-character number as the board reads numbers: two digits, or one
// digit after a blank or a sign, or "$" and a hexadecimal digit.
std::optional<int> TwoCharacterNumber(std::uint8_t first, std::uint8_t second) {
  const auto decimal = [](std::uint8_t c) { return c >= '0' && c <= '9' ? c - '0' : -1; };
  const int last = decimal(second);
  if (decimal(first) >= 0 && last >= 0) return decimal(first) * 10 + last;
  if (first == '$') {
    if (last >= 0) return last;
    const int letter = (second | 0x20) - 'a';
    if (letter >= 0 && letter < 6) return 10 + letter;
    return std::nullopt;
  }
  if (last < 0) return std::nullopt;
  if (first == ' ' || first == '+') return last;
  if (first == '-') return -last;
  return std::nullopt;
}

// The packed date of the "MM?DD?YY" text at `offset`: month, day and year
// as two-character numbers (the separators are not looked at), a day of the
// calendar in the 1900s that a packed date can hold (from 1980); else none.
std::optional<std::uint16_t> DateOfText(const SourceUserRecord& source, std::size_t offset) {
  const auto number = [&](std::size_t at) {
    return TwoCharacterNumber(source.bytes[offset + at], source.bytes[offset + at + 1]);
  };
  const std::optional<int> month = number(0);
  const std::optional<int> day = number(3);
  const std::optional<int> year = number(6);
  if (!month || !day || !year) return std::nullopt;
  const Day date{1900 + *year, *month, *day};
  if (date.year < 1980 || !IsCalendarDay(date)) return std::nullopt;
  return PackedWord(date);
}

// ---- The moment of the conversion.

struct Moment {
  Day day;
  int seconds = 0;  // of the day
};

// The DOS packed date-time: the date word (year - 1980, month, day) above
// the time word (hour, minute, second / 2); none when it is no moment.
std::optional<Moment> MomentOf(std::uint32_t stamp) {
  const std::uint32_t date = stamp >> 16u;
  const std::uint32_t time = stamp & 0xFFFFu;
  const Day day{1980 + static_cast<int>(date >> 9u), static_cast<int>((date >> 5u) & 0x0Fu),
                static_cast<int>(date & 0x1Fu)};
  const auto hour = static_cast<int>(time >> 11u);
  const auto minute = static_cast<int>((time >> 5u) & 0x3Fu);
  const auto second = static_cast<int>(time & 0x1Fu) * 2;
  if (!IsCalendarDay(day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return Moment{day, hour * 3600 + minute * 60 + second};
}

std::int64_t SecondsOf(const Moment& moment) {
  return DayNumber(moment.day) * 86400 + moment.seconds;
}

constexpr std::int64_t kClockGrace = 86400;

// ---- The table.

enum class Target { kUsers, kUsersExt };

// One right value, taken from the source record or fixed.
struct FromSource {
  Value (*expected)(const SourceUserRecord&);
};
// A new-user default of the configuration: the same in every user.
struct SameInEveryUser {};
// The date of a date text; where it does not read, the day of the
// conversion, or zero (1980-01-01).
struct DateFromText {
  std::size_t sourceOffset;
  bool defaultIsConversionDay;
};
// Stamp26: a moment, not in the future.
struct ConversionMoment {};
// Date130: the day of Stamp26.
struct ConversionDay {};
using How =
    std::variant<FromSource, SameInEveryUser, DateFromText, ConversionMoment, ConversionDay>;

struct Rule {
  std::string_view field;
  Target target;
  std::size_t offset;
  std::size_t size;  // its bytes; a counted text's count byte and capacity
  bool counted;      // a counted text, whose bytes behind its count belong to no field
  How how;
};

// Name comes first: it pairs the user with its source record.
const std::array<Rule, 25> kRules{{
    {"Name", Target::kUsers, kUserName, 1 + kNameCapacity, true, FromSource{Name}},
    {"NameCopy", Target::kUsers, kUserNameCopy, 1 + kNameCapacity, true, FromSource{Name}},
    {"Text72", Target::kUsers, kUserText72, 1 + kText72Capacity, true, FromSource{Text72}},
    {"Word88", Target::kUsers, kUserWord88, 2, false, FromSource{Word88}},
    {"Long94", Target::kUsers, kUserLong94, 4, false, SameInEveryUser{}},
    {"Text113", Target::kUsers, kUserText113, 1 + kText113Capacity, true, FromSource{Text113}},
    {"Text0", Target::kUsersExt, kExtText0, 1 + kText0Capacity, true, FromSource{Text0}},
    {"Stamp26", Target::kUsersExt, kExtStamp26, 4, false, ConversionMoment{}},
    {"Word30", Target::kUsersExt, kExtWord30, 2, false, SameInEveryUser{}},
    {"Word36", Target::kUsersExt, kExtWord36, 2, false, FromSource{SourceWord<kSourceWord135>}},
    {"Word38", Target::kUsersExt, kExtWord38, 2, false, FromSource{SourceWord<kSourceWord165>}},
    {"Word44", Target::kUsersExt, kExtWord44, 2, false, FromSource{SourceWord<kSourceWord169>}},
    {"Long46", Target::kUsersExt, kExtLong46, 4, false, FromSource{SourceLong<kSourceLong173>}},
    {"Long50", Target::kUsersExt, kExtLong50, 4, false, FromSource{SourceLong<kSourceLong177>}},
    {"Byte54", Target::kUsersExt, kExtByte54, 1, false, FromSource{Fixed<24>}},
    {"Word60", Target::kUsersExt, kExtWord60, 2, false, SameInEveryUser{}},
    {"Bytes105", Target::kUsersExt, kExtBytes105, kBytes105Length, false, SameInEveryUser{}},
    {"Word122", Target::kUsersExt, kExtWord122, 2, false, FromSource{Fixed<1900>}},
    {"Bytes126", Target::kUsersExt, kExtBytes126, kBytes126Length, false, FromSource{NoneOfFour}},
    {"Date130", Target::kUsersExt, kExtDate130, 2, false, ConversionDay{}},
    {"Date132", Target::kUsersExt, kExtDate132, 2, false, DateFromText{kSourceDateText100, true}},
    {"Date134", Target::kUsersExt, kExtDate134, 2, false, DateFromText{kSourceDateText124, false}},
    {"Byte136", Target::kUsersExt, kExtByte136, 1, false, FromSource{Fixed<32>}},
    {"Word137", Target::kUsersExt, kExtWord137, 2, false, FromSource{Fixed<45>}},
    {"Byte185", Target::kUsersExt, kExtByte185, 1, false, FromSource{Byte185}},
}};

// Bytes of a record that no field holds must be zero: a write in the wrong
// place shows there even where every field is right.
void CheckUnusedBytes(std::string_view field, Target target, std::span<const std::uint8_t> bytes,
                      std::vector<Difference>& differences) {
  std::vector<bool> held(bytes.size(), false);
  for (const Rule& rule : kRules) {
    if (rule.target != target) continue;
    const std::size_t size =
        rule.counted ? 1 + std::min<std::size_t>(bytes[rule.offset], rule.size - 1) : rule.size;
    std::fill_n(held.begin() + static_cast<std::ptrdiff_t>(rule.offset), size, true);
  }
  std::size_t set = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (held[i] || bytes[i] == 0) continue;
    if (set++ == 0) first = i;
  }
  if (set == 0) return;
  std::array<char, 80> found{};
  std::snprintf(found.data(), found.size(), "%zu set, the first at offset %zu (0x%02X)", set, first,
                static_cast<unsigned>(bytes[first]));
  differences.push_back({field, std::string("zero bytes"), std::string(found.data())});
}

}  // namespace

Verdict VerifyPair(const SourceUserRecord& source, const UserRecord& user, const UserExtRecord& ext,
                   const DateTime& now, SharedFields& shared) {
  const std::vector<Field> userFields = UserFields(user);
  const std::vector<Field> extFields = UserExtFields(ext);
  const auto found = [&](const Rule& rule) -> const Value& {
    return FindField(rule.target == Target::kUsers ? userFields : extFields, rule.field)->value;
  };
  const std::optional<Moment> moment = MomentOf(ReadLong(ext.bytes, kExtStamp26));
  const std::optional<std::uint16_t> conversionDay =
      moment ? std::optional<std::uint16_t>(PackedWord(moment->day)) : std::nullopt;
  const Day nowDay{now.year, now.month, now.day};
  const std::int64_t latest =
      DayNumber(nowDay) * 86400 + now.hour * 3600 + now.minute * 60 + now.second + kClockGrace;

  Verdict verdict;
  const auto expect = [&](const Rule& rule, const Shown& expected) {
    if (const auto* value = std::get_if<Value>(&expected);
        value != nullptr && *value == found(rule)) {
      return;
    }
    verdict.differences.push_back({rule.field, expected, found(rule)});
  };
  for (const Rule& rule : kRules) {
    std::visit(
        Overloaded{
            [&](const FromSource& from) { expect(rule, from.expected(source)); },
            [&](const SameInEveryUser&) {
              if (const Field* first = FindField(shared.values, rule.field)) {
                expect(rule, first->value);
              } else {
                shared.values.push_back({rule.field, found(rule)});
              }
            },
            [&](const DateFromText& date) {
              if (const std::optional<std::uint16_t> word = DateOfText(source, date.sourceOffset)) {
                expect(rule, Value(PackedDateWord{*word}));
                return;
              }
              // A text of blanks or zero bytes held no date to lose.
              const auto text = std::span(source.bytes).subspan(date.sourceOffset, kDateTextLength);
              const auto blank = [](std::uint8_t c) { return c == 0 || c == ' '; };
              if (!std::all_of(text.begin(), text.end(), blank)) {
                ++verdict.invalidDates;
              }
              if (!date.defaultIsConversionDay) {
                expect(rule, Value(PackedDateWord{0}));
              } else if (conversionDay) {
                expect(rule, Value(PackedDateWord{*conversionDay}));
              } else {
                expect(rule, std::string("the day of the conversion (Stamp26 is no moment)"));
              }
            },
            [&](const ConversionMoment&) {
              if (!moment || SecondsOf(*moment) > latest) {
                expect(rule, std::string("the moment of the conversion, not in the future"));
              }
            },
            [&](const ConversionDay&) {
              if (conversionDay) {
                expect(rule, Value(PackedDateWord{*conversionDay}));
              } else {
                expect(rule, std::string("the day of Stamp26, which is no moment"));
              }
            },
        },
        rule.how);
    if (rule.field == "Name" && !verdict.differences.empty()) {
      verdict.paired = false;
      return verdict;
    }
  }
  CheckUnusedBytes("unused bytes of USERS.BBS", Target::kUsers, user.bytes, verdict.differences);
  CheckUnusedBytes("unused bytes of USERSEXT.BBS", Target::kUsersExt, ext.bytes,
                   verdict.differences);
  return verdict;
}

}  // namespace klv::inspect
