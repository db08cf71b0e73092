// The kept generations as a sysop meets them: runs and undos in a row,
// with the mistakes a migration makes (a wrong source, an empty one, the
// same board twice, a board that changed its base in between), after each
// of which every base that must be kept is still there byte for byte; and
// the record of the generations itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "convert/command.h"
#include "convert/convert.h"
#include "convert/generation_record.h"
#include "tests/support/fake_platform.h"
#include "tools/sample_data.h"

namespace klv {
namespace {

using testing::FakePlatform;

const std::string kBase = "C:\\KLV\\USERS\\";
const std::string kBoard = "C:\\TRIBBS\\";
const std::string kOther = "C:\\OTHER\\";
const std::vector<std::string> kTargetFiles{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};

// The bytes of the three targets of a base: what must be kept of it.
using Base = std::vector<std::string>;

std::string UsersDat(std::size_t users, char letter) {
  std::string bytes;
  for (std::size_t n = 0; n < users; ++n) {
    sample::SourceFields fields;
    fields.name = std::string(1, letter) + std::to_string(n);
    const SourceUserRecord record = sample::MakeSourceRecord(fields);
    bytes.append(record.bytes.begin(), record.bytes.end());
  }
  return bytes;
}

class GenerationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.host.SetEnvironment("KLV", "C:\\KLV");
    const ConfigRecord config = sample::MakeConfigRecord("2.05", kBase, {});
    fake_.files.AddFile("C:\\KLV\\CONFIG.KLV",
                        std::string(config.bytes.begin(), config.bytes.end()));
    const ConstantRecord constant = sample::MakeConstantRecord();
    fake_.files.AddFile("C:\\KLV\\CONSTANT.KLV",
                        std::string(constant.bytes.begin(), constant.bytes.end()));
    fake_.files.AddDirectory(kBase);
    // The board's own base, which no run wrote: 4 users.
    std::string lastComb = "board's last callers";
    lastComb.resize(kLastCombRecordSize, ' ');
    fake_.files.AddFile(kBase + "USERS.BBS", std::string(4 * kUserRecordSize, 'U'));
    fake_.files.AddFile(kBase + "USERSEXT.BBS", std::string(4 * kUserExtRecordSize, 'E'));
    fake_.files.AddFile(kBase + "LASTCOMB.BBS", lastComb);
    boardsOwn_ = InPlace();
    fake_.files.AddFile(kBoard + "USERS.DAT", UsersDat(6, 'B'));
    fake_.files.AddFile(kOther + "USERS.DAT", UsersDat(2, 'O'));
  }

  int Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"C:\\KLVUCONV.EXE"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    fake_.host.SetCommandLine(words);
    fake_.console.ClearOutput();
    return RunCommand(fake_);
  }

  Base InPlace() const {
    Base base;
    for (const std::string& name : kTargetFiles) {
      const std::optional<std::string> bytes = fake_.files.FileContents(kBase + name);
      base.push_back(bytes.value_or("(none)"));
    }
    return base;
  }

  // Every base that stands in the directory: in place or in a slot.
  std::vector<Base> Kept() const {
    std::vector<Base> bases{InPlace()};
    for (const std::string_view extension : kKeptExtensions) {
      Base base;
      bool any = false;
      for (const std::string& name : kTargetFiles) {
        const std::optional<std::string> bytes =
            fake_.files.FileContents(WithExtension(kBase + name, extension));
        any = any || bytes.has_value();
        base.push_back(bytes.value_or("(none)"));
      }
      if (any) bases.push_back(base);
    }
    return bases;
  }

  bool Keeps(const Base& base) const {
    const std::vector<Base> kept = Kept();
    return std::find(kept.begin(), kept.end(), base) != kept.end();
  }

  std::string Errors() const {
    std::string text;
    for (const std::string& line : fake_.console.ErrorLines()) text += line + "\n";
    return text;
  }

  FakePlatform fake_;
  Base boardsOwn_;
};

TEST_F(GenerationsTest, AWrongSourceThenAnEmptyOneAreUndoneStepByStep) {
  ASSERT_EQ(Run({kBoard}), 0);
  const Base converted = InPlace();
  ASSERT_EQ(Run({kOther}), 0);  // the wrong board
  const Base wrong = InPlace();
  fake_.files.AddFile(kOther + "USERS.DAT", "");
  ASSERT_EQ(Run({kOther}), 0);  // and then an empty source
  EXPECT_TRUE(Keeps(boardsOwn_) && Keeps(converted) && Keeps(wrong));

  ASSERT_EQ(Run({"--undo"}), 0);
  EXPECT_EQ(InPlace(), wrong);
  ASSERT_EQ(Run({"--undo"}), 0);
  EXPECT_EQ(InPlace(), converted);
  ASSERT_EQ(Run({"--undo"}), 0);
  EXPECT_EQ(InPlace(), boardsOwn_);
  EXPECT_EQ(Run({"--undo"}), 1);  // nothing further back
  EXPECT_EQ(InPlace(), boardsOwn_);
  // And forward again, the way it came.
  ASSERT_EQ(Run({"--redo"}), 0);
  EXPECT_EQ(InPlace(), converted);
  ASSERT_EQ(Run({"--redo"}), 0);
  EXPECT_EQ(InPlace(), wrong);
  EXPECT_TRUE(Keeps(boardsOwn_));
}

