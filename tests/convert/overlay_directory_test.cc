// The overlay a dry run works on: it shows the directory as its changes
// would leave it, reads each name as the file it stands for, counts the
// names a file keeps and the room its removals free, and never writes.
#include "convert/overlay_directory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tests/support/fake_file_system.h"

namespace klv {
namespace {

using testing::FakeFileSystem;

const std::string kDir = "C:\\U\\";

std::map<std::string, std::string> Snapshot(const FakeFileSystem& files) {
  std::map<std::string, std::string> snapshot;
  for (const std::string& path : files.FilePaths()) snapshot[path] = *files.FileContents(path);
  return snapshot;
}

std::unique_ptr<OverlayDirectory> Overlay(FakeFileSystem& files) {
  return std::make_unique<OverlayDirectory>(std::move(*files.OpenDirectory(kDir)));
}

std::string Read(Directory& directory, std::string_view name) {
  Result<std::unique_ptr<RecordFile>> file = directory.OpenForReading(name);
  EXPECT_TRUE(file.ok()) << name;
  if (!file) return {};
  std::string bytes(16, '\0');
  const ReadResult read =
      (*file)->Read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  return bytes.substr(0, read.bytes);
}

TEST(OverlayDirectoryTest, ShowsItsChangesAndWritesNothing) {
  FakeFileSystem files;
  files.AddFile(kDir + "A.BBS", "old");
  files.AddFile(kDir + "B.BBS", "bee");
  files.AddFile(kDir + "C.BBS", "sea");
  const auto before = Snapshot(files);
  const std::unique_ptr<OverlayDirectory> overlay = Overlay(files);

  ASSERT_FALSE(overlay->Rename("A.BBS", "A.KVO"));
  ASSERT_FALSE(overlay->Duplicate("A.KVO", "A.KVB"));
  ASSERT_FALSE(overlay->Remove("B.BBS"));
  const Result<bool> swapped = overlay->Exchange("A.KVB", "C.BBS");
  ASSERT_TRUE(swapped.ok() && *swapped);
  EXPECT_FALSE(overlay->Sync());

  EXPECT_EQ(overlay->Examine("A.BBS").failure().dosCode, kDosFileNotFound);
  EXPECT_EQ(overlay->Examine("B.BBS").failure().dosCode, kDosFileNotFound);
  EXPECT_EQ(overlay->Remove("B.BBS")->dosCode, kDosFileNotFound);
  // A renamed or duplicated name reads as the original, its fingerprint too.
  EXPECT_EQ(Read(*overlay, "A.KVO"), "old");
  EXPECT_EQ(Read(*overlay, "C.BBS"), "old");
  EXPECT_EQ(Read(*overlay, "A.KVB"), "sea");
  const Result<EntryFacts> shown = overlay->Examine("a.kvo");
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown->path.dos, "a.kvo");
  EXPECT_EQ(shown->identity, files.IdentityOf(kDir + "A.BBS"));
  EXPECT_TRUE(shown->otherNames);  // A.KVO and C.BBS
  EXPECT_EQ(shown->names, 2U);
  Result<std::unique_ptr<PendingFingerprint>> pending =
      overlay->StartFingerprint("C.BBS", kWholeFile);
  ASSERT_TRUE(pending.ok());
  const std::string old = "old";
  EXPECT_EQ(*(*pending)->Wait(),
            FingerprintOf(std::span(reinterpret_cast<const std::uint8_t*>(old.data()), old.size())));

  // A new file is the overlay's own: read back, renamed over a real one,
  // taking its room; the real directory never sees it.
  const std::uint64_t free = overlay->FreeSpace()->freeBytes;
  Result<std::unique_ptr<RecordFile>> made = overlay->CreateNew("NEW.TMP", {});
  ASSERT_TRUE(made.ok());
  const std::string bytes = "recorded";
  ASSERT_FALSE((*made)->Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size())));
  EXPECT_EQ(overlay->CreateNew("NEW.TMP", {}).failure().dosCode, kDosFileExists);
  ASSERT_FALSE(overlay->Rename("NEW.TMP", "C.BBS"));
  EXPECT_EQ(overlay->Examine("NEW.TMP").failure().dosCode, kDosFileNotFound);
  EXPECT_EQ(overlay->Examine("C.BBS")->size, bytes.size());
  std::string read(bytes.size(), '\0');
  EXPECT_FALSE((*overlay->OpenForReading("C.BBS"))
                   ->Read(std::span(reinterpret_cast<std::uint8_t*>(read.data()), read.size()))
                   .failure);
  EXPECT_EQ(read, bytes);
  EXPECT_LE(overlay->FreeSpace()->freeBytes, free);
  ASSERT_FALSE(overlay->Remove("C.BBS"));
  EXPECT_EQ(overlay->Examine("C.BBS").failure().dosCode, kDosFileNotFound);
  EXPECT_EQ(overlay->Lock().failure().dosCode, kDosWriteProtected);
  EXPECT_EQ(Snapshot(files), before);
}

// A file's names are those the overlay still shows it under and those it
// never knew of: a name elsewhere keeps it one of several, and its room.
TEST(OverlayDirectoryTest, CountsTheNamesAFileKeeps) {
  const struct {
    const char* name;
    bool nameElsewhere;
    bool otherNames;
  } cases[] = {
      {"OnlyTheRemovedName", false, false},
      {"ANameElsewhere", true, true},
  };
  for (const auto& c : cases) {
    FakeFileSystem files;
    files.AddFile(kDir + "USERS.BBS", std::string(600, 'u'));
    files.AddLink(kDir + "USERS.BBS", kDir + "USERS.KVO");
    files.AddFile(kDir + "KLVUCONV.JNL", std::string(100, 'j'));
    if (c.nameElsewhere) files.AddLink(kDir + "USERS.BBS", "C:\\ELSEWHERE.BBS");
    files.SetDiskRoom(1000, 512);
    const std::unique_ptr<OverlayDirectory> overlay = Overlay(files);
    ASSERT_TRUE(overlay->Examine("USERS.BBS")->otherNames) << c.name;

    ASSERT_FALSE(overlay->Remove("USERS.KVO"));
    ASSERT_FALSE(overlay->Remove("KLVUCONV.JNL"));
    EXPECT_EQ(overlay->Examine("USERS.BBS")->otherNames, c.otherNames) << c.name;
    // The journal's unit is free; the user file keeps its name, so its room.
    EXPECT_EQ(overlay->FreeSpace()->freeBytes, 1000 + 512) << c.name;
    ASSERT_FALSE(overlay->Remove("USERS.BBS"));
    EXPECT_EQ(overlay->FreeSpace()->freeBytes, 1000 + 512 + (c.nameElsewhere ? 0 : 1024))
        << c.name;
  }
}

}  // namespace
}  // namespace klv
