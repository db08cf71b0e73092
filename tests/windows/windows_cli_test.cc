// klvuconv.exe run as a Windows user runs it: the exact command lines that
// cmd passes on, standard output and standard error on one pipe as
// "2>&1 |" makes them, and the lines a Windows user reads. The sample tree
// lies in a folder whose name holds a blank, mapped as drive K:.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tools/sample_data.h"

namespace klv {
namespace {

namespace fs = std::filesystem;

// Starts klvuconv.exe with literal command lines and compares its exit status, console lines and
// error lines with exact expectations. The fixture writes the sample tree to a folder of its own
// and sets the variables that map it to K:, and the child inherits them, so a test must change a
// variable before the run it is meant for. RunProgram wires the child's streams, drains them and
// waits; Lines then cuts the text for comparing. Console lines begin with the byte 0xFE and a
// blank, which is how the tests tell them from the program's other lines.
const std::string kPrefix = "\xFE ";
std::string Line(const std::string& text) { return kPrefix + text; }

// Where the child's standard output and standard error go.
enum class Streams {
  kApart,       // a pipe each
  kOnePipe,     // one pipe, one handle for both
  kOnePipeDup,  // one pipe, standard error a duplicate of the handle, as cmd's "2>&1" makes it
  kOneFile,     // one file, as "> log 2>&1"
  kClosedPipe,  // standard output a pipe whose reader is gone
};

// When the process could not be started, the status stays 0 and both texts stay empty; the failure
// that RunProgram records is then what fails the test.
struct Outcome {
  DWORD status = 0;
  std::string output;  // with kOnePipe, kOnePipeDup and kOneFile both streams
  std::string errors;
};

// Splits at CR LF only, so a lone LF stays inside its line and makes an exact comparison fail.
// "a\r\nb" and "a\r\nb\r\n" both give a and b, and an empty text gives no line at all, which is
// why callers check the count before they take the first or last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    // A last line without its line end is kept as it is.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Reads until the pipe reports its end, which happens only once every write handle to it is
// closed, the parent's own copies included.
std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    // The buffer has no ending zero, so the count read decides how much is taken.
    text.append(buffer, got);
  }
  return text;
}

// Binary mode keeps the CR LF pairs that Lines looks for. A file that cannot be opened gives an
// empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program of the build: klvuconv.exe, klvu-inspect.exe.
fs::path Program(const char* relative = KLVUCONV_RELATIVE) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  return (fs::path(self).parent_path() / relative).lexically_normal();
}

