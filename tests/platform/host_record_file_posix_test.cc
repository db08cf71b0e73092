// The buffered record file over a POSIX descriptor: whole records across
// the buffer, writes out on flush, close and destruction, sticky write
// failures that name the file.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/host_record_file.h"
#include "tests/platform/posix_host_fixture.h"

namespace klv {
namespace {

using namespace klv::testing;  // NOLINT: the fixture and its helpers

// A short file is read and written by the caller; a long one by a thread of
// its own from kBytesBeforeThread on, in pieces of kHandOverSize.
constexpr std::size_t kLongFile = host::kBytesBeforeThread + 3 * host::kHandOverSize + 100;

TEST_F(HostPlatformTest, ReadsWholeRecordsAcrossTheBuffer) {
  const struct {
    std::size_t fileSize;
    std::size_t recordSize;
  } cases[] = {{10, 4},           {0, 256},         {256 * 3, 256},  {3 * 65536 + 100, 300},
               {65536, 65536 + 7}, {kLongFile, 256}, {kLongFile, 300}};
  for (const auto& c : cases) {
    std::string contents(c.fileSize, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 251);
    WriteHostFile(root_ / "source", contents);
    const auto platform = Make();
    auto opened = platform.files.OpenForReading("SOURCE", kOpenReadCompatibility);
    ASSERT_TRUE(opened);
    RecordFile& file = **opened;

    std::string read;
    std::vector<std::uint8_t> record(c.recordSize);
    ReadResult last;
    while (!file.AtEnd()) {
      last = file.Read(record);
      read.append(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(last.bytes));
      if (last.failure) break;
    }
    EXPECT_EQ(read, contents) << c.fileSize;
    const std::size_t tail = c.fileSize % c.recordSize;
    EXPECT_EQ(CodeOf(last.failure), tail == 0 ? kDosOk : kDosShortRead) << c.fileSize;
    if (tail != 0) {
      EXPECT_EQ(last.bytes, tail);
      // No OS call failed; the file is named as it was opened.
      EXPECT_EQ(last.failure->action, FileAction::kRead);
      EXPECT_EQ(last.failure->nativeCode, 0);
      EXPECT_EQ(last.failure->path, (FilePath{"SOURCE", OnHost("source")}));
    }
    EXPECT_TRUE(file.AtEnd());
    EXPECT_EQ(CodeOf(file.Read(record).failure), kDosShortRead);
    EXPECT_EQ(CodeOf(file.Write(Bytes("x"))), kDosAccessDenied);
    EXPECT_EQ(CodeOf(file.Close()), kDosOk);
    EXPECT_EQ(CodeOf(file.Close()), kDosFileNotOpen);
    EXPECT_EQ(CodeOf(file.Read(record).failure), kDosFileNotOpen);
  }
}

TEST_F(HostPlatformTest, WritesRecordsOutOnFlushAndClose) {
  for (const std::size_t records : {std::size_t{1000}, kLongFile / 320}) {
    const auto platform = Make();
    const auto here = OpenDirectory(platform.files, "");
    auto created = here->CreateNew("UsersExt.bbs", {});
    ASSERT_TRUE(created);
    RecordFile& file = **created;
    std::string expected;
    for (std::size_t n = 0; n < records; ++n) {
      const std::string record(320, static_cast<char>('A' + n % 26));
      ASSERT_EQ(CodeOf(file.Write(Bytes(record))), kDosOk);
      expected += record;
    }
    EXPECT_TRUE(file.AtEnd());
    ASSERT_EQ(CodeOf(file.Flush()), kDosOk);
    EXPECT_EQ(ReadHostFile(root_ / "UsersExt.bbs"), expected) << records;
    ASSERT_EQ(CodeOf(file.Write(Bytes("tail"))), kDosOk);
    std::uint8_t byte = 0;
    EXPECT_EQ(CodeOf(file.Read({&byte, 1}).failure), kDosAccessDenied);
    ASSERT_EQ(CodeOf(file.Close()), kDosOk);
    EXPECT_EQ(ReadHostFile(root_ / "UsersExt.bbs"), expected + "tail") << records;
    const Status closed = file.Write(Bytes("x"));
    EXPECT_EQ(CodeOf(closed), kDosFileNotOpen);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->action, FileAction::kWrite);
    EXPECT_EQ(closed->path, (FilePath{"UsersExt.bbs", OnHost("UsersExt.bbs")}));
    EXPECT_EQ(CodeOf(file.Flush()), kDosFileNotOpen);
    std::filesystem::remove(root_ / "UsersExt.bbs");
  }
}

TEST_F(HostPlatformTest, WriteFailuresStick) {
  // The file size limit reads as a full disk: met by the caller's own
  // writes, and by the writer thread's. Each failure names the file, with
  // errno's EFBIG.
  for (const rlim_t size : {rlim_t{16 * 1024}, rlim_t{kLongFile}}) {
    const int status = RunInChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{size, size};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const auto platform = Make();
      const Result<std::unique_ptr<Directory>> here = platform.files.OpenDirectory("");
      if (!here) ::_exit(120);
      auto created = (*here)->CreateNew("full", {});
      if (!created) ::_exit(121);
      RecordFile& file = **created;
      const FilePath named{"full", OnHost("full")};
      const auto diskFull = [&](const Status& failure, FileAction action) {
        return failure && failure->dosCode == kDosDiskFull && failure->nativeCode == EFBIG &&
               failure->action == action && failure->path == named;
      };
      const std::string record(1024, 'x');
      Status failure;
      for (rlim_t n = 0; n < size / 1024 + 2048 && !failure; ++n) {
        failure = file.Write(Bytes(record));
      }
      if (!diskFull(failure, FileAction::kWrite)) ::_exit(122);
      if (!diskFull(file.Write(Bytes(record)), FileAction::kWrite)) ::_exit(123);
      if (!diskFull(file.Flush(), FileAction::kFlush)) ::_exit(124);
      ::_exit(diskFull(file.Close(), FileAction::kClose) ? 0 : 125);
    }).first;
    EXPECT_EQ(status, 0) << size;
    std::filesystem::remove(root_ / "full");
  }
}

