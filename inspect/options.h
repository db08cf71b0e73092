// The command line of klvu-inspect, read by the rules of GNU getopt_long:
// long options with "=value" or the next word as their value, unambiguous
// abbreviations of them, short options alone or grouped ("-jr2", "-r 2"),
// options and operands in any order, and "--" ending the options.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "inspect/inspect.h"

namespace klv::inspect {

struct Options {
  Format format = Format::kText;
  std::optional<FileKind> kind;
  Selection selection;
  std::optional<std::string> checkDirectory;
  bool compare = false;
  bool help = false;     // --help came first of help and version
  bool version = false;  // --version
  std::vector<std::string> operands;
};

// What is wrong with a command line, as one line after "klvu-inspect: ".
struct UsageProblem {
  std::string text;
};

// The options of `words` (the words after the program's name), or the first
// problem. --help and --version end the reading where they stand, as they
// do for getopt_long's callers. Which options go together is the caller's.
std::variant<Options, UsageProblem> ParseOptions(std::span<const std::string_view> words);

}  // namespace klv::inspect
