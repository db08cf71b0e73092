// The buffered record file over a POSIX descriptor: whole records across
// the buffer, writes out on flush, close and exit, sticky write failures.
#include <filesystem>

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
    std::unique_ptr<RecordFile> file;
    ASSERT_EQ(platform->OpenForReading("SOURCE", kOpenReadCompatibility, file), kDosOk);

    std::string read;
    std::vector<std::uint8_t> record(c.recordSize);
    ReadResult last;
    while (!file->AtEnd()) {
      last = file->Read(record);
      read.append(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(last.bytes));
      if (last.code != kDosOk) break;
    }
    EXPECT_EQ(read, contents) << c.fileSize;
    const std::size_t tail = c.fileSize % c.recordSize;
    EXPECT_EQ(last.code, tail == 0 ? kDosOk : kDosShortRead) << c.fileSize;
    if (tail != 0) {
      EXPECT_EQ(last.bytes, tail);
    }
    EXPECT_TRUE(file->AtEnd());
    EXPECT_EQ(file->Read(record).code, kDosShortRead);
    EXPECT_EQ(file->Write(Bytes("x")), kDosAccessDenied);
    EXPECT_EQ(file->Close(), kDosOk);
    EXPECT_EQ(file->Close(), kDosFileNotOpen);
    EXPECT_EQ(file->Read(record).code, kDosFileNotOpen);
  }
}

TEST_F(HostPlatformTest, WritesRecordsOutOnFlushAndClose) {
  for (const std::size_t records : {std::size_t{1000}, kLongFile / 320}) {
    const auto platform = Make();
    std::unique_ptr<RecordFile> file;
    ASSERT_EQ(platform->CreateNew("USERSEXT.BBS", "", file), kDosOk);
    std::string expected;
    for (std::size_t n = 0; n < records; ++n) {
      const std::string record(320, static_cast<char>('A' + n % 26));
      ASSERT_EQ(file->Write(Bytes(record)), kDosOk);
      expected += record;
    }
    EXPECT_TRUE(file->AtEnd());
    ASSERT_EQ(file->Flush(), kDosOk);
    EXPECT_EQ(ReadHostFile(root_ / "USERSEXT.BBS"), expected) << records;
    ASSERT_EQ(file->Write(Bytes("tail")), kDosOk);
    std::uint8_t byte = 0;
    EXPECT_EQ(file->Read({&byte, 1}).code, kDosAccessDenied);
    ASSERT_EQ(file->Close(), kDosOk);
    EXPECT_EQ(ReadHostFile(root_ / "USERSEXT.BBS"), expected + "tail") << records;
    EXPECT_EQ(file->Write(Bytes("x")), kDosFileNotOpen);
    EXPECT_EQ(file->Flush(), kDosFileNotOpen);
    std::filesystem::remove(root_ / "USERSEXT.BBS");
  }
}

TEST_F(HostPlatformTest, WriteFailuresStick) {
  // The file size limit reads as a full disk: met by the caller's own
  // writes, and by the writer thread's.
  for (const rlim_t size : {rlim_t{16 * 1024}, rlim_t{kLongFile}}) {
    const int status = RunInChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{size, size};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const auto platform = Make();
      std::unique_ptr<RecordFile> file;
      if (platform->CreateNew("FULL", "", file) != kDosOk) ::_exit(121);
      const std::string record(1024, 'x');
      int code = kDosOk;
      for (rlim_t n = 0; n < size / 1024 + 2048 && code == kDosOk; ++n) {
        code = file->Write(Bytes(record));
      }
      if (code != kDosDiskFull) ::_exit(122);
      if (file->Write(Bytes(record)) != kDosDiskFull) ::_exit(123);
      ::_exit(file->Close() == kDosDiskFull ? 0 : 124);
    }).first;
    EXPECT_EQ(status, 0) << size;
    std::filesystem::remove(root_ / "FULL");
  }
}

TEST_F(HostPlatformTest, ExitWritesOutOpenFiles) {
  const int status = RunInChild([&] {
    const auto platform = Make();
    std::unique_ptr<RecordFile> file;
    if (platform->CreateNew("USERS.BBS", "", file) != kDosOk) ::_exit(121);
    file->Write(Bytes("kept!"));
    platform->Exit(0);
  }).first;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadHostFile(root_ / "USERS.BBS"), "kept!");
}

}  // namespace
}  // namespace klv
