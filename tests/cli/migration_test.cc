// The sysop's own sequence on a real directory tree, with the built program:
// rehearse with a dry run, convert, convert again by mistake, undo, redo.
// Nothing of either base may be lost, and a dry run may change nothing at
// all, not even a modification time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "tests/cli/tree.h"

namespace klv::cli {
namespace {

// Every entry below `root` (directories too) with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Entries(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> entries;
  entries["."] = {{}, fs::last_write_time(root)};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    entries[name] = {entry.is_regular_file() ? ReadFile(entry) : std::string(),
                     fs::last_write_time(entry)};
  }
  return entries;
}

// The user base's files, or those of a kept generation beside it.
std::map<std::string, std::string> Generation(const Tree& tree, const std::string& extension) {
  std::map<std::string, std::string> files;
  for (const std::string stem : {"USERS", "USERSEXT", "LASTCOMB"}) {
    const fs::path path = tree.userBase() / (stem + extension);
    if (fs::exists(path)) files[stem] = ReadFile(path);
  }
  return files;
}

TEST(MigrationTest, ASecondRunAndTheUndoGiveBackTheFirstBaseByteForByte) {
  Tree tree;
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT",
            UserBase({User("Ada Quillfeather"), User("Bea Oddvik"), User("Cy Marsh")}));
  ASSERT_EQ(tree.Run({"K:\\TRIBBS"}).status, 0);
  const auto first = Generation(tree, ".BBS");
  ASSERT_EQ(first.size(), 3u);

  // A week later, the old TriBBS file by mistake: one user fewer.
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase({User("Ada Quillfeather"),
                                                            User("Bea Oddvik")}));
  ASSERT_EQ(tree.Run({"K:\\TRIBBS"}).status, 0);
  const auto second = Generation(tree, ".BBS");
  EXPECT_EQ(Generation(tree, ".KVB"), first);

  const ChildResult undo = tree.Run({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.errors;
  EXPECT_NE(undo.errors.find("klvuconv: put back the kept user base of 3 users, converted "),
            std::string::npos)
      << undo.errors;
  // Its success is on standard output, where a failure would be.
  EXPECT_NE(undo.output.find("\xFE Put back the kept user base of 3 users.\n"), std::string::npos)
      << undo.output;
  EXPECT_EQ(Generation(tree, ".BBS"), first);
  EXPECT_EQ(Generation(tree, ".KVB"), second);

  // Before the first conversion there was no user base: no step further back.
  const auto undone = Entries(tree.root());
  const ChildResult further = tree.Run({"--undo"});
  EXPECT_EQ(further.status, 1) << further.errors;
  EXPECT_TRUE(Entries(tree.root()) == undone) << further.errors;
  EXPECT_NE(further.errors.find("There is no kept user base in "), std::string::npos)
      << further.errors;

  const ChildResult redo = tree.Run({"--redo"});
  EXPECT_EQ(redo.status, 0) << redo.errors;
  EXPECT_EQ(Generation(tree, ".BBS"), second);
  EXPECT_EQ(Generation(tree, ".KVB"), first);
}

TEST(MigrationTest, ADryRunChangesNothingAndPrintsWhatTheRunPrints) {
  Tree tree;
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase({User("Ada"), User("Bea")}));
  ASSERT_EQ(tree.Run({"K:\\TRIBBS"}).status, 0);
  WriteFile(tree.root() / "TRIBBS" / "USERS.DAT", UserBase({User("Ada"), User("Bea"),
                                                            User("Cy", 1), User("Dee")}));
  const auto before = Entries(tree.root());
  for (const std::string option : {"--dry-run", "-n"}) {
    const ChildResult dry = tree.Run({option, "K:\\TRIBBS"});
    EXPECT_EQ(dry.status, 0) << dry.errors;
    EXPECT_TRUE(Entries(tree.root()) == before) << option << " changed the tree";
    EXPECT_NE(dry.errors.find("klvuconv: dry run: would write 3 users to " +
                              tree.userBase().string() + "/" +
                              " (K:\\USERBASE\\), replacing a base of 2 users; nothing was "
                              "written\n"),
              std::string::npos)
        << dry.errors;
  }
  const ChildResult dry = tree.Run({"--dry-run", "K:\\TRIBBS"});
  const ChildResult real = tree.Run({"K:\\TRIBBS"});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(dry.output, real.output);
}

TEST(MigrationTest, UndoWithNothingKeptSaysSo) {
  Tree tree;
  const auto before = Entries(tree.root());
  const ChildResult undo = tree.Run({"--undo"});
  EXPECT_EQ(undo.status, 1);
  EXPECT_NE(undo.errors.find("There is no kept user base in "), std::string::npos) << undo.errors;
  EXPECT_TRUE(Entries(tree.root()) == before);
}

}  // namespace
}  // namespace klv::cli
