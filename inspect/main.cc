// klvu-inspect: shows, checks and compares Kelvorn and TriBBS user bases.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/inspect.h"

namespace {

namespace fs = std::filesystem;
using klv::inspect::FileKind;

constexpr std::string_view kUsage =
    "usage: klvu-inspect [--json] [--as KIND] [--record N] [--name TEXT] FILE...\n"
    "       klvu-inspect --check DIRECTORY\n"
    "       klvu-inspect [--record N] [--name TEXT] --compare USERS.DAT DIRECTORY\n"
    "FILE is a USERS.DAT, USERS.BBS or USERSEXT.BBS, told by its name or by\n"
    "--as USERS.DAT, --as USERS.BBS or --as USERSEXT.BBS.\n";

int Usage(std::string_view problem) {
  if (!problem.empty()) std::cerr << "klvu-inspect: " << problem << '\n';
  std::cerr << kUsage;
  return klv::inspect::kStatusUsage;
}

struct Options {
  klv::inspect::Format format = klv::inspect::Format::kText;
  std::optional<FileKind> kind;
  klv::inspect::Selection selection;
  std::optional<std::string> checkDirectory;
  bool compare = false;
  std::vector<std::string> operands;
};

// The options, or the usage problem in `problem`.
std::optional<Options> ParseOptions(const std::vector<std::string_view>& args,
                                    std::string& problem) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 == args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--json") {
      options.format = klv::inspect::Format::kJson;
    } else if (arg == "--compare") {
      options.compare = true;
    } else if (arg == "--as" || arg == "--record" || arg == "--name" || arg == "--check") {
      const std::optional<std::string_view> text = value();
      if (!text) {
        problem = std::string(arg) + " needs a value";
        return std::nullopt;
      }
      if (arg == "--as") {
        options.kind = klv::inspect::KindOfName(*text);
        if (!options.kind) {
          problem = "--as takes USERS.DAT, USERS.BBS or USERSEXT.BBS, not " + std::string(*text);
          return std::nullopt;
        }
      } else if (arg == "--record") {
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(text->begin(), text->end(), number);
        if (error != std::errc() || end != text->end() || number == 0) {
          problem = "--record takes a record number from 1, not " + std::string(*text);
          return std::nullopt;
        }
        options.selection.record = number;
      } else if (arg == "--name") {
        options.selection.name = *text;
      } else {
        options.checkDirectory = std::string(*text);
      }
    } else if (arg == "--") {
      options.operands.insert(options.operands.end(),
                              args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (arg.starts_with("--")) {
      problem = "unknown option " + std::string(arg);
      return std::nullopt;
    } else {
      options.operands.emplace_back(arg);
    }
  }
  return options;
}

int List(const Options& options) {
  int status = klv::inspect::kStatusOk;
  for (const std::string& operand : options.operands) {
    const fs::path path(operand);
    const std::optional<FileKind> kind =
        options.kind ? options.kind : klv::inspect::KindOfName(path.filename().string());
    if (!kind) {
      return Usage(operand + " is named neither USERS.DAT, USERS.BBS nor USERSEXT.BBS; give --as");
    }
    std::error_code error;
    std::ifstream in;
    if (!fs::is_directory(path, error)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
      std::cerr << "klvu-inspect: " << operand << " cannot be opened as a file\n";
      status = klv::inspect::kStatusProblems;
      continue;
    }
    if (options.operands.size() > 1 && options.format == klv::inspect::Format::kText) {
      std::cout << operand << ":\n";
    }
    if (klv::inspect::ListRecords(in, *kind, operand, options.selection, options.format, std::cout,
                                  std::cerr) != klv::inspect::kStatusOk) {
      status = klv::inspect::kStatusProblems;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return klv::inspect::kStatusOk;
  }
  std::string problem;
  const std::optional<Options> options = ParseOptions(args, problem);
  if (!options) return Usage(problem);

  const bool listingOptions = options->format == klv::inspect::Format::kJson || options->kind;
  const bool selecting = options->selection.record || !options->selection.name.empty();
  int status = klv::inspect::kStatusOk;
  if (options->checkDirectory) {
    if (options->compare || listingOptions || selecting || !options->operands.empty()) {
      return Usage("--check takes one directory and no other option");
    }
    status = klv::inspect::CheckUserBase(*options->checkDirectory, std::cout);
  } else if (options->compare) {
    if (listingOptions || options->operands.size() != 2) {
      return Usage("--compare takes a USERS.DAT and a user-base directory");
    }
    status = klv::inspect::CompareUsers(options->operands[0], options->operands[1],
                                        options->selection, std::cout);
  } else {
    if (options->operands.empty()) return Usage("name a file to show");
    status = List(*options);
  }
  std::cout.flush();
  return std::cout ? status : klv::inspect::kStatusProblems;
}