// What a file holds when it is destroyed still open, as when main returns
// with it, reaches the disk: a short file's buffer, and a long one's pieces
// with its writer thread.
TEST_F(HostPlatformTest, DestroyingAnOpenFileWritesItOut) {
  for (const std::size_t size : {std::size_t{5}, kLongFile}) {
    std::string contents(size, '\0');
    for (std::size_t i = 0; i < size; ++i) contents[i] = static_cast<char>('a' + i % 23);
    {
      const auto platform = Make();
      const auto here = OpenDirectory(platform.files, "");
      auto created = here->CreateNew("USERS.BBS", {});
      ASSERT_TRUE(created);
      ASSERT_EQ(CodeOf((*created)->Write(Bytes(contents))), kDosOk);
    }
    EXPECT_EQ(ReadHostFile(root_ / "USERS.BBS"), contents) << size;
    std::filesystem::remove(root_ / "USERS.BBS");
  }
}

// Pieces of any sizes give the fingerprint of the whole: the bytes and the
// length, and two texts that differ in one byte or only in length differ.
TEST(Fingerprint, PiecesGiveTheFingerprintOfTheWhole) {
  std::string text(200000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 31 + i / 7);
  const std::vector<std::vector<std::size_t>> splits = {
      {}, {0}, {1}, {text.size()}, {240, 241, 1024}, {65536, 65536, 65536}};
  for (const auto& pieces : splits) {
    FingerprintBuilder builder;
    std::size_t at = 0;
    for (const std::size_t size : pieces) {
      const std::size_t step = std::min(size, text.size() - at);
      builder.Add(Bytes(text).subspan(at, step));
      at += step;
    }
    builder.Add(Bytes(text).subspan(at));
    EXPECT_EQ(builder.Take(), FingerprintOf(Bytes(text))) << pieces.size();
  }
  EXPECT_EQ(FingerprintOf(Bytes(text)).size, text.size());
  std::string changed = text;
  changed[123456] = static_cast<char>(changed[123456] ^ 1);
  EXPECT_NE(FingerprintOf(Bytes(changed)), FingerprintOf(Bytes(text)));
  EXPECT_NE(FingerprintOf(Bytes(text + std::string(1, '\0'))), FingerprintOf(Bytes(text)));
  EXPECT_EQ(FingerprintBuilder().Take(), FingerprintOf({}));
}

