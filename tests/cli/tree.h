// A Kelvorn system on drive K:, mapped onto a temporary directory, for the
// whole-command tests: K:\CONFIG.KLV and K:\CONSTANT.KLV, the user base
// K:\USERBASE\ and the TriBBS user base in K:\TRIBBS\.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/child.h"
#include "tools/sample_data.h"

namespace klv::cli {

namespace fs = std::filesystem;

inline const std::string kPrefix = "\xFE ";
inline std::string Line(const std::string& text) { return kPrefix + text; }
inline const std::string kBanner =
    Line("TriBBS USERS.DAT to Kelvorn USERS.BBS V" + std::string(sample::kSampleVersion));
inline const std::vector<std::string> kUsage{Line("Invalid Command Line Format."),
                                             Line("Valid Format : KLVUCONV <Old UserBase Path>"),
                                             Line("eg KLVUCONV C:\\BBS\\USERBASE\\")};

inline sample::SourceFields User(const std::string& name, std::uint16_t skipMark = 0) {
  sample::SourceFields fields;
  fields.name = name;
  fields.text47 = "from " + name;
  fields.dateText100 = "12/31/95";
  fields.skipMark = skipMark;
  return fields;
}

inline std::string UserBase(const std::vector<sample::SourceFields>& users,
                            std::size_t trailing = 0) {
  std::string contents;
  for (const auto& fields : users) {
    const SourceUserRecord record = sample::MakeSourceRecord(fields);
    contents.append(record.bytes.begin(), record.bytes.end());
  }
  return contents + std::string(trailing, '\x01');
}

// Every file below `root`, by its path relative to it, with its contents.
inline std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadFile(entry);
  }
  return files;
}

class Tree {
 public:
  explicit Tree(const std::string& userBasePath = "K:\\USERBASE\\") {
    const ConfigRecord config = sample::MakeConfigRecord(sample::kSampleVersion, userBasePath, {});
    const ConstantRecord constant = sample::MakeConstantRecord();
    WriteFile(root() / "CONFIG.KLV", std::string(config.bytes.begin(), config.bytes.end()));
    WriteFile(root() / "CONSTANT.KLV", std::string(constant.bytes.begin(), constant.bytes.end()));
    fs::create_directories(root() / "USERBASE");
    fs::create_directories(root() / "TRIBBS");
  }
  fs::path root() const { return directory_.path(); }
  fs::path userBase() const { return root() / "USERBASE"; }

  // A run in the root, drive K:, with the exact bytes of code page 437.
  ChildRun Child(std::vector<std::string> arguments) const {
    ChildRun run;
    run.arguments = std::move(arguments);
    run.environment = {"LC_ALL=C", "KLV=K:\\", "KLV_DRIVE_K=" + root().string()};
    run.workingDirectory = root();
    return run;
  }

  ChildResult Run(std::vector<std::string> arguments, std::uint64_t fileSizeLimit = 0) const {
    ChildRun run = Child(std::move(arguments));
    run.fileSizeLimit = fileSizeLimit;
    return RunChild(KLVUCONV_PATH, run);
  }

 private:
  TempDirectory directory_;
};

}  // namespace klv::cli
