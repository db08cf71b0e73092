// The buffered record file of the host platform, for every OS, over a small
// OS file handle whose members each OS defines (host_files_*.cc).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace klv::host {

// The size of the record file's buffer: a loop over records makes one system
// call per 64 KiB.
inline constexpr std::size_t kBufferSize = 64 * 1024;
// The size of the pieces that a file's reader or writer thread takes:
// handing one over wakes the other thread, and in a virtual machine a wake
// costs tens of microseconds, so a long file goes on in larger pieces than
// its first buffer.
inline constexpr std::size_t kHandOverSize = 512 * 1024;
// A file gets a thread of its own, a writer or a reader, once this much of
// it is written or read: starting one, and the waits for it, cost more than
// the system calls of a small file.
inline constexpr std::uint64_t kBytesBeforeThread = 1024 * 1024;

// A buffer of bytes that start unset, so that a file that writes little
// touches little of it.
struct ByteBuffer {
  explicit ByteBuffer(std::size_t bytes)
      : data(std::make_unique_for_overwrite<std::uint8_t[]>(bytes)), size(bytes) {}

  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
};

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

// Writes the buffers a file hands over, in order, on a thread of its own, so
// that the system's copying and the start of the writeback overlap with the
// work that fills the next buffer. After a failure it writes nothing more.
class BackgroundWriter {
 public:
  // `written`: the bytes of the file written before it.
  BackgroundWriter(FileHandle& handle, std::uint64_t written);
  ~BackgroundWriter();  // waits for what was handed over
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits until the previous buffer is written, then takes the first `size`
  // bytes of `buffer`, giving back an empty buffer of kHandOverSize bytes.
  // Returns 0 or the failure's code of an earlier buffer.
  int Submit(ByteBuffer& buffer, std::size_t size);
  // Waits until all that was handed over is written: 0 or the first failure's code.
  int Drain();

 private:
  void Run();

  FileHandle& handle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  ByteBuffer pending_;  // the buffer being written, or to write
  std::size_t pendingSize_ = 0;
  bool busy_ = false;  // pending_ waits for or is in its write
  bool stopping_ = false;
  int failure_ = kDosOk;
  std::uint64_t written_ = 0;         // bytes written to the file
  std::uint64_t writebackStart_ = 0;  // bytes before it already sent on their way to disk
  std::thread thread_;
};

// Reads the pieces of a file one ahead of the one handed out, on a thread
// of its own, so that the system's copying overlaps with the work on the
// piece before.
class BackgroundReader {
 public:
  explicit BackgroundReader(FileHandle& handle);  // starts the first read at once
  ~BackgroundReader();                            // waits for the read under way
  BackgroundReader(const BackgroundReader&) = delete;
  BackgroundReader& operator=(const BackgroundReader&) = delete;

  // Waits for the read under way, gives its piece in `buffer` (of
  // kHandOverSize bytes) and starts the next read. Returns that read's
  // result: code 0 with the count (0 at the end of the file), or the
  // failure's code.
  ReadResult Take(ByteBuffer& buffer);

 private:
  void Run();

  FileHandle& handle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  ByteBuffer ahead_;  // the piece being read, or read
  ReadResult result_;
  bool ready_ = false;  // ahead_ and result_ hold a finished read
  bool stopping_ = false;
  std::thread thread_;
};

// A record file: reads through a 64 KiB buffer with look-ahead for AtEnd,
// the pieces of a long file read ahead by a BackgroundReader; writes through
// one with a sticky failure, the full buffers of a long file written by a
// BackgroundWriter; both then in pieces of kHandOverSize bytes. It starts the
// writeback of a long file as it grows. Every open one is on a list, written
// out at exit.
class HostRecordFile final : public RecordFile {
 public:
  enum class Access { kRead, kWrite };

  HostRecordFile(FileHandle handle, Access access);
  ~HostRecordFile() override;

  ReadResult Read(std::span<std::uint8_t> record) override;
  int Write(std::span<const std::uint8_t> record) override;
  bool AtEnd() override;
  int Flush() override;
  void StartFlush() override;
  int Close() override;

  // Writes out the buffer of every open file being written.
  static void WriteOutAll();

 private:
  int WriteOut();
  int Fill();
  void Unlist();
  int Drain() { return writer_ != nullptr ? writer_->Drain() : writeFailure_; }

  FileHandle handle_;
  Access access_;
  ByteBuffer buffer_;
  std::size_t begin_ = 0;        // reading: next byte to hand out
  std::size_t end_ = 0;          // reading: end of the bytes read; writing: bytes waiting
  int pendingFailure_ = kDosOk;  // a read failure met while looking ahead
  int writeFailure_ = kDosOk;
  std::uint64_t directlyWritten_ = 0;         // bytes written before there was a writer
  std::unique_ptr<BackgroundWriter> writer_;  // once the file is long
  std::uint64_t directlyRead_ = 0;            // bytes read, counted until there is a reader
  std::unique_ptr<BackgroundReader> reader_;  // once the file is long
  HostRecordFile* previous_ = nullptr;
  HostRecordFile* next_ = nullptr;
};

}  // namespace klv::host
