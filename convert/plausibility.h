// Whether USERS.DAT looks like a TriBBS user base, as the tally of its
// conversion shows it: a foreign file (USERSEXT.BBS copied in its place, say)
// converts without a failure into users no board can use. Each sign counts
// where most of the records show it ("most" is more than half).
#pragma once

#include <cstdint>
#include <optional>

#include "convert/outcome.h"

namespace klv {

// Whether `converted` users are under half of the `replaced` users of the
// base they replace (one that had any).
bool FarFewerUsers(std::uint64_t converted, std::uint64_t replaced);

// The signs that show in `tally`: no complete record; most converted users
// with names that are empty or begin with a control character; most of their
// date texts that are not empty no date; most records marked to be skipped;
// far fewer users than the `replacedUsers` of the base they replace.
// Nothing when none shows.
std::optional<Implausible> Implausibility(const Tally& tally, const FilePath& source,
                                          std::optional<std::uint64_t> replacedUsers,
                                          bool dryRun);

}  // namespace klv
