// The record loop's tally of what it saw, and its status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/progress.h"
#include "convert/record_loop.h"
#include "convert/wording.h"
#include "tests/support/fake_platform.h"
#include "tools/sample_data.h"

namespace klv {
namespace {

using testing::FakePlatform;
using Lines = std::vector<std::string>;

const std::string kSourceFile = "C:\\TRIBBS\\USERS.DAT";

// A written file that keeps nothing.
class Sink final : public RecordFile {
 public:
  ReadResult Read(std::span<std::uint8_t> /*record*/) override {
    return {0, Failure{FileAction::kRead, {}, {}, kDosAccessDenied}};
  }
  Status Write(std::span<const std::uint8_t> /*record*/) override { return {}; }
  bool AtEnd() override { return true; }
  Status Flush() override { return {}; }
  Status Close() override { return {}; }
  Result<FileIdentity> Identity() override { return FileIdentity{}; }
  Fingerprint Written() override { return {}; }
};

sample::SourceFields User(std::string name, std::string date100 = "12/31/95",
                          std::string date124 = "01/01/90") {
  sample::SourceFields fields;
  fields.name = std::move(name);
  fields.dateText100 = std::move(date100);
  fields.dateText124 = std::move(date124);
  return fields;
}

sample::SourceFields Skipped(std::string name) {
  sample::SourceFields fields = User(std::move(name), "bad", "99/99/99");
  fields.text31 = std::string(20, 't');  // too long for its field, but not converted
  fields.skipMark = 1;
  return fields;
}

std::vector<SourceUserRecord> Records(const std::vector<sample::SourceFields>& users) {
  std::vector<SourceUserRecord> records;
  for (const auto& fields : users) records.push_back(sample::MakeSourceRecord(fields));
  return records;
}

// The tally of a loop over `records`, then `trailingBytes` of a last one.
Tally Convert(const std::vector<SourceUserRecord>& records, std::size_t trailingBytes = 0,
              bool namesAll = false) {
  FakePlatform fake;
  std::string contents;
  for (const SourceUserRecord& record : records) {
    contents.append(record.bytes.begin(), record.bytes.end());
  }
  fake.files.AddFile(kSourceFile, contents + std::string(trailingBytes, 'x'));
  auto source = fake.files.OpenForReading(kSourceFile, kOpenReadCompatibility);
  EXPECT_TRUE(source.ok());
  Sink users;
  Sink usersExt;
  Tally tally;
  tally.namesAll = namesAll;
  Wording wording(fake);
  RunLog log(wording);
  EXPECT_FALSE(ConvertRecords(fake, ConfigRecord{}, kSourceFile, **source, users, usersExt,
                              tally, log, [](const SecondsLeftFunction&) { return true; }));
  return tally;
}

// Skipped records give their names (the first five); converted ones their
// unread date texts (the first five, each with its user) and their cut texts.
TEST(RecordLoopTallyTest, NamesWhatItSkippedAndCountsWhatItCouldNotKeep) {
  sample::SourceFields cut = User("Cut");
  cut.text31 = std::string(16, 'a');  // 15 fit
  cut.text78 = std::string(20, 'b');  // 14 fit
  std::vector<sample::SourceFields> users{
      User("Ada"),
      Skipped("S1"),
      User("Bea", "02/29/95"),
      Skipped(""),
      User("Cy", "13/01/90", "01/15/00"),  // 1900 is before any packed date
      cut,
      Skipped("S3"),
      Skipped("S4"),
      User("Di", "", "12/31/99"),
      Skipped("S5"),
      Skipped("S6"),
      User("Ed", "1 /05/95"),
      User("Flo", "01/32/95"),
      User("Gus", "00/10/95"),
      User("Hal", "        ", ""),  // empty texts hold no date to lose
      // Valid dates that are also the new-user defaults (the fake's clock,
      // and the zero of a packed date).
      User("Ida", "06/15/96", "01/01/80"),
  };
  const Tally tally = Convert(Records(users), 10);

  EXPECT_EQ(tally.records, 16u);
  EXPECT_EQ(tally.converted, 10u);
  EXPECT_EQ(tally.trailingBytes, 10u);
  EXPECT_EQ(tally.skippedNames, (Lines{"S1", "", "S3", "S4", "S5"}));
  EXPECT_EQ(tally.unreadDates, 6u);
  std::vector<std::pair<std::string, std::string>> dates;
  for (const UnreadDate& date : tally.unreadDateTexts) {
    dates.emplace_back(date.name, std::string(date.text.begin(), date.text.end()));
  }
  EXPECT_EQ(dates, (std::vector<std::pair<std::string, std::string>>{
                       {"Bea", "02/29/95"},
                       {"Cy", "13/01/90"},
                       {"Cy", "01/15/00"},
                       {"Ed", "1 /05/95"},
                       {"Flo", "01/32/95"}}));
  // Where a report asks for every one, every one is named.
  const Tally all = Convert(Records(users), 10, true);
  EXPECT_EQ(all.skippedNames, (Lines{"S1", "", "S3", "S4", "S5", "S6"}));
  ASSERT_EQ(all.unreadDateTexts.size(), 6u);
  EXPECT_EQ(all.unreadDateTexts.back().name, "Gus");
  EXPECT_EQ(tally.cutTexts, 2u);
}

// The name a list shows is cut as the conversion cuts it.
TEST(RecordLoopTallyTest, NamesAreCutAsConverted) {
  // 40 bytes with no zero byte: the names run on into Text31.
  std::vector<SourceUserRecord> records = Records({Skipped(""), User("", "bad")});
  for (SourceUserRecord& record : records) std::fill_n(record.bytes.begin(), 40, 'n');
  const Tally tally = Convert(records);
  EXPECT_EQ(tally.skippedNames, Lines{std::string(35, 'n')});
  ASSERT_EQ(tally.unreadDateTexts.size(), 1u);
  EXPECT_EQ(tally.unreadDateTexts[0].name, std::string(35, 'n'));
  EXPECT_EQ(tally.cutTexts, 1u);
}

// Every way a text is cut, and texts that fill their fields without a cut.
TEST(RecordLoopTallyTest, CountsEveryCutText) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::string bytes;
    std::uint64_t cut;
  };
  const std::vector<Case> cases{
      {"name of 40", kSourceName, std::string(40, 'n'), 1},
      {"name of 35", kSourceName, std::string(35, 'n'), 0},
      {"Text31 of 16", kSourceText31, std::string(16, 'a'), 1},
      {"Text78 of 20", kSourceText78, std::string(20, 'b'), 1},
      {"Text47 of 25", kSourceText47, std::string(25, 'c'), 0},
      {"Text47 of 26, first 24 kept", kSourceText47, std::string(26, 'c'), 1},
      {"Text47 of 31, dropped", kSourceText47, std::string(31, 'c'), 1},
      {"Text47 on past a control byte", kSourceText47, "ab\x01" + std::string(30, 'z'), 1},
      {"Text47 short past a control byte", kSourceText47, "ab\x01" "cd", 0},
      {"Text47 with text behind its zero byte", kSourceText47,
       std::string("Place\0", 6) + std::string(25, 'g'), 0},
  };
  for (const Case& c : cases) {
    SourceUserRecord record;
    std::copy(c.bytes.begin(), c.bytes.end(), record.bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    EXPECT_EQ(Convert({record}).cutTexts, c.cut) << c.what;
  }
}

// --- The status line: the time so far and an estimate of the time left,
// once a first interval is measured and the total is known.

struct ProgressCase {
  const char* name;
  std::int64_t sourceBytes;
  unsigned millisecondStep;  // each look at the clock
  Lines lines;
  int width = 132;  // of the terminal
};

const std::string kRecords1024 = "klvuconv: 0 of 1024 records, 0%";

const ProgressCase kProgressCases[] = {
    {"Seconds", 1024 * 256, 1000,
     {kRecords1024,
      "klvuconv: 256 of 1024 records, 25%, 256 users/s, 0:01 elapsed, about 0:04 left",
      "klvuconv: 512 of 1024 records, 50%, 256 users/s, 0:02 elapsed, about 0:03 left",
      "klvuconv: 768 of 1024 records, 75%, 256 users/s, 0:03 elapsed, about 0:02 left",
      "klvuconv: 1024 of 1024 records, 100%, 256 users/s, 0:04 elapsed", ""}},
    {"Hours", 1024 * 256, 4'000'000,
     {kRecords1024,
      "klvuconv: 256 of 1024 records, 25%, 0 users/s, 1:06:40 elapsed, about 3:20:01 left",
      "klvuconv: 512 of 1024 records, 50%, 0 users/s, 2:13:20 elapsed, about 2:13:21 left",
      "klvuconv: 768 of 1024 records, 75%, 0 users/s, 3:20:00 elapsed, about 1:06:41 left",
      "klvuconv: 1024 of 1024 records, 100%, 0 users/s, 4:26:40 elapsed", ""}},
    // No size, no total and no estimate.
    {"UnknownTotal", -1, 1000,
     {"klvuconv: 0 records", "klvuconv: 256 records, 256 users/s, 0:01 elapsed",
      "klvuconv: 512 records, 256 users/s, 0:02 elapsed",
      "klvuconv: 768 records, 256 users/s, 0:03 elapsed",
      "klvuconv: 1024 records, 256 users/s, 0:04 elapsed", ""}},
    // Narrower terminals: the rate goes first, then the time so far, then
    // the time left; a line still too long is cut. Never more than all
    // columns but one; an unknown width counts as 80.
    {"Width80", 1024 * 256, 4'000'000,
     {kRecords1024, "klvuconv: 256 of 1024 records, 25%, 1:06:40 elapsed, about 3:20:01 left",
      "klvuconv: 512 of 1024 records, 50%, 2:13:20 elapsed, about 2:13:21 left",
      "klvuconv: 768 of 1024 records, 75%, 3:20:00 elapsed, about 1:06:41 left",
      "klvuconv: 1024 of 1024 records, 100%, 0 users/s, 4:26:40 elapsed", ""},
     80},
    {"UnknownWidth", 1024 * 256, 4'000'000,
     {kRecords1024, "klvuconv: 256 of 1024 records, 25%, 1:06:40 elapsed, about 3:20:01 left",
      "klvuconv: 512 of 1024 records, 50%, 2:13:20 elapsed, about 2:13:21 left",
      "klvuconv: 768 of 1024 records, 75%, 3:20:00 elapsed, about 1:06:41 left",
      "klvuconv: 1024 of 1024 records, 100%, 0 users/s, 4:26:40 elapsed", ""},
     0},
    {"Width56", 1024 * 256, 4'000'000,
     {kRecords1024, "klvuconv: 256 of 1024 records, 25%, about 3:20:01 left",
      "klvuconv: 512 of 1024 records, 50%, about 2:13:21 left",
      "klvuconv: 768 of 1024 records, 75%, about 1:06:41 left",
      "klvuconv: 1024 of 1024 records, 100%, 4:26:40 elapsed", ""},
     56},
    {"Width40", 1024 * 256, 4'000'000,
     {kRecords1024, "klvuconv: 256 of 1024 records, 25%", "klvuconv: 512 of 1024 records, 50%",
      "klvuconv: 768 of 1024 records, 75%", "klvuconv: 1024 of 1024 records, 100%", ""},
     40},
    {"Width20", 1024 * 256, 1000,
     {"klvuconv: 0 of 1024", "klvuconv: 256 of 10", "klvuconv: 512 of 10", "klvuconv: 768 of 10",
      "klvuconv: 1024 of 1", ""},
     20},
};

void PrintTo(const ProgressCase& test, std::ostream* out) { *out << test.name; }

class ProgressLineTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLineTest, ShowsTheTimeSoFarAndLeft) {
  const ProgressCase& test = GetParam();
  testing::FakeConsole console;
  testing::FakeHost host;
  console.SetStatusLineShown(true);
  console.SetStatusLineWidth(test.width);
  host.SetMillisecondStep(test.millisecondStep);
  {
    ProgressLine line(console, host, test.sourceBytes, false);
    for (std::uint64_t done = 1; done <= 1024; ++done) line.Advance(done);
  }
  EXPECT_EQ(console.StatusLines(), test.lines);
}

INSTANTIATE_TEST_SUITE_P(Clocks, ProgressLineTest, ::testing::ValuesIn(kProgressCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace klv
