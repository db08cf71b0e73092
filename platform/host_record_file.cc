// The buffered record file, for every OS.
#include "platform/host_record_file.h"

#include <algorithm>

namespace klv::host {
namespace {

constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

// Tells the thread of a reader or writer to stop, and waits until it has.
void StopThread(std::mutex& mutex, std::condition_variable& changed, bool& stopping,
                std::thread& thread) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  thread.join();
}

}  // namespace

HostRecordFile::HostRecordFile(FileHandle handle, Access access, FilePath path)
    : handle_(std::move(handle)), access_(access), path_(std::move(path)), buffer_(kBufferSize) {}

HostRecordFile::~HostRecordFile() {
  if (handle_.valid()) static_cast<void>(Close());
}

ReadResult HostRecordFile::Read(std::span<std::uint8_t> record) {
  if (!handle_.valid()) return {0, Fail(FileAction::kRead, DosError(kDosFileNotOpen))};
  if (access_ != Access::kRead) return {0, Fail(FileAction::kRead, DosError(kDosAccessDenied))};
  std::size_t moved = 0;
  while (moved < record.size()) {
    if (begin_ == end_) {
      if (const OsStatus error = std::exchange(pendingFailure_, std::nullopt)) {
        return {moved, Fail(FileAction::kRead, *error)};
      }
      if (const OsStatus error = Fill()) return {moved, Fail(FileAction::kRead, *error)};
      if (begin_ == end_) return {moved, Fail(FileAction::kRead, DosError(kDosShortRead))};
    }
    const std::size_t step = std::min(record.size() - moved, end_ - begin_);
    std::copy_n(buffer_.data.get() + begin_, step,
                record.begin() + static_cast<std::ptrdiff_t>(moved));
    begin_ += step;
    moved += step;
  }
  return {moved, {}};
}

Status HostRecordFile::Write(std::span<const std::uint8_t> record) {
  if (!handle_.valid()) return Fail(FileAction::kWrite, DosError(kDosFileNotOpen));
  if (access_ != Access::kWrite) return Fail(FileAction::kWrite, DosError(kDosAccessDenied));
  if (writeFailure_) return Fail(FileAction::kWrite, *writeFailure_);
  std::size_t moved = 0;
  while (moved < record.size()) {
    const std::size_t step = std::min(record.size() - moved, buffer_.size - end_);
    std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(moved), step,
                buffer_.data.get() + end_);
    end_ += step;
    moved += step;
    if (end_ == buffer_.size) {
      if (const OsStatus error = WriteOut()) return Fail(FileAction::kWrite, *error);
    }
  }
  return {};
}

bool HostRecordFile::AtEnd() {
  if (!handle_.valid() || access_ != Access::kRead) return true;
  if (begin_ < end_ || pendingFailure_) return false;
  pendingFailure_ = Fill();
  return !pendingFailure_ && begin_ == end_;
}

Status HostRecordFile::Flush() {
  if (!handle_.valid()) return Fail(FileAction::kFlush, DosError(kDosFileNotOpen));
  if (access_ != Access::kWrite) return {};
  OsStatus error = WriteOut();
  if (!error) error = Drain();
  if (!error) error = handle_.Sync();
  if (error) return Fail(FileAction::kFlush, *error);
  return {};
}

void HostRecordFile::StartFlush() {
  if (!handle_.valid() || access_ != Access::kWrite) return;
  if (!WriteOut() && !Drain()) handle_.StartWriteback(0, 0);  // 0: to the end
}

Status HostRecordFile::Close() {
  if (!handle_.valid()) return Fail(FileAction::kClose, DosError(kDosFileNotOpen));
  OsStatus error;
  if (access_ == Access::kWrite) {
    error = WriteOut();
    if (!error) error = Drain();
    writer_.reset();  // before the handle it writes to is closed
  }
  reader_.reset();
  const OsStatus closed = handle_.Close();
  if (!error) error = closed;
  if (error) return Fail(FileAction::kClose, *error);
  return {};
}

Result<FileIdentity> HostRecordFile::Identity() {
  if (!handle_.valid()) return Fail(FileAction::kExamine, DosError(kDosFileNotOpen));
  FileIdentity identity;
  if (const OsStatus error = handle_.Identity(identity)) return Fail(FileAction::kExamine, *error);
  return identity;
}

Fingerprint HostRecordFile::Written() {
  // The writer adds what it writes; once it has drained, nothing else does.
  if (writer_ != nullptr) static_cast<void>(writer_->Drain());
  return fingerprint_.Take();
}

