// The replacement of the Kelvorn user base by one run, which a killed
// process or a power cut cannot leave half done. A run, holding the lock on
// the user-base directory:
//  1. writes the journal KLVUCONV.JNL with the stage "prepared" and the
//     targets that exist, and makes it durable;
//  2. writes the new files under their temporary names (USERS.KVN,
//     USERSEXT.KVN, LASTCOMB.KVN) and makes them durable;
//  3. keeps each existing target under its backup name (USERS.KVO, ...), a
//     second link to the same file, and makes the names durable;
//  4. records "committing", renames each new file over its target, makes the
//     renames durable, and records "done";
//  5. removes the backups and the journal.
// Whatever stops a run, the journal tells the next run what to do
// (recovery.h): before "committing" or during it, put the old files back; at
// "done", only remove what is left. So the user base is always one
// generation, old or new.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "convert/journal.h"
#include "convert/user_base.h"
#include "platform/platform.h"

namespace klv {

// It owns the journal and the new files while they are open.
class Replacement {
 public:
  Replacement(const Platform& platform, UserBase& base) : platform_(platform), base_(base) {}
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Records the stage "prepared" and creates the new files, each with the
  // owner and permissions of its target.
  [[nodiscard]] Status Begin();
  // After Begin: where the run writes the target's records.
  RecordFile& NewFile(std::size_t target) { return *files_[target]; }
  // Makes the new files durable and puts them in place.
  [[nodiscard]] Status Commit();
  // After a failure of Begin, the writing or Commit: puts the old user base
  // back (or, once "done" may be on disk, keeps the new one), removes the
  // run's files and prints the line of `failure` and what could not be undone.
  void RollBack(const Failure& failure);
  // After Commit: removes the backups and the journal. False, with lines
  // printed, when something is left.
  [[nodiscard]] bool Finish();

 private:
  Status Record(Stage stage);
  std::string Worded(const Failure& failure) const;
  void PutBackOldFiles(const std::string& failure);
  void KeepNewFiles(const std::string& failure);

  Platform platform_;
  UserBase& base_;
  std::unique_ptr<RecordFile> journal_;
  bool journalCreated_ = false;
  std::optional<Stage> stage_;  // the last stage recorded, or attempted
  bool holding_ = false;        // termination held during the renames
  std::array<std::unique_ptr<RecordFile>, 3> files_;
};

}  // namespace klv
