// The buffered record file, for every OS.
#include "platform/host_record_file.h"

#include <algorithm>

namespace klv::host {
namespace {

constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

HostRecordFile* firstOpenFile = nullptr;  // every open file, written out at exit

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

HostRecordFile::HostRecordFile(FileHandle handle, Access access)
    : handle_(std::move(handle)), access_(access), buffer_(kBufferSize) {
  next_ = firstOpenFile;
  if (next_ != nullptr) next_->previous_ = this;
  firstOpenFile = this;
}

HostRecordFile::~HostRecordFile() {
  if (handle_.valid()) Close();
}

ReadResult HostRecordFile::Read(std::span<std::uint8_t> record) {
  if (!handle_.valid()) return {kDosFileNotOpen, 0};
  if (access_ != Access::kRead) return {kDosAccessDenied, 0};
  std::size_t moved = 0;
  while (moved < record.size()) {
    if (begin_ == end_) {
      if (const int code = std::exchange(pendingFailure_, kDosOk)) return {code, moved};
      if (const int code = Fill(); code != kDosOk) return {code, moved};
      if (begin_ == end_) return {kDosShortRead, moved};
    }
    const std::size_t step = std::min(record.size() - moved, end_ - begin_);
    std::copy_n(buffer_.data.get() + begin_, step,
                record.begin() + static_cast<std::ptrdiff_t>(moved));
    begin_ += step;
    moved += step;
  }
  return {kDosOk, moved};
}

int HostRecordFile::Write(std::span<const std::uint8_t> record) {
  if (!handle_.valid()) return kDosFileNotOpen;
  if (access_ != Access::kWrite) return kDosAccessDenied;
  if (writeFailure_ != kDosOk) return writeFailure_;
  std::size_t moved = 0;
  while (moved < record.size()) {
    const std::size_t step = std::min(record.size() - moved, buffer_.size - end_);
    std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(moved), step,
                buffer_.data.get() + end_);
    end_ += step;
    moved += step;
    if (end_ == buffer_.size) {
      if (const int code = WriteOut()) return code;
    }
  }
  return kDosOk;
}

bool HostRecordFile::AtEnd() {
  if (!handle_.valid() || access_ != Access::kRead) return true;
  if (begin_ < end_ || pendingFailure_ != kDosOk) return false;
  pendingFailure_ = Fill();
  return pendingFailure_ == kDosOk && begin_ == end_;
}

int HostRecordFile::Flush() {
  if (!handle_.valid()) return kDosFileNotOpen;
  if (access_ != Access::kWrite) return kDosOk;
  if (const int code = WriteOut()) return code;
  if (const int code = Drain()) return code;
  return handle_.Sync();
}

void HostRecordFile::StartFlush() {
  if (!handle_.valid() || access_ != Access::kWrite) return;
  if (WriteOut() == kDosOk && Drain() == kDosOk) handle_.StartWriteback(0, 0);  // 0: to the end
}

int HostRecordFile::Close() {
  if (!handle_.valid()) return kDosFileNotOpen;
  int writeCode = kDosOk;
  if (access_ == Access::kWrite) {
    writeCode = WriteOut();
    if (writeCode == kDosOk) writeCode = Drain();
    writer_.reset();  // before the handle it writes to is closed
  }
  reader_.reset();
  const int closeCode = handle_.Close();
  Unlist();
  return writeCode != kDosOk ? writeCode : closeCode;
}

void HostRecordFile::WriteOutAll() {
  for (HostRecordFile* file = firstOpenFile; file != nullptr; file = file->next_) {
    if (file->access_ == Access::kWrite && file->WriteOut() == kDosOk) file->Drain();
  }
}

// Hands the buffer to the writer: the first pieces of a file are written at
// once, so that a short file costs no thread. A failure sticks: later writes
// report it too, so a file never silently misses a piece in its middle.
int HostRecordFile::WriteOut() {
  if (writeFailure_ == kDosOk && end_ > 0) {
    if (writer_ == nullptr && directlyWritten_ >= kBytesBeforeThread) {
      writer_ = std::make_unique<BackgroundWriter>(handle_, directlyWritten_);
    }
    if (writer_ != nullptr) {
      writeFailure_ = writer_->Submit(buffer_, end_);
    } else {
      writeFailure_ = handle_.WriteAll(buffer_.data.get(), end_);
      directlyWritten_ += end_;
    }
  }
  end_ = 0;
  return writeFailure_;
}

// Reads the next piece into the empty buffer: 0 (nothing more at the end
// of the file) or the failure's code. The first pieces of a file are read
// at once, so that a short file costs no thread.
int HostRecordFile::Fill() {
  begin_ = 0;
  end_ = 0;
  if (reader_ == nullptr && directlyRead_ >= kBytesBeforeThread) {
    reader_ = std::make_unique<BackgroundReader>(handle_);
  }
  const ReadResult got =
      reader_ != nullptr ? reader_->Take(buffer_) : handle_.Read(buffer_.data.get(), buffer_.size);
  if (got.code != kDosOk) return got.code;
  end_ = got.bytes;
  if (reader_ == nullptr) directlyRead_ += got.bytes;
  return kDosOk;
}

void HostRecordFile::Unlist() {
  if (previous_ != nullptr) previous_->next_ = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  if (firstOpenFile == this) firstOpenFile = next_;
  previous_ = next_ = nullptr;
}

BackgroundWriter::BackgroundWriter(FileHandle& handle, std::uint64_t written)
    : handle_(handle),
      pending_(kHandOverSize),
      written_(written),
      thread_([this] { Run(); }) {}

BackgroundWriter::~BackgroundWriter() { StopThread(mutex_, changed_, stopping_, thread_); }

int BackgroundWriter::Submit(ByteBuffer& buffer, std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  if (failure_ != kDosOk) return failure_;
  std::swap(buffer, pending_);  // pending_ was kHandOverSize long
  pendingSize_ = size;
  busy_ = true;
  lock.unlock();
  changed_.notify_all();
  return kDosOk;
}

int BackgroundWriter::Drain() {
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
    // Only this thread touches pending_ and the counts while busy_ is set.
    const int code =
        failure_ == kDosOk ? handle_.WriteAll(pending_.data.get(), pendingSize_) : failure_;
    written_ += pendingSize_;
    // The file's first buffer is smaller.
    if (pending_.size != kHandOverSize) pending_ = ByteBuffer(kHandOverSize);
    if (code == kDosOk && written_ - writebackStart_ >= kWritebackStep) {
      handle_.StartWriteback(writebackStart_, written_ - writebackStart_);
      writebackStart_ = written_;
    }
    lock.lock();
    failure_ = code;
    busy_ = false;
    changed_.notify_all();
  }
}

BackgroundReader::BackgroundReader(FileHandle& handle)
    : handle_(handle), ahead_(kHandOverSize), thread_([this] { Run(); }) {}

BackgroundReader::~BackgroundReader() { StopThread(mutex_, changed_, stopping_, thread_); }

ReadResult BackgroundReader::Take(ByteBuffer& buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return ready_; });
  if (buffer.size != kHandOverSize) buffer = ByteBuffer(kHandOverSize);  // the first was smaller
  std::swap(buffer, ahead_);
  const ReadResult result = result_;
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

}  // namespace klv::host
