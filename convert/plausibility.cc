/*
 * Turns a conversion's counts into a set of signs, each judged by itself, and gives a result only
 * when at least one is set.
 */
#include "convert/plausibility.h"

namespace klv {
namespace {

// The share when it is most of its whole.
std::optional<Implausible::Share> Most(std::uint64_t part, std::uint64_t whole) {
  // Exactly half does not count: 5 of 10 gives nothing, 6 of 10 gives a share, and 0 of 0 gives
  // nothing.
  if (2 * part <= whole) return std::nullopt;
  return Implausible::Share{part, whole};
}

}  // namespace

bool FarFewerUsers(std::uint64_t converted, std::uint64_t replaced) {
  return replaced != 0 && 2 * converted < replaced;
}

std::optional<Implausible> Implausibility(const Tally& tally, const FilePath& source,
                                          std::optional<std::uint64_t> replacedUsers,
                                          bool dryRun) {
  Implausible implausible;
  implausible.source = source;
  implausible.dryRun = dryRun;
  implausible.empty = tally.records == 0;
  implausible.oddNames = Most(tally.oddNames, tally.converted);
  // Two date texts per converted user, less the empty ones: 10 users with 4 empty texts leave 16,
  // so 9 unread are a sign and 8 are not.
  implausible.unreadDates = Most(tally.unreadDates, 2 * tally.converted - tally.emptyDates);
  implausible.skipped = Most(tally.records - tally.converted, tally.records);
  if (replacedUsers && FarFewerUsers(tally.converted, *replacedUsers)) {
    implausible.fewerUsers = Implausible::Share{tally.converted, *replacedUsers};
  }
  if (!implausible.empty && !implausible.oddNames && !implausible.unreadDates &&
      !implausible.skipped && !implausible.fewerUsers) {
    return std::nullopt;
  }
  return implausible;
}

}  // namespace klv
