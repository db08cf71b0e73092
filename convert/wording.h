// The one place that words what a run met (outcome.h): its console lines,
// which stay those the DOS program printed, in its order; the program's own
// lines on standard error (kNotePrefix); and the report a run writes on
// request (--report), one JSON object a line. The file names and reasons in
// them are worded by words.h, the status line by progress.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/outcome.h"
#include "platform/platform.h"
#include "startup/startup.h"

namespace klv {

class ProgressLine;

// Writes every outcome as it is met. An error or a warning line goes to
// standard error as well where standard output goes elsewhere; a line that
// cannot be written changes nothing of the run (the exit status learns of
// it at the end), but for a start-up line: that is a fatal stop.
class Wording final : public Listener {
 public:
  // `quiet` (-q): no line a user, the status line instead.
  explicit Wording(const Platform& platform, bool quiet = false);
  ~Wording() override;
  Wording(const Wording&) = delete;
  Wording& operator=(const Wording&) = delete;

  void Met(const Outcome& outcome) override;
  void ConversionStarts(std::int64_t sourceBytes) override;
  void Converting(std::span<const std::uint8_t> name) override;
  void Advance(std::uint64_t done) override;
  std::uint64_t SecondsLeft(std::uint64_t done) override;
  void ConversionEnds() override;
  void BeforeLongWait() override;

  // The fatal stop of a start-up line that could not be written, if one was.
  const std::optional<StartUpStop>& StartUpLineLost() const { return lineLost_; }

 private:
  void WordStartUp(const StartUpMet& met);
  // A console line of the start-up, standard error as well; a fatal stop when lost.
  void StartUpLine(std::string_view text);
  // The end of a usage error: the options misread, if any, then where the
  // usage is.
  void EndUsageError();

  Platform platform_;
  std::optional<StartUpStop> lineLost_;
  std::optional<MisreadOptions> misread_;  // told at the end of a usage error
  std::unique_ptr<ProgressLine> progress_;
  std::string converting_;  // "<prefix>Converting ", a user's name put behind it
  bool quiet_ = false;      // -q: no line a user, the status line instead
};

// The runtime-error line of a fatal stop, the last line of the run; gives
// the stop's exit status (a fatal stop's code, 255 where that is outside 1..255).
int WordStop(Console& console, const StartUpStop& stop);

// The usage of --help and the lines of --version.
void WordHelp(Console& console);
void WordVersion(Console& console);

// The line on standard error that says that console lines were lost.
void WordConsoleLost(Console& console, const Failure& lost);

// The whole account of a run as JSON objects, one a line: the invocation,
// every outcome of `log` (each user and text the console names a few of),
// and the exit status.
std::vector<std::string> ReportLines(const std::vector<std::string>& arguments,
                                     const std::vector<Outcome>& log, int status);

// After the summary: where the report is, or why it could not be written.
void WordReportWritten(Console& console, const FilePath& report, const Status& failure);

}  // namespace klv
