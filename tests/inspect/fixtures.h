// The user bases the inspector tests look at, made by the sample generator
// and the conversion of one user.
#pragma once

#include <string>
#include <vector>

#include "convert/convert.h"

namespace klv::inspect::fixtures {

std::vector<SourceUserRecord> SampleSourceRecords();  // the bundled sample's users
std::string SampleSource();                           // the same as the bytes of USERS.DAT

// USERS.BBS and USERSEXT.BBS of the records not marked to be skipped, each
// converted at 1996-06-15 12:34:56 with the sample's configuration.
struct ConvertedBase {
  std::string users;
  std::string exts;
};
ConvertedBase Convert(const std::vector<SourceUserRecord>& sources);

}  // namespace klv::inspect::fixtures
