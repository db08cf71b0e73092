// Each manual page says what its program says: the SYNOPSIS holds the usage
// lines of --help, OPTIONS every option --help lists, in its order and
// spelling, and EXIT STATUS every status the program gives; --help ends by
// naming the manual. Letter case is not compared: a manual page writes
// metavariables in italics (file), the help in capitals (FILE).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "convert/command.h"
#include "inspect/inspect.h"
#include "tests/cli/child.h"

namespace klv::cli {
namespace {

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The text a macro line of a manual page shows: .B and .I join their
// arguments with blanks, .BR and the other alternating macros without;
// quotes group, and the escapes of dashes, fonts and spacing are resolved.
std::string Shown(const std::string& line) {
  const std::size_t blank = line.find(' ');
  const std::string macro = line.substr(0, blank);
  const bool alternating = macro.size() == 3;
  std::vector<std::string> arguments;
  std::string argument;
  bool quoted = false;
  bool inArgument = false;
  for (std::size_t i = blank == std::string::npos ? line.size() : blank + 1; i < line.size();
       ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (c == ' ' && !quoted) {
      if (inArgument) arguments.push_back(argument);
      argument.clear();
      inArgument = false;
    } else {
      argument += c;
      inArgument = true;
    }
  }
  if (inArgument) arguments.push_back(argument);
  std::string text;
  for (const std::string& word : arguments) {
    if (!text.empty() && !alternating) text += ' ';
    text += word;
  }
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\[&|])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\\e)"), "\\");
}

// The lines of the section `name` of the manual page of `program`.
std::vector<std::string> Section(const std::string& program, const std::string& name) {
  const std::vector<std::string> page =
      Lines(ReadFile(std::filesystem::path(DOC_DIR) / (program + ".1")));
  const auto begin = std::find(page.begin(), page.end(), ".SH " + name);
  EXPECT_NE(begin, page.end()) << program << "(1) has no " << name;
  if (begin == page.end()) return {};
  const auto end = std::find_if(begin + 1, page.end(),
                                [](const std::string& line) { return line.starts_with(".SH "); });
  return {begin + 1, end};
}

// The forms of the SYNOPSIS, one text each (its lines are broken by .br).
std::vector<std::string> Synopsis(const std::string& program) {
  std::vector<std::string> forms{""};
  for (const std::string& line : Section(program, "SYNOPSIS")) {
    if (line == ".br") {
      forms.emplace_back();
    } else {
      forms.back() += (forms.back().empty() ? "" : " ") + Shown(line);
    }
  }
  return forms;
}

// The tags of the tagged paragraphs of a section: the line after each .TP.
std::vector<std::string> Tags(const std::string& program, const std::string& name) {
  const std::vector<std::string> lines = Section(program, name);
  std::vector<std::string> tags;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP") tags.push_back(Shown(lines[i + 1]));
  }
  return tags;
}

struct Help {
  std::vector<std::string> usage;    // each form, without "Usage:" or "or:"
  std::vector<std::string> options;  // each option's own column: "--dry-run, -n"
  std::string last;                  // the last line
};

Help HelpOf(const std::filesystem::path& program) {
  const ChildResult run = RunChild(program, {{"--help"}, {}, std::filesystem::current_path()});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = Lines(run.output);
  const std::regex usage(R"((?:Usage:|  or:|      ) +(\S.*))");
  const std::regex option(R"(  (-\S*(?: \S+)*)(?:  +.*)?)");
  Help help;
  std::smatch match;
  for (const std::string& line : lines) {
    if (help.options.empty() && std::regex_match(line, match, usage)) {
      help.usage.push_back(Lowered(match[1]));
    } else if (std::regex_match(line, match, option)) {
      help.options.push_back(Lowered(match[1]));
    }
  }
  if (!lines.empty()) help.last = lines.back();
  return help;
}

std::vector<std::string> Lowered(std::vector<std::string> texts) {
  for (std::string& text : texts) text = Lowered(text);
  return texts;
}

struct ProgramCase {
  const char* program;
  const char* path;
  std::vector<std::string> statuses;  // the tags of EXIT STATUS, in order

  friend void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.program; }
};

class ManualTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ManualTest, AgreesWithTheHelpAndTheStatuses) {
  const ProgramCase& c = GetParam();
  const Help help = HelpOf(c.path);
  ASSERT_FALSE(help.usage.empty());
  ASSERT_FALSE(help.options.empty());
  EXPECT_EQ(Lowered(Synopsis(c.program)), help.usage);
  EXPECT_EQ(Lowered(Tags(c.program, "OPTIONS")), help.options);
  EXPECT_EQ(Tags(c.program, "EXIT STATUS"), c.statuses);
  EXPECT_TRUE(help.last.starts_with("The manual: man " + std::string(c.program) + "."))
      << help.last;
}

// The synopsis the README and doc/hosts.md show, the block of indented
// lines that begins with the conversion's form, is the help's.
TEST(SynopsisTest, TheDocumentsShowTheHelpsForms) {
  const Help help = HelpOf(KLVUCONV_PATH);
  const std::filesystem::path doc(DOC_DIR);
  for (const std::filesystem::path& file : {doc.parent_path() / "README.md", doc / "hosts.md"}) {
    const std::vector<std::string> lines = Lines(ReadFile(file));
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("    klvuconv [") && line.ends_with("OLD-USERBASE-DIRECTORY");
    });
    ASSERT_NE(first, lines.end()) << file << " shows no synopsis";
    std::vector<std::string> forms;
    for (auto line = first; line != lines.end() && line->starts_with("    klvuconv "); ++line) {
      forms.push_back(Lowered(line->substr(4)));
    }
    EXPECT_EQ(forms, help.usage) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ManualTest,
    testing::Values(
        // klvuconv: 0 and 1 as the DOS program gave them, a start-up's
        // runtime error N, the lost console, and 128 + a signal's number.
        ProgramCase{"klvuconv", KLVUCONV_PATH,
                    {"0", "1", "N", std::to_string(kConsoleLostStatus), "128+N"}},
        ProgramCase{"klvu-inspect", KLVU_INSPECT_PATH,
                    {std::to_string(inspect::kStatusOk), std::to_string(inspect::kStatusProblems),
                     std::to_string(inspect::kStatusTrouble),
                     std::to_string(inspect::kStatusReaderGone)}}),
    [](const auto& param) {
      std::string name = param.param.program;
      std::erase(name, '-');
      return name;
    });

}  // namespace
}  // namespace klv::cli
