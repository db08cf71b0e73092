// The services of a FakePlatform with chosen input/output operations made to
// fail, for tests of what a failure leaves behind. It wraps only the fake's
// FakeFileSystem (with the directories and files it hands out); the console
// and the host are the fake's own, and console lines are faulted through the
// FakeConsole's fault, which it installs for its lifetime (one at a time on
// a console). Faults are chosen in two ways, which
// may be combined:
// - by target: an operation kind and the end of a file name (or of a console
//   line), failing every matching call after `skip` successful ones;
// - by count: the n-th counted operation fails, where an operation is counted
//   when the flavour of fault gives a code for its kind.
// The files it hands out are wrapped too, so reads, writes, flushes, closes
// and end-of-file tests are faulted and counted as well. A faulted call
// moves nothing, but for a short read (kDosShortRead), which moves the first
// half of the record. A faulted write sticks to its file, as a real one
// does. A failure names its paths as the fake does: as given, and in the
// full DOS form.
//
// A crash stops the run dead instead: CrashAfter(n) lets the n-th
// operation of any kind happen, then throws FakeCrash, so that nothing of
// the run's own undo takes place.
//
// A test can also change the fake between any two operations: the hook of
// SetBeforeOperation is called before each one, of every kind.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fake_platform.h"

namespace klv::testing {

enum class IoOp {
  kSearch,
  kExamine,
  kOpen,
  kCreate,
  kRead,
  kAtEnd,  // a failed look-ahead: AtEnd gives false and the next Read fails
  kWrite,
  kFlush,
  kClose,  // the file is closed all the same
  kRename,  // also Directory::Exchange, a rename of both names
  kDuplicate,
  kRemove,
  kSync,
  kLock,
  kConsole,
  kOpenDirectory,
  kInUse,       // Directory::OpenElsewhere
  kStillThere,  // Directory::StillAtItsPath
  kIdentity,    // RecordFile::Identity
  kFreeSpace,   // Directory::FreeSpace
  kFingerprint,  // Directory::StartFingerprint; its Wait is a read of the file
  kDirectoryIdentity,  // Directory::Identity
};

// Thrown after the operation chosen by CrashAfter.
struct FakeCrash {
  IoOp op;
  std::string name;
  long ordinal;
};

std::string_view IoOpName(IoOp op);

// A fault by target. `name` is matched against the end of the file name
// (for Rename and Duplicate the existing one; for a Directory's entries the
// entry name as given; for OpenDirectory, Sync, Lock, StillAtItsPath and
// FreeSpace the directory as given) or of the console line, without regard
// to ASCII letter case; an empty `name` matches every call.
struct Fault {
  IoOp op;
  std::string name;
  int code;
  int skip = 0;  // matching calls that succeed first; every later one fails
};

// The code each kind of operation fails with; kinds not named are not counted.
using FaultFlavour = std::map<IoOp, int>;

// Called before an operation: its place among all operations since
// SetBeforeOperation (from 1), its kind and its name as a Fault matches it.
using BeforeOperation = std::function<void(long n, IoOp op, std::string_view name)>;

// A fault that was injected.
struct InjectedFault {
  IoOp op;
  std::string name;  // file name or console line
  int code;
  long ordinal;  // the operation's place among the counted ones, 0 when not counted
};

class FaultyPlatform {
 public:
  explicit FaultyPlatform(FakePlatform& inner, std::vector<Fault> faults = {});
  ~FaultyPlatform();  // takes its console fault off the fake
  FaultyPlatform(const FaultyPlatform&) = delete;
  FaultyPlatform& operator=(const FaultyPlatform&) = delete;

  // The faulty file system, with the fake's console and host.
  operator Platform();  // NOLINT: converts implicitly

  // From now on, counts the operations that `flavour` names and fails the
  // `n`-th of them (from 1) with the flavour's code for its kind.
  void FailNth(long n, FaultFlavour flavour);

  // From now on, counts every operation and throws FakeCrash right after
  // the `n`-th (from 1) has happened; once only.
  void CrashAfter(long n);

  // From now on, calls `hook` before every operation; an empty one stops it.
  void SetBeforeOperation(BeforeOperation hook);

  long CountedOperations() const { return counted_; }
  // Every operation since the construction or SetBeforeOperation.
  long OperationsSeen() const { return seen_; }
  // The operations counted by FailNth, in order: kind and name.
  const std::vector<std::pair<IoOp, std::string>>& CountedLog() const { return log_; }
  const std::vector<InjectedFault>& Injected() const { return injected_; }

  // The code for an operation about to be made, 0 when it may go ahead.
  // Counts it and records an injected fault.
  int Check(IoOp op, std::string_view name);
  // After an operation has happened: throws FakeCrash when it is the one.
  void Done(IoOp op, std::string_view name);

 private:
  FakePlatform& inner_;
  std::unique_ptr<FileSystem> files_;
  std::vector<Fault> faults_;
  FaultFlavour flavour_;
  long failAt_ = 0;
  long crashAt_ = 0;
  long counted_ = 0;
  long seen_ = 0;
  BeforeOperation beforeOperation_;
  std::vector<InjectedFault> injected_;
  std::vector<std::pair<IoOp, std::string>> log_;
};

}  // namespace klv::testing
