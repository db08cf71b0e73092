// The buffered record file of the host platform, for every OS, over a small
// OS file handle whose members each OS defines (host_files_*.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace klv::host {

// The size of the record file's buffer: a loop over records makes one system
// call per 64 KiB.
inline constexpr std::size_t kBufferSize = 64 * 1024;

// An owned OS file handle: a file descriptor on Linux, a HANDLE on Windows.
class FileHandle {
 public:
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;  // also Windows' INVALID_HANDLE_VALUE

  FileHandle() = default;
  explicit FileHandle(Native native) : native_(native) {}
  ~FileHandle();  // closes, ignoring a failure
  FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(native_, other.native_);
    return *this;
  }

  Native get() const { return native_; }
  bool valid() const { return native_ != kNone; }

  // Reads up to `size` bytes: code 0 with the count (0 at the end of the
  // file), or the failure's code.
  ReadResult Read(std::uint8_t* data, std::size_t size);
  // Writes all of `size` bytes: 0, kDosShortWrite, or the failure's code.
  int WriteAll(const std::uint8_t* data, std::size_t size) {
    return WriteAllTo(native_, data, size);
  }
  // Makes the written bytes durable: 0 or the failure's code.
  int Sync();
  // Asks the OS to start writing a range to disk now, without waiting; a
  // hint whose failures show at Sync.
  void StartWriteback(std::uint64_t offset, std::uint64_t length);
  // Closes: 0 or the failure's code; the handle is closed either way.
  int Close();

  // WriteAll to a handle this object does not own, such as standard output.
  static int WriteAllTo(Native native, const std::uint8_t* data, std::size_t size);

 private:
  Native native_ = kNone;
};

// A record file: reads through a 64 KiB buffer with look-ahead for AtEnd,
// writes through one with a sticky failure, and starts the writeback of a
// long file as it grows. Every open one is on a list, written out at exit.
class HostRecordFile final : public RecordFile {
 public:
  enum class Access { kRead, kWrite };

  HostRecordFile(FileHandle handle, Access access);
  ~HostRecordFile() override;

  ReadResult Read(std::span<std::uint8_t> record) override;
  int Write(std::span<const std::uint8_t> record) override;
  bool AtEnd() override;
  int Flush() override;
  int Close() override;

  // Writes out the buffer of every open file being written.
  static void WriteOutAll();

 private:
  int WriteOut();
  int Fill();
  void Unlist();

  FileHandle handle_;
  Access access_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;        // reading: next byte to hand out
  std::size_t end_ = 0;          // reading: end of the bytes read; writing: bytes waiting
  int pendingFailure_ = kDosOk;  // a read failure met while looking ahead
  int writeFailure_ = kDosOk;
  std::uint64_t written_ = 0;         // bytes written to the file
  std::uint64_t writebackStart_ = 0;  // bytes before it already sent on their way to disk
  HostRecordFile* previous_ = nullptr;
  HostRecordFile* next_ = nullptr;
};

}  // namespace klv::host
