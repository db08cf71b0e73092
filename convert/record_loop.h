// The record loop of a run: every source record converted and written to the
// new files, with the status line. It runs for every user, so its costs are
// kept down by the tricks below, each kept for the benchmark that names it
// (bench/convert_bench.cc); the domain API of convert.h knows none of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/outcome.h"
#include "platform/platform.h"

namespace klv {

// The pair of new-user defaults of one clock second. Made anew only when the
// second changes: NewUserRecords costs more than copying its result
// (BM_ConvertUser against BM_ConvertUserFromFreshPair).
struct FreshPair {
  UserRecord user;
  UserExtRecord ext;
  std::optional<DateTime> moment;  // the second it is of; nothing before the first
};

// What ConvertUser(now, config, source, user, ext) gives, made from `fresh`.
void ConvertUserFromFreshPair(FreshPair& fresh, const DateTime& now, const ConfigRecord& config,
                              const SourceUserRecord& source, UserRecord& user,
                              UserExtRecord& ext);

// About how many seconds the run still takes; it looks at the clock.
using SecondsLeftFunction = std::function<std::uint64_t()>;
// Asked after every kRecordsPerCheck source records: false stops the loop
// at once, leaving the source open.
using KeepGoing = std::function<bool(const SecondsLeftFunction& secondsLeft)>;
inline constexpr std::uint64_t kRecordsPerCheck = 256;

// Reads the source into the new USERS.BBS and USERSEXT.BBS, telling the
// log's listener of every record, then closes the source.
[[nodiscard]] Status ConvertRecords(const Platform& platform, const ConfigRecord& config,
                                    std::string_view sourceName, RecordFile& source,
                                    RecordFile& users, RecordFile& usersExt, Tally& tally,
                                    RunLog& log, const KeepGoing& keepGoing);

}  // namespace klv
