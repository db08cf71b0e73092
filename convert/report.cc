// The report of a run (--report): the whole account, one JSON object a line.
#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/wording.h"
#include "convert/words.h"

namespace klv {
namespace {

// A file's two forms.
std::string PathJson(const FilePath& path) {
  // The two forms are in different encodings, so each has its own writer: JsonString takes the DOS
  // form as code page 437, JsonUtf8String takes the host form as UTF-8. Swapping them would garble
  // names with characters beyond ASCII.
  return "{\"dos\":" + JsonString(path.dos) + ",\"host\":" + JsonUtf8String(path.host) + "}";
}

// A JSON array of `values`, each written by `json`.
template <typename Value, typename Json>
std::string JsonList(const std::vector<Value>& values, Json json) {
  std::string list = "[";
  for (const Value& value : values) {
    // A list longer than its opening bracket already holds a value, so the comma goes before the
    // second value and later ones. An empty vector gives [], and one value gets no comma.
    if (list.size() > 1) list += ',';
    list += json(value);
  }
  list += ']';
  return list;
}

// The fields of one object, written in order.
class Object {
 public:
  // An object with no kind, such as a field's value.
  Object() = default;
  // The kind goes in first, so a line built this way opens with its "outcome" field, which is what
  // tells a reader of the report which other fields to expect.
  explicit Object(std::string_view kind) { Host("outcome", kind); }
  Object& Text(std::string_view key, std::string_view value) {  // code page 437
    return Raw(key, JsonString(value));
  }
  Object& Host(std::string_view key, std::string_view value) {  // UTF-8 already
    return Raw(key, JsonUtf8String(value));
  }
  // The value is unsigned, so callers cast enumerators and signed counts themselves. A negative
  // one would come out as a huge number, which is why FailureField writes nativeCode through Raw
  // instead.
  Object& Number(std::string_view key, std::uint64_t value) {
    return Raw(key, std::to_string(value));
  }
  Object& Flag(std::string_view key, bool value) { return Raw(key, value ? "true" : "false"); }
  Object& Path(std::string_view key, const FilePath& path) { return Raw(key, PathJson(path)); }
  Object& Texts(std::string_view key, const std::vector<std::string>& values) {
    return Raw(key, JsonList(values, [](std::string_view value) { return JsonString(value); }));
  }
  // The other writers end here. The key is quoted and escaped but `json` is copied as it stands,
  // so it must already be a complete JSON value, such as the result of Done or JsonList; plain
  // text belongs in Text or Host. Repeated keys are not noticed.
  Object& Raw(std::string_view key, std::string_view json) {
    text_ += (text_.size() > 1 ? "," : "") + JsonUtf8String(key) + ":" + std::string(json);
    return *this;
  }
  // The closing brace goes on the returned copy, not into text_, so the object itself stays open.
  // Object("shrinking").Number("converted", 3).Number("replaced", 9) gives
  // {"outcome":"shrinking","converted":3,"replaced":9}.
  std::string Done() const { return text_ + "}"; }

