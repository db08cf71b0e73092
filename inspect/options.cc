// Reading the command line of klvu-inspect.
#include "inspect/options.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace klv::inspect {
namespace {

// Reads words from left to right into an Options, stopping at the first problem or at help or
// version. ParseOptions splits each word into an option and its value, finding long names with
// FindLong and letters directly in kOptions, and Apply then checks the value and stores it. Both
// forms meet in the same table and the same Apply, so an option needs an Id, a row in kOptions and
// a case in Apply. Repeating an option that takes a value replaces the earlier value. Operands
// keep their order.
enum class Id { kJson, kAs, kRecord, kName, kCheck, kCompare, kHelp, kVersion };

struct KnownOption {
  std::string_view name;
  char letter;
  bool takesValue;
  Id id;
};

constexpr std::array<KnownOption, 8> kOptions{{
    {"json", 'j', false, Id::kJson},
    {"as", 'a', true, Id::kAs},
    {"record", 'r', true, Id::kRecord},
    {"name", 'n', true, Id::kName},
    {"check", 'c', true, Id::kCheck},
    {"compare", 'C', false, Id::kCompare},
    {"help", 'h', false, Id::kHelp},
    {"version", 'V', false, Id::kVersion},
}};

// The long option that `name` spells or abbreviates, or the problem.
std::variant<const KnownOption*, UsageProblem> FindLong(std::string_view name) {
  std::vector<const KnownOption*> candidates;
  for (const KnownOption& known : kOptions) {
    // An exact name wins at once, whatever longer names begin with it. Otherwise the prefixes
    // decide: "--comp" can only be compare, while "--c" fits check and compare and is ambiguous.
    // The pointers stay valid because kOptions is static.
    if (known.name == name) return &known;
    if (known.name.starts_with(name)) candidates.push_back(&known);
  }
  if (candidates.size() == 1) return candidates.front();
  if (candidates.empty()) return UsageProblem{"unrecognized option '--" + std::string(name) + "'"};
  std::string text = "option '--" + std::string(name) + "' is ambiguous; possibilities:";
  for (const KnownOption* known : candidates) text += " '--" + std::string(known->name) + "'";
  return UsageProblem{text};
}

// Takes one option with its value into `options`; the problem when the
// value is not one it takes.
std::optional<UsageProblem> Apply(const KnownOption& known, std::string_view value,
                                  Options& options) {
  switch (known.id) {
    case Id::kJson:
      options.format = Format::kJson;
      break;
    case Id::kAs:
      options.kind = KindOfName(value);
      if (!options.kind) {
        return UsageProblem{"--as takes USERS.DAT, USERS.BBS or USERSEXT.BBS, not " +
                            std::string(value)};
      }
      break;
    case Id::kRecord: {
      std::uint64_t number = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      // from_chars takes no sign or leading space and reports overflow, and `end` must reach the
      // end of the value. So "+2", "2x", an empty value and 0 are all refused, while "007" gives
      // 7.
      if (error != std::errc() || end != value.data() + value.size() || number == 0) {
        return UsageProblem{"--record takes a record number from 1, not " + std::string(value)};
      }
      options.selection.record = number;
      break;
    }
    case Id::kName:
      options.selection.name = value;
      break;
    case Id::kCheck:
      options.checkDirectory = std::string(value);
      break;
    case Id::kCompare:
      options.compare = true;
      break;
    case Id::kHelp:
      options.help = true;
      break;
    case Id::kVersion:
      options.version = true;
      break;
  }
  return std::nullopt;
}

}  // namespace

std::variant<Options, UsageProblem> ParseOptions(std::span<const std::string_view> words) {
  Options options;
  // Tested by both loops, so "-hx" stops at h and never complains of x, whereas "-xh" fails on x
  // first.
  const auto ended = [&options] { return options.help || options.version; };
  for (std::size_t i = 0; i < words.size() && !ended(); ++i) {
    const std::string_view word = words[i];
    if (word == "--") {
      options.operands.insert(options.operands.end(),
                              words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (word.starts_with("--")) {
      const std::size_t equals = word.find('=');
      const std::string_view name =
          word.substr(2, equals == std::string_view::npos ? equals : equals - 2);
      const auto found = FindLong(name);
      if (const auto* problem = std::get_if<UsageProblem>(&found)) return *problem;
      const KnownOption& known = *std::get<const KnownOption*>(found);
      std::string_view value;
      if (equals != std::string_view::npos) {
        if (!known.takesValue) {
          return UsageProblem{"option '--" + std::string(known.name) +
                              "' doesn't allow an argument"};
        }
        value = word.substr(equals + 1);
      } else if (known.takesValue) {
        if (i + 1 == words.size()) {
          return UsageProblem{"option '--" + std::string(known.name) + "' requires an argument"};
        }
        // The next word is taken whatever it looks like, so "--name --json" looks for the name
        // "--json". Advancing `i` keeps it from being read again as an option.
        value = words[++i];
      }
      if (auto problem = Apply(known, value, options)) return *problem;
      continue;
    }
    // An empty word is an operand as well.
    if (word.size() < 2 || word[0] != '-') {  // "-" alone is an operand, as getopt has it
      options.operands.emplace_back(word);
      continue;
    }
    // A group of short options; one that takes a value takes the rest of
    // the word, or the next word.
    for (std::size_t at = 1; at < word.size() && !ended(); ++at) {
      const auto known = std::find_if(kOptions.begin(), kOptions.end(),
                                      [&](const KnownOption& k) { return k.letter == word[at]; });
      if (known == kOptions.end()) {
        return UsageProblem{"invalid option -- '" + std::string(1, word[at]) + "'"};
      }
      std::string_view value;
      if (known->takesValue) {
        if (at + 1 < word.size()) {
          // An "=" is not skipped here: "-r=2" gives the value "=2", which --record refuses.
          value = word.substr(at + 1);
        } else if (i + 1 < words.size()) {
          value = words[++i];
        } else {
          return UsageProblem{"option requires an argument -- '" + std::string(1, word[at]) + "'"};
        }
        // Ends the group, since the rest of the word was the value: in "-jr2", j is applied, r
        // takes "2", and "2" is never looked up as a letter.
        at = word.size();
      }
      if (auto problem = Apply(*known, value, options)) return *problem;
    }
  }
  return options;
}

}  // namespace klv::inspect
