// What a run meets, as values: the closed set of outcomes that the start-up
// (startup.h), the recovery, the replacement and the run append to the log
// of the run, in the order met. None of them words anything; the one
// wording place (wording.h) turns the log into console lines, standard-error
// lines and the report.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "convert/base_check.h"
#include "convert/convert.h"
#include "convert/generation_record.h"
#include "convert/journal.h"
#include "platform/platform.h"
#include "startup/startup.h"

namespace klv {

// What a failure line adds after the failure itself.
enum class Then : std::uint8_t {
  kNothing,
  kUnchanged,          // every target is as it was
  kNewInPlace,         // the new user base is in place
  kInMovedDirectory,   // the new user base is in the directory that was moved
  kNoteOnly,           // a line on standard error only, nothing is refused by it
};

// What the run was doing when an operation failed, where the failure's own
// action does not say it.
enum class Attempt : std::uint8_t {
  kAsRecorded,        // the failure's action on its paths
  kOpenSource,        // open the old user base
  kLockDirectory,     // lock the user base directory
  kReadJournal,       // read the journal
  kWriteDirectory,    // write into the user base directory
  kCreateJournal,
  kWriteJournal,
  kCloseJournal,
  kPutBack,           // put back secondPath from path
  kKeep,              // keep path as secondPath
};

// An operation that failed: what, which paths, DOS and native code.
struct FailureMet {
  Failure failure;
  Attempt attempt = Attempt::kAsRecorded;
  Then then = Then::kNothing;
};

// What stands at a name, where something else was expected.
enum class Found : std::uint8_t { kMissing, kLink, kDirectory, kOther, kAnotherFile };
Found FoundIn(const EntryFacts& facts);

// A file that is not the one the run recorded, found or wrote.
struct FileMismatch {
  enum class Kind : std::uint8_t {
    kNoLongerFound,        // the target changed identity: not replaced
    kChangedWhileRan,      // its size changed while the run read it: not replaced
    kNoLongerWritten,      // the new file is not the one written: not put in place
    kNotPutInPlace,        // the target is not the new file just put there
    kNoLongerFoundNotRemoved,  // an undo's target that is no longer the one found
    kDirectoryMoved,       // the user base directory was moved or replaced
    kCopyDiffers,          // a backup copy does not hold what the target held
    kReplacedWhilePlacing, // another program saved the target during the commit
    kStrangeAtBackup,      // not a plain file where the old target was kept
    kMadeWhilePlacing,     // another program made the backup's name during the commit
    kNotRecorded,          // not the file the journal records: untouched
    kReplacedWhileRan,     // the target another program replaced: untouched
    kBackupMissing,        // a replaced target whose backup is gone
  };
  Kind kind;
  FilePath path;
  Found found = Found::kAnotherFile;
  FilePath other{};  // the target a copy was made of, the journal, the missing backup
  Then then = Then::kNothing;
};

// Why a file that exists is not replaced (or, for the source, converted).
struct Refusal {
  enum class Reason : std::uint8_t {
    kLink,
    kNotRegular,
    kReadOnly,
    kNoPlainBackup,   // something other than a plain file at a kept backup's name
    kSourceNotRegular,
  };
  Reason reason;
  FilePath path;
  Found found = Found::kAnotherFile;
};

// A target another program, perhaps the board, has open.
struct InUse {
  FilePath path;
};

// The user base directory is locked by another run.
struct InUseByAnotherRun {
  FilePath directory;
};

// Too little free space for the new files and the journal.
struct TooLittleRoom {
  FilePath directory;
  std::uint64_t needed = 0;
  std::uint64_t free = 0;
};

// A file of an earlier or foreign run at one of the run's names.
struct LeftBehind {
  FilePath path;
};
// After the files left behind: move them out; `changed` when something was.
struct MoveLeftBehind {
  std::string directory;
  bool changed = false;
};
// After refused files: move them out of `directory`.
struct MoveRefused {
  std::string directory;
  std::size_t count = 0;
};

// What can put a base back that may be mixed.
enum class Remedy : std::uint8_t {
  kNextRun,        // the next run of klvuconv, once the cause is mended
  kFormerVersion,  // the version of klvuconv that wrote the journal
  kNone,           // nothing can but a check by hand
};
// The user base may be a mix of old and new files: do not start the board.
struct MayBeMixed {
  std::string directory;
  std::string journal;
  Remedy remedy = Remedy::kNextRun;
};

// A journal that is not acted on, and why.
struct JournalDistrusted {
  enum class Why : std::uint8_t {
    kNotAFile,         // a link, a directory or another kind of entry
    kOwnerOutside,
    kOutsidersMayWrite,
    kReplacedWhileRead,
    kFormerVersion,
  };
  Why why;
  FilePath path;
  Found found = Found::kAnotherFile;
};

// A recovery of an interrupted run: the stage its journal reached, what was
// done, and how the run's files were proven.
struct Recovered {
  enum class Action : std::uint8_t {
    kChangedNothing,  // no record was whole: it had changed nothing
    kKeptNew,         // "done": the new user base stays
    kPutBackOld,      // the old user base was put back
    kRemovedWritten,  // nothing was replaced yet: what it wrote is removed
  };
  std::string directory;
  std::optional<Stage> stage;
  Action action = Action::kChangedNothing;
  bool byIdentity = true;  // proven by file numbers; else by size and checksum
};
// A dry run that finds an interrupted run: the recovery a run makes first,
// as the dry run made it on an overlay of the directory.
struct RecoveryForeseen {
  Recovered recovery;
};
// A recovery that could not finish.
struct RecoveryUnfinished {
  std::string directory;
};

// The journal stays, and why.
struct JournalKept {
  enum class Because : std::uint8_t {
    kLeftovers,     // the next run removes what is left of this one
    kMayPutBack,    // the next run may put the old user base back
  };
  std::string journal;
  Because because;
};
// The new base is complete, with something of the run left for the next.
struct CompleteWithLeftovers {};

// A request to end the run taken before the commit: rolled back.
struct Stopped {
  std::string signalName;
  bool unchanged = true;  // nothing of the run is left
};
// A request to end the run that waited for its end.
struct StoppedAfter {
  std::string signalName;
  bool undo = false;  // what stands: the kept base put back, or the new one
};
// Ctrl-C while the run converts, or while an undo puts the kept base back: ignored.
struct CtrlCIgnored {
  std::uint64_t secondsLeft = 0;
  bool undo = false;
};

// The command line has no valid form.
struct InvalidCommandLine {
  std::vector<std::string> arguments;
};
// No USERS.DAT where the argument points.
struct SourceNotFound {
  std::string argument;
  std::string sourceName;
};
// The configuration's user base directory does not exist.
struct UserBaseDirectoryMissing {
  CountedString userBasePath;
};
// The user base path makes odd file names.
struct OddUserBasePath {
  CountedString userBasePath;
  std::vector<std::string> targetPaths;
};
// The last bytes of the source that are no complete record.
struct TrailingBytes {
  std::size_t bytes = 0;
};
// The banner of the run.
struct Banner {
  CountedString version;
};
// The free space could not be learnt: the writing shows.
struct FreeSpaceUnknown {
  Failure failure;
};

// The generation that a run keeps as .KVB, and its users.
struct KeptGeneration {
  std::vector<std::string> names;  // USERS.KVB, ...
  std::string directory;
  std::uint64_t users = 0;
};

// How many of the records behind a count the console names; the report names all.
inline constexpr std::size_t kRecordsNamed = 5;

// A date text that reads as no date, with the name of the user it belongs to.
struct UnreadDate {
  std::string name{};  // code page 437, as the user's console line shows it
  std::array<std::uint8_t, kDateTextLength> text{};
};
// A source text cut to fit its field.
struct CutText {
  std::string name;   // the user's
  std::string field;  // "name", "Text0", "Text72", "Text113"
};

// What the record loop saw. Its lists name the first kRecordsNamed records
// behind each count, or all of them where a report asks for every one; an
// ordinary record adds to none of them.
struct Tally {
  bool namesAll = false;  // set before the loop
  std::uint64_t records = 0;  // complete source records read, skipped ones included
  std::uint64_t converted = 0;
  std::size_t trailingBytes = 0;  // of an incomplete last source record
  std::vector<std::string> skippedNames{};  // the source names, as the console shows them
  // Of the converted users only: date texts that are no date and took the
  // new-user default (empty ones apart), and texts cut to fit their fields.
  std::uint64_t unreadDates = 0;
  std::uint64_t emptyDates = 0;  // zero bytes and blanks only
  std::vector<UnreadDate> unreadDateTexts{};
  std::uint64_t cutTexts = 0;
  std::vector<CutText> cutTextFields{};
  // Names that are empty or begin with a control character: a foreign file
  // shows there, at its first byte (BM_RunConversion keeps it to one).
  std::uint64_t oddNames = 0;
};

// The conversion is finished: its tally, and the DOS lines that end it.
struct Converted {
  Tally tally;
  FilePath configuration;
  std::optional<FilePath> written;  // none in a dry run
  std::optional<KeptGeneration> kept;
  std::uint64_t elapsedMilliseconds = 0;
  FilePath source;  // the USERS.DAT read
};
// The new base has far fewer users than the one it replaces.
struct Shrinking {
  bool dryRun = false;
  std::uint64_t converted = 0;
  std::uint64_t replaced = 0;
  std::optional<KeptGeneration> kept;
};
// What a dry run would have written.
struct DryRunForeseen {
  std::uint64_t converted = 0;
  FilePath directory;
  std::optional<std::uint64_t> replacedUsers;  // none where there is no base yet
};

// An undo (or a redo, `ahead`) that has nothing to put back.
struct NoKeptBase {
  std::string directory;
  bool ahead = false;
};
// An undo (or a redo) that put a kept base back.
struct PutBack {
  std::uint64_t users = 0;
  std::string convertedWhen;  // "2026-12-14 10:02", or "" where the base does not tell
  std::optional<std::uint64_t> replacedUsers;  // none where there was no USERS.BBS
  KeptGeneration kept;        // the base it replaced, kept now
  bool redo = false;
};

// Arguments before "--" that look like options but that the command line
// reads as none: no option of klvuconv nor the start-up's node switch (-N
// and a node number), or an option where the directory is expected. Met
// before the start-up, so that a stop of the start-up tells them too.
struct MisreadOptions {
  std::vector<std::string> unknown;
  std::optional<std::string> inPlaceOfDirectory;
};
// An empty directory argument: USERS.DAT is read in the current directory.
struct EmptyDirectoryArgument {
  std::string currentDirectory;
};

// Targets with more than one name (hard links), refused together: the
// others would keep the old user base.
struct SecondNames {
  std::vector<FilePath> paths;
};

// USERS.DAT does not look like a TriBBS user base: the signs that showed,
// each as a part of a whole. Said before the replacement; it goes on.
struct Implausible {
  struct Share {
    std::uint64_t part = 0;
    std::uint64_t whole = 0;
  };
  FilePath source;
  bool dryRun = false;
  bool empty = false;                 // no complete record
  std::optional<Share> oddNames;      // of the converted users
  std::optional<Share> unreadDates;   // of their date texts that are not empty
  std::optional<Share> skipped;       // of the records
  std::optional<Share> fewerUsers;    // users converted, of those in the base it replaces
};

// A flaw of the kept generation that an undo was to put back: the board
// could not use it. `path` is the kept file concerned; `other` the second
// one where two disagree (USERSEXT.KVB beside USERS.KVB).
struct KeptBaseFlawed {
  BaseProblem problem;
  FilePath path;
  FilePath other{};
};
// After the flaws of the kept generation: it is not put back.
struct KeptBaseRefused {
  std::string directory;
};
// The generation an undo puts back has far fewer users than the base it
// replaces: `converted` counts the users put back.
struct PutBackShrinking {
  Shrinking counts;
};
// What a dry run of the undo would put back (the kept files `from`), and
// keep in its place.
struct UndoForeseen {
  PutBack would;
  KeptGeneration from;
};

// The kept generation a conversion drops, or would (a dry run), to keep
// no more than it keeps.
struct GenerationDropped {
  bool dryRun = false;
  KeptGeneration dropped;
  std::string replacedWhen;  // "2026-12-14 10:02", or "" where not recorded
};
// A conversion that finds every slot for a kept generation holding one it
// must not drop.
struct NoGenerationSlot {
  std::string directory;
};
// One line of klvuconv --generations.
struct GenerationListed {
  KeptGeneration files;
  Generation generation;
  std::size_t steps = 0;  // how many undos (or redos) put it back: 1 the nearest
  std::string replacedWhen;  // "2026-12-14 10:02", or "" where not recorded
};
struct GenerationsListed {
  std::string directory;
  std::vector<GenerationListed> generations;  // in line order: farthest ahead first
};

// The closed set.
using Outcome =
    std::variant<StartUpMet, Banner, InvalidCommandLine, SourceNotFound,
                 UserBaseDirectoryMissing, OddUserBasePath, FailureMet, FileMismatch, Refusal,
                 InUse, InUseByAnotherRun, TooLittleRoom, FreeSpaceUnknown, LeftBehind,
                 MoveLeftBehind, MoveRefused, MayBeMixed, JournalDistrusted, Recovered,
                 RecoveryForeseen, RecoveryUnfinished, JournalKept, CompleteWithLeftovers,
                 Stopped, StoppedAfter, CtrlCIgnored, TrailingBytes, Converted, Shrinking,
                 DryRunForeseen, NoKeptBase, PutBack, MisreadOptions, EmptyDirectoryArgument,
                 SecondNames, Implausible, KeptBaseFlawed, KeptBaseRefused, PutBackShrinking,
                 UndoForeseen, GenerationDropped, NoGenerationSlot, GenerationsListed>;

// Told of every outcome as it is met, and of what the record loop shows
// for every record, which the log does not keep.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void Met(const Outcome& outcome) = 0;
  // The source has `sourceBytes` bytes (-1 when unknown).
  virtual void ConversionStarts(std::int64_t sourceBytes) = 0;
  // One line a converted user: its name as the new record holds it.
  virtual void Converting(std::span<const std::uint8_t> name) = 0;
  // After each record: `done` read so far.
  virtual void Advance(std::uint64_t done) = 0;
  // About how many seconds the rest takes after `done` records.
  virtual std::uint64_t SecondsLeft(std::uint64_t done) = 0;
  virtual void ConversionEnds() = 0;
  // Before a wait that may take a while (the syncs of a commit): what was
  // told so far is written out.
  virtual void BeforeLongWait() = 0;
};

// The outcomes of one run, in order; each is told to the listener as it comes.
class RunLog {
 public:
  explicit RunLog(Listener& listener) : listener_(listener) {}
  void Add(Outcome outcome) {
    listener_.Met(outcome);
    outcomes_.push_back(std::move(outcome));
  }
  Listener& listener() { return listener_; }
  const std::vector<Outcome>& outcomes() const { return outcomes_; }

 private:
  Listener& listener_;
  std::vector<Outcome> outcomes_;
};

}  // namespace klv
