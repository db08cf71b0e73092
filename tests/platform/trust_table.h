// Who could have written an entry, as EntryFacts tells it, for a table of
// directory modes, entry owners and entry modes that the host and the fake
// must answer alike. The accounts: the run's own, the superuser, the
// directory's owner and another account, each entry in its owner's own group
// (the directory's owner's is the directory's group), as a POSIX host gives
// new files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace klv::testing {

inline constexpr std::uint32_t kTrustRunUid = 4500;  // the run's own account
inline constexpr std::uint32_t kTrustRunGid = 4500;
inline constexpr std::uint32_t kTrustDirectoryUid = 4400;
inline constexpr std::uint32_t kTrustDirectoryGid = 4401;  // the directory's group
inline constexpr std::uint32_t kTrustOtherUid = 4600;
inline constexpr std::uint32_t kTrustOtherGid = 4601;

struct TrustOwner {
  const char* name;  // also the start of the entry's file name
  std::uint32_t uid;
  std::uint32_t gid;
};

inline constexpr std::array<TrustOwner, 4> kTrustOwners{{
    {"self", kTrustRunUid, kTrustRunGid},
    {"root", 0, 0},
    {"diro", kTrustDirectoryUid, kTrustDirectoryGid},
    {"other", kTrustOtherUid, kTrustOtherGid},
}};

inline constexpr std::array<std::uint32_t, 3> kTrustEntryModes{0600, 0620, 0666};

// The answers for one directory mode, which set-group-ID does not change.
// ownerOutside: one '0' or '1' per owner of kTrustOwners; outsidersMayWrite:
// per entry mode of kTrustEntryModes, a group of one per owner.
struct TrustRow {
  std::uint32_t directoryMode;
  const char* ownerOutside;
  const char* outsidersMayWrite;
};

inline constexpr std::array<TrustRow, 5> kTrustRows{{
    // Only its owner writes it: another account is an outsider, and
    // everyone the group or other bits let write the entry is one.
    {0755, "0001", "0000 1111 1111"},
    // Its group may replace: an entry of the directory's group that its
    // group may write is safe; another account is not in that group.
    {0775, "0001", "0000 1101 1111"},
    // Everyone may replace any entry: nobody is an outsider.
    {0777, "0000", "0000 0000 0000"},
    // Others may replace, but its group's members get the group's bits and
    // may not: another account (in no such group) may replace, yet every
    // write bit of an entry may let a member of the group in.
    {0757, "0000", "0000 1111 1111"},
    // Sticky: everyone may add, but only the directory's owner replaces
    // others' entries, so an entry of another account is an outsider's
    // and every group or other write bit lets outsiders in.
    {01777, "0001", "0000 1111 1111"},
}};

// A mode's digits in octal, as chmod takes them.
inline std::string Octal(std::uint32_t mode) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + mode % 8));
    mode /= 8;
  } while (mode != 0);
  return digits;
}

// The entry's file name for an owner and an entry mode.
inline std::string TrustEntryName(const TrustOwner& owner, std::uint32_t mode) {
  return std::string(owner.name) + "." + Octal(mode);
}

// The expected pair for the owner `o` and entry mode `m` (indices).
inline bool TrustOwnerOutside(const TrustRow& row, std::size_t o) {
  return row.ownerOutside[o] == '1';
}
inline bool TrustOutsidersMayWrite(const TrustRow& row, std::size_t o, std::size_t m) {
  return row.outsidersMayWrite[m * 5 + o] == '1';
}

}  // namespace klv::testing