// The program run with the command line `arguments` after its quoted name,
// in `directory`, with the process's environment.
Outcome RunProgram(const std::wstring& arguments, const fs::path& directory, Streams streams,
                   const fs::path& program = Program()) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  const fs::path logPath = directory.parent_path() / "both.log";
  if (streams == Streams::kOneFile) {
    outWrite = ::CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    ::CreatePipe(&outRead, &outWrite, &inherited, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  }
  if (streams == Streams::kApart || streams == Streams::kClosedPipe) {
    ::CreatePipe(&errRead, &errWrite, &inherited, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  } else if (streams == Streams::kOnePipe) {
    errWrite = outWrite;
  } else {
    ::DuplicateHandle(::GetCurrentProcess(), outWrite, ::GetCurrentProcess(), &errWrite, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
  }
  if (streams == Streams::kClosedPipe) {
    ::CloseHandle(outRead);
    outRead = nullptr;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  Outcome outcome;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory.c_str(), &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW: " << ::GetLastError();
    return outcome;
  }
  ::CloseHandle(outWrite);
  if (errWrite != outWrite) ::CloseHandle(errWrite);
  std::thread errorReader([&] {
    if (errRead != nullptr) outcome.errors = ReadAll(errRead);
  });
  if (outRead != nullptr) outcome.output = ReadAll(outRead);
  errorReader.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &outcome.status);
  for (HANDLE handle : {process.hProcess, process.hThread, outRead, errRead}) {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  if (streams == Streams::kOneFile) outcome.output = ReadFile(logPath);
  return outcome;
}

// Sets environment variables for the test's runs; the old values come back.
class Environment {
 public:
  // A name saved without a value is removed again, not set to an empty string.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
  }
  void Set(const std::wstring& name, const std::optional<std::wstring>& value) {
    // Only the first Set of a name saves the old value. A test that changes KLV after SetUp has
    // set it thus still gets back the value from before the fixture.
    if (!saved_.contains(name)) {
      // 32767 characters is the longest value Windows allows, so one call is enough.
      std::wstring old(32767, L'\0');
      const DWORD length = ::GetEnvironmentVariableW(name.c_str(), old.data(), 32767);
      old.resize(length);
      // A length of 0 means unset or empty; both are restored as unset.
      saved_[name] = length == 0 ? std::nullopt : std::optional(old);
    }
    ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

// The sample tree in "...\BBS Files", drive K:, KLV=K:\ and the runs in it.
class WindowsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time in separate folders.
    base_ = fs::temp_directory_path() /
            ("klvcli-" + std::to_string(::GetCurrentProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(base_);
    root_ = base_ / "BBS Files";
    for (const sample::SampleFile& file : sample::SampleTree()) {
      // The sample paths are written with forward slashes; this turns them into backslashes.
      const fs::path path = root_ / fs::path(file.path).make_preferred();
      fs::create_directories(path.parent_path());
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // a program reads it. Binary mode keeps its bytes unchanged.
      std::ofstream(path, std::ios::binary) << file.contents;
    }
    environment_.Set(L"KLV_DRIVE_K", root_.wstring());
    environment_.Set(L"KLV", L"K:\\");
    // Removed so that a value in the tester's own environment cannot reach the program.
    environment_.Set(L"TASK", std::nullopt);
  }
  // A folder that cannot be removed does not fail the test. The variables come back afterwards,
  // when the fixture and its environment_ are destroyed.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Runs in the tree's root, so a relative path in the arguments is looked up there.
  Outcome Klvuconv(const std::wstring& arguments, Streams streams = Streams::kApart) {
    return RunProgram(arguments, root_, streams);
  }
  // The tree's folder as the program's lines name it.
  std::string Root() const { return root_.string(); }
  std::wstring WideRoot() const { return root_.wstring(); }

  fs::path base_;
  fs::path root_;
  Environment environment_;
};

const std::string kBanner = Line("TriBBS USERS.DAT to Kelvorn USERS.BBS V1.20");
// The sample tree holds 36 users, and two of the hand-made ones have skipMark set. A change to
// SampleUsers can change this count, and with it the file sizes tested below.
const std::vector<std::string> kConverted = {Line("34 User(s) Converted."),
                                             Line("Finished Conversion")};
const std::vector<std::string> kUsage = {Line("Invalid Command Line Format."),
                                         Line("Valid Format : KLVUCONV <Old UserBase Path>"),
                                         Line("eg KLVUCONV C:\\BBS\\USERBASE\\")};

// Looks for a part of a line, not for a whole one; with no lines the answer is false.
bool Holds(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST_F(WindowsCommandTest, APathInDoubleQuotesConverts) {
  const std::wstring root = WideRoot();
  // The spellings run one after another on the same tree, so from the second on the program finds
  // the user base that the run before it wrote.
  for (const std::wstring& arguments : std::vector<std::wstring>{
           L"\"" + root + L"\\TRIBBS\"",
           L"\"" + root + L"\\TRIBBS\\\"",  // the backslash before the quote is a backslash
           L"\"" + root + L"\"\\TRIBBS",
           L"\"K:\\TRIBBS\"",
           L"K:TRIBBS",  // K: is the current drive, K:\ its current directory
           L"\"\\\\?\\" + root + L"\\TRIBBS\"",
       }) {
    const Outcome run = Klvuconv(arguments);
    EXPECT_EQ(run.status, 0u) << fs::path(arguments).string();
    const std::vector<std::string> lines = Lines(run.output);
    // Stops here if there are fewer lines, since the check below steps back two from the end.
    ASSERT_GE(lines.size(), 3u) << fs::path(arguments).string();
    EXPECT_EQ(lines.front(), kBanner);
    EXPECT_EQ(std::vector(lines.end() - 2, lines.end()), kConverted)
        << fs::path(arguments).string();
  }
  // After all the runs there are still 34 records: each run replaces the user base and does not
  // add to it.
  EXPECT_EQ(fs::file_size(root_ / "USERBASE" / "USERS.BBS"), 34 * kUserRecordSize);
}

TEST_F(WindowsCommandTest, APathSplitAtItsBlankIsNamedInAHint) {
  const std::string root = Root();
  const std::string words = base_.string() + "\\BBS and Files\\TRIBBS";
  const std::string quote = ": write \"" + root + "\\TRIBBS\" in double quotes";
  const struct {
    std::wstring arguments;
    std::string hint;  // empty: none of the kind
  } cases[] = {
      {WideRoot() + L"\\TRIBBS",
       "klvuconv: the arguments " + words + " are one path split at its blank" + quote},
      {L"'" + WideRoot() + L"\\TRIBBS'",
       "klvuconv: the arguments '" + words + "' are one path split at its blank, since single "
       "quotes group nothing at a Windows command prompt" + quote},
      {L"K:\\TRIBBS extra", ""},  // two words, not one directory
  };
  for (const auto& c : cases) {
    const Outcome run = Klvuconv(c.arguments);
    EXPECT_EQ(run.status, 1u);
    std::vector<std::string> expected{kBanner};
    expected.insert(expected.end(), kUsage.begin(), kUsage.end());
    EXPECT_EQ(Lines(run.output), expected);
    const std::vector<std::string> errors = Lines(run.errors);
    if (c.hint.empty()) {
      EXPECT_FALSE(Holds(errors, "one path")) << run.errors;
    } else {
      ASSERT_GE(errors.size(), 2u) << run.errors;
      EXPECT_EQ(errors.end()[-2], c.hint);
      EXPECT_EQ(errors.back(), "Try 'klvuconv --help'.");
    }
  }
}

TEST_F(WindowsCommandTest, HelpIsInWindowsSyntax) {
  const Outcome run = Klvuconv(L"--help");
  EXPECT_EQ(run.status, 0u);
  const std::vector<std::string> lines = Lines(run.output);
  // These must match whole lines, while the Linux fragments below are looked for anywhere in a
  // line.
  for (const char* line : {"  set KLV=C:\\KLV", "  klvuconv C:\\TRIBBS",
                           "  set KLV_DRIVE_D=C:\\old-board",
                           "A directory named like an option is given after -- or as .\\--help."}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  for (const char* linux : {"C: is /", "KLV_DRIVE_C=/", "'C:\\", "./--help"}) {
    EXPECT_FALSE(Holds(lines, linux)) << linux;
  }
  EXPECT_EQ(run.errors, "");
}

// The help and the options as Windows programs take them: /? and /h, and
// options in any letter case.
TEST_F(WindowsCommandTest, OptionsInTheFormsOfWindows) {
  const Outcome help = Klvuconv(L"--help");
  for (const wchar_t* form : {L"/?", L"/h", L"/H", L"--HELP", L"-H"}) {
    const Outcome run = Klvuconv(form);
    EXPECT_EQ(run.status, 0u) << fs::path(form).string();
    EXPECT_EQ(run.output, help.output) << fs::path(form).string();
    EXPECT_EQ(run.errors, "") << fs::path(form).string();
  }
  const Outcome dryRun = Klvuconv(L"--DRY-RUN K:\\TRIBBS");
  EXPECT_EQ(dryRun.status, 0u) << dryRun.output;
  EXPECT_TRUE(Holds(Lines(dryRun.errors), "klvuconv: dry run: would write 34 users"))
      << dryRun.errors;
  EXPECT_FALSE(fs::exists(root_ / "USERBASE" / "USERS.BBS"));
  ASSERT_EQ(Klvuconv(L"K:\\TRIBBS").status, 0u);
  ASSERT_EQ(Klvuconv(L"K:\\TRIBBS").status, 0u);
  const Outcome undo = Klvuconv(L"--UNDO");
  EXPECT_EQ(undo.status, 0u) << undo.output;
  EXPECT_TRUE(Holds(Lines(undo.errors), "klvuconv: put back the kept user base of 34 users"))
      << undo.errors;
}

// Paths as Windows reads them: "D:TRIBBS" from the current directory that
// cmd keeps for D: (its "=D:" variable, which "cd /d D:\SUB" sets), a
// trailing dot dropped, and folders whose names code page 437 cannot hold,
// used by their own names and shown with "?". Each source holds another
// number of users, so that the count tells which one was read.
TEST_F(WindowsCommandTest, PathsAsWindowsReadsThem) {
  const std::string sample = ReadFile(root_ / "TRIBBS" / "USERS.DAT");
  const auto source = [&](const fs::path& directory, std::size_t users) {
    fs::create_directories(directory);
    std::ofstream(directory / "USERS.DAT", std::ios::binary)
        << sample.substr(0, users * kSourceUserRecordSize);
  };
  const fs::path driveD = base_ / "D drive";
  source(driveD / "SUB" / "TRIBBS", 3);
  source(driveD / "TRIBBS", 4);  // where D:TRIBBS would land from D:'s root
  environment_.Set(L"KLV_DRIVE_D", driveD.wstring());
  environment_.Set(L"=D:", L"D:\\SUB");
  const std::wstring euro = L"Board\u20AC";
  const std::wstring board = L"\u30DC\u30FC\u30C9";
  source(root_ / euro, 5);
  source(root_ / board / "TRIBBS", 2);
  const struct {
    std::wstring arguments;
    std::size_t users;
    std::string read;  // the source, as the line that names it shows it
  } cases[] = {
      {L"D:TRIBBS", 3,
       (driveD / "SUB" / "TRIBBS" / "USERS.DAT").string() + " (D:TRIBBS\\USERS.DAT)"},
      {L"K:\\TRIBBS.", 34, Root() + "\\TRIBBS\\USERS.DAT (K:\\TRIBBS.\\USERS.DAT)"},
      {L"K:\\" + euro, 5, Root() + "\\Board?\\USERS.DAT (K:\\Board?\\USERS.DAT)"},
      {L"\"" + WideRoot() + L"\\" + board + L"\\TRIBBS\\\"", 2,
       Root() + "\\???\\TRIBBS\\USERS.DAT"},  // named once: as given
  };
  for (const auto& c : cases) {
    const std::string what = c.read;
    const Outcome run = Klvuconv(c.arguments);
    EXPECT_EQ(run.status, 0u) << what << "\n" << run.output << run.errors;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_GE(lines.size(), 2u) << what;
    EXPECT_EQ(lines[lines.size() - 2], Line(std::to_string(c.users) + " User(s) Converted."))
        << what << "\n" << run.errors;
    EXPECT_TRUE(Holds(Lines(run.errors), "klvuconv: old user base read: " + c.read))
        << what << "\n" << run.errors;
  }
}

// klvu-inspect takes its words by klvuconv's rule: a directory in double
// quotes keeps the backslash before the closing quote, as klvuconv's own
// lines write a directory.
TEST_F(WindowsCommandTest, TheInspectorTakesItsWordsAsKlvuconvDoes) {
  ASSERT_EQ(Klvuconv(L"K:\\TRIBBS").status, 0u);
  const Outcome check = RunProgram(L"--check \"" + WideRoot() + L"\\USERBASE\\\"", root_,
                                   Streams::kApart, Program(KLVU_INSPECT_RELATIVE));
  EXPECT_EQ(check.status, 0u) << check.output << check.errors;
  EXPECT_EQ(check.errors, "");
}

// "klvuconv ... 2>&1 | more": the banner first, each line once, in order.
TEST_F(WindowsCommandTest, BothStreamsOnOnePipeOrFileShowEachLineOnceInOrder) {
  {
    std::ofstream users(root_ / "TRIBBS" / "USERS.DAT", std::ios::binary | std::ios::app);
    users << "tail";  // a warning at the end of the records
  }
  // Every run below then replaces a base of the same users, and so says the same.
  ASSERT_EQ(Klvuconv(L"K:\\TRIBBS").status, 0u);
  // The time a run took differs from run to run, and so does the slot that
  // keeps the base it replaced.
  const auto timeless = [](const std::string& text) {
    return Lines(std::regex_replace(
        std::regex_replace(text, std::regex("finished in [0-9. a-z]+"), "finished"),
        std::regex("[.]KV[B1-8]\\b"), ".KV?"));
  };
  for (const std::wstring& arguments : {std::wstring(L"K:\\TRIBBS"), std::wstring(L"K:\\NONE")}) {
    const Outcome apart = Klvuconv(arguments, Streams::kApart);
    const std::vector<std::string> console = Lines(apart.output);
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.front(), kBanner);
    // Apart, the error and warning lines are copied to standard error; the
    // program's own lines follow them, all after the console's.
    std::vector<std::string> expected = console;
    int copies = 0;
    for (const std::string& line : timeless(apart.errors)) {
      if (line.starts_with(kPrefix)) {
        EXPECT_NE(std::find(console.begin(), console.end(), line), console.end()) << line;
        ++copies;
      } else {
        expected.push_back(line);
      }
    }
    EXPECT_EQ(copies, 1);
    for (const Streams streams : {Streams::kOnePipe, Streams::kOnePipeDup, Streams::kOneFile}) {
      const Outcome together = Klvuconv(arguments, streams);
      EXPECT_EQ(together.status, apart.status);
      EXPECT_EQ(timeless(together.output), expected) << static_cast<int>(streams);
    }
  }
}

TEST_F(WindowsCommandTest, AClosedPipeIsABrokenPipe) {
  const Outcome run = Klvuconv(L"K:\\TRIBBS", Streams::kClosedPipe);
  EXPECT_EQ(run.status, 29u);
  const std::vector<std::string> errors = Lines(run.errors);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(),
            "klvuconv: could not write standard output: broken pipe; console lines are lost, the "
            "user base is not affected by that");
  // The user base is complete although the console lines were lost.
  EXPECT_EQ(fs::file_size(root_ / "USERBASE" / "USERS.BBS"), 34 * kUserRecordSize);
}

// What is missing, with backslashes and the letter case on disk, and the
// hints of a Windows command prompt: none of the Linux ones.
TEST_F(WindowsCommandTest, HintsOfAWindowsCommandPrompt) {
  const std::string root = Root();
  // The errors are the whole of standard error in order, and the first of them is also expected on
  // the console. In the first case the letters are typed small, and the expected path has TRIBBS
  // as on disk, while "gone", which does not exist, stays as typed.
  const struct {
    std::wstring arguments;
    std::vector<std::string> errors;
  } cases[] = {
      {L"k:\\tribbs\\gone",
       {Line("Could Not Find Old User Base"),
        "klvuconv: looked for the old user base at " + root +
            "\\TRIBBS\\gone\\USERS.DAT (k:\\tribbs\\gone\\USERS.DAT)",
        "klvuconv: the directory " + root + "\\TRIBBS\\gone does not exist"}},
      {L"C:\\KLVU-NOWHERE",
       {Line("Could Not Find Old User Base"),
        "klvuconv: looked for the old user base at C:\\KLVU-NOWHERE\\USERS.DAT",
        "klvuconv: the directory C:\\KLVU-NOWHERE does not exist"}},
      {L"'K:\\TRIBBS'",
       {Line("Could Not Find Old User Base"),
        "klvuconv: looked for the old user base at " + root +
            "\\'K:\\TRIBBS'\\USERS.DAT ('K:\\TRIBBS'\\USERS.DAT)",
        "klvuconv: the directory " + root + "\\'K: does not exist",
        "klvuconv: the argument 'K:\\TRIBBS' begins and ends with a single quote, which a Windows "
        "command prompt leaves in the path: write K:\\TRIBBS, or \"K:\\TRIBBS\" in double quotes "
        "when it holds a blank"}},
      {L"\\\\server\\share\\TRIBBS",
       {Line("Could Not Find Old User Base"),
        "klvuconv: looked for the old user base at \\\\server\\share\\TRIBBS\\USERS.DAT",
        "klvuconv: \\\\server\\share\\TRIBBS\\USERS.DAT is a network path, which klvuconv does "
        "not take: give the share a drive letter (net use N: \\\\server\\share, or set "
        "KLV_DRIVE_N=\\\\server\\share) and name the path on that drive"}},
      {L"\\\\?\\UNC\\server\\share\\TRIBBS",
       {Line("Could Not Find Old User Base"),
        "klvuconv: looked for the old user base at \\\\?\\UNC\\server\\share\\TRIBBS\\USERS.DAT",
        "klvuconv: \\\\?\\UNC\\server\\share\\TRIBBS\\USERS.DAT is a network path, which klvuconv "
        "does not take: give the share a drive letter (net use N: \\\\server\\share, or set "
        "KLV_DRIVE_N=\\\\server\\share) and name the path on that drive"}},
  };
  for (const auto& c : cases) {
    const Outcome run = Klvuconv(c.arguments);
    EXPECT_EQ(run.status, 1u);
    // The parentheses keep the preprocessor from taking the comma in the braces as one between
    // macro arguments.
    EXPECT_EQ(Lines(run.output), (std::vector<std::string>{kBanner, c.errors.front()}));
    EXPECT_EQ(Lines(run.errors), c.errors);
  }
}

TEST_F(WindowsCommandTest, PathsInTheEnvironment) {
  // KLV names a share: refused, as in the argument. The run is in TRIBBS,
  // which holds no CONFIG.KLV to fall back on.
  environment_.Set(L"KLV", L"\\\\SRV\\BBS\\KLV");
  const Outcome share = RunProgram(L"K:\\TRIBBS", root_ / "TRIBBS", Streams::kApart);
  EXPECT_EQ(share.status, 1u);
  EXPECT_EQ(Lines(share.output),
            (std::vector<std::string>{Line("System Path Invalid."),
                                      Line("Please Change KLV Environment Variable.")}));
  EXPECT_TRUE(Holds(Lines(share.errors),
                    "klvuconv: \\\\SRV\\BBS\\KLV\\CONFIG.KLV is a network path, which klvuconv "
                    "does not take"))
      << share.errors;

  // cmd's set keeps quotes in the value: KLV="K:\", KLV_DRIVE_K="...".
  const std::string quotes =
      "; no Windows name holds a double quote, but set keeps the quotes in a value: set the "
      "variable without them";
  environment_.Set(L"KLV", L"\"K:\\\"");
  const Outcome quotedKlv = RunProgram(L"K:\\TRIBBS", root_ / "TRIBBS", Streams::kApart);
  EXPECT_EQ(quotedKlv.status, 1u);
  // Last of the lines on where it looked, before those on KLV and the usage.
  const std::vector<std::string> klvErrors = Lines(quotedKlv.errors);
  ASSERT_GE(klvErrors.size(), 3u) << quotedKlv.errors;
  EXPECT_TRUE(klvErrors.end()[-3].ends_with(quotes)) << quotedKlv.errors;
  EXPECT_TRUE(klvErrors.end()[-2].starts_with("klvuconv: KLV is set to \"K:\\\""))
      << quotedKlv.errors;
  environment_.Set(L"KLV", L"K:\\");
  environment_.Set(L"KLV_DRIVE_K", L"\"" + WideRoot() + L"\"");
  const Outcome quotedDrive = Klvuconv(L"K:\\TRIBBS");
  EXPECT_EQ(quotedDrive.status, 1u);
  const std::vector<std::string> driveErrors = Lines(quotedDrive.errors);
  ASSERT_GE(driveErrors.size(), 3u) << quotedDrive.errors;
  EXPECT_TRUE(driveErrors.end()[-3].ends_with(quotes)) << quotedDrive.errors;
  EXPECT_TRUE(driveErrors.end()[-3].starts_with("klvuconv: drive K: is ")) << quotedDrive.errors;
  EXPECT_EQ(driveErrors.back(), "Try 'klvuconv --help'.");

  // A drive letter stands for a folder given in the long form too.
  environment_.Set(L"KLV", L"K:\\");
  environment_.Set(L"KLV_DRIVE_K", L"\\\\?\\" + WideRoot());
  const Outcome longForm = Klvuconv(L"K:\\TRIBBS");
  EXPECT_EQ(longForm.status, 0u) << longForm.errors;
  const std::vector<std::string> lines = Lines(longForm.output);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector(lines.end() - 2, lines.end()), kConverted);
}

TEST_F(WindowsCommandTest, ADirectoryAtTheLockFilesNameIsNamed) {
  // USERBASE exists already, because the sample tree puts a file in it.
  fs::create_directory(root_ / "USERBASE" / "KLVUCONV.LCK");
  const Outcome run = Klvuconv(L"K:\\TRIBBS");
  EXPECT_EQ(run.status, 1u);
  const std::string userBase = Root() + "\\USERBASE\\";
  // Each path is expected twice, first as it is on disk and then in parentheses as it is named
  // through drive K:.
  EXPECT_EQ(Lines(run.output),
            (std::vector<std::string>{
                kBanner,
                Line("Could not lock the user base directory " + userBase + " (K:\\USERBASE\\): " +
                     userBase + "KLVUCONV.LCK (K:\\USERBASE\\KLVUCONV.LCK) is a directory, not the "
                     "lock file that klvuconv keeps there while it runs: move it out of the user "
                     "base directory. The old user base is unchanged.")}));
  // The refused run must leave the directory where it was.
  EXPECT_TRUE(fs::is_directory(root_ / "USERBASE" / "KLVUCONV.LCK"));
}

}  // namespace
}  // namespace klv