 private:
  // Holds the object without its closing brace. Raw relies on the single opening character: a
  // length of 1 means that no field has been written yet and no comma is due.
  std::string text_ = "{";
};

// A failure as a field's value, so it has no "outcome" of its own; callers put it in with Raw.
// Both paths are written even when one is empty, and nativeReason is empty when nativeCode is 0,
// so the set of keys stays the same.
std::string FailureField(const Failure& failure) {
  return Object()
      .Text("action", Attempted(failure))
      .Path("path", failure.path)
      .Path("secondPath", failure.secondPath)
      .Number("dosCode", static_cast<std::uint64_t>(failure.dosCode))
      .Text("dosReason", DosErrorText(failure.dosCode))
      .Raw("nativeCode", std::to_string(failure.nativeCode))
      .Host("nativeReason", failure.nativeCode != 0 ? NativeErrorText(failure.nativeCode) : "")
      .Done();
}

std::string_view FoundName(Found found) {
  // Without a default case, a compiler that checks switches can point out an enumerator added
  // later. The empty text after the switch covers a value outside the cases.
  switch (found) {
    case Found::kMissing: return "missing";
    case Found::kLink: return "symbolic link";
    case Found::kDirectory: return "directory";
    case Found::kOther: return "FIFO, device or socket";
    case Found::kAnotherFile: return "another file";
  }
  return "";
}

std::string_view StageName(const std::optional<Stage>& stage) {
  // A recovery without a stage gets a word of its own, so it can be told from the empty text that
  // stands for a value outside the cases below.
  if (!stage) return "none";
  switch (*stage) {
    case Stage::kPrepared: return "prepared";
    case Stage::kCommitting: return "committing";
    case Stage::kDone: return "done";
  }
  return "";
}

// A recovery, done (`kind` "recovered") or foreseen by a dry run.
std::string RecoveredObject(std::string_view kind, const Recovered& recovered) {
  using enum Recovered::Action;
  // The last arm takes whatever action is neither kKeptNew nor kPutBackOld, so an action added to
  // Recovered would be reported as a removal until it gets an arm here.
  return Object(kind)
      .Text("stage", StageName(recovered.stage))
      .Text("action",
            std::string_view(recovered.action == kKeptNew      ? "kept the new user base"
                             : recovered.action == kPutBackOld ? "put back the old user base"
                                                               : "removed what the run wrote"))
      .Text("proof", recovered.byIdentity ? "file numbers" : "size and checksum")
      .Done();
}

// Used as a nested value through Raw, yet it carries its own "outcome" field. A reader that
// searches lines for that key must therefore look at the outermost object.
std::string KeptJson(const KeptGeneration& kept) {
  return Object("kept generation")
      .Texts("names", kept.names)
      .Text("directory", kept.directory)
      .Number("users", kept.users)
      .Done();
}

// What is wrong with a kept file, by name.
std::string_view KeptFlawName(const BaseProblem& problem) {
  // The names stand in the order of the alternatives of BaseProblem, since the variant's index
  // picks one. Reordering the alternatives would silently give wrong names, and an alternative
  // added without a name here would be reported as empty text.
  constexpr std::array<std::string_view, std::variant_size_v<BaseProblem>> kNames{
      "missing", "unreadable", "partial record", "user counts differ", "text too long"};
  return kNames[problem.index()];
}

// One line for each skipped user, defaulted date and cut text, in that order. Convert sets the
// tally's namesAll when a report is asked for, so that these lists are complete.
std::vector<std::string> TallyLines(const Tally& tally) {
  std::vector<std::string> lines;
  for (const std::string& name : tally.skippedNames) {
    lines.push_back(Object("skipped").Text("name", name).Done());
  }
  for (const UnreadDate& date : tally.unreadDateTexts) {
    // Copied by its bounds, so its length decides where the text ends and a zero byte inside it
    // does not cut it short.
    const std::string text(date.text.begin(), date.text.end());
    lines.push_back(
        Object("date took the default").Text("name", date.name).Text("text", text).Done());
  }
  for (const CutText& cut : tally.cutTextFields) {
    lines.push_back(Object("text cut").Text("name", cut.name).Text("field", cut.field).Done());
  }
  return lines;
}

std::string StartUpJson(const StartUpMet& met) {
  // The lambda is compiled once for each alternative, and `if constexpr` drops the branches that
  // do not fit, which may name members this type lacks. The decay matters: m is a const reference,
  // and its bare decltype would match none of the types.
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, TooLittleDiskSpace>) {
          return Object("too little disk space").Host("program", m.program).Done();
        } else if constexpr (std::is_same_v<T, NodeUnread>) {
          return Object("node unread")
              .Text("task", m.task.view())
              .Number("node", m.nodeUsed)
              .Done();
        } else if constexpr (std::is_same_v<T, ConfigurationMissing>) {
          using Which = ConfigurationMissing::Which;
          return Object(m.which == Which::kSystemPath ? "system path invalid"
                        : m.which == Which::kConstant ? "constant file missing"
                                                      : "configuration missing")
              .Text("name", m.name.view())
              .Text("KLV", m.klvValue.view())
              .Done();
        } else if constexpr (std::is_same_v<T, RetryingOpen>) {
          return Object("retrying open").Raw("failure", FailureField(m.failure)).Done();
        } else if constexpr (std::is_same_v<T, SystemPathTooLong>) {
          return Object("system path too long")
              .Text("path", m.systemPath)
              .Text("from", m.fromKlv ? "KLV" : "current directory")
              .Done();
        } else {
          // This branch takes any alternative not named above. A new one without `failure` and
          // `attempts` does not compile here, which shows that it needs a branch of its own.
          return Object("fatal failure")
              .Raw("failure", FailureField(m.failure))
              .Number("attempts", static_cast<std::uint64_t>(m.attempts))
              .Done();
        }
      },
      met);
}

