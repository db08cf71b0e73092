#include "tests/reliability/whole_run.h"

#include <span>

#include "convert/command.h"
#include "convert/convert.h"
#include "startup/startup.h"
#include "tools/sample_data.h"

namespace klv::reliability {
namespace {

using testing::FakeExit;
using testing::FakePlatform;

constexpr sample::NewUserDefaults kDefaults{7, 8, 9, 10, {1, 2, 3, 4, 5}};

std::vector<sample::SourceFields> Users() {
  std::vector<sample::SourceFields> users(4);
  users[0].name = "Ada Quillfeather";
  users[1].name = "Skipped Sam";
  users[1].skipMark = 1;
  users[2].name = "Bea Oddvik";
  users[2].dateText100 = "12/31/95";
  users[3].name = "Cy M\x81hlbach";
  return users;
}

std::string Bytes(std::span<const std::uint8_t> record) {
  return std::string(record.begin(), record.end());
}

}  // namespace

void SetUpSystem(FakePlatform& fake, bool wholeOldBase) {
  fake.SetEnvironment("KLV", "C:\\KLV");
  fake.AddFile(kSystemDir + "CONFIG.KLV",
               Bytes(sample::MakeConfigRecord("2.05", kUserBase, kDefaults).bytes));
  fake.AddFile(kSystemDir + "CONSTANT.KLV", Bytes(sample::MakeConstantRecord().bytes));
  std::string source;
  for (const auto& fields : Users()) source += Bytes(sample::MakeSourceRecord(fields).bytes);
  fake.AddFile(kSource, source);
  fake.AddFile(kUserBase + "USERS.BBS", std::string(3 * kUserRecordSize, 'U'));
  if (wholeOldBase) {
    fake.AddFile(kUserBase + "USERSEXT.BBS", std::string(3 * kUserExtRecordSize, 'E'));
  }
  fake.AddFile(kUserBase + "LASTCOMB.BBS", "old last callers");
  fake.SetCommandLine({"C:\\KLVUCONV.EXE", "C:\\TRIBBS"});
}

Files Snapshot(const FakePlatform& fake) {
  Files files;
  for (const std::string& path : fake.FilePaths()) files[path] = *fake.FileContents(path);
  return files;
}

Files Converted(Files files) {
  const ConfigRecord config = sample::MakeConfigRecord("2.05", kUserBase, kDefaults);
  std::string users;
  std::string ext;
  for (const auto& fields : Users()) {
    if (fields.skipMark != 0) continue;
    UserRecord user;
    UserExtRecord userExt;
    ConvertUser(testing::kFakeStartClock, config, sample::MakeSourceRecord(fields), user, userExt);
    users += Bytes(user.bytes);
    ext += Bytes(userExt.bytes);
  }
  files[kUserBase + "USERS.BBS"] = users;
  files[kUserBase + "USERSEXT.BBS"] = ext;
  files[kUserBase + "LASTCOMB.BBS"] = "";
  return files;
}

RunResult RunWhole(Platform& platform) {
  try {
    const SystemConfig system = StartUp(platform);
    return {StatusAfterConsole(platform, RunConversion(platform, system)), false};
  } catch (const FakeExit& exit) {
    return {exit.status, true};
  }
}

}  // namespace klv::reliability
