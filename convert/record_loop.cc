#include "convert/record_loop.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>


namespace klv {
namespace {

constexpr std::int16_t kNoDate = -1;  // ParseDateText's answer to a text that is no date

// The name as the user's console line would show it: cut as the
// conversion cuts it.
std::string ShownName(const SourceUserRecord& record) {
  const std::span<const std::uint8_t> name = SourceText(record, kSourceName);
  return {name.begin(), name.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(name.size(), kNameCapacity))};
}

// Whether one more record goes on `list`.
template <typename List>
bool Names(const Tally& tally, const List& list) {
  return tally.namesAll || list.size() < kRecordsNamed;
}

// Counts the date text when it reads as no date, and keeps the first few.
// An empty text (zero bytes and blanks only) held no date to lose; it is
// counted apart.
void TallyDate(Tally& tally, const SourceUserRecord& record,
               std::span<const std::uint8_t, kDateTextLength> text) {
  if (ParseDateText(text) != kNoDate) return;
  if (std::all_of(text.begin(), text.end(), [](std::uint8_t c) { return c == 0 || c == ' '; })) {
    ++tally.emptyDates;
    return;
  }
  ++tally.unreadDates;
  if (!Names(tally, tally.unreadDateTexts)) return;
  UnreadDate& unread = tally.unreadDateTexts.emplace_back();
  unread.name = ShownName(record);
  std::copy(text.begin(), text.end(), unread.text.begin());
}

// Counts and names the texts of `record` that were cut to fit their fields.
void TallyCuts(Tally& tally, const SourceUserRecord& record, std::uint8_t cut) {
  constexpr std::array<std::pair<std::uint8_t, std::string_view>, 4> kFields{{
      {kCutName, "name"}, {kCutText72, "USERS.BBS text at 72"},
      {kCutText113, "USERS.BBS text at 113"}, {kCutText0, "USERSEXT.BBS text at 0"}}};
  for (const auto& [bit, field] : kFields) {
    if ((cut & bit) == 0) continue;
    ++tally.cutTexts;
    if (Names(tally, tally.cutTextFields)) {
      tally.cutTextFields.push_back({ShownName(record), std::string(field)});
    }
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
                      RecordFile& usersExt, Tally& tally, RunLog& log,
                      const KeepGoing& keepGoing) {
  Listener& listener = log.listener();
  listener.ConversionStarts(platform.files.FileSize(sourceName));
  // The status line goes whatever ends the loop.
  struct Ends {
    Listener& listener;
    ~Ends() { listener.ConversionEnds(); }
  } ends{listener};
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
    listener.Advance(++tally.records);
    if (tally.records % kRecordsPerCheck == 0 &&
        !keepGoing([&] { return listener.SecondsLeft(tally.records); })) {
      return {};
    }
    if (record.SkipMark() != 0) {
      if (Names(tally, tally.skippedNames)) tally.skippedNames.push_back(ShownName(record));
      continue;
    }
    ++tally.converted;
    if (record.bytes[kSourceName] < 0x20) ++tally.oddNames;
    ConvertUserFromFreshPair(fresh, platform.host.Now(), config, record, user, ext);
    // A date text that reads changes the fresh pair's date; only one that
    // left it as it was is read again to tell (BM_RunConversion).
    if (ext.Date132() == fresh.ext.Date132()) TallyDate(tally, record, record.DateText100());
    if (ext.Date134() == fresh.ext.Date134()) TallyDate(tally, record, record.DateText124());
    if (const std::uint8_t cut = CutFields(record); cut != 0) TallyCuts(tally, record, cut);
    listener.Converting(user.NameBytes());
    if (Status failure = users.Write(user.bytes)) return failure;
    if (Status failure = usersExt.Write(ext.bytes)) return failure;
  }
  if (tally.trailingBytes != 0) log.Add(TrailingBytes{tally.trailingBytes});
  return source.Close();
}

}  // namespace klv
