// The host-independent helpers: path expansion, ASCII letter case,
// wildcards, packed date-time and the error texts.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_paths.h"
#include "platform/platform.h"

namespace klv {
namespace {

struct ExpandCase {
  const char* path;
  char drive;
  const char* currentDirectory;
  const char* expected;
};

TEST(ExpandDosPath, FollowsTheDosForms) {
  const ExpandCase cases[] = {
      // Relative to the current directory.
      {"users.dat", 'C', "C:\\BBS", "C:\\BBS\\USERS.DAT"},
      {"sub/file", 'C', "C:\\BBS", "C:\\BBS\\SUB\\FILE"},
      {"", 'C', "C:\\BBS", "C:\\BBS"},
      {"x", 'C', "C:\\", "C:\\X"},
      // The root of the current drive.
      {"\\klv", 'C', "C:\\BBS\\NODE1", "C:\\KLV"},
      {"\\", 'C', "C:\\BBS", "C:\\"},
      // A named drive, either letter case.
      {"d:\\data", 'C', "C:\\BBS", "D:\\DATA"},
      {"D:/data/", 'C', "C:\\BBS", "D:\\DATA\\"},
      // "X:name": the current directory on the current drive, else the root.
      {"c:name", 'C', "C:\\BBS", "C:\\BBS\\NAME"},
      {"d:name", 'C', "C:\\BBS", "D:\\NAME"},
      {"c:", 'C', "C:\\BBS", "C:\\BBS"},
      {"d:", 'C', "C:\\BBS", "D:\\"},
      // "." and "..", never above the root.
      {"..\\KLV", 'C', "C:\\BBS\\NODE1", "C:\\BBS\\KLV"},
      {".\\a\\.\\b", 'C', "C:\\BBS", "C:\\BBS\\A\\B"},
      {"..\\..\\..\\x", 'C', "C:\\BBS", "C:\\X"},
      {"C:\\..", 'C', "C:\\BBS", "C:\\"},
      // The trailing separator stays; doubled separators fold.
      {"c:\\klv\\", 'C', "C:\\", "C:\\KLV\\"},
      {"a\\\\b//", 'C', "C:\\", "C:\\A\\B\\"},
      {"..\\", 'C', "C:\\BBS\\NODE1", "C:\\BBS\\"},
      // Host absolute paths stay host paths, normalised.
      {"/srv/bbs/../tribbs/", 'C', "C:\\BBS", "/SRV/TRIBBS/"},
      {"/", 'C', "C:\\BBS", "/"},
      {"/a\\b", 'C', "C:\\", "/A/B"},
      // The working directory on no drive.
      {"users.dat", 'C', "/home/sysop", "/HOME/SYSOP/USERS.DAT"},
      {"..", 'C', "/home/sysop", "/HOME"},
      {"c:x", 'C', "/home/sysop", "/HOME/SYSOP/X"},
      {"\\x", 'C', "/home/sysop", "C:\\X"},
      // Only a to z change case.
      {"\x82t\xE9", 'C', "C:\\", "C:\\\x82T\xE9"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(ExpandDosPath(c.path, c.drive, c.currentDirectory), c.expected)
        << '"' << c.path << "\" in " << c.currentDirectory;
  }
}

// Two separators first: a network path, kept as it is in the Windows build,
// which takes "\\?\X:" for "X:"; the DOS rule elsewhere.
TEST(ExpandDosPath, NetworkPathsStayInTheWindowsBuild) {
  const struct {
    const char* path;
    bool network;
    const char* windows;
    const char* dos;
  } cases[] = {
      {"\\\\server\\share\\x", true, "\\\\SERVER\\SHARE\\X", "C:\\SERVER\\SHARE\\X"},
      {"//server/share", true, "//SERVER/SHARE", "/SERVER/SHARE"},
      {"\\\\?\\UNC\\srv\\s\\", true, "\\\\?\\UNC\\SRV\\S\\", "C:\\?\\UNC\\SRV\\S\\"},
      {"\\\\.\\COM1", true, "\\\\.\\COM1", "C:\\COM1"},
      {"\\\\?\\d:\\data\\..\\x", false, "D:\\X", "C:\\?\\D:\\X"},
      {"\\\\?\\d:", false, "D:\\", "C:\\?\\D:"},
      {"\\klv", false, "C:\\KLV", "C:\\KLV"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNetworkPath(c.path), c.network) << c.path;
    EXPECT_EQ(ExpandDosPath(c.path, 'C', "C:\\BBS"), kWindowsHost ? c.windows : c.dos) << c.path;
  }
}

TEST(ExpandDosPath, IsNotCutAtDosLengths) {
  const std::string longName(200, 'a');
  EXPECT_EQ(ExpandDosPath(longName, 'C', "C:\\BBS"), "C:\\BBS\\" + std::string(200, 'A'));
}

TEST(ExpandDosPathKeepingCase, DiffersOnlyInLetterCase) {
  EXPECT_EQ(host::ExpandDosPathKeepingCase("d:Users/../Data\\", 'c', "C:\\Bbs"), "D:\\Data\\");
  EXPECT_EQ(host::ExpandDosPathKeepingCase("Sub\\users.dat", 'C', "C:\\Bbs"),
            "C:\\Bbs\\Sub\\users.dat");
  EXPECT_EQ(host::ExpandDosPathKeepingCase("x", 'C', "/home/Sysop"), "/home/Sysop/x");
}

// Only a..z change: the bytes beside them in ASCII and every byte above
// 0x7F stay, and comparing goes by the same rule.
TEST(AsciiCase, ChangesOnlyTheLettersOfAscii) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool lower = byte >= 'a' && byte <= 'z';
    EXPECT_EQ(AsciiUpper(c), lower ? static_cast<char>(byte - 0x20) : c) << byte;
  }
  EXPECT_EQ(AsciiUpperCase("users.dat @`{[ \x82\xE9"), "USERS.DAT @`{[ \x82\xE9");
  EXPECT_EQ(AsciiUpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Users.Dat", "USERS.DAT", true}, {"", "", true},          {"abc", "ABCD", false},
      {"@", "`", false},                {"[", "{", false},       {"\x82", "\x90", false},
      {"utf-8", "UTF-8", true},         {"UTF8", "UTF-8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " = " << c.b;
    EXPECT_EQ(EqualIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " = " << c.a;
  }
}

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(MatchesDosWildcard, MatchesOneComponent) {
  const WildcardCase cases[] = {
      {"USERS.DAT", "users.dat", true},
      {"USERS.DAT", "USERS.DA", false},
      {"USERS.DAT", "USERS.DATA", false},
      {"*", "anything", true},
      {"*", "", true},
      {"*.DAT", "users.dat", true},
      {"*.DAT", "users.bak", false},
      {"U?ERS.*", "Users.dat", true},
      {"?", "", false},
      {"??", "a", false},
      {"A*B*C", "aXXbYYc", true},
      {"A*B*C", "aXXbYY", false},
      {"*AB", "aab", true},
      // An empty extension fits ".*", as on DOS.
      {"*.*", "README", true},
      {"USERS.*", "users", true},
      {"USERS.*", "usersx", false},
      {"*.*", "a.b.c", true},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(MatchesDosWildcard(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

TEST(PackDosDateTime, LaysOutTheBits) {
  // 15 June 1996 12:34:56: date 0x20CF, time 0x645C.
  EXPECT_EQ(PackDosDateTime({1996, 6, 15, 12, 34, 56}), 0x20CF645Cu);
  EXPECT_EQ(PackDosDateTime({1980, 1, 1, 0, 0, 0}), 0x00210000u);
  EXPECT_EQ(PackDosDateTime({2107, 12, 31, 23, 59, 59}), 0xFF9FBF7Du);
}

TEST(ErrorTexts, NameTheCodes) {
  EXPECT_EQ(RuntimeErrorText(5, {0x0002, 0x0011}), "Runtime error 005 at 0002:0011.");
  EXPECT_EQ(RuntimeErrorText(100, {0xABCD, 0x00EF}), "Runtime error 100 at ABCD:00EF.");
  EXPECT_EQ(DosErrorText(kDosAccessDenied), "access denied");
  EXPECT_EQ(DosErrorText(77), "DOS error 77");
}

}  // namespace
}  // namespace klv
