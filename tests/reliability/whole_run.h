// A whole run (start-up and conversion) over the fake platform, on a small
// system whose old and new user bases are known byte for byte: the fixture
// of the fault and crash sweeps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fake_platform.h"

namespace klv::reliability {

using Files = std::map<std::string, std::string>;

inline const std::string kPrefix = "\xFE ";
inline const std::string kSystemDir = "C:\\KLV\\";
inline const std::string kUserBaseDir = "C:\\KLV\\USERS";
inline const std::string kUserBase = kUserBaseDir + "\\";
inline const std::string kSource = "C:\\TRIBBS\\USERS.DAT";
inline const std::vector<std::string> kTargetNames{"USERS.BBS", "USERSEXT.BBS", "LASTCOMB.BBS"};
inline const std::string kUnchangedTail = " The old user base is unchanged.";

inline std::string Line(const std::string& text) { return kPrefix + text; }

// A system directory with both configuration files, a TriBBS user base and
// an old Kelvorn user base whose every file is distinct: all three targets,
// or only USERS.BBS and LASTCOMB.BBS, so that undoing also removes a new file.
void SetUpSystem(testing::FakePlatform& fake, bool wholeOldBase);

// Every file of the fake with its contents.
Files Snapshot(const testing::FakePlatform& fake);

// The files after a complete conversion: the old ones with the targets replaced.
Files Converted(Files files);

struct RunResult {
  int status = 0;
  bool stopped = false;  // ended by Exit or FatalStop during the start-up
};

RunResult RunWhole(Platform& platform);

}  // namespace klv::reliability
