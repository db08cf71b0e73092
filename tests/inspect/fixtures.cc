/*
 * Builds the tests' data in memory: the generator's fields become source records, which are either
 * joined into one byte string or converted, one by one, into two parallel strings.
 */
#include "tests/inspect/fixtures.h"

#include <algorithm>

#include "tools/sample_data.h"

namespace klv::inspect::fixtures {

std::vector<SourceUserRecord> SampleSourceRecords() {
  std::vector<SourceUserRecord> records;
  for (const sample::SourceFields& fields : sample::SampleUsers()) {
    records.push_back(sample::MakeSourceRecord(fields));
  }
  return records;
}

std::string SampleSource() {
  std::string bytes;
  for (const SourceUserRecord& record : SampleSourceRecords()) {
    // Records are joined with no separator, so a record's offset is the sum of the sizes before
    // it.
    bytes.append(record.bytes.begin(), record.bytes.end());
  }
  return bytes;
}

ConvertedBase Convert(const std::vector<SourceUserRecord>& sources) {
  const std::vector<sample::SampleFile> tree = sample::SampleTree();
  const auto configFile =
      std::find_if(tree.begin(), tree.end(),
                   [](const sample::SampleFile& file) { return file.path == "CONFIG.KLV"; });
  ConfigRecord config;
  std::copy_n(configFile->contents.begin(), config.bytes.size(), config.bytes.begin());

  // A fixed moment, not the clock, so that the time passed in is the same on each run.
  const DateTime moment{1996, 6, 15, 12, 34, 56};
  ConvertedBase base;
  for (const SourceUserRecord& source : sources) {
    // A skipped source adds to neither string, so users and exts stay in step with each other but
    // not with the sources: if the first is skipped, the second becomes record 0 in both.
    if (source.SkipMark() != 0) continue;
    UserRecord user;
    UserExtRecord ext;
    ConvertUser(moment, config, source, user, ext);
    base.users.append(user.bytes.begin(), user.bytes.end());
    base.exts.append(ext.bytes.begin(), ext.bytes.end());
  }
  return base;
}

}  // namespace klv::inspect::fixtures