// The counterpart of Object::Texts for texts that are UTF-8 already, such as command line
// arguments. It returns a finished array, to be passed to Raw.
std::string HostTexts(const std::vector<std::string>& values) {
  return JsonList(values, [](std::string_view value) { return JsonUtf8String(value); });
}

// Returns a list because the count varies: a conversion gives its details and a summary, a listing
// gives a line for each generation, and the outcomes left to the last branch give none.
std::vector<std::string> OutcomeLines(const Outcome& outcome) {
  return std::visit(
      [](const auto& m) -> std::vector<std::string> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, StartUpMet>) {
          return {StartUpJson(m)};
        } else if constexpr (std::is_same_v<T, Banner>) {
          return {Object("banner").Text("version", m.version.view()).Done()};
        } else if constexpr (std::is_same_v<T, InvalidCommandLine>) {
          return {Object("invalid command line").Done()};
        } else if constexpr (std::is_same_v<T, SourceNotFound>) {
          return {Object("source not found").Host("argument", m.argument)
                      .Text("source", m.sourceName).Done()};
        } else if constexpr (std::is_same_v<T, UserBaseDirectoryMissing>) {
          return {Object("user base directory missing").Text("path", m.userBasePath.view()).Done()};
        } else if constexpr (std::is_same_v<T, OddUserBasePath>) {
          // Logged when the configured path is empty or does not end in a slash of either kind.
          // The run goes on, so the files listed show where that path leads it.
          return {Object("odd user base path").Text("path", m.userBasePath.view())
                      .Texts("files", m.targetPaths).Done()};
        } else if constexpr (std::is_same_v<T, FailureMet>) {
          // "attempt" is the number of an enumerator that says what was being tried, not a count
          // of tries. Renumbering Attempt would change the meaning of reports; the same holds for
          // "kind", "reason", "remedy" and "why" below.
          return {Object("failure").Raw("failure", FailureField(m.failure))
                      .Number("attempt", static_cast<std::uint64_t>(m.attempt)).Done()};
        } else if constexpr (std::is_same_v<T, FileMismatch>) {
          return {Object("not the recorded file")
                      .Number("kind", static_cast<std::uint64_t>(m.kind))
                      .Path("path", m.path)
                      .Text("found", FoundName(m.found))
                      .Path("other", m.other)
                      .Done()};
        } else if constexpr (std::is_same_v<T, Refusal>) {
          return {Object("refused").Number("reason", static_cast<std::uint64_t>(m.reason))
                      .Path("path", m.path).Text("found", FoundName(m.found)).Done()};
        } else if constexpr (std::is_same_v<T, InUse>) {
          // Names one file even if several are open, since CheckNotInUse stops at the first.
          return {Object("in use").Path("path", m.path).Done()};
        } else if constexpr (std::is_same_v<T, InUseByAnotherRun>) {
          return {Object("in use by another run").Path("directory", m.directory).Done()};
        } else if constexpr (std::is_same_v<T, TooLittleRoom>) {
          // "needed" is a sum of sizes each rounded up to the allocation unit, as CheckRoom counts
          // them: with a unit of 4096, a file of 5000 bytes adds 8192. It can therefore exceed the
          // sum of the file sizes.
          return {Object("too little room").Path("directory", m.directory)
                      .Number("needed", m.needed).Number("free", m.free).Done()};
        } else if constexpr (std::is_same_v<T, FreeSpaceUnknown>) {
          // Not an end of the run: CheckRoom logs this and lets the run go on.
          return {Object("free space unknown").Raw("failure", FailureField(m.failure)).Done()};
        } else if constexpr (std::is_same_v<T, LeftBehind>) {
          return {Object("left behind").Path("path", m.path).Done()};
        } else if constexpr (std::is_same_v<T, MayBeMixed>) {
          return {Object("may be mixed").Text("directory", m.directory)
                      .Number("remedy", static_cast<std::uint64_t>(m.remedy)).Done()};
        } else if constexpr (std::is_same_v<T, JournalDistrusted>) {
          return {Object("journal not acted on").Number("why", static_cast<std::uint64_t>(m.why))
                      .Path("path", m.path).Done()};
        } else if constexpr (std::is_same_v<T, Recovered>) {
          return {RecoveredObject("recovered", m)};
        } else if constexpr (std::is_same_v<T, RecoveryForeseen>) {
          return {RecoveredObject("recovery foreseen", m.recovery)};
        } else if constexpr (std::is_same_v<T, RecoveryUnfinished>) {
          return {Object("recovery unfinished").Text("directory", m.directory).Done()};
        } else if constexpr (std::is_same_v<T, JournalKept>) {
          return {Object("journal kept").Text("journal", m.journal).Done()};
        } else if constexpr (std::is_same_v<T, Stopped>) {
          return {Object("stopped").Text("signal", m.signalName).Flag("unchanged", m.unchanged)
                      .Done()};
        } else if constexpr (std::is_same_v<T, StoppedAfter>) {
          // The request came once the commit had begun, so the work was finished first. The exit
          // line then carries 128 plus the signal's number, for example 143 for signal 15.
          return {Object("stopped after").Text("signal", m.signalName).Flag("undo", m.undo).Done()};
        } else if constexpr (std::is_same_v<T, CtrlCIgnored>) {
          return {Object("ctrl-c ignored").Flag("undo", m.undo).Done()};
        } else if constexpr (std::is_same_v<T, TrailingBytes>) {
          return {Object("trailing bytes").Number("bytes", m.bytes).Done()};
        } else if constexpr (std::is_same_v<T, Converted>) {
          std::vector<std::string> lines = TallyLines(m.tally);
          Object summary("converted");
          // "skipped" is worked out, not counted: 120 records with 117 converted give 3. The
          // converted count must not exceed the records, or the unsigned number would be huge.
          summary.Path("configuration", m.configuration)
              .Path("source", m.source)
              .Number("records", m.tally.records)
              .Number("converted", m.tally.converted)
              .Number("skipped", m.tally.records - m.tally.converted)
              .Number("datesDefaulted", m.tally.unreadDates)
              .Number("textsCut", m.tally.cutTexts)
              .Number("milliseconds", m.elapsedMilliseconds);
          // Convert sets `written` once the new base is in place, so a dry run's summary lacks the
          // key.
          if (m.written) summary.Path("written", *m.written);
          // Present when a base was replaced and the run finished with nothing left over; until
          // then the old files are still the run's backup.
          if (m.kept) summary.Raw("kept", KeptJson(*m.kept));
          lines.push_back(summary.Done());
          return lines;
        } else if constexpr (std::is_same_v<T, Shrinking>) {
          return {Object("shrinking").Number("converted", m.converted)
                      .Number("replaced", m.replaced).Done()};
        } else if constexpr (std::is_same_v<T, DryRunForeseen>) {
          Object foreseen("dry run");
          foreseen.Number("converted", m.converted).Path("directory", m.directory);
          // The key is left out when there was no users file to replace, which differs from a 0
          // for a file that holds no users.
          if (m.replacedUsers) foreseen.Number("replacedUsers", *m.replacedUsers);
          return {foreseen.Done()};
        } else if constexpr (std::is_same_v<T, NoKeptBase>) {
          return {Object("no kept base").Text("directory", m.directory).Flag("ahead", m.ahead)
                      .Done()};
        } else if constexpr (std::is_same_v<T, PutBack>) {
          Object put("put back");
          // "converted" is the moment ConvertedWhen reads from the first user of the kept base. It
          // is empty when that record is missing, cannot be read or has two dates that disagree.
          put.Flag("redo", m.redo).Number("users", m.users)
              .Text("converted", m.convertedWhen)
              .Raw("kept", KeptJson(m.kept));
          if (m.replacedUsers) put.Number("replacedUsers", *m.replacedUsers);
          return {put.Done()};
        } else if constexpr (std::is_same_v<T, MisreadOptions>) {
          Object misread("misread options");
          misread.Raw("unknown", HostTexts(m.unknown));
          if (m.inPlaceOfDirectory) misread.Host("inPlaceOfDirectory", *m.inPlaceOfDirectory);
          return {misread.Done()};
        } else if constexpr (std::is_same_v<T, EmptyDirectoryArgument>) {
          return {Object("empty directory argument").Text("directory", m.currentDirectory).Done()};
        } else if constexpr (std::is_same_v<T, SecondNames>) {
          return {Object("second names").Raw("paths", JsonList(m.paths, PathJson)).Done()};
        } else if constexpr (std::is_same_v<T, Implausible>) {
          Object implausible("implausible");
          implausible.Path("source", m.source).Flag("empty", m.empty);
          const auto share = [&implausible](std::string_view key,
                                            const std::optional<Implausible::Share>& part) {
            // A measure without a value gets no key at all, rather than a share of zero. One that
            // is there becomes a nested object, such as "skipped":{"part":40,"whole":50}.
            if (!part) return;
            implausible.Raw(key, Object().Number("part", part->part)
                                     .Number("whole", part->whole).Done());
          };
          share("oddNames", m.oddNames);
          share("unreadDates", m.unreadDates);
          share("skipped", m.skipped);
          share("fewerUsers", m.fewerUsers);
          return {implausible.Done()};
        } else if constexpr (std::is_same_v<T, KeptBaseFlawed>) {
          // One line for each flaw, with "kept base refused" after the last. "other" names a
          // second file when the user counts of two files differ; otherwise both its forms are
          // empty.
          return {Object("kept base flawed")
                      .Text("problem", KeptFlawName(m.problem))
                      .Path("path", m.path)
                      .Path("other", m.other)
                      .Done()};
        } else if constexpr (std::is_same_v<T, KeptBaseRefused>) {
          return {Object("kept base refused").Text("directory", m.directory).Done()};
        } else if constexpr (std::is_same_v<T, PutBackShrinking>) {
          // The counts share their type with a shrinking conversion, so `converted` holds the
          // users of the base put back here, hence the different key.
          return {Object("put back shrinking").Number("putBack", m.counts.converted)
                      .Number("replaced", m.counts.replaced).Done()};
        } else if constexpr (std::is_same_v<T, UndoForeseen>) {
          Object foreseen("undo dry run");
          // "from" is the generation that would be put back, and "kept" is the base now in place,
          // as it would be kept afterwards.
          foreseen.Number("users", m.would.users).Text("converted", m.would.convertedWhen)
              .Raw("from", KeptJson(m.from)).Raw("kept", KeptJson(m.would.kept));
          if (m.would.replacedUsers) foreseen.Number("replacedUsers", *m.would.replacedUsers);
          return {foreseen.Done()};
        } else if constexpr (std::is_same_v<T, GenerationDropped>) {
          return {Object("generation dropped").Flag("dryRun", m.dryRun)
                      .Raw("dropped", KeptJson(m.dropped)).Text("replaced", m.replacedWhen)
                      .Done()};
        } else if constexpr (std::is_same_v<T, NoGenerationSlot>) {
          return {Object("no generation slot").Text("directory", m.directory).Done()};
        } else if constexpr (std::is_same_v<T, GenerationsListed>) {
          std::vector<std::string> lines;
          // Steps count outwards from the base in place, on each side. With two generations ahead
          // and one behind, ListGenerations gives 2, 1 and then 1. An empty list adds no line to
          // the report.
          for (const GenerationListed& listed : m.generations) {
            const Generation& generation = listed.generation;
            // "by" and "kept" are single characters: the enumerators' own values are cast to char,
            // so changing those values changes the report. A generation with no record of what
            // replaced it has "?" for "by".
            lines.push_back(
                Object("generation")
                    .Raw("files", KeptJson(listed.files))
                    .Text("side", generation.side == GenerationSide::kAhead ? "ahead" : "behind")
                    .Number("steps", listed.steps)
                    .Text("replaced", listed.replacedWhen)
                    .Text("by", generation.replacedBy
                                    ? std::string(1, static_cast<char>(*generation.replacedBy))
                                    : std::string("?"))
                    .Text("source", generation.source)
                    .Text("kept", std::string(1, static_cast<char>(generation.because)))
                    .Done());
          }
          return lines;
        } else {
          // MoveLeftBehind, MoveRefused, CompleteWithLeftovers: advice, no facts of their own.
          return {};
        }
      },
      outcome);
}

}  // namespace

// The lines follow the order of the log, between a first line for the run and a last one for its
// exit. A report without the exit line is therefore not whole.
std::vector<std::string> ReportLines(const std::vector<std::string>& arguments,
                                     const std::vector<Outcome>& log, int status) {
  // KLV_VERSION is joined to the quotes around it at compile time, so it must be a string literal.
  // Raw does not escape it: a quote or backslash in it would break the JSON.
  std::vector<std::string> lines{Object("run")
                                     .Raw("version", "\"" KLV_VERSION "\"")
                                     .Raw("arguments", HostTexts(arguments))
                                     .Done()};
  for (const Outcome& outcome : log) {
    // The returned list lives until the inner loop ends and belongs to nobody else, so its strings
    // can be moved out instead of copied.
    for (std::string& line : OutcomeLines(outcome)) lines.push_back(std::move(line));
  }
  lines.push_back(Object("exit").Number("status", static_cast<std::uint64_t>(status)).Done());
  return lines;
}

}  // namespace klv
