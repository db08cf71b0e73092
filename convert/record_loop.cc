#include "convert/record_loop.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "convert/messages.h"
#include "convert/progress.h"

namespace klv {
namespace {

constexpr std::int16_t kNoDate = -1;  // ParseDateText's answer to a text that is no date

// "Converting <name>" for every user, its fixed start written once: no
// record costs an allocation (BM_RunConversion).
class ConvertingLine {
 public:
  ConvertingLine() {
    std::copy(kMessagePrefix.begin(), kMessagePrefix.end(), line_.begin());
    std::copy(kConverting.begin(), kConverting.end(), line_.begin() + kMessagePrefix.size());
  }

  // A name holds at most 35 bytes, so the line is never cut.
  std::string_view For(std::span<const std::uint8_t> name) {
    std::copy(name.begin(), name.end(), line_.begin() + static_cast<std::ptrdiff_t>(kNameAt));
    return {line_.data(), kNameAt + name.size()};
  }

 private:
  static constexpr std::string_view kConverting = "Converting ";
  static constexpr std::size_t kNameAt = kMessagePrefix.size() + kConverting.size();
  std::array<char, CountedString::kCapacity> line_{};
};

// The name as the user's console line would show it: cut as the
// conversion cuts it.
std::string ShownName(const SourceUserRecord& record) {
  const std::span<const std::uint8_t> name = SourceText(record, kSourceName);
  return {name.begin(), name.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(name.size(), kNameCapacity))};
}

// Counts the date text when it reads as no date, and keeps the first few.
// An empty text (zero bytes and blanks only) held no date to lose.
void TallyDate(Tally& tally, const SourceUserRecord& record,
               std::span<const std::uint8_t, kDateTextLength> text) {
  if (ParseDateText(text) != kNoDate ||
      std::all_of(text.begin(), text.end(), [](std::uint8_t c) { return c == 0 || c == ' '; })) {
    return;
  }
  if (++tally.unreadDates <= kRecordsNamed) {
    UnreadDate& unread = tally.firstUnreadDates.emplace_back();
    unread.name = ShownName(record);
    std::copy(text.begin(), text.end(), unread.text.begin());
  }
}

}  // namespace

void ConvertUserFromFreshPair(FreshPair& fresh, const DateTime& now, const ConfigRecord& config,
                              const SourceUserRecord& source, UserRecord& user,
                              UserExtRecord& ext) {
  if (now != fresh.moment) {
    NewUserRecords(now, config, fresh.user, fresh.ext);
    fresh.moment = now;
  }
  user = fresh.user;
  ext = fresh.ext;
  CopySourceFields(source, user, ext);
}

Status ConvertRecords(const Platform& platform, const ConfigRecord& config,
                      std::string_view sourceName, RecordFile& source, RecordFile& users,
                      RecordFile& usersExt, Tally& tally, const KeepGoing& keepGoing) {
  ProgressLine progressLine(platform.console, platform.host, platform.files.FileSize(sourceName));
  ConvertingLine converting;
  FreshPair fresh;
  SourceUserRecord record;
  UserRecord user;
  UserExtRecord ext;
  while (!source.AtEnd()) {
    const ReadResult read = source.Read(record.bytes);
    if (read.failure) {
      // Only a piece at the very end is an incomplete last record; a short
      // read inside the file is a failure, or the users behind it would be lost.
      if (read.failure->dosCode == kDosShortRead && read.bytes > 0 && source.AtEnd()) {
        tally.trailingBytes = read.bytes;
        break;
      }
      return read.failure;
    }
    progressLine.Advance(++tally.records);
    if (tally.records % kRecordsPerCheck == 0 &&
        !keepGoing([&] { return progressLine.SecondsLeft(tally.records); })) {
      return {};
    }
    if (record.SkipMark() != 0) {
      if (tally.skippedNames.size() < kRecordsNamed) {
        tally.skippedNames.push_back(ShownName(record));
      }
      continue;
    }
    ++tally.converted;
    ConvertUserFromFreshPair(fresh, platform.host.Now(), config, record, user, ext);
    // A date text that reads changes the fresh pair's date; only one that
    // left it as it was is read again to tell (BM_RunConversion).
    if (ext.Date132() == fresh.ext.Date132()) TallyDate(tally, record, record.DateText100());
    if (ext.Date134() == fresh.ext.Date134()) TallyDate(tally, record, record.DateText124());
    tally.cutTexts += TextsCut(record);
    static_cast<void>(platform.console.WriteLine(converting.For(user.NameBytes())));
    if (Status failure = users.Write(user.bytes)) return failure;
    if (Status failure = usersExt.Write(ext.bytes)) return failure;
  }
  if (tally.trailingBytes != 0) {
    Alert(platform.console, "Warning: the last " + std::to_string(tally.trailingBytes) +
                                " bytes of USERS.DAT are no complete record and were not "
                                "converted");
  }
  return source.Close();
}

}  // namespace klv
