/*
 * Judges a user base from file sizes and record bytes alone, and returns flaws as values rather
 * than stopping at the first. CheckFiles compares the sizes of the whole set, while
 * CheckCountedTexts takes one record at a time from the caller. Both identify a file by its index
 * in kTargetKinds, and no state is kept between calls.
 */
#include "convert/base_check.h"

#include <type_traits>

#include "convert/convert.h"

namespace klv {
namespace {

// The capacity-checked counted texts of the targets that hold any.
struct CountedField {
  std::string_view name;
  std::size_t offset;
  std::size_t capacity;
};
constexpr std::array<CountedField, 4> kUserCountedTexts{
    {{"Name", kUserName, kNameCapacity},
     {"NameCopy", kUserNameCopy, kNameCapacity},
     {"Text72", kUserText72, kText72Capacity},
     {"Text113", kUserText113, kText113Capacity}}};
constexpr std::array<CountedField, 1> kExtCountedTexts{{{"Text0", kExtText0, kText0Capacity}}};

bool IsUserFile(std::size_t target) { return target == kUsersFile || target == kUsersExtFile; }

}  // namespace

std::size_t TargetOf(const BaseProblem& problem) {
  return std::visit(
      [](const auto& flaw) -> std::size_t {
        // UserCountsDiffer has no target member, so this must be decided at compile time.
        if constexpr (std::is_same_v<std::decay_t<decltype(flaw)>, UserCountsDiffer>) {
          return kUsersFile;
        } else {
          return flaw.target;
        }
      },
      problem);
}

std::uint64_t WholeRecords(std::size_t target, std::uint64_t bytes) {
  return bytes / kTargetKinds[target].recordSize;
}

std::vector<BaseProblem> CheckFiles(const FoundFiles& found, Required required) {
  std::vector<BaseProblem> problems;
  for (std::size_t i = 0; i < kTargetCount; ++i) {
    const FoundFile& file = found[i];
    switch (file.state) {
      case FoundFile::State::kMissing:
        // Only absence depends on `required`; an unreadable or partial file is reported for every
        // target.
        if (required == Required::kEveryTarget || IsUserFile(i)) problems.push_back(MissingFile{i});
        break;
      case FoundFile::State::kUnreadable:
        problems.push_back(UnreadableFile{i});
        break;
      case FoundFile::State::kSized:
        // An empty file passes, as zero records.
        if (file.size % kTargetKinds[i].recordSize != 0) {
          problems.push_back(PartialRecord{i, file.size});
        }
        break;
    }
  }
  const FoundFile& users = found[kUsersFile];
  const FoundFile& usersExt = found[kUsersExtFile];
  // Whole records are compared, so a torn tail alone adds no second problem: 1300 bytes of
  // 128-byte users count as 10, matching 3200 bytes of 320-byte extensions.
  if (users.state == FoundFile::State::kSized && usersExt.state == FoundFile::State::kSized &&
      WholeRecords(kUsersFile, users.size) != WholeRecords(kUsersExtFile, usersExt.size)) {
    problems.push_back(UserCountsDiffer{WholeRecords(kUsersFile, users.size),
                                        WholeRecords(kUsersExtFile, usersExt.size)});
  }
  return problems;
}

std::vector<TextTooLong> CheckCountedTexts(std::size_t target, std::uint64_t number,
                                           std::span<const std::uint8_t> record) {
  // Stays empty for other targets, which then yield no problems.
  std::span<const CountedField> fields;
  if (target == kUsersFile) fields = kUserCountedTexts;
  if (target == kUsersExtFile) fields = kExtCountedTexts;
  std::vector<TextTooLong> problems;
  for (const CountedField& field : fields) {
    // The record must reach at least this offset, since the index is unchecked. A count equal to
    // the capacity is accepted.
    const std::uint8_t count = record[field.offset];
    if (count > field.capacity) {
      problems.push_back({target, number, field.name, count, field.capacity});
    }
  }
  return problems;
}

}  // namespace klv
