// The conversion's own lines on standard error: why the old user base or the
// user base directory was not found, a user-base path that will make odd file
// names, and the closing count. The console lines stay as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "startup/startup.h"

namespace klv {

// After "Could Not Find Old User Base": where `sourceName` lands and why it is
// not there, and an `argument` that looks like a backslash eaten by the
// shell ("C:TRIBBS") or that names USERS.DAT itself.
void NoteMissingSource(Platform& platform, std::string_view argument, std::string_view sourceName);

// After "UserBase Path for the Kelvorn UserBase Does Not Exist".
void NoteMissingUserBase(Platform& platform, const CountedString& userBasePath);

// A warning, when `userBasePath` is empty or ends in no backslash, that names
// the files the run will write (`targetPaths`, the names as formed).
void WarnAboutUserBasePath(Platform& platform, const CountedString& userBasePath,
                           std::span<const std::string> targetPaths);

// The closing count: converted users and skipped records.
void NoteSummary(Platform& platform, std::uint64_t converted, std::uint64_t skipped);

}  // namespace klv
