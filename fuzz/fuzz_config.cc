// The start-up over arbitrary CONFIG and CONSTANT files, environment values,
// node switch, free space and refused opens in the fake platform, then the
// conversion with whatever configuration it loaded. The start-up either
// loads the records or stops with its lines printed; the conversion changes
// no file but the three targets, and those only when it succeeds.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "convert/convert.h"
#include "convert/user_base.h"
#include "fuzz/fuzz_support.h"
#include "startup/startup.h"
#include "tests/support/fake_platform.h"
#include "tests/support/worded_run.h"

namespace klv::fuzz {
namespace {

using testing::FakePlatform;

// The length is a 16-bit word, low byte first, since the one-byte length of TakeText could not
// reach past 255. It is capped at `most`, so a word of 9000 with a limit of 7000 takes 7000 bytes,
// and fewer if the input ends sooner.
std::string TakeFile(FuzzInput& input, std::size_t most) {
  const std::size_t length = std::min<std::size_t>(TakeWord(input), most);
  const auto taken = TakeBytes(input, length);
  return std::string(taken.begin(), taken.end());
}

// Copies contents as well as paths, so comparing two snapshots with == shows a file added, removed
// or altered.
std::map<std::string, std::string> Snapshot(const FakePlatform& fake) {
  std::map<std::string, std::string> files;
  for (const std::string& path : fake.files.FilePaths()) {
    files[path] = *fake.files.FileContents(path);
  }
  return files;
}

// A text shorter than `length` fails outright, and so does a record of any other size.
bool HasPrefix(const std::string& text, std::size_t length, const std::string& record) {
  return text.size() >= length && record == text.substr(0, length);
}

}  // namespace
}  // namespace klv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klv;
  using namespace klv::fuzz;
  FuzzInput input{{data, size}};
  // Each of the low five bits picks an arbitrary or a fixed setting below. The pieces are taken
  // whatever the bits say, so flipping one does not shift the rest of the input.
  const std::uint8_t flags = TakeByte(input);
  const std::string klv = TakeText(input, 255);
  const std::string task = TakeText(input, 16);
  const std::string argument = TakeText(input, 80);
  // Unsigned, so that the shift by 16 cannot overflow. The joined value may turn negative: a high
  // word of 0x8000 and a low word of 0 give -2147483648.
  const std::uint32_t freeHigh = TakeWord(input);
  const auto freeSpace = static_cast<std::int32_t>(freeHigh << 16 | TakeWord(input));
  const std::uint8_t refusals = TakeByte(input);
  const std::string config = TakeFile(input, 7000);
  const std::string constant = TakeFile(input, 2000);
  // The length need not be a multiple of the record size, so the last record may be cut short.
  const std::string users = TakeFile(input, 4 * kSourceUserRecordSize);

  FakePlatform fake;
  fake.host.SetEnvironment("KLV", (flags & 1) != 0 ? klv : "C:\\KLV");
  if (!task.empty()) fake.host.SetEnvironment("TASK", task);
  fake.files.SetCurrentDirectory("C:\\BBS");
  fake.files.SetFreeSpaceBytes((flags & 2) != 0 ? freeSpace : 1 << 30);
  fake.host.SetCommandLine({"C:\\KLVUCONV.EXE", (flags & 4) != 0 ? argument : "C:\\TRIBBS"});
  const std::string configPath = (flags & 8) != 0 ? "C:\\KLV\\CONFIG.3" : "C:\\KLV\\CONFIG.KLV";
  fake.files.AddFile(configPath, config);
  // The added "local" makes the two files differ. It can also complete a record up to five bytes
  // short, so that this file alone holds a whole one.
  if ((flags & 16) != 0) fake.files.AddFile("C:\\BBS\\CONFIG.KLV", config + "local");
  fake.files.AddFile("C:\\KLV\\CONSTANT.KLV", constant);
  // The low five bits pass 0 to 31 and bit 0x20 picks the error: 0x23 passes 3 with a read fault.
  fake.files.RefuseOpens(configPath, refusals & 0x1F, (refusals & 0x20) != 0 ? kDosReadFault
                                                                             : kDosAccessDenied);
  fake.files.AddFile("C:\\TRIBBS\\USERS.DAT", users);
  fake.files.AddFile("C:\\KLV\\USERS\\USERS.BBS", "old users");
  fake.files.AddFile("C:\\KLV\\USERS\\USERSEXT.BBS", "old ext");
  // Taken after the last AddFile and before the start-up, so that any later difference is the
  // program's doing.
  const auto before = Snapshot(fake);

  const testing::WordedStartUp outcome = testing::StartUpWorded(fake);
  if (const std::optional<StartUpStop>& stop = outcome.stop) {
    const int status = outcome.exitStatus;
    // Zero would report success, and a DOS exit code is a single byte.
    Require(status >= 1 && status <= 255, "an exit status outside 1..255");
    Require(!fake.console.ConsoleLines().empty(), "a stop without a line");
    Require(!stop->fatalSite || fake.console.ConsoleLines().back().starts_with("Runtime error "),
            "a fatal stop whose last line is not the runtime-error line");
    Require(Snapshot(fake) == before, "the start-up changed a file");
    return 0;
  }
  const SystemConfig* system = &*outcome.system;
  const CountedString& path = system->systemPath;
  // The test for empty comes first because back() on an empty text is undefined.
  Require(!path.empty() && path.back() == '\\', "SystemPath without its closing backslash");
  for (const char c : path.view()) Require(c < 'a' || c > 'z', "SystemPath not in upper case");
  Require(system->nodeNumber >= 1 && system->nodeNumber <= 250, "a node outside 1..250");
  const std::string loaded(system->config.bytes.begin(), system->config.bytes.end());
  // Either file may have supplied the record, so a match with one of them is enough.
  Require(HasPrefix(config, kConfigRecordSize, loaded) ||
              HasPrefix(config + "local", kConfigRecordSize, loaded),
          "the configuration is not the first record of its file");
  Require(HasPrefix(constant, kConstantRecordSize,
                    std::string(system->constant.bytes.begin(), system->constant.bytes.end())),
          "the constant record is not the first record of CONSTANT.KLV");

  const int status = testing::RunWorded(fake, *system);
  Require(status == 0 || status == 1, "a conversion status other than 0 and 1");
  // Checked before the status is looked at, so a failed conversion must close its files too.
  Require(fake.files.OpenFiles() == 0, "files left open");
  auto after = Snapshot(fake);
  if (status == 1) {
    Require(after == before, "a failed conversion changed a file");
    return 0;
  }
  std::size_t converted = 0;
  // Only whole records count; a cut-off tail adds nothing to the expected sizes.
  for (std::size_t at = 0; at + kSourceUserRecordSize <= users.size();
       at += kSourceUserRecordSize) {
    // A record counts only when both bytes are zero. Three whole records, one of them with a
    // nonzero byte here, make two users in each of the first two targets.
    if (users[at + 149] == 0 && users[at + 150] == 0) ++converted;
  }
  // The names are appended as they stand, so a path without a closing backslash puts its last part
  // in front of them, as in NEWUSERS.BBS.
  const std::string base = system->config.UserBasePath().str();
  const std::vector<std::pair<std::string, std::size_t>> targets{
      {"USERS.BBS", converted * kUserRecordSize},
      {"USERSEXT.BBS", converted * kUserExtRecordSize},
      {"LASTCOMB.BBS", 0}};
  for (const auto& [name, bytes] : targets) {
    const auto target = after.find(fake.files.ExpandPath(base + name));
    Require(target != after.end() && target->second.size() == bytes,
            "a target is missing or wrong");
    // What is accounted for leaves `after`, so that the last comparison sees only the remainder.
    after.erase(target);
  }
  auto untouched = before;
  for (const auto& [name, bytes] : targets) {
    // Cutting four characters relies on each target name ending in ".BBS": USERS.BBS is kept as
    // USERS.KVB.
    const std::string targetPath = fake.files.ExpandPath(base + name);
    // A replaced target is kept under its backup name, whatever stood there.
    const std::string keptName = targetPath.substr(0, targetPath.size() - 4) + ".KVB";
    const auto old = before.find(targetPath);
    const auto backup = after.find(keptName);
    if (old != before.end()) {
      Require(backup != after.end() && backup->second == old->second,
              "a replaced target was not kept whole");
      after.erase(backup);
    } else {
      // No file added above ends in ".KVB", so one found here could only come from the run.
      Require(backup == after.end(), "a backup is kept of a target that was not there");
    }
    // Erasing a name that is not in the map does nothing, so targets that did not exist before
    // need no case of their own.
    untouched.erase(targetPath);
    untouched.erase(keptName);
  }
  // The record of the kept generations is the run's own, beside the targets.
  const std::string recordPath = DescribeUserBase(system->config.UserBasePath()).generationsPath;
  const auto record = after.find(fake.files.ExpandPath(recordPath));
  Require(record != after.end(), "no record of the kept generations");
  after.erase(record);
  Require(after == untouched, "the conversion changed a file other than its targets");
  return 0;
}
