// The three in-memory services together, for tests of a whole run: it owns
// a FakeFileSystem, a FakeConsole and a FakeHost and converts to the
// Platform of all three. A test of one service uses that fake alone.
#pragma once

#include "platform/platform.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_file_system.h"
#include "tests/support/fake_host.h"

namespace klv::testing {

class FakePlatform {
 public:
  operator Platform() { return {files, console, host}; }  // NOLINT: converts implicitly

  FakeHost host;
  FakeFileSystem files{&host};  // renames counted against the host's termination hold
  FakeConsole console;
};

}  // namespace klv::testing
