// klvu-sample: writes the sample system tree or a generated TriBBS user base.
//   klvu-sample tree DIR              the sample tree under DIR
//   klvu-sample userbase COUNT FILE   COUNT generated records (seed 1) into FILE
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "tools/sample_data.h"

namespace {

// Writes reproducible sample data to disk: main picks a mode by the first word and the argument
// count, and the mode's function returns the exit status. Status 0 means written, 1 a failed write
// and 2 a bad command line. With the seed fixed, equal counts give equal bytes, and a longer user
// base begins with the bytes of a shorter one.
constexpr std::uint64_t kUserBaseSeed = 1;

int Usage() {
  std::fputs("usage: klvu-sample tree DIR\n       klvu-sample userbase COUNT FILE\n", stderr);
  return 2;
}

int Fail(const std::filesystem::path& path) {
  std::fprintf(stderr, "klvu-sample: cannot write %s\n", path.string().c_str());
  return 1;
}

int WriteTree(const std::filesystem::path& dir) {
  for (const klv::sample::SampleFile& file : klv::sample::SampleTree()) {
    const std::filesystem::path path = dir / file.path;
    std::error_code error;
    // An error here is not reported by itself; the flush below fails when the file could not be
    // opened.
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.contents.data(), static_cast<std::streamsize>(file.contents.size()));
    if (!out.flush()) return Fail(path);
  }
  return 0;
}

int WriteUserBase(std::string_view countText, const std::filesystem::path& path) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(countText.begin(), countText.end(), count);
  // The whole text must be a number: 12x gives the usage text.
  if (error != std::errc() || end != countText.end()) return Usage();
  // Declared before the stream so that it outlives the stream's last flush, and handed over before
  // the file is opened.
  std::vector<char> buffer(1 << 20);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out.open(path, std::ios::binary | std::ios::trunc);
  return klv::sample::WriteUserBase(out, count, kUserBaseSeed) ? 0 : Fail(path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "tree") return WriteTree(args[1]);
  if (args.size() == 3 && args[0] == "userbase") return WriteUserBase(args[1], args[2]);
  return Usage();
}