// Written() is the fingerprint of what the file holds after a Flush and
// after Close, for a file the caller writes and for one its writer thread
// writes; a file open for reading wrote nothing.
TEST_F(HostPlatformTest, WrittenIsTheFingerprintOfTheBytesOnDisk) {
  const auto fingerprintOfFile = [&] {
    const std::string bytes = ReadHostFile(root_ / "USERS.KVN");
    return FingerprintOf(Bytes(bytes));
  };
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, 5 * kLongFile}) {
    std::string contents(size, '\0');
    for (std::size_t i = 0; i < size; ++i) contents[i] = static_cast<char>(i * 11 + i / 4093);
    const auto platform = Make();
    const auto here = OpenDirectory(platform.files, "");
    auto created = here->CreateNew("USERS.KVN", {});
    ASSERT_TRUE(created);
    RecordFile& file = **created;
    file.FingerprintWrites();
    constexpr std::size_t kRecord = 333;
    for (std::size_t at = 0; at < size; at += kRecord) {
      ASSERT_EQ(CodeOf(file.Write(Bytes(contents).subspan(at, std::min(kRecord, size - at)))),
                kDosOk);
    }
    ASSERT_EQ(CodeOf(file.Flush()), kDosOk);
    EXPECT_EQ(file.Written(), fingerprintOfFile()) << size;
    EXPECT_EQ(file.Written(), FingerprintOf(Bytes(contents))) << size;
    ASSERT_EQ(CodeOf(file.Write(Bytes("tail"))), kDosOk);
    ASSERT_EQ(CodeOf(file.Close()), kDosOk);
    EXPECT_EQ(file.Written(), fingerprintOfFile()) << size;
    EXPECT_EQ(file.Written().size, size + 4) << size;

    auto reading = here->OpenForReading("USERS.KVN");
    ASSERT_TRUE(reading);
    std::vector<std::uint8_t> record(kRecord);
    while (!(*reading)->AtEnd()) static_cast<void>((*reading)->Read(record));
    EXPECT_EQ((*reading)->Written(), FingerprintOf({})) << size;
    ASSERT_EQ(CodeOf((*reading)->Close()), kDosOk);
    std::filesystem::remove(root_ / "USERS.KVN");
  }
}

// Unasked, a file takes no fingerprint: writing costs what it did.
TEST_F(HostPlatformTest, WrittenIsNothingUnlessAsked) {
  const auto platform = Make();
  const auto here = OpenDirectory(platform.files, "");
  auto created = here->CreateNew("USERS.KVN", {});
  ASSERT_TRUE(created);
  const std::string contents(5 * kLongFile, 'x');
  const auto bytes = Bytes(contents);
  for (std::size_t at = 0; at < contents.size(); at += 512) {
    const std::size_t size = std::min<std::size_t>(512, contents.size() - at);
    ASSERT_EQ(CodeOf((*created)->Write(bytes.subspan(at, size))), kDosOk);
  }
  ASSERT_EQ(CodeOf((*created)->Close()), kDosOk);
  EXPECT_EQ((*created)->Written(), FingerprintOf({}));
}

}  // namespace
}  // namespace klv
