// The status line of a conversion on standard error: records done of all,
// the percentage, users per second, the time so far and an estimate of the
// time left, written at most ten times a second, shortened to fit the
// terminal's width as it is at each line, and erased at the end. Shown only
// where the console shows a status line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace klv {

class ProgressLine {
 public:
  // `sourceBytes`: the size of the source, -1 when unknown. `quiet`: the
  // run writes no line a user (-q), so the line shows on a terminal that
  // standard output shares.
  ProgressLine(Console& console, Host& host, std::int64_t sourceBytes, bool quiet);
  ~ProgressLine();  // erases the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // About how many seconds the rest takes after `done` records, with a
  // second for the commit; 1 when nothing tells.
  std::uint64_t SecondsLeft(std::uint64_t done);

  // After each record: `done` records read so far. Looks at the clock only
  // once per 256 records, since it is called for every one.
  void Advance(std::uint64_t done) {
    if (console_ != nullptr && done % kRecordsPerLook == 0) Update(done);
  }

 private:
  static constexpr std::uint64_t kRecordsPerLook = 256;

  void Update(std::uint64_t done);
  void Show(std::uint64_t done, std::uint64_t now);
  // SecondsLeft at the clock's `now`; nothing when nothing tells.
  std::optional<std::uint64_t> SecondsLeftAt(std::uint64_t done, std::uint64_t now) const;

  Console* console_;  // null when no status line shows
  Host& host_;
  std::uint64_t total_ = 0;  // records, 0 when unknown
  std::uint64_t started_ = 0;
  std::uint64_t shown_ = 0;  // when the line was last written
};

}  // namespace klv
