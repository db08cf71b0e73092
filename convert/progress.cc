#include "convert/progress.h"

#include <algorithm>

#include "convert/convert.h"
#include "convert/words.h"

namespace klv {

namespace {

constexpr std::uint64_t kMillisecondsBetweenLines = 100;

// "0:58", "12:03", "1:02:03".
std::string Clock(std::uint64_t seconds) {
  const auto twoDigits = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  const std::uint64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + ":" + twoDigits(seconds % 60);
  return std::to_string(minutes / 60) + ":" + twoDigits(minutes % 60) + ":" +
         twoDigits(seconds % 60);
}

}  // namespace

ProgressLine::ProgressLine(Console& console, Host& host, std::int64_t sourceBytes)
    : console_(console.ShowsStatusLine() ? &console : nullptr), host_(host) {
  if (sourceBytes > 0) total_ = static_cast<std::uint64_t>(sourceBytes) / kSourceUserRecordSize;
  started_ = host_.Milliseconds();
  if (console_ != nullptr) Show(0, started_);
}

std::uint64_t ProgressLine::SecondsLeft(std::uint64_t done) {
  return SecondsLeftAt(done, host_.Milliseconds()).value_or(1);
}

std::optional<std::uint64_t> ProgressLine::SecondsLeftAt(std::uint64_t done,
                                                         std::uint64_t now) const {
  if (done == 0 || total_ <= done || now <= started_) return std::nullopt;
  return (now - started_) * (total_ - done) / done / 1000 + 1;
}

ProgressLine::~ProgressLine() {
  if (console_ != nullptr) console_->WriteStatusLine({});
}

void ProgressLine::Update(std::uint64_t done) {
  const std::uint64_t now = host_.Milliseconds();
  if (now - shown_ >= kMillisecondsBetweenLines) Show(done, now);
}

void ProgressLine::Show(std::uint64_t done, std::uint64_t now) {
  std::string text = std::string(kNotePrefix) + std::to_string(done);
  if (total_ != 0) {
    text += " of " + std::to_string(total_) + " records, " +
            std::to_string(std::min<std::uint64_t>(done * 100 / total_, 100)) + "%";
  } else {
    text += " records";
  }
  if (now > started_) {
    text += ", " + std::to_string(done * 1000 / (now - started_)) + " users/s, " +
            Clock((now - started_) / 1000) + " elapsed";
  }
  if (const auto left = SecondsLeftAt(done, now)) text += ", about " + Clock(*left) + " left";
  console_->WriteStatusLine(text);
  shown_ = now;
}

}  // namespace klv
