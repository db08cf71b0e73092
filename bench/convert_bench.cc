// Costs per record of the conversion, without the host's files and console:
// ConvertUser, the record loop's conversion from a fresh pair
// (convert/record_loop.h), ParseDateText, and RunConversion over an
// in-memory platform.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/record_loop.h"
#include "tests/support/fake_platform.h"
#include "tests/support/worded_run.h"
#include "tools/sample_data.h"

namespace klv {
namespace {

using testing::FakeConsole;
using testing::FakeFileSystem;
using testing::FakeHost;

constexpr std::uint64_t kSeed = 1;
constexpr std::size_t kRecordPool = 1024;  // cycled through, so the data stays in cache

const std::string kUserBase = "C:\\KLV\\USERS\\";
const std::string kSourceDir = "C:\\TRIBBS";

ConfigRecord BenchConfig() {
  return sample::MakeConfigRecord("2.05", kUserBase,
                                  {.wordA = 1, .longValue = 2, .wordB = 3, .wordC = 4});
}

// Keeps ClearRecord out of line (startup/clear_record.h) and CountedString's
// bytes unzeroed (startup/counted_string.h): GCC's inlined fills are slow here.
void BM_ConvertUser(benchmark::State& state) {
  const ConfigRecord config = BenchConfig();
  const std::vector<SourceUserRecord> records = sample::MakeUserBase(kRecordPool, kSeed);
  UserRecord user;
  UserExtRecord ext;
  std::size_t next = 0;
  for (auto _ : state) {
    ConvertUser(testing::kFakeStartClock, config, records[next], user, ext);
    benchmark::DoNotOptimize(user.bytes.data());
    benchmark::DoNotOptimize(ext.bytes.data());
    next = (next + 1) % records.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertUser);

// The form of the record loop: the fresh pair is made once a second, and
// each record is a copy of it with the source's fields. Against
// BM_ConvertUser, it keeps FreshPair (convert/record_loop.h).
void BM_ConvertUserFromFreshPair(benchmark::State& state) {
  const ConfigRecord config = BenchConfig();
  const std::vector<SourceUserRecord> records = sample::MakeUserBase(kRecordPool, kSeed);
  FreshPair fresh;
  UserRecord user;
  UserExtRecord ext;
  std::size_t next = 0;
  for (auto _ : state) {
    ConvertUserFromFreshPair(fresh, testing::kFakeStartClock, config, records[next], user, ext);
    benchmark::DoNotOptimize(user.bytes.data());
    benchmark::DoNotOptimize(ext.bytes.data());
    next = (next + 1) % records.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertUserFromFreshPair);

// Both date texts of every generated record: valid dates, impossible ones
// and blanks, in the mix the generator makes.
void BM_ParseDateText(benchmark::State& state) {
  std::vector<std::span<const std::uint8_t, 8>> texts;
  const std::vector<SourceUserRecord> records = sample::MakeUserBase(kRecordPool, kSeed);
  for (const SourceUserRecord& record : records) {
    texts.push_back(record.DateText100());
    texts.push_back(record.DateText124());
  }
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseDateText(texts[next]));
    next = (next + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDateText);

// A written file that keeps only its size, and the identity of the empty
// file that stands for it.
class CountingFile final : public RecordFile {
 public:
  explicit CountingFile(FileIdentity identity) : identity_(identity) {}
  ReadResult Read(std::span<std::uint8_t> /*record*/) override {
    return {0, Failure{FileAction::kRead, {}, {}, kDosAccessDenied}};
  }
  Status Write(std::span<const std::uint8_t> record) override {
    bytes_ += record.size();
    return {};
  }
  bool AtEnd() override { return true; }
  Status Flush() override { return {}; }
  Status Close() override { return {}; }
  Result<FileIdentity> Identity() override { return identity_; }
  Fingerprint Written() override { return {bytes_, 0, 0}; }

 private:
  FileIdentity identity_;
  std::uint64_t bytes_ = 0;
};

// The fake's directory, but created files are not kept.
class DiscardingDirectory final : public Directory {
 public:
  explicit DiscardingDirectory(std::unique_ptr<Directory> inner) : inner_(std::move(inner)) {}
  const FilePath& Path() const override { return inner_->Path(); }
  Result<EntryFacts> Examine(std::string_view name) override { return inner_->Examine(name); }
  Result<FileIdentity> Identity() override { return inner_->Identity(); }
  bool KeepsFileNumbers() override { return inner_->KeepsFileNumbers(); }
  Result<std::unique_ptr<RecordFile>> OpenForReading(std::string_view name) override {
    return inner_->OpenForReading(name);
  }
  Result<std::unique_ptr<PendingFingerprint>> StartFingerprint(std::string_view name,
                                                               std::uint64_t limit) override {
    return inner_->StartFingerprint(name, limit);
  }
  Result<std::unique_ptr<RecordFile>> CreateNew(std::string_view name,
                                                const Ownership& owner) override {
    // The file exists, empty.
    Result<std::unique_ptr<RecordFile>> file = inner_->CreateNew(name, owner);
    if (!file) return file;
    Result<FileIdentity> identity = (*file)->Identity();
    if (!identity) return identity.failure();
    return std::unique_ptr<RecordFile>(std::make_unique<CountingFile>(*identity));
  }
  Status Rename(std::string_view from, std::string_view to) override {
    return inner_->Rename(from, to);
  }
  Result<bool> Exchange(std::string_view a, std::string_view b) override {
    return inner_->Exchange(a, b);
  }
  Result<bool> RenameNoReplace(std::string_view from, std::string_view to) override {
    return inner_->RenameNoReplace(from, to);
  }
  Status Duplicate(std::string_view name, std::string_view copyName) override {
    return inner_->Duplicate(name, copyName);
  }
  Status Remove(std::string_view name) override { return inner_->Remove(name); }
  Status Sync() override { return inner_->Sync(); }
  Result<std::unique_ptr<DirectoryLock>> Lock() override { return inner_->Lock(); }
  Result<bool> OpenElsewhere(std::string_view name) override {
    return inner_->OpenElsewhere(name);
  }
  Status StillAtItsPath() override { return inner_->StillAtItsPath(); }
  Result<DiskRoom> FreeSpace() override { return inner_->FreeSpace(); }

 private:
  std::unique_ptr<Directory> inner_;
};

// The fake services, but created files and console lines are not kept: the
// run's own costs show, not those of storing its output in memory.
class DiscardingFileSystem final : public FakeFileSystem {
 public:
  Result<std::unique_ptr<Directory>> OpenDirectory(std::string_view path) override {
    Result<std::unique_ptr<Directory>> directory = FakeFileSystem::OpenDirectory(path);
    if (!directory) return directory;
    return std::unique_ptr<Directory>(std::make_unique<DiscardingDirectory>(std::move(*directory)));
  }
};

class DiscardingConsole final : public FakeConsole {
 public:
  Status WriteLine(std::string_view text) override {
    benchmark::DoNotOptimize(text.data());
    return {};
  }
};

struct DiscardingPlatform {
  DiscardingFileSystem files;
  DiscardingConsole console;
  FakeHost host;
};

// The whole run over a generated USERS.DAT of state.range(0) records; the
// items are source records. It keeps the record loop's line of each user
// built in place (ConvertingLine, convert/record_loop.cc).
void BM_RunConversion(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::string source;
  source.reserve(count * kSourceUserRecordSize);
  for (std::size_t i = 0; i < count; ++i) {
    const SourceUserRecord record = sample::MakeGeneratedUser(i, kSeed);
    source.append(record.bytes.begin(), record.bytes.end());
  }
  SystemConfig system;
  system.systemPath = "C:\\KLV\\";
  system.config = BenchConfig();

  std::unique_ptr<DiscardingPlatform> platform;
  for (auto _ : state) {
    state.PauseTiming();
    platform = std::make_unique<DiscardingPlatform>();  // the last run's files go untimed
    platform->files.AddDirectory(kUserBase);
    platform->files.AddFile(kSourceDir + "\\USERS.DAT", source);
    platform->host.SetCommandLine({"C:\\KLVUCONV.EXE", kSourceDir});
    state.ResumeTiming();

    if (testing::RunWorded({platform->files, platform->console, platform->host}, system) != 0) {
      state.SkipWithError("the conversion failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) *
                          static_cast<std::int64_t>(kSourceUserRecordSize + kUserRecordSize +
                                                    kUserExtRecordSize));
}
BENCHMARK(BM_RunConversion)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace klv
