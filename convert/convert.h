// The conversion of a TriBBS user base (USERS.DAT) into a Kelvorn one
// (USERS.BBS, USERSEXT.BBS and an empty LASTCOMB.BBS): the four record
// layouts, the conversion of one user, and the whole run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.h"
#include "startup/startup.h"

namespace klv {

inline constexpr std::size_t kSourceUserRecordSize = 256;
inline constexpr std::size_t kUserRecordSize = 128;
inline constexpr std::size_t kUserExtRecordSize = 320;
inline constexpr std::size_t kLastCombRecordSize = 34;

// One record of the TriBBS USERS.DAT. Texts are NUL-terminated; one with no
// zero byte before the record's end ends there.
struct SourceUserRecord {
  std::array<std::uint8_t, kSourceUserRecordSize> bytes{};

  CountedString Name() const;    // offset 0
  CountedString Text31() const;  // offset 31
  CountedString Text78() const;  // offset 78
  std::span<const std::uint8_t, 8> DateText100() const;
  std::span<const std::uint8_t, 8> DateText124() const;
  std::uint16_t Word133() const;
  std::uint16_t Word135() const;
  std::uint16_t ClearMark() const;  // offset 147
  std::uint16_t SkipMark() const;   // offset 149
  std::uint8_t Byte151() const;
  std::uint16_t Word165() const;
  std::uint16_t Word169() const;
  std::uint32_t Long173() const;
  std::uint32_t Long177() const;
};

// One record of USERS.BBS.
struct UserRecord {
  std::array<std::uint8_t, kUserRecordSize> bytes{};

  CountedString Name() const;  // offset 0, capacity 35
};

// One record of USERSEXT.BBS.
struct UserExtRecord {
  std::array<std::uint8_t, kUserExtRecordSize> bytes{};
};

// The record size of LASTCOMB.BBS; the conversion writes none.
struct LastCombRecord {
  std::array<std::uint8_t, kLastCombRecordSize> bytes{};
};

// A fresh pair: zero, the fixed values, the date and time `now` (the run
// reads the clock for every record) and the new-user defaults of `config`.
void NewUserRecords(const DateTime& now, const ConfigRecord& config, UserRecord& user,
                    UserExtRecord& ext);

// A fresh pair filled from one source record, stamped with `now`.
void ConvertUser(const DateTime& now, const ConfigRecord& config, const SourceUserRecord& source,
                 UserRecord& user, UserExtRecord& ext);

// The bytes of the NUL-terminated source text at `offset`: up to its first
// zero byte, or to the record's end when there is none.
std::span<const std::uint8_t> SourceText(const SourceUserRecord& source, std::size_t offset);

// The text of UserExtRecord Text0 made from source bytes 47..77 and on.
CountedString Text47(const SourceUserRecord& source);
// The same text as the source record's bytes that hold it, without a copy.
std::span<const std::uint8_t> Text47Bytes(const SourceUserRecord& source);

// The PackedDate of an eight-character "MM?DD?YY" text in the 1900s, or -1.
std::int16_t ParseDateText(std::span<const std::uint8_t, 8> text);

// The whole run over the command line: banner, checks, record loop and
// summary. Returns the exit status: 0 after a conversion, 1 otherwise.
int RunConversion(Platform& platform, const SystemConfig& system);

}  // namespace klv
