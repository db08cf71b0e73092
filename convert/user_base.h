// The Kelvorn user base on disk and its replacement by a run, inside the
// conversion library: the names a run writes under, the journal that makes
// the replacement survive a killed process or a power cut, and the recovery
// of a run that was interrupted.
//
// A run, holding the lock on the user-base directory:
//  1. writes the journal KLVUCONV.JNL with the stage "prepared" and the
//     targets that exist, and makes it durable;
//  2. writes the new files under their temporary names (USERS.KVN,
//     USERSEXT.KVN, LASTCOMB.KVN) and makes them durable;
//  3. keeps each existing target under its backup name (USERS.KVO, ...), a
//     second link to the same file, and makes the names durable;
//  4. records "committing", renames each new file over its target, makes the
//     renames durable, and records "done";
//  5. removes the backups and the journal.
// Whatever stops a run, the journal tells the next run what to do: before
// "committing" or during it, put the old files back; at "done", only remove
// what is left. So the user base is always one generation, old or new.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "startup/startup.h"

namespace klv {

// Writes one message line: the prefix, then `text`, the whole line cut at
// 255 characters like any CountedString. Whether the console took it decides
// nothing here; the exit status learns of a lost console at the end.
void Say(Platform& platform, std::string_view text);

// Writes an error or a warning line, on standard error as well when standard
// output goes elsewhere. Not cut: the line names its files in two forms and
// ends in what to do.
void Alert(Platform& platform, std::string_view text);

// "Could not <what>: <reason>."
std::string CouldNot(std::string_view what, int code);

// The end of a failure line after which every target is as it was.
inline constexpr std::string_view kUnchanged = " The old user base is unchanged.";

// One file of the user base and the names a run gives it.
struct TargetFile {
  std::string path;       // the target itself
  std::string newPath;    // where a run writes it: the extension .KVN
  std::string oldPath;    // where the old target is kept meanwhile: .KVO
  bool existed = false;   // there was a target when the run began
};

inline constexpr std::size_t kUsersFile = 0;
inline constexpr std::size_t kUsersExtFile = 1;

struct UserBase {
  std::string directory;    // the DOS path of the directory holding the targets
  std::string journalPath;  // KLVUCONV.JNL in it
  // Which names the journal is about: a user-base path without its closing
  // backslash puts a prefix before every name ("NEWUSERS.BBS"), and a journal
  // about other names explains nothing here.
  std::uint16_t namesTag = 0;
  std::array<TargetFile, 3> targets;
  std::vector<std::string> olderRunNames;  // what earlier versions left: .KLVNEW, .KLVOLD
};

// The files of the user base at `userBasePath`, to which the file names are
// appended directly.
UserBase DescribeUserBase(const CountedString& userBasePath);

// How far a run got, as its journal records it.
enum class Stage : std::uint8_t { kPrepared = 'P', kCommitting = 'C', kDone = 'D' };

// The journal's records: 16 bytes each, appended one per stage.
inline constexpr std::size_t kJournalRecordSize = 16;
struct JournalRecord {
  std::array<std::uint8_t, kJournalRecordSize> bytes{};
};
JournalRecord MakeJournalRecord(Stage stage, std::uint8_t existedTargets, std::uint16_t namesTag);
// The stage of an intact record, in `existedTargets` one bit per target that
// existed and in `namesTag` the tag of its names; nothing for a torn or
// foreign one.
std::optional<Stage> ReadJournalRecord(const JournalRecord& record, std::uint8_t& existedTargets,
                                       std::uint16_t& namesTag);

// With the lock held, before anything else: finishes or undoes a run that
// was interrupted, saying in one line what it found and did, then makes sure
// that no file of an earlier or foreign run is left. True when the run may
// go on; otherwise the lines that say why have been printed.
bool RecoverUserBase(Platform& platform, UserBase& base);

// The replacement of the user base by one run. It owns the journal and the
// new files while they are open.
class Replacement {
 public:
  Replacement(Platform& platform, UserBase& base) : platform_(platform), base_(base) {}
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Records the stage "prepared" and creates the new files, each with the
  // owner and permissions of its target. Returns the failure's sentence, or "".
  std::string Begin();
  RecordFile& NewFile(std::size_t target) { return *files_[target]; }
  const std::string& NewPath(std::size_t target) const { return base_.targets[target].newPath; }
  // Makes the new files durable and puts them in place. Returns the
  // failure's sentence, or "".
  std::string Commit();
  // After a failure of Begin, the writing or Commit: puts the old user base
  // back, removes the run's files and prints `failure` and what could not be
  // undone.
  void RollBack(const std::string& failure);
  // After Commit: removes the backups and the journal. False, with lines
  // printed, when something is left.
  bool Finish();

 private:
  int Record(Stage stage);
  void PutBackOldFiles(const std::string& failure);
  void KeepNewFiles(const std::string& failure);

  Platform& platform_;
  UserBase& base_;
  std::unique_ptr<RecordFile> journal_;
  bool journalCreated_ = false;
  std::optional<Stage> stage_;  // the last stage recorded, or attempted
  bool holding_ = false;        // termination held during the renames
  std::array<std::unique_ptr<RecordFile>, 3> files_;
};

}  // namespace klv
