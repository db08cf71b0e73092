/*
 * Measures a conversion's pace by the host's millisecond clock and writes it as one console line.
 * The constructor fixes the record total and the start time; later lines and estimates are worked
 * out from those two and the records done, so the speed is an average over the whole run. A null
 * console_ turns the drawing off, while SecondsLeft still answers.
 */
#include "convert/progress.h"

#include <algorithm>

#include "convert/convert.h"
#include "convert/words.h"

namespace klv {

namespace {

constexpr std::uint64_t kMillisecondsBetweenLines = 100;
// The width of a terminal that does not tell its own.
constexpr int kAssumedWidth = 80;

// "0:58", "12:03", "1:02:03".
std::string Clock(std::uint64_t seconds) {
  const auto twoDigits = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  const std::uint64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + ":" + twoDigits(seconds % 60);
  return std::to_string(minutes / 60) + ":" + twoDigits(minutes % 60) + ":" +
         twoDigits(seconds % 60);
}

}  // namespace

ProgressLine::ProgressLine(Console& console, Host& host, std::int64_t sourceBytes, bool quiet)
    : console_(console.ShowsStatusLine(quiet) ? &console : nullptr), host_(host) {
  if (sourceBytes > 0) total_ = static_cast<std::uint64_t>(sourceBytes) / kSourceUserRecordSize;
  started_ = host_.Milliseconds();
  // Comes last, since Show reads both total_ and started_.
  if (console_ != nullptr) Show(0, started_);
}

std::uint64_t ProgressLine::SecondsLeft(std::uint64_t done) {
  return SecondsLeftAt(done, host_.Milliseconds()).value_or(1);
}

std::optional<std::uint64_t> ProgressLine::SecondsLeftAt(std::uint64_t done,
                                                         std::uint64_t now) const {
  // Rules out a division by zero and a negative rest; an unknown total, being 0, ends here too.
  if (done == 0 || total_ <= done || now <= started_) return std::nullopt;
  // Multiplied before dividing to keep precision: 200 of 1000 records in 10000 ms give 10000 * 800
  // / 200 / 1000 + 1 = 41 seconds.
  return (now - started_) * (total_ - done) / done / 1000 + 1;
}

ProgressLine::~ProgressLine() {
  if (console_ != nullptr) console_->WriteStatusLine({});
}

void ProgressLine::Update(std::uint64_t done) {
  const std::uint64_t now = host_.Milliseconds();
  if (now - shown_ >= kMillisecondsBetweenLines) Show(done, now);
}

// The line fits the terminal with a column to spare, so that it never
// wraps: the rate goes first, then the time so far, then the time left, and
// what is still too long is cut.
void ProgressLine::Show(std::uint64_t done, std::uint64_t now) {
  const std::string counts =
      std::string(kNotePrefix) +
      (total_ != 0 ? std::to_string(done) + " of " + Counted(total_, "record") + ", " +
                         std::to_string(std::min<std::uint64_t>(done * 100 / total_, 100)) + "%"
                   : Counted(done, "record"));
  std::string rate;
  std::string elapsed;
  if (now > started_) {
    rate = ", " + std::to_string(done * 1000 / (now - started_)) + " users/s";
    elapsed = ", " + Clock((now - started_) / 1000) + " elapsed";
  }
  const std::optional<std::uint64_t> secondsLeft = SecondsLeftAt(done, now);
  const std::string left = secondsLeft ? ", about " + Clock(*secondsLeft) + " left" : "";

  const int width = console_->StatusLineWidth();
  // A width of 1 or less counts as not told, which leaves room for 79 characters.
  const std::size_t room = static_cast<std::size_t>(width > 1 ? width : kAssumedWidth) - 1;
  std::string text = counts + rate + elapsed + left;
  if (text.size() > room) text = counts + elapsed + left;
  if (text.size() > room) text = counts + left;
  if (text.size() > room) text = counts;
  text.resize(std::min(text.size(), room));
  console_->WriteStatusLine(text);
  shown_ = now;
}

}  // namespace klv
