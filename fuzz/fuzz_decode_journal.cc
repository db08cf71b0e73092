// The journal decoding on arbitrary bytes: what it says it read must be the
// records a run writes, and what it calls intact may hold nothing after them
// but one record a stop could have left unfinished.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "convert/journal.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klv;
  using namespace klv::fuzz;
  FuzzInput input{{data, size}};
  // Which names the run is about: those of a path with or without its closing backslash.
  const bool prefixed = (TakeByte(input) & 1) != 0;
  const JournalNames names =
      prefixed ? JournalNames{"NEWUSERS.BBS", "NEWUSERSEXT.BBS", "NEWLASTCOMB.BBS"}
               : JournalNames{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};
  const std::span<const std::uint8_t> journal = input.rest;
  const JournalReading reading = DecodeJournal(journal, names);

  // The stages it read are whole records from "prepared" on, in order, and
  // it holds what the last of them says.
  std::size_t records = 0;
  if (reading.stage) {
    for (const Stage stage : {Stage::kPrepared, Stage::kCommitting, Stage::kDone}) {
      Require(journal.size() >= (records + 1) * kJournalRecordSize, "a stage read past the end");
      JournalRecord record;
      const std::span<const std::uint8_t> read =
          journal.subspan(records * kJournalRecordSize, kJournalRecordSize);
      std::copy(read.begin(), read.end(), record.bytes.begin());
      const std::optional<JournalEntry> entry = ReadJournalRecord(record);
      Require(entry && entry->stage == stage, "a stage read is not a record of that stage");
      ++records;
      if (stage == *reading.stage) {
        Require(entry->targets == reading.targets, "the reading is not its last record");
        break;
      }
    }
  } else {
    Require(reading.targets == JournalEntry{}.targets, "targets without a stage");
  }
  Require(!reading.former || (!reading.intact && !reading.stage && IsFormerJournal(journal)),
          "a journal of an earlier format taken for more");

  const std::span<const std::uint8_t> rest = journal.subspan(records * kJournalRecordSize);
  if (reading.intact) {
    Require(rest.size() <= kJournalRecordSize, "intact with more than one record after the stages");
  } else if (rest.size() < kJournalRecordSize && !reading.former) {
    // A short rest is foreign only when it cannot be the start of a record.
    constexpr std::string_view kMagic = "KLVJNL05";
    const std::size_t head = std::min(rest.size(), kMagic.size());
    const bool recordStart = std::equal(
        rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(head), kMagic.begin());
    const bool zeros = std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; });
    Require(!recordStart && !zeros, "a torn record taken for a foreign journal");
  }

  // Every record a run can write reads back as written.
  JournalEntry entry;
  entry.stage = journal.empty() || journal[0] % 3 == 0 ? Stage::kPrepared
                : journal[0] % 3 == 1                 ? Stage::kCommitting
                                                      : Stage::kDone;
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    JournalTarget& target = entry.targets[i];
    target.name = names[i];
    target.existed = journal.size() > i && (journal[i] & 1) != 0;
    const std::uint64_t seed = journal.size() > 8 + i ? journal[8 + i] : i;
    target.oldFile = {seed, seed << 40 | 7};
    target.oldContents = {seed * 1024, seed ^ 0x5A5A, seed << 3};
    target.newFile = {seed, ~seed};
    target.newContents = {seed << 33, ~seed, seed};
    target.backup = {seed + 1, seed};
    target.kept = {seed + 2, seed << 20};
    target.keptContents = {seed * 448, seed + 9, 0};
    target.removes = journal.size() > 3 + i && (journal[3 + i] & 2) != 0;
  }
  Require(ReadJournalRecord(MakeJournalRecord(entry)) == entry, "a record does not read back");
  return 0;
}
