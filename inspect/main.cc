// klvu-inspect: shows, checks and verifies Kelvorn and TriBBS user bases.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/inspect.h"
#include "inspect/options.h"
#include "platform/host_codepage.h"
#include "platform/host_os.h"
#include "convert/words.h"

namespace {

namespace fs = std::filesystem;
using klv::inspect::FileKind;
using klv::inspect::kProgramPrefix;
using klv::inspect::kStatusOk;
using klv::inspect::kStatusProblems;
using klv::inspect::kStatusReaderGone;
using klv::inspect::kStatusTrouble;

constexpr std::string_view kUsage =
    "Usage: klvu-inspect [OPTION]... FILE...\n"
    "       klvu-inspect [--json] --check DIRECTORY\n"
    "       klvu-inspect [--json] [-r N] [-n TEXT] --compare USERS.DAT DIRECTORY\n"
    "Shows the records of a USERS.DAT, USERS.BBS or USERSEXT.BBS field by field,\n"
    "checks a Kelvorn user base, or verifies each user of a converted base against\n"
    "the TriBBS record it came from.\n"
    "\n"
    "  -j, --json             one JSON object a line, and a summary object\n"
    "  -a, --as=KIND          read every FILE as KIND: USERS.DAT, USERS.BBS or\n"
    "                         USERSEXT.BBS (else its name tells)\n"
    "  -r, --record=N         only record N (with --compare: of USERS.DAT)\n"
    "  -n, --name=TEXT        only records whose name holds TEXT (A to Z in any case)\n"
    "  -c, --check=DIRECTORY  check the user base in DIRECTORY\n"
    "  -C, --compare          verify the user base in DIRECTORY against USERS.DAT\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 when all is well; 1 when a user differs, the base or a file has\n"
    "a problem, or nothing matched --name; 2 for a wrong command line or a file\n"
    "that cannot be read.\n"
    "\n";
// The last line of the help: where the manual is, as each build installs it.
constexpr std::string_view kShellManual = "The manual: man klvu-inspect.\n";
constexpr std::string_view kWindowsManual =
    "The manual: KLVU-INSPECT.TXT, beside klvu-inspect.exe.\n";

constexpr std::string_view kVersion =
    "klvu-inspect " KLV_VERSION
    "\n"
    "Copyright (C) 2026 The klvuconv developers\n"
    "License MIT: see LICENSE (copyright in the .deb, LICENSE.TXT in the ZIP).\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Standard output or standard error through the platform, which writes a
// Windows console as it writes klvuconv's: text gathered and written in
// large pieces, the host's line end, and the first failure kept, after
// which the stream fails.
class HostStreamBuffer : public std::streambuf {
 public:
  using Writer = klv::host::OsStatus (*)(std::string_view);
  // `before` (standard output, for standard error) is written out before
  // each piece of this one, so that lines keep their order where the two
  // meet.
  HostStreamBuffer(Writer writer, HostStreamBuffer* before) : writer_(writer), before_(before) {}

  // Writes out what waits; the first failure so far.
  klv::Status Finish() {
    // Nothing is written on destruction, so text still pending is lost unless this, a flush or a
    // full piece comes first.
    WriteOut();
    return failure_;
  }

 protected:
  // The buffer never sets up a put area, so single characters arrive here and strings in xsputn;
  // both end in Put. An end-of-file argument carries no character and counts as success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return Put(std::string_view(&byte, 1)) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return Put(std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
  }
  int sync() override { return WriteOut() ? 0 : -1; }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;

  // True means the text was accepted, not that it has reached the host. A false return makes the
  // stream fail, which is how ListRecords learns through `out` that it can stop reading.
  bool Put(std::string_view text) {
    if (failure_) return false;
    if (klv::host::kLineEnd == "\n") {
      pending_ += text;
    } else {
      for (const char c : text) {
        if (c == '\n') {
          pending_ += klv::host::kLineEnd;
        } else {
          pending_ += c;
        }
      }
    }
    // Lines on standard error are rare and go out at once, in their place
    // among those of standard output.
    const bool now = before_ != nullptr && text.find('\n') != std::string_view::npos;
    // Below 64 KiB the text just waits. For standard error a line end forces the write, while a
    // part of a line without one is held until its end arrives.
    return (!now && pending_.size() < kPiece) || WriteOut();
  }
  bool WriteOut() {
    // The other buffer goes first, so a message about record 7 follows the lines of records 1 to 6
    // even if those were still waiting. Its failure is kept in its own `failure_` and does not
    // stop this message.
    if (before_ != nullptr) before_->WriteOut();
    if (!failure_ && !pending_.empty()) {
      if (const klv::host::OsStatus error = writer_(pending_)) {
        failure_ = klv::host::MakeFailure(klv::FileAction::kConsole, {}, *error);
      }
    }
    // Cleared after a failure too: the text cannot be delivered, and later calls must not try it
    // again.
    pending_.clear();
    return !failure_;
  }

