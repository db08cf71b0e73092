// The conversion of a TriBBS user base (USERS.DAT) into a Kelvorn one
// (USERS.BBS, USERSEXT.BBS and an empty LASTCOMB.BBS): the four record
// layouts, the conversion of one user, and the whole run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "startup/startup.h"

namespace klv {

class RunLog;

inline constexpr std::size_t kSourceUserRecordSize = 256;
inline constexpr std::size_t kUserRecordSize = 128;
inline constexpr std::size_t kUserExtRecordSize = 320;
inline constexpr std::size_t kLastCombRecordSize = 34;

// Field offsets of the layouts, and the capacities of their counted texts:
// the one description that the conversion, the inspector and the sample
// generator share.

// SourceUserRecord (USERS.DAT).
inline constexpr std::size_t kSourceName = 0;
inline constexpr std::size_t kSourceText31 = 31;
inline constexpr std::size_t kSourceText47 = 47;
inline constexpr std::size_t kSourceText78 = 78;
inline constexpr std::size_t kSourceDateText100 = 100;
inline constexpr std::size_t kSourceDateText124 = 124;
inline constexpr std::size_t kSourceWord133 = 133;
inline constexpr std::size_t kSourceWord135 = 135;
inline constexpr std::size_t kSourceClearMark = 147;
inline constexpr std::size_t kSourceSkipMark = 149;
inline constexpr std::size_t kSourceByte151 = 151;
inline constexpr std::size_t kSourceWord165 = 165;
inline constexpr std::size_t kSourceWord169 = 169;
inline constexpr std::size_t kSourceLong173 = 173;
inline constexpr std::size_t kSourceLong177 = 177;
inline constexpr std::size_t kDateTextLength = 8;

// UserRecord (USERS.BBS).
inline constexpr std::size_t kUserName = 0;
inline constexpr std::size_t kUserNameCopy = 36;
inline constexpr std::size_t kUserText72 = 72;
inline constexpr std::size_t kUserWord88 = 88;
inline constexpr std::size_t kUserLong94 = 94;
inline constexpr std::size_t kUserText113 = 113;
inline constexpr std::size_t kNameCapacity = 35;
inline constexpr std::size_t kText72Capacity = 15;
inline constexpr std::size_t kText113Capacity = 14;

// UserExtRecord (USERSEXT.BBS).
inline constexpr std::size_t kExtText0 = 0;
inline constexpr std::size_t kExtStamp26 = 26;  // time word at 26, date word at 28
inline constexpr std::size_t kExtWord30 = 30;
inline constexpr std::size_t kExtWord36 = 36;
inline constexpr std::size_t kExtWord38 = 38;
inline constexpr std::size_t kExtWord44 = 44;
inline constexpr std::size_t kExtLong46 = 46;
inline constexpr std::size_t kExtLong50 = 50;
inline constexpr std::size_t kExtByte54 = 54;
inline constexpr std::size_t kExtWord60 = 60;
inline constexpr std::size_t kExtBytes105 = 105;
inline constexpr std::size_t kExtWord122 = 122;
inline constexpr std::size_t kExtBytes126 = 126;
inline constexpr std::size_t kExtDate130 = 130;
inline constexpr std::size_t kExtDate132 = 132;
inline constexpr std::size_t kExtDate134 = 134;
inline constexpr std::size_t kExtByte136 = 136;
inline constexpr std::size_t kExtWord137 = 137;
inline constexpr std::size_t kExtByte185 = 185;
inline constexpr std::size_t kText0Capacity = 25;
inline constexpr std::size_t kBytes105Length = 5;
inline constexpr std::size_t kBytes126Length = 4;

// One record of the TriBBS USERS.DAT. Texts are NUL-terminated; one with no
// zero byte before the record's end ends there.
struct SourceUserRecord {
  std::array<std::uint8_t, kSourceUserRecordSize> bytes{};

  CountedString Name() const;
  CountedString Text31() const;
  CountedString Text78() const;
  std::span<const std::uint8_t, kDateTextLength> DateText100() const;
  std::span<const std::uint8_t, kDateTextLength> DateText124() const;
  std::uint16_t Word133() const;
  std::uint16_t Word135() const;
  std::uint16_t ClearMark() const;
  std::uint16_t SkipMark() const;
  std::uint8_t Byte151() const;
  std::uint16_t Word165() const;
  std::uint16_t Word169() const;
  std::uint32_t Long173() const;
  std::uint32_t Long177() const;
};

// One record of USERS.BBS. Counted texts are read as ReadCounted does: never
// past the record's end, even when the count byte exceeds the capacity.
struct UserRecord {
  std::array<std::uint8_t, kUserRecordSize> bytes{};

  CountedString Name() const;
  // The same text as the record's bytes, for the progress line of every record.
  std::span<const std::uint8_t> NameBytes() const;
  CountedString NameCopy() const;
  CountedString Text72() const;
  std::uint16_t Word88() const;
  std::uint32_t Long94() const;
  CountedString Text113() const;
};

// One record of USERSEXT.BBS.
struct UserExtRecord {
  std::array<std::uint8_t, kUserExtRecordSize> bytes{};

