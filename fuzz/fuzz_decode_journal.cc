// The journal decoding on arbitrary bytes: what it says it read must be the
// records a run writes, and what it calls intact may hold nothing after them
// but one record a stop could have left unfinished.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "convert/journal.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klv;
  using namespace klv::fuzz;
  FuzzInput input{{data, size}};
  const std::uint16_t namesTag = TakeWord(input);
  const std::span<const std::uint8_t> journal = input.rest;
  const JournalReading reading = DecodeJournal(journal, namesTag);

  // The stages it read are the run's records from "prepared" on, in order.
  std::size_t records = 0;
  if (reading.stage) {
    for (const Stage stage : {Stage::kPrepared, Stage::kCommitting, Stage::kDone}) {
      const JournalRecord record = MakeJournalRecord({stage, reading.existedTargets, namesTag});
      Require(journal.size() >= (records + 1) * kJournalRecordSize, "a stage read past the end");
      const std::span<const std::uint8_t> read =
          journal.subspan(records * kJournalRecordSize, kJournalRecordSize);
      Require(std::equal(read.begin(), read.end(), record.bytes.begin()),
              "a stage read is not the record a run writes");
      ++records;
      if (stage == *reading.stage) break;
    }
  } else {
    Require(reading.existedTargets == 0, "targets without a stage");
  }

  const std::span<const std::uint8_t> rest = journal.subspan(records * kJournalRecordSize);
  if (reading.intact) {
    Require(rest.size() <= kJournalRecordSize, "intact with more than one record after the stages");
  } else if (rest.size() <= kJournalRecordSize) {
    // Only a record of this program about other names makes a short rest foreign.
    JournalRecord record;
    Require(rest.size() == kJournalRecordSize, "a torn record taken for a foreign journal");
    std::copy(rest.begin(), rest.end(), record.bytes.begin());
    const std::optional<JournalEntry> entry = ReadJournalRecord(record);
    Require(entry && entry->namesTag != namesTag, "a last record taken for a foreign journal");
  }

  // Every record a run can write reads back as written.
  if (!journal.empty()) {
    const std::uint8_t choice = journal[0];
    const JournalEntry entry{choice % 3 == 0   ? Stage::kPrepared
                             : choice % 3 == 1 ? Stage::kCommitting
                                               : Stage::kDone,
                             static_cast<std::uint8_t>(choice >> 5), namesTag};
    const std::optional<JournalEntry> back = ReadJournalRecord(MakeJournalRecord(entry));
    Require(back && back->stage == entry.stage && back->existedTargets == entry.existedTargets &&
                back->namesTag == entry.namesTag,
            "a record does not read back");
  }
  return 0;
}