// Hands the buffer to the writer: the first pieces of a file are written at
// once, so that a short file costs no thread. A failure sticks: later writes
// report it too, so a file never silently misses a piece in its middle.
OsStatus HostRecordFile::WriteOut() {
  if (!writeFailure_ && end_ > 0) {
    if (writer_ == nullptr && directlyWritten_ >= kBytesBeforeThread) {
      writer_ = std::make_unique<BackgroundWriter>(handle_, directlyWritten_,
                                                   fingerprinting_ ? &fingerprint_ : nullptr);
    }
    if (writer_ != nullptr) {
      writeFailure_ = writer_->Submit(buffer_, end_);
    } else {
      if (fingerprinting_) fingerprint_.Add({buffer_.data.get(), end_});
      writeFailure_ = handle_.WriteAll(buffer_.data.get(), end_);
      directlyWritten_ += end_;
    }
  }
  end_ = 0;
  return writeFailure_;
}

// Reads the next piece into the empty buffer (nothing more at the end of
// the file). The first pieces of a file are read at once, so that a short
// file costs no thread.
OsStatus HostRecordFile::Fill() {
  begin_ = 0;
  end_ = 0;
  if (reader_ == nullptr && directlyRead_ >= kBytesBeforeThread) {
    reader_ = std::make_unique<BackgroundReader>(handle_);
  }
  const OsRead got =
      reader_ != nullptr ? reader_->Take(buffer_) : handle_.Read(buffer_.data.get(), buffer_.size);
  if (got.error) return got.error;
  end_ = got.bytes;
  if (reader_ == nullptr) directlyRead_ += got.bytes;
  return {};
}

BackgroundWriter::BackgroundWriter(FileHandle& handle, std::uint64_t written,
                                   FingerprintBuilder* fingerprint)
    : handle_(handle),
      fingerprint_(fingerprint),
      pending_(kHandOverSize),
      written_(written),
      thread_([this] { Run(); }) {}

BackgroundWriter::~BackgroundWriter() { StopThread(mutex_, changed_, stopping_, thread_); }

OsStatus BackgroundWriter::Submit(ByteBuffer& buffer, std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  if (failure_) return failure_;
  std::swap(buffer, pending_);  // pending_ was kHandOverSize long
  pendingSize_ = size;
  busy_ = true;
  lock.unlock();
  changed_.notify_all();
  return {};
}

OsStatus BackgroundWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return failure_;
}

void BackgroundWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    if (!busy_) return;  // stopping, with nothing left to write
    lock.unlock();
    // Only this thread touches pending_, the counts and the fingerprint
    // while busy_ is set.
    if (fingerprint_ != nullptr) fingerprint_->Add({pending_.data.get(), pendingSize_});
    OsStatus error = failure_ ? failure_ : handle_.WriteAll(pending_.data.get(), pendingSize_);
    written_ += pendingSize_;
    // The file's first buffer is smaller.
    if (pending_.size != kHandOverSize) pending_ = ByteBuffer(kHandOverSize);
    if (!error && written_ - writebackStart_ >= kWritebackStep) {
      handle_.StartWriteback(writebackStart_, written_ - writebackStart_);
      writebackStart_ = written_;
    }
    lock.lock();
    failure_ = error;
    busy_ = false;
    changed_.notify_all();
  }
}

BackgroundReader::BackgroundReader(FileHandle& handle)
    : handle_(handle), ahead_(kHandOverSize), thread_([this] { Run(); }) {}

BackgroundReader::~BackgroundReader() { StopThread(mutex_, changed_, stopping_, thread_); }

OsRead BackgroundReader::Take(ByteBuffer& buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return ready_; });
  if (buffer.size != kHandOverSize) buffer = ByteBuffer(kHandOverSize);  // the first was smaller
  std::swap(buffer, ahead_);
  const OsRead result = result_;
  ready_ = false;
  lock.unlock();
  changed_.notify_all();
  return result;
}

void BackgroundReader::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !ready_ || stopping_; });
    if (stopping_) return;
    lock.unlock();
    // Only this thread touches ahead_ and result_ while ready_ is clear.
    result_ = handle_.Read(ahead_.data.get(), ahead_.size);
    lock.lock();
    ready_ = true;
    changed_.notify_all();
  }
}

HostPendingFingerprint::HostPendingFingerprint(FileHandle handle, std::uint64_t limit,
                                               const FileIdentity& identity, FilePath path)
    : handle_(std::move(handle)),
      identity_(identity),
      path_(std::move(path)),
      thread_([this, limit] {
        ByteBuffer buffer(kHandOverSize);
        for (std::uint64_t left = limit; left > 0;) {
          const std::size_t piece =
              static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size, left));
          const OsRead got = handle_.Read(buffer.data.get(), piece);
          if (got.error) {
            failure_ = got.error;
            return;
          }
          if (got.bytes == 0) return;
          fingerprint_.Add({buffer.data.get(), got.bytes});
          left -= got.bytes;
        }
      }) {}

HostPendingFingerprint::~HostPendingFingerprint() {
  if (thread_.joinable()) thread_.join();
}

Result<Fingerprint> HostPendingFingerprint::Wait() {
  if (thread_.joinable()) thread_.join();
  if (failure_) return MakeFailure(FileAction::kRead, path_, *failure_);
  return fingerprint_.Take();
}

}  // namespace klv::host