  Writer writer_;
  HostStreamBuffer* before_;
  std::string pending_;
  klv::Status failure_;
};

int Usage(std::string_view problem, std::ostream& errors) {
  errors << kProgramPrefix << problem << "\nTry 'klvu-inspect --help'.\n";
  return kStatusTrouble;
}

// The file or directory a word of the command line names: the words are
// code page 437 text, which Windows names take as UTF-16.
fs::path OperandPath(const std::string& operand) {
  if constexpr (klv::kWindowsHost) return fs::path(klv::host::HostTextToUtf16(operand));
  return fs::path(operand);
}

int List(const klv::inspect::Options& options, const klv::inspect::Style& style, std::ostream& out,
         std::ostream& errors) {
  int status = kStatusOk;
  std::uint64_t shown = 0;
  for (const std::string& operand : options.operands) {
    const fs::path path = OperandPath(operand);
    const std::optional<FileKind> kind =
        options.kind ? options.kind : klv::inspect::KindOfName(path.filename().string());
    if (!kind) {
      return Usage(operand + " is named neither USERS.DAT, USERS.BBS nor USERSEXT.BBS; give --as",
                   errors);
    }
    std::error_code error;
    std::ifstream in;
    if (!fs::is_directory(path, error)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
      errors << kProgramPrefix << operand << " cannot be opened as a file\n";
      status = kStatusTrouble;
      continue;
    }
    if (options.operands.size() > 1 && style.format == klv::inspect::Format::kText) {
      out << operand << ":\n";
    }
    const klv::inspect::ListOutcome outcome =
        klv::inspect::ListRecords(in, *kind, operand, options.selection, style, out, errors);
    status = std::max(status, outcome.status);
    shown += outcome.shown;
  }
  if (status == kStatusOk && !options.selection.name.empty() && shown == 0) {
    errors << "klvu-inspect: no record's name holds \"" << options.selection.name << "\"\n";
    status = kStatusProblems;
  }
  return status;
}

int Run(std::span<const std::string_view> words, std::ostream& out, std::ostream& errors) {
  const auto parsed = klv::inspect::ParseOptions(words);
  if (const auto* problem = std::get_if<klv::inspect::UsageProblem>(&parsed)) {
    return Usage(problem->text, errors);
  }
  const klv::inspect::Options& options = std::get<klv::inspect::Options>(parsed);
  if (options.help) {
    out << kUsage << (klv::kWindowsHost ? kWindowsManual : kShellManual);
    return kStatusOk;
  }
  if (options.version) {
    out << kVersion;
    return kStatusOk;
  }
  const klv::inspect::Style style{options.format, klv::host::StandardOutputKind().utf8};
  if (options.checkDirectory) {
    if (options.compare || options.kind || options.selection.any() || !options.operands.empty()) {
      return Usage("--check takes one directory and no other option but --json", errors);
    }
    return klv::inspect::CheckUserBase(OperandPath(*options.checkDirectory), style, out, errors);
  }
  if (options.compare) {
    if (options.kind || options.operands.size() != 2) {
      return Usage("--compare takes a USERS.DAT and a user-base directory", errors);
    }
    return klv::inspect::CompareUsers(OperandPath(options.operands[0]),
                                      OperandPath(options.operands[1]), options.selection,
                                      style, klv::host::LocalTime(), out, errors);
  }
  if (options.operands.empty()) return Usage("name a file to show", errors);
  return List(options, style, out, errors);
}

}  // namespace

int main(int argc, char** argv) {
  klv::host::PrepareProcess();
  HostStreamBuffer outputBuffer(klv::host::WriteStandardOutput, nullptr);
  HostStreamBuffer errorBuffer(klv::host::WriteStandardError, &outputBuffer);
  std::ostream out(&outputBuffer);
  std::ostream errors(&errorBuffer);
  // The words by klvuconv's rule: on Windows "C:\BBS\USERS\" in quotes keeps
  // its last backslash, as klvuconv's own lines write a directory.
  const std::vector<std::string> line = klv::host::CommandLineWords(argc, argv);
  const std::vector<std::string_view> words(line.begin() + 1, line.end());
  int status = Run(words, out, errors);
  const klv::Status lost = outputBuffer.Finish();
  if (lost && klv::IsBrokenPipe(*lost)) {
    // A reader that stopped early (head, less quit before the end) asked
    // for no more: as for a tool that SIGPIPE ends, no line, status 141.
    status = kStatusReaderGone;
  } else if (lost) {
    errors << kProgramPrefix << "could not write standard output: " << klv::ExactReason(*lost)
           << '\n';
    status = std::max(status, kStatusProblems);
  }
  errorBuffer.Finish();
  return status;
}
