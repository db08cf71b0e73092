// The buffered record file of the host platform, for every OS, over the OS
// file handle of host_os.h.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "platform/host_os.h"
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

// Writes the buffers a file hands over, in order, on a thread of its own, so
// that the system's copying and the start of the writeback overlap with the
// work that fills the next buffer. After a failure it writes nothing more.
class BackgroundWriter {
 public:
  // `written`: the bytes of the file written before it. It adds what it
  // writes to `fingerprint` (none: nothing), which only it touches from then on.
  BackgroundWriter(FileHandle& handle, std::uint64_t written, FingerprintBuilder* fingerprint);
  ~BackgroundWriter();  // waits for what was handed over
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Waits until the previous buffer is written, then takes the first `size`
  // bytes of `buffer`, giving back an empty buffer of kHandOverSize bytes.
  // Gives the failure of an earlier buffer, if any.
  OsStatus Submit(ByteBuffer& buffer, std::size_t size);
  // Waits until all that was handed over is written; gives the first failure.
  OsStatus Drain();

 private:
  void Run();

  FileHandle& handle_;
  FingerprintBuilder* fingerprint_;
  std::mutex mutex_;
  std::condition_variable changed_;
  ByteBuffer pending_;  // the buffer being written, or to write
  std::size_t pendingSize_ = 0;
  bool busy_ = false;  // pending_ waits for or is in its write
  bool stopping_ = false;
  OsStatus failure_;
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
  // result.
  OsRead Take(ByteBuffer& buffer);

 private:
  void Run();

  FileHandle& handle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  ByteBuffer ahead_;  // the piece being read, or read
  OsRead result_;
  bool ready_ = false;  // ahead_ and result_ hold a finished read
  bool stopping_ = false;
  std::thread thread_;
};

// A record file: reads through a 64 KiB buffer with look-ahead for AtEnd,
// the pieces of a long file read ahead by a BackgroundReader; writes through
// one with a sticky failure, the full buffers of a long file written by a
// BackgroundWriter; both then in pieces of kHandOverSize bytes. It starts the
// writeback of a long file as it grows. A failure names the file by the path
// it was opened under, with the action of the call that reports it.
class HostRecordFile final : public RecordFile {
 public:
  enum class Access { kRead, kWrite };

  HostRecordFile(FileHandle handle, Access access, FilePath path);
  ~HostRecordFile() override;  // writes out and closes, ignoring a failure

  ReadResult Read(std::span<std::uint8_t> record) override;
  Status Write(std::span<const std::uint8_t> record) override;
  bool AtEnd() override;
  Status Flush() override;
  void StartFlush() override;
  Status Close() override;
  Result<FileIdentity> Identity() override;
  void FingerprintWrites() override { fingerprinting_ = true; }
  Fingerprint Written() override;

 private:
  Failure Fail(FileAction action, const OsError& error) const {
    return MakeFailure(action, path_, error);
  }
  OsStatus WriteOut();
  OsStatus Fill();
  OsStatus Drain() { return writer_ != nullptr ? writer_->Drain() : writeFailure_; }

  FileHandle handle_;
  Access access_;
  FilePath path_;
  ByteBuffer buffer_;
  std::size_t begin_ = 0;   // reading: next byte to hand out
  std::size_t end_ = 0;     // reading: end of the bytes read; writing: bytes waiting
  OsStatus pendingFailure_;  // a read failure met while looking ahead
  OsStatus writeFailure_;
  bool fingerprinting_ = false;
  FingerprintBuilder fingerprint_;  // of the bytes written out, while fingerprinting_
  std::uint64_t directlyWritten_ = 0;         // bytes written before there was a writer
  std::unique_ptr<BackgroundWriter> writer_;  // once the file is long
  std::uint64_t directlyRead_ = 0;            // bytes read, counted until there is a reader
  std::unique_ptr<BackgroundReader> reader_;  // once the file is long
};

// The fingerprint of an open file, read on a thread of its own from the
// file's start to its end.
class HostPendingFingerprint final : public PendingFingerprint {
 public:
  // Of the first `limit` bytes (all of a shorter file).
  HostPendingFingerprint(FileHandle handle, std::uint64_t limit, const FileIdentity& identity,
                         FilePath path);
  ~HostPendingFingerprint() override;  // waits for the reading

  const FileIdentity& Identity() const override { return identity_; }
  Result<Fingerprint> Wait() override;

 private:
  FileHandle handle_;
  FileIdentity identity_;
  FilePath path_;
  FingerprintBuilder fingerprint_;
  OsStatus failure_;
  std::thread thread_;
};

}  // namespace klv::host
