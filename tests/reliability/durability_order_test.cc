// The order in which the replacement of the user base makes its changes
// durable, read from the timeline of a plain run over the fake platform:
// after every operation, whatever a power cut could keep of what is not yet
// durable must find durable already what makes it safe. Operations may come
// in any order that keeps these; the crash sweep shows that the next run then
// recovers one generation.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "tests/reliability/whole_run.h"

namespace klv::reliability {
namespace {

// The files after one operation, and the two generations of the user base.
struct View {
  const Files& live;
  const Files& durable;
  const Files& before;
  const Files& converted;
};

std::optional<std::string> Contents(const Files& files, const std::string& path) {
  const auto file = files.find(path);
  if (file == files.end()) return std::nullopt;
  return file->second;
}

// How far the journal among `files` got, in the order of the stages.
enum class Reach { kNothing, kPrepared, kCommitting, kDone };

Reach Reached(const Files& files) {
  const std::optional<Stage> stage = JournalStage(files);
  if (!stage) return Reach::kNothing;
  switch (*stage) {
    case Stage::kPrepared: return Reach::kPrepared;
    case Stage::kCommitting: return Reach::kCommitting;
    case Stage::kDone: return Reach::kDone;
  }
  return Reach::kNothing;
}

bool AnyNewFile(const Files& files) {
  for (const TargetNames& target : Targets()) {
    if (files.contains(target.newPath)) return true;
  }
  return false;
}

bool NewFilesEmpty(const Files& files) {
  for (const TargetNames& target : Targets()) {
    const auto file = files.find(target.newPath);
    if (file != files.end() && !file->second.empty()) return false;
  }
  return true;
}

bool TargetChanged(const View& view) {
  for (const TargetNames& target : Targets()) {
    if (Contents(view.live, target.path) != Contents(view.before, target.path)) return true;
  }
  return false;
}

// Each new file's contents are durable, under its temporary name or the target's.
bool NewFilesDurable(const View& view) {
  for (const TargetNames& target : Targets()) {
    const std::string& contents = view.converted.at(target.path);
    if (Contents(view.durable, target.newPath) != contents &&
        Contents(view.durable, target.path) != contents) {
      return false;
    }
  }
  return true;
}

// Every old target is kept under its backup name, on disk and in the live files.
bool OldFilesKept(const View& view) {
  for (const TargetNames& target : Targets()) {
    const std::optional<std::string> old = Contents(view.before, target.path);
    if (old && (Contents(view.durable, target.oldPath) != old ||
                Contents(view.live, target.oldPath) != old)) {
      return false;
    }
  }
  return true;
}

// The durable files as a power cut may leave them once the journal is gone:
// its removal kept, and nothing else that is not durable.
Files DurableWithoutLiveJournal(const View& view) {
  Files files = view.durable;
  if (!view.live.contains(kJournal)) files.erase(kJournal);
  return files;
}

struct Property {
  const char* name;
  bool (*applies)(const View&);
  bool (*holds)(const View&);
};

const Property kProperties[] = {
    // The journal explains every file of the run that a power cut could
    // leave: the new files are created after the journal, and stay empty
    // (which the recovery may remove unrecorded) until "prepared" is durable.
    {"PreparedDurableBeforeANewFileHoldsData", [](const View& v) { return AnyNewFile(v.live); },
     [](const View& v) {
       return Reached(v.durable) >= Reach::kPrepared ||
              (v.live.contains(kJournal) && NewFilesEmpty(v.live) && NewFilesEmpty(v.durable));
     }},
    // "Committing" lets the new files replace the targets: they are whole
    // on disk first.
    {"NewFilesDurableBeforeCommitting",
     [](const View& v) { return Reached(v.live) >= Reach::kCommitting; }, NewFilesDurable},
    // Until "done" is durable, the recovery puts back the old files: they
    // must be there for it, and the journal must say that the targets may
    // have changed.
    {"OldFilesKeptAndCommittingDurableBeforeATargetChanges",
     [](const View& v) {
       return TargetChanged(v) && v.durable.contains(kJournal) &&
              Reached(v.durable) != Reach::kDone;
     },
     [](const View& v) { return Reached(v.durable) == Reach::kCommitting && OldFilesKept(v); }},
    // From "done" on, the recovery keeps what is under the targets' names.
    {"RenamesDurableBeforeDone", [](const View& v) { return Reached(v.live) == Reach::kDone; },
     [](const View& v) { return NewBaseInPlace(v.durable, v.converted); }},
    // Without a journal nothing explains the run's files: one generation
    // alone is left.
    {"RunFilesGoneDurablyBeforeTheJournal",
     [](const View& v) { return !DurableWithoutLiveJournal(v).contains(kJournal); },
     [](const View& v) {
       const Files left = DurableWithoutLiveJournal(v);
       return left == v.before || left == v.converted;
     }},
};

std::string Describe(const Files& files) {
  static constexpr const char* kReached[] = {"no stage", "prepared", "committing", "done"};
  std::ostringstream text;
  for (const auto& [path, contents] : files) {
    text << "\n  " << path << " (" << contents.size() << " bytes)";
    if (path == kJournal) text << ", " << kReached[static_cast<int>(Reached(files))];
  }
  return text.str();
}

void PrintTo(const Property& property, std::ostream* out) { *out << property.name; }

class DurabilityOrderTest : public ::testing::TestWithParam<std::tuple<Property, bool>> {};

TEST_P(DurabilityOrderTest, HoldsAfterEveryOperation) {
  const auto& [property, wholeOldBase] = GetParam();
  const Timeline& timeline = RunTimeline(wholeOldBase);
  ASSERT_FALSE(timeline.steps.empty());
  const Files converted = Converted(timeline.before);
  EXPECT_EQ(timeline.steps.back().live, converted);
  long applied = 0;
  for (std::size_t at = 0; at < timeline.steps.size(); ++at) {
    const Step& step = timeline.steps[at];
    const View view{step.live, step.durable, timeline.before, converted};
    if (!property.applies(view)) continue;
    ++applied;
    if (!property.holds(view)) {
      ADD_FAILURE() << property.name << " fails after operation " << at + 1 << ", "
                    << testing::IoOpName(step.op) << " of \"" << step.name
                    << "\"; the files:" << Describe(step.live)
                    << "\ndurable:" << Describe(step.durable);
      return;
    }
  }
  // Every property is about a moment the run passes through.
  EXPECT_GT(applied, 0);
}

INSTANTIATE_TEST_SUITE_P(Properties, DurabilityOrderTest,
                         ::testing::Combine(::testing::ValuesIn(kProperties), ::testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "WholeOldBase" : "PartOldBase");
                         });

}  // namespace
}  // namespace klv::reliability