  CountedString Text0() const;
  std::uint32_t Stamp26() const;  // a DOS packed date-time
  std::uint16_t Word30() const;
  std::uint16_t Word36() const;
  std::uint16_t Word38() const;
  std::uint16_t Word44() const;
  std::uint32_t Long46() const;
  std::uint32_t Long50() const;
  std::uint8_t Byte54() const;
  std::uint16_t Word60() const;
  std::span<const std::uint8_t, kBytes105Length> Bytes105() const;
  std::uint16_t Word122() const;
  std::span<const std::uint8_t, kBytes126Length> Bytes126() const;
  std::uint16_t Date130() const;  // PackedDate words
  std::uint16_t Date132() const;
  std::uint16_t Date134() const;
  std::uint8_t Byte136() const;
  std::uint16_t Word137() const;
  std::uint8_t Byte185() const;
};

// The record size of LASTCOMB.BBS; the conversion writes none.
struct LastCombRecord {
  std::array<std::uint8_t, kLastCombRecordSize> bytes{};
};

// A fresh pair: zero, the fixed values, the date and time `now` (the run
// reads the clock for every record) and the new-user defaults of `config`.
void NewUserRecords(const DateTime& now, const ConfigRecord& config, UserRecord& user,
                    UserExtRecord& ext);

// A fresh pair filled from one source record, stamped with `now`:
// NewUserRecords, then CopySourceFields.
void ConvertUser(const DateTime& now, const ConfigRecord& config, const SourceUserRecord& source,
                 UserRecord& user, UserExtRecord& ext);
// Sets the fields of a fresh pair (NewUserRecords) that come from the
// source record. A date text that does not read leaves the new-user date.
void CopySourceFields(const SourceUserRecord& source, UserRecord& user, UserExtRecord& ext);

// Which of the source record's texts CopySourceFields cuts to fit their
// fields: the name, and the texts that become Text0, Text72 and Text113.
// A Text0 source that the conversion's rule drops whole counts as cut too.
inline constexpr std::uint8_t kCutName = 1;
inline constexpr std::uint8_t kCutText72 = 2;
inline constexpr std::uint8_t kCutText113 = 4;
inline constexpr std::uint8_t kCutText0 = 8;
std::uint8_t CutFields(const SourceUserRecord& source);
// How many: the bits of CutFields.
std::size_t TextsCut(const SourceUserRecord& source);

// The bytes of the NUL-terminated source text at `offset`: up to its first
// zero byte, or to the record's end when there is none.
std::span<const std::uint8_t> SourceText(const SourceUserRecord& source, std::size_t offset);

// The text of UserExtRecord Text0 made from source bytes 47..77 and on.
CountedString Text47(const SourceUserRecord& source);
// The same text as the source record's bytes that hold it, without a copy.
std::span<const std::uint8_t> Text47Bytes(const SourceUserRecord& source);

// The PackedDate of an eight-character "MM?DD?YY" text in the 1900s, or -1.
std::int16_t ParseDateText(std::span<const std::uint8_t, kDateTextLength> text);

// What the command line asks of a run.
enum class RunMode : std::uint8_t {
  kConvert,  // klvuconv DIRECTORY, or klvuconv -- DIRECTORY
  kDryRun,   // klvuconv --dry-run DIRECTORY (or -n): everything but writing
  kUndo,     // klvuconv --undo: the newest kept generation goes back, the base in place is kept
  kUndoDryRun,  // klvuconv --undo --dry-run (or -n, before or after): the undo but writing
  kRedo,        // klvuconv --redo: the generation the last undo replaced goes back
  kRedoDryRun,  // klvuconv --redo --dry-run
  kGenerations,  // klvuconv --generations: lists the kept generations
};

struct Invocation {
  RunMode mode = RunMode::kConvert;
  // The directory of the old user base; nothing when the command line has
  // no valid form (and for an undo, which takes none).
  std::optional<std::string> directory;
  // --report FILE: where the whole account of the run goes.
  std::optional<std::string> report;
  // -q or --quiet: no "Converting NAME" line a user, and the status line
  // even where standard output is the terminal.
  bool quiet = false;
  // The words of the command line as typed, for the lines and the report.
  std::vector<std::string> arguments;
};

// Reads the command line, options first ("--" ends them). A form that is
// not one of the above gives kConvert without a directory. On Windows an
// option is taken in any letter case.
Invocation ReadInvocation(Host& host);

// The whole run `invocation` (ReadInvocation) asks for, after the start-up:
// banner, checks, record loop (or, for an undo, the copy of the kept files)
// and summary. Returns the exit status: 0 when it did what was asked, 1
// otherwise, 128 + N when a signal N stopped it.
// Every outcome is added to `log`; nothing is worded here.
int RunConversion(const Platform& platform, const SystemConfig& system,
                  const Invocation& invocation, RunLog& log);

}  // namespace klv
