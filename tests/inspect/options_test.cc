// The command line of klvu-inspect by getopt_long's rules: each spelling of
// an option reads the same, and each kind of mistake gets its own line.
#include "inspect/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klv::inspect {
namespace {

std::variant<Options, UsageProblem> Parse(const std::vector<std::string_view>& words) {
  return ParseOptions(words);
}

// The options as one line, to set the spellings side by side.
std::string Summary(const std::variant<Options, UsageProblem>& parsed) {
  if (const auto* problem = std::get_if<UsageProblem>(&parsed)) return "problem: " + problem->text;
  const Options& o = std::get<Options>(parsed);
  std::string text = o.format == Format::kJson ? "json" : "text";
  if (o.kind) text += " as=" + std::to_string(static_cast<int>(*o.kind));
  if (o.selection.record) text += " record=" + std::to_string(*o.selection.record);
  if (!o.selection.name.empty()) text += " name=" + o.selection.name;
  if (o.checkDirectory) text += " check=" + *o.checkDirectory;
  if (o.compare) text += " compare";
  if (o.help) text += " help";
  if (o.version) text += " version";
  for (const std::string& operand : o.operands) text += " [" + operand + "]";
  return text;
}

TEST(ParseOptionsTest, EverySpellingReadsTheSame) {
  struct Case {
    std::vector<std::string_view> words;
    std::string options;
  };
  const std::vector<Case> cases{
      {{"--record=2", "F"}, "text record=2 [F]"},
      {{"--record", "2", "F"}, "text record=2 [F]"},
      {{"-r", "2", "F"}, "text record=2 [F]"},
      {{"-r2", "F"}, "text record=2 [F]"},
      {{"--rec=2", "F"}, "text record=2 [F]"},  // an unambiguous abbreviation
      {{"-jr2", "F"}, "json record=2 [F]"},     // grouped short options
      {{"F", "-j", "G"}, "json [F] [G]"},       // options among the operands
      {{"--name=", "F"}, "text [F]"},           // an empty value is a value
      {{"-n", "-r", "F"}, "text name=-r [F]"},  // a value may begin with "-"
      {{"--as", "users.bbs", "F"}, "text as=1 [F]"},
      {{"-a", "USERSEXT.BBS", "F"}, "text as=2 [F]"},
      {{"-c", "DIR"}, "text check=DIR"},
      {{"--check=DIR", "--json"}, "json check=DIR"},
      {{"-C", "A", "B"}, "text compare [A] [B]"},
      {{"--comp", "A", "B"}, "text compare [A] [B]"},
      {{"--", "-j", "--record=2"}, "text [-j] [--record=2]"},  // "--" ends the options
      {{"-", "F"}, "text [-] [F]"},
      {{"--help", "--bogus"}, "text help"},  // help ends the reading
      {{"-h"}, "text help"},
      {{"--version"}, "text version"},
      {{"-V", "-h"}, "text version"},
      {{"--ver"}, "text version"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Summary(Parse(c.words)), c.options) << c.words.front();
  }
}

TEST(ParseOptionsTest, EachMistakeGetsItsLine) {
  struct Case {
    std::vector<std::string_view> words;
    std::string problem;
  };
  const std::vector<Case> cases{
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-jx"}, "invalid option -- 'x'"},
      {{"--record"}, "option '--record' requires an argument"},
      {{"F", "-r"}, "option requires an argument -- 'r'"},
      {{"--json=yes"}, "option '--json' doesn't allow an argument"},
      {{"--c", "D"}, "option '--c' is ambiguous; possibilities: '--check' '--compare'"},
      {{"--record=0", "F"}, "--record takes a record number from 1, not 0"},
      {{"-r", "2x", "F"}, "--record takes a record number from 1, not 2x"},
      {{"--record=-1", "F"}, "--record takes a record number from 1, not -1"},
      {{"--as=CONFIG.KLV"}, "--as takes USERS.DAT, USERS.BBS or USERSEXT.BBS, not CONFIG.KLV"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Summary(Parse(c.words)), "problem: " + c.problem) << c.words.front();
  }
}

}  // namespace
}  // namespace klv::inspect