TEST_F(GenerationsTest, TheSameBoardConvertedAgainAndAgainKeepsTheBoardsOwnBase) {
  for (int run = 0; run < 8; ++run) {
    ASSERT_EQ(Run({kBoard}), 0) << "run " << run;
    EXPECT_TRUE(Keeps(boardsOwn_)) << "run " << run;
  }
  // The board's own base and no more than the generations a run may drop.
  EXPECT_LE(Kept().size(), 1 + 1 + kKeptGenerations);
  EXPECT_NE(Errors().find("dropped the oldest kept user base it may drop"), std::string::npos)
      << Errors();
}

TEST_F(GenerationsTest, ABaseTheBoardChangedIsNeverDropped) {
  ASSERT_EQ(Run({kBoard}), 0);
  // The board adds a user to the converted base; the sysop undoes it and converts again.
  fake_.files.AddFile(kBase + "USERS.BBS", *fake_.files.FileContents(kBase + "USERS.BBS") +
                                               std::string(kUserRecordSize, 'N'));
  fake_.files.AddFile(kBase + "USERSEXT.BBS", *fake_.files.FileContents(kBase + "USERSEXT.BBS") +
                                                  std::string(kUserExtRecordSize, 'N'));
  const Base changed = InPlace();
  ASSERT_EQ(Run({"--undo"}), 0);
  for (int run = 0; run < 8; ++run) {
    ASSERT_EQ(Run({kBoard}), 0) << "run " << run;
    ASSERT_TRUE(Keeps(changed) && Keeps(boardsOwn_)) << "run " << run;
  }
}

TEST_F(GenerationsTest, TheDryRunNamesTheGenerationTheRunWouldDrop) {
  for (std::size_t run = 0; run < kKeptGenerations + 1; ++run) ASSERT_EQ(Run({kBoard}), 0);
  const std::vector<Base> before = Kept();
  ASSERT_EQ(Run({"--dry-run", kBoard}), 0);
  EXPECT_EQ(Kept(), before);
  EXPECT_NE(Errors().find("dry run: a run would drop the oldest kept user base it may drop, "
                          "USERS.KV1, USERSEXT.KV1 and LASTCOMB.KV1"),
            std::string::npos)
      << Errors();
  ASSERT_EQ(Run({kBoard}), 0);
  EXPECT_NE(Errors().find("klvuconv: dropped the oldest kept user base it may drop, USERS.KV1, "
                          "USERSEXT.KV1 and LASTCOMB.KV1"),
            std::string::npos)
      << Errors();
  EXPECT_TRUE(Keeps(boardsOwn_));
}

TEST_F(GenerationsTest, TheListingNamesEachGenerationAndWhyItIsKept) {
  ASSERT_EQ(Run({kBoard}), 0);
  ASSERT_EQ(Run({kOther}), 0);
  ASSERT_EQ(Run({"--undo"}), 0);
  ASSERT_EQ(Run({"--generations"}), 0);
  std::string listed;
  for (const std::string& line : fake_.console.ConsoleLines()) listed += line + "\n";
  EXPECT_NE(listed.find("--redo: USERS.KV1, USERSEXT.KV1 and LASTCOMB.KV1, 2 users, replaced "),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("(the user base in place)"), std::string::npos) << listed;
  EXPECT_NE(listed.find("--undo: USERS.KVB, USERSEXT.KVB and LASTCOMB.KVB, 4 users, replaced "),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("by a conversion of C:\\TRIBBS\\USERS.DAT; kept for good: it stood "
                        "before the first conversion"),
            std::string::npos)
      << listed;
}

TEST_F(GenerationsTest, EverySlotHoldingABaseNoRunMayDropRefusesTheRun) {
  // Bases kept by hand, or whose record was lost: nothing says a run wrote them.
  for (const std::string_view extension : kKeptExtensions) {
    fake_.files.AddFile(WithExtension(kBase + "USERS.BBS", extension),
                        std::string(kUserRecordSize, 'K'));
  }
  const std::vector<Base> before = Kept();
  EXPECT_EQ(Run({kBoard}), 1);
  EXPECT_EQ(Kept(), before);
  EXPECT_NE(Errors().find("is one that klvuconv must not drop, and there is no room for another"),
            std::string::npos)
      << Errors();
  // One moved away makes room, and the run keeps all the others.
  fake_.files.RemoveEntry(kBase + "USERS.KV8");
  EXPECT_EQ(Run({kBoard}), 0);
  EXPECT_EQ(fake_.files.FileContents(kBase + "USERS.KV8"), boardsOwn_[0]);
  EXPECT_EQ(fake_.files.FileContents(kBase + "USERS.KV7"), std::string(kUserRecordSize, 'K'));
}

TEST(GenerationRecordTest, ReadsBackWhatWasWrittenAndRefusesATornOrForeignRecord) {
  Generations generations;
  generations.inPlace = BaseInPlace{KeptBecause::kWrittenByRun, {}};
  generations.inPlace->files[0] = {true, {1016, 7, 9}};
  generations.slots[2] = Generation{GenerationSide::kAhead, RunKind::kUndo,
                                    KeptBecause::kChangedByBoard, 5, 0x5A5A1234, "C:\\X\\USERS.DAT",
                                    {}};
  generations.slots[2]->files[1] = {true, {24, 1, 2}};
  const std::vector<std::uint8_t> bytes = EncodeGenerations(generations);
  ASSERT_EQ(bytes.size(), kGenerationsSize);
  EXPECT_EQ(DecodeGenerations(bytes), generations);
  std::vector<std::uint8_t> torn = bytes;
  torn.pop_back();
  EXPECT_FALSE(DecodeGenerations(torn));
  std::vector<std::uint8_t> flipped = bytes;
  flipped[100] ^= 1;
  EXPECT_FALSE(DecodeGenerations(flipped));
}

}  // namespace
}  // namespace klv
