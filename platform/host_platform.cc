// The platform on a POSIX host: DOS drives mapped onto host directories,
// case-insensitive names, buffered record files, the environment, the clock,
// the console on standard output and the process.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/host_internal.h"
#include "platform/platform.h"

extern char** environ;

namespace klv {

// ---------------------------------------------------------------------------
// Pure pieces.

namespace host {

WorkingLocation LocateWorkingDirectory(const DriveRoots& roots, std::string_view workingDirectory) {
  std::size_t best = roots.size();
  std::size_t bestLength = 0;
  for (std::size_t letter = 0; letter < roots.size(); ++letter) {
    std::string_view root = roots[letter];
    if (root.empty()) continue;
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);  // "/" becomes ""
    const bool holds = workingDirectory == root ||
                       (workingDirectory.starts_with(root) && workingDirectory.size() > root.size() &&
                        workingDirectory[root.size()] == '/');
    if (holds && (best == roots.size() || root.size() > bestLength)) {
      best = letter;
      bestLength = root.size();
    }
  }
  if (best == roots.size()) return {'C', std::string(workingDirectory)};

  const char drive = static_cast<char>('A' + best);
  std::string directory{drive, ':', '\\'};
  std::string_view below = workingDirectory.substr(bestLength);
  while (!below.empty() && below.front() == '/') below.remove_prefix(1);
  for (const char c : below) directory += c == '/' ? '\\' : c;
  return {drive, directory};
}

namespace {
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}
}  // namespace

std::optional<std::string> PickCaseVariant(std::string_view wanted,
                                           const std::vector<std::string>& names) {
  std::optional<std::string> best;
  for (const std::string& name : names) {
    if (name == wanted) return name;
    if (EqualIgnoringCase(name, wanted) && (!best || name < *best)) best = name;
  }
  return best;
}

int DosCodeForErrno(int error, bool writing) {
  switch (error) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosNotEnoughMemory;
    case EROFS: return kDosWriteProtected;
    case EIO: return writing ? kDosWriteFault : kDosReadFault;
    case EPIPE: return kDosWriteFault;
    case EBUSY:
    case ETXTBSY: return kDosSharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskFull;  // the file size limit is as final as a full disk
    case EEXIST: return kDosFileExists;
    default: return kDosGeneralFailure;
  }
}

std::int32_t SaturatedFreeBytes(std::uint64_t availableBlocks, std::uint64_t blockSize) {
  constexpr std::uint64_t kLimit = 2'147'483'647;
  if (blockSize != 0 && availableBlocks > kLimit / blockSize) return static_cast<std::int32_t>(kLimit);
  return static_cast<std::int32_t>(std::min(availableBlocks * blockSize, kLimit));
}

const std::array<char16_t, 256> kCodePage437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

namespace {

// How one byte shows on the console: up to three bytes of output, and in
// the last element their count.
using Glyph = std::array<char, 4>;
constexpr std::size_t kGlyphCount = 3;
using GlyphTable = std::array<Glyph, 256>;

GlyphTable MakeGlyphTable(bool utf8) {
  GlyphTable table;
  for (std::size_t byte = 0; byte < table.size(); ++byte) {
    const char16_t code = kCodePage437[byte];
    const bool control = byte < 0x20 || byte == 0x7F;
    if (!utf8) {
      table[byte] = {control ? '?' : static_cast<char>(byte), 0, 0, 1};
    } else if (code < 0x80) {
      table[byte] = {static_cast<char>(code), 0, 0, 1};
    } else if (code < 0x800) {
      table[byte] = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F)),
                     0, 2};
    } else {
      table[byte] = {static_cast<char>(0xE0 | (code >> 12)),
                     static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (code & 0x3F)), 3};
    }
  }
  return table;
}

// ConsoleBytes appended to `out`. Printable ASCII is the same in every form
// and is copied in runs; other bytes go through a table, because every
// progress line passes through here.
void AppendConsoleBytes(std::string& out, std::string_view text, bool utf8) {
  static const GlyphTable kUtf8Glyphs = MakeGlyphTable(true);
  static const GlyphTable kRawGlyphs = MakeGlyphTable(false);
  const GlyphTable& glyphs = utf8 ? kUtf8Glyphs : kRawGlyphs;
  const auto plain = [](char c) { return c >= 0x20 && c < 0x7F; };

  while (!text.empty()) {
    std::size_t run = 0;
    while (run < text.size() && plain(text[run])) ++run;
    out.append(text.substr(0, run));
    text.remove_prefix(run);
    for (; !text.empty() && !plain(text.front()); text.remove_prefix(1)) {
      const Glyph& glyph = glyphs[static_cast<unsigned char>(text.front())];
      out.append(glyph.data(), static_cast<std::size_t>(glyph[kGlyphCount]));
    }
  }
}

}  // namespace

std::string ConsoleBytes(std::string_view text, bool utf8) {
  std::string bytes;
  AppendConsoleBytes(bytes, text, utf8);
  return bytes;
}

bool NamesUtf8Locale(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));  // "de_DE.UTF-8@euro"
  return EqualIgnoringCase(codeset, "UTF-8") || EqualIgnoringCase(codeset, "UTF8");
}

}  // namespace host

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::string_view kEraseStatusLine = "\r\x1b[K";  // to the line's start, then clear it
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

int ErrnoCode(bool writing) { return host::DosCodeForErrno(errno, writing); }

bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

std::string JoinHost(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The entry of `directory` that the DOS name `wanted` refers to, if any.
std::optional<std::string> FindEntry(const std::string& directory, const std::string& wanted) {
  struct stat status {};
  if (::stat(JoinHost(directory, wanted).c_str(), &status) == 0) return wanted;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() == wanted.size() && name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return host::PickCaseVariant(wanted, names);
}

// An owned file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes and gives the failure's code (0 when none).
  int Close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return ErrnoCode(true);
    return kDosOk;
  }

 private:
  int fd_;
};

// Writes all of `data`. Waits when a non-blocking descriptor is full.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0) {
      return kDosShortWrite;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd waiting{fd, POLLOUT, 0};
      ::poll(&waiting, 1, -1);
    } else if (errno != EINTR) {
      return ErrnoCode(true);
    }
  }
  return kDosOk;
}

ssize_t ReadSome(int fd, std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// fsync, where the descriptor's kind supports it.
int SyncDescriptor(int fd) {
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return ErrnoCode(true);
  return kDosOk;
}

// Asks the kernel to start writing a range of a file to disk now, without
// waiting, so that a long write overlaps with the disk and the final fsync
// has little left to do. Only a hint: failures show at the fsync.
void StartWriteback(int fd, std::uint64_t offset, std::uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(fd);
  static_cast<void>(offset);
  static_cast<void>(length);
#endif
}

// Makes the entries of the host directory `directory` durable.
int SyncHostDirectory(const std::string& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return ErrnoCode(false);
  if (const int code = SyncDescriptor(fd.get())) return code;
  return fd.Close();
}

class HostRecordFile;
HostRecordFile* firstOpenFile = nullptr;  // every open file, written out at exit

class HostRecordFile final : public RecordFile {
 public:
  enum class Access { kRead, kWrite };

  HostRecordFile(UniqueFd fd, Access access) : fd_(std::move(fd)), access_(access) {
    buffer_.resize(kBufferSize);
    next_ = firstOpenFile;
    if (next_ != nullptr) next_->previous_ = this;
    firstOpenFile = this;
  }

  ~HostRecordFile() override {
    if (fd_.valid()) Close();
  }

  ReadResult Read(std::span<std::uint8_t> record) override {
    if (!fd_.valid()) return {kDosFileNotOpen, 0};
    if (access_ != Access::kRead) return {kDosAccessDenied, 0};
    std::size_t moved = 0;
    while (moved < record.size()) {
      if (begin_ == end_) {
        if (const int code = std::exchange(pendingFailure_, kDosOk)) return {code, moved};
        if (const int code = Fill(); code != kDosOk) return {code, moved};
        if (begin_ == end_) return {kDosShortRead, moved};
      }
      const std::size_t step = std::min(record.size() - moved, end_ - begin_);
      std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), step,
                  record.begin() + static_cast<std::ptrdiff_t>(moved));
      begin_ += step;
      moved += step;
    }
    return {kDosOk, moved};
  }

  int Write(std::span<const std::uint8_t> record) override {
    if (!fd_.valid()) return kDosFileNotOpen;
    if (access_ != Access::kWrite) return kDosAccessDenied;
    if (writeFailure_ != kDosOk) return writeFailure_;
    std::size_t moved = 0;
    while (moved < record.size()) {
      const std::size_t step = std::min(record.size() - moved, buffer_.size() - end_);
      std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(moved), step,
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
      end_ += step;
      moved += step;
      if (end_ == buffer_.size()) {
        if (const int code = WriteOut()) return code;
      }
    }
    return kDosOk;
  }

  bool AtEnd() override {
    if (!fd_.valid() || access_ != Access::kRead) return true;
    if (begin_ < end_ || pendingFailure_ != kDosOk) return false;
    pendingFailure_ = Fill();
    return pendingFailure_ == kDosOk && begin_ == end_;
  }

  int Flush() override {
    if (!fd_.valid()) return kDosFileNotOpen;
    if (access_ != Access::kWrite) return kDosOk;
    if (const int code = WriteOut()) return code;
    return SyncDescriptor(fd_.get());
  }

  int Close() override {
    if (!fd_.valid()) return kDosFileNotOpen;
    const int writeCode = access_ == Access::kWrite ? WriteOut() : kDosOk;
    const int closeCode = fd_.Close();
    Unlist();
    return writeCode != kDosOk ? writeCode : closeCode;
  }

  // Writes the buffer out. A failure sticks: later writes report it too, so
  // a file never silently misses a piece in its middle.
  int WriteOut() {
    if (writeFailure_ == kDosOk && end_ > 0) {
      writeFailure_ = WriteAll(fd_.get(), buffer_.data(), end_);
      written_ += end_;
      if (written_ - writebackStart_ >= kWritebackStep) {
        StartWriteback(fd_.get(), writebackStart_, written_ - writebackStart_);
        writebackStart_ = written_;
      }
    }
    end_ = 0;
    return writeFailure_;
  }

  static void WriteOutAll() {
    for (HostRecordFile* file = firstOpenFile; file != nullptr; file = file->next_) {
      if (file->access_ == Access::kWrite) file->WriteOut();
    }
  }

 private:
  // Reads the next piece into the empty buffer: 0 (nothing more at the end
  // of the file) or the failure's code.
  int Fill() {
    begin_ = 0;
    end_ = 0;
    const ssize_t got = ReadSome(fd_.get(), buffer_.data(), buffer_.size());
    if (got < 0) return ErrnoCode(false);
    end_ = static_cast<std::size_t>(got);
    return kDosOk;
  }

  void Unlist() {
    if (previous_ != nullptr) previous_->next_ = next_;
    if (next_ != nullptr) next_->previous_ = previous_;
    if (firstOpenFile == this) firstOpenFile = next_;
    previous_ = next_ = nullptr;
  }

  UniqueFd fd_;
  Access access_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // reading: next byte to hand out
  std::size_t end_ = 0;    // reading: end of the bytes read; writing: bytes waiting
  int pendingFailure_ = kDosOk;  // a read failure met while looking ahead
  int writeFailure_ = kDosOk;
  std::uint64_t written_ = 0;         // bytes written to the file
  std::uint64_t writebackStart_ = 0;  // bytes before it already sent on their way to disk
  HostRecordFile* previous_ = nullptr;
  HostRecordFile* next_ = nullptr;
};

// Copies the bytes and permission bits of `from` into the new file `to`, and
// makes them durable. A failed copy is removed.
int CopyFile(const std::string& from, const std::string& to) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return ErrnoCode(false);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) return ErrnoCode(false);
  const mode_t permissions = status.st_mode & 07777;
  UniqueFd copy(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions & 0777));
  if (!copy.valid()) return ErrnoCode(true);
  const int code = [&] {
    if (::fchmod(copy.get(), permissions) != 0) return ErrnoCode(true);
    std::vector<std::uint8_t> buffer(kBufferSize);
    for (;;) {
      const ssize_t got = ReadSome(source.get(), buffer.data(), buffer.size());
      if (got < 0) return ErrnoCode(false);
      if (got == 0) break;
      if (const int written = WriteAll(copy.get(), buffer.data(), static_cast<std::size_t>(got))) {
        return written;
      }
    }
    if (const int synced = SyncDescriptor(copy.get())) return synced;
    return copy.Close();
  }();
  if (code != kDosOk) ::unlink(to.c_str());
  return code;
}

// Gives the open file `fd` the owner, group and permission bits of
// `model`, but not its set-user-ID and set-group-ID bits.
int TakeOwnerAndMode(int fd, const struct stat& model) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return ErrnoCode(true);
  if ((own.st_uid != model.st_uid || own.st_gid != model.st_gid) &&
      ::fchown(fd, model.st_uid, model.st_gid) != 0) {
    return ErrnoCode(true);
  }
  if (::fchmod(fd, model.st_mode & 0777) != 0) return ErrnoCode(true);
  return kDosOk;
}

class HostDirectoryLock final : public DirectoryLock {
 public:
  explicit HostDirectoryLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// Where a DOS path text lands on the host.
struct HostPath {
  int code = kDosOk;      // kDosPathNotFound when the directory part does not resolve
  std::string directory;  // the host directory holding the entry, or the entry itself
  std::string name;       // the entry's name as found, else as given; empty for a directory path
  bool found = false;     // `name` is an existing entry

  std::string Full() const { return name.empty() ? directory : JoinHost(directory, name); }
};

struct ConsoleState {
  bool utf8 = false;
  bool terminal = false;
  std::string pending;
  int failure = kDosOk;
  bool errorIsOutput = false;  // standard error is the same file as standard output
  bool errorTerminal = false;  // standard error is a terminal
  bool statusShown = false;    // a status line stands on standard error
};

// The locale the user set: the first of LC_ALL, LC_CTYPE and LANG that is set.
std::string_view UserLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// True when both descriptors are open on one file.
bool SameFile(int first, int second) {
  struct stat a {};
  struct stat b {};
  return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

class HostPlatform final : public Platform {
 public:
  HostPlatform(int argc, const char* const* argv) {
    for (std::size_t letter = 0; letter < drives_.size(); ++letter) {
      const std::string variable = std::string("KLV_DRIVE_") + static_cast<char>('A' + letter);
      const char* value = std::getenv(variable.c_str());
      if (value != nullptr && *value != '\0') drives_[letter] = RealPath(value);
    }
    if (drives_['C' - 'A'].empty()) drives_['C' - 'A'] = "/";

    words_.push_back(ProgramPath(argc > 0 ? argv[0] : ""));
    for (int n = 1; n < argc; ++n) words_.emplace_back(argv[n]);

    // A UTF-8 locale that is not installed still means a UTF-8 terminal.
    const char* codeset = ::nl_langinfo(CODESET);
    console_.utf8 = (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) ||
                    host::NamesUtf8Locale(UserLocaleName());
    console_.terminal = ::isatty(STDOUT_FILENO) == 1;
    console_.errorIsOutput = SameFile(STDOUT_FILENO, STDERR_FILENO);
    console_.errorTerminal = ::isatty(STDERR_FILENO) == 1;
    ::sigaction(SIGINT, nullptr, &startInterrupt_);
  }

  // --- Files and directories.

  int DirectorySearch(std::string_view path, std::uint8_t mask) override {
    searchCode_ = Search(path, mask);
    return searchCode_;
  }
  int LastSearchCode() const override { return searchCode_; }

  int OpenForReading(std::string_view name, std::size_t /*recordSize*/, int openMode,
                     std::unique_ptr<RecordFile>& file) override {
    file.reset();
    if (openMode != kOpenReadCompatibility && openMode != kOpenReadDenyNone) {
      return kDosInvalidFunction;
    }
    const HostPath target = ResolveFile(name);
    if (target.code != kDosOk) return target.code;
    // Non-blocking, so that a FIFO with no writer is refused instead of
    // waited on; a regular file reads the same either way.
    UniqueFd fd(::open(target.Full().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return ErrnoCode(false);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return ErrnoCode(false);
    if (!S_ISREG(status.st_mode)) return kDosAccessDenied;
    file = std::make_unique<HostRecordFile>(std::move(fd), HostRecordFile::Access::kRead);
    return kDosOk;
  }

  int Examine(std::string_view name, EntryFacts& facts) override {
    facts = EntryFacts{};
    const HostPath target = ResolveFile(name);
    if (target.code != kDosOk) return target.code;
    if (!target.found) return kDosFileNotFound;
    const std::string path = target.Full();
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return ErrnoCode(false);
    facts.link = S_ISLNK(entry.st_mode);
    struct stat named = entry;
    if (facts.link && ::stat(path.c_str(), &named) != 0) return kDosOk;  // names nothing
    facts.kind = S_ISREG(named.st_mode)   ? EntryKind::kRegularFile
                 : S_ISDIR(named.st_mode) ? EntryKind::kDirectory
                                          : EntryKind::kOther;
    facts.readOnly = (named.st_mode & S_IWUSR) == 0;
    facts.otherNames = S_ISREG(named.st_mode) && named.st_nlink > 1;
    return kDosOk;
  }

  int CreateNew(std::string_view name, std::string_view likeName, std::size_t /*recordSize*/,
                std::unique_ptr<RecordFile>& file) override {
    file.reset();
    const HostPath target = ResolveFile(name);
    if (target.code != kDosOk) return target.code;
    if (target.found) return kDosFileExists;  // another letter case of the name
    struct stat model {};
    if (!likeName.empty()) {
      const HostPath like = ResolveExistingFile(likeName);
      if (like.code != kDosOk) return like.code;
      if (::stat(like.Full().c_str(), &model) != 0) return ErrnoCode(false);
    }
    const std::string path = target.Full();
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return ErrnoCode(true);
    if (!likeName.empty()) {
      if (const int code = TakeOwnerAndMode(fd.get(), model)) {
        fd.Close();
        ::unlink(path.c_str());
        return code;
      }
    }
    file = std::make_unique<HostRecordFile>(std::move(fd), HostRecordFile::Access::kWrite);
    return kDosOk;
  }

  int Rename(std::string_view from, std::string_view to) override {
    const HostPath source = ResolveExistingFile(from);
    if (source.code != kDosOk) return source.code;
    const HostPath target = ResolveFile(to);
    if (target.code != kDosOk) return target.code;
    const std::string sourcePath = source.Full();
    const std::string targetPath = target.Full();
    struct stat replaced {};
    struct stat moved {};
    if (target.found && sourcePath != targetPath && ::lstat(targetPath.c_str(), &replaced) == 0 &&
        ::lstat(sourcePath.c_str(), &moved) == 0 && moved.st_dev == replaced.st_dev &&
        moved.st_ino == replaced.st_ino) {
      // Two links to one file: rename() would leave both; the target has the contents.
      if (::unlink(sourcePath.c_str()) != 0) return ErrnoCode(true);
      return kDosOk;
    }
    if (::rename(sourcePath.c_str(), targetPath.c_str()) != 0) return ErrnoCode(true);
    return kDosOk;
  }

  int Duplicate(std::string_view name, std::string_view copyName) override {
    const HostPath source = ResolveExistingFile(name);
    if (source.code != kDosOk) return source.code;
    const HostPath target = ResolveFile(copyName);
    if (target.code != kDosOk) return target.code;
    const std::string sourcePath = source.Full();
    const std::string targetPath = target.Full();
    if (target.found) return kDosFileExists;
    if (::link(sourcePath.c_str(), targetPath.c_str()) != 0) {
      if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK &&
          errno != EXDEV) {
        return ErrnoCode(true);
      }
      return CopyFile(sourcePath, targetPath);
    }
    return kDosOk;
  }

  int Remove(std::string_view name) override {
    const HostPath target = ResolveFile(name);
    if (target.code != kDosOk) return target.code;
    if (!target.found) return kDosFileNotFound;
    if (::unlink(target.Full().c_str()) != 0) return ErrnoCode(true);
    return kDosOk;
  }

  int SyncDirectory(std::string_view directory) override {
    const HostPath target = ResolveDirectory(directory);
    if (target.code != kDosOk) return target.code;
    return SyncHostDirectory(target.Full());
  }

  int LockDirectory(std::string_view directory, std::unique_ptr<DirectoryLock>& lock) override {
    lock.reset();
    const HostPath target = ResolveDirectory(directory);
    if (target.code != kDosOk) return target.code;
    UniqueFd fd(::open(target.Full().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return ErrnoCode(false);
    // flock() locks belong to the open directory, so they end with the
    // process however it ends, and need no file in the directory.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return kDosLockViolation;
      if (errno != EINTR) return ErrnoCode(false);
    }
    lock = std::make_unique<HostDirectoryLock>(std::move(fd));
    return kDosOk;
  }

  // --- Environment, paths, disk, clock, command line.

  std::string EnvironmentValue(std::string_view name) override {
    std::string prefix(name.substr(0, 31));
    for (char& c : prefix) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
    prefix += '=';
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (text.starts_with(prefix)) return std::string(text.substr(prefix.size(), 255));
    }
    return {};
  }

  std::string CurrentDirectory() override { return Location().directory; }

  std::string ExpandPath(std::string_view path) override {
    const host::WorkingLocation here = Location();
    return ExpandDosPath(path, here.drive, here.directory);
  }

  std::int32_t FreeSpace() override {
    struct statvfs disk {};
    if (::statvfs(".", &disk) != 0) return -1;
    return host::SaturatedFreeBytes(disk.f_bavail, disk.f_frsize);
  }

  DateTime Now() override {
    const std::time_t now = std::time(nullptr);
    if (now != convertedSecond_) {
      std::tm local{};
      if (::localtime_r(&now, &local) == nullptr) return moment_;
      convertedSecond_ = now;
      moment_ = DateTime{static_cast<std::uint16_t>(local.tm_year + 1900),
                         static_cast<std::uint16_t>(local.tm_mon + 1),
                         static_cast<std::uint16_t>(local.tm_mday),
                         static_cast<std::uint16_t>(local.tm_hour),
                         static_cast<std::uint16_t>(local.tm_min),
                         static_cast<std::uint16_t>(std::min(local.tm_sec, 59))};
    }
    return moment_;
  }

  int ArgumentCount() override { return static_cast<int>(words_.size()) - 1; }

  std::string Argument(int n) override {
    if (n < 0 || static_cast<std::size_t>(n) >= words_.size()) return {};
    return words_[static_cast<std::size_t>(n)];
  }

  // --- Console and screen.

  int WriteLine(std::string_view text) override {
    if (console_.failure != kDosOk) return console_.failure;
    host::AppendConsoleBytes(console_.pending, text, console_.utf8);
    console_.pending += '\n';
    if (console_.terminal || console_.pending.size() >= kBufferSize) return WriteOutConsole();
    return kDosOk;
  }

  void Pause(unsigned milliseconds) override {
    timespec left{static_cast<std::time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1'000'000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  int VideoMode() override { return videoMode_; }
  void SetVideoMode(int mode) override { videoMode_ = mode; }
  void SetDirectVideo(bool on) override { directVideo_ = on; }
  void SetTextAttribute(std::uint8_t attribute) override { textAttribute_ = attribute; }
  void SetRetraceWait(std::uint8_t on) override { retraceWait_ = on; }

  void SetBreakChecking(bool on) override {
    if (on) {
      ::sigaction(SIGINT, &startInterrupt_, nullptr);
      return;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, nullptr);
  }

  void HoldTermination(bool hold) override {
    sigset_t requests;
    sigemptyset(&requests);
    for (const int request : {SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&requests, request);
    ::sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &requests, nullptr);
  }

  // --- Process.

  [[noreturn]] void Exit(int status) override {
    const int console = WriteOutEverything();
    // Lost console output is a failure too, as for any tool writing to standard output.
    std::exit(status == 0 ? console : status);
  }

  [[noreturn]] void FatalStop(int code, CallSite site, std::string_view message) override {
    if (!message.empty()) WriteErrorLine(message);
    WriteErrorLine(RuntimeErrorText(code, site));
    WriteOutEverything();
    std::exit(code >= 1 && code <= 255 ? code : 255);
  }

  // --- Standard error, progress and where paths land.

  int WriteErrorLine(std::string_view text) override {
    const int code = WriteLine(text);
    if (!console_.errorIsOutput) WriteDiagnostic(text);
    return code;
  }

  int WriteDiagnostic(std::string_view text) override {
    if (console_.errorIsOutput) WriteOutConsole();  // keeps the lines in order
    std::string bytes = console_.statusShown ? std::string(kEraseStatusLine) : std::string();
    console_.statusShown = false;
    host::AppendConsoleBytes(bytes, text, console_.utf8);
    bytes += '\n';
    return WriteAll(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    bytes.size());
  }

  bool ShowsStatusLine() override { return console_.errorTerminal && !console_.terminal; }

  void WriteStatusLine(std::string_view text) override {
    if (!ShowsStatusLine()) return;
    std::string bytes(kEraseStatusLine);
    host::AppendConsoleBytes(bytes, text, console_.utf8);
    console_.statusShown = !text.empty();
    WriteAll(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  std::uint64_t Milliseconds() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
  }

  std::int64_t FileSize(std::string_view name) override {
    const HostPath target = ResolveExistingFile(name);
    struct stat status {};
    if (target.code != kDosOk || ::stat(target.Full().c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
  }

  int FinishConsole() override { return WriteOutConsole(); }

  HostLocation Locate(std::string_view path) override {
    HostLocation location;
    const host::WorkingLocation here = Location();
    const std::string expanded = host::ExpandDosPathKeepingCase(
        path.substr(0, path.find('\0')), here.drive, here.directory);
    std::string_view rest = expanded;
    char separator = '/';
    if (expanded.front() == '/') {
      location.driveRoot = "/";
      rest.remove_prefix(1);
    } else {
      location.drive = expanded.front();
      location.driveRoot = drives_[static_cast<std::size_t>(location.drive - 'A')];
      if (location.driveRoot.empty()) return location;
      rest.remove_prefix(3);
      separator = '\\';
    }
    std::string walked = location.driveRoot;
    if (!IsDirectory(walked)) location.missing = walked;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(separator), rest.size());
      const std::string step(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (!location.missing.empty()) {
        walked = JoinHost(walked, step);
        continue;
      }
      const std::optional<std::string> entry = FindEntry(walked, step);
      walked = JoinHost(walked, entry.value_or(step));
      if (!entry) {
        location.missing = walked;
      } else if (!rest.empty() && !IsDirectory(walked)) {
        location.missing = walked;
        location.missingIsFile = true;
      }
    }
    if (expanded.back() == separator && walked.back() != '/') walked += '/';
    location.hostPath = walked;
    location.isDirectory = location.missing.empty() && IsDirectory(walked);
    return location;
  }

 private:
  static std::string RealPath(const char* path) {
    if (char* real = ::realpath(path, nullptr)) {
      std::string result(real);
      std::free(real);
      return result;
    }
    if (*path == '/') return path;
    char* here = ::getcwd(nullptr, 0);
    std::string result = JoinHost(here != nullptr ? here : "/", path);
    std::free(here);
    return result;
  }

  static std::string ProgramPath(const char* argv0) {
    std::array<char, PATH_MAX> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length > 0) return std::string(buffer.data(), static_cast<std::size_t>(length));
    if (char* real = ::realpath(argv0, nullptr)) {
      std::string result(real);
      std::free(real);
      return result;
    }
    return argv0;
  }

  host::WorkingLocation Location() const {
    char* here = ::getcwd(nullptr, 0);
    // Without a working directory (it was removed), relative names lead
    // nowhere instead of to some other directory.
    host::WorkingLocation location =
        host::LocateWorkingDirectory(drives_, here != nullptr ? here : "/proc/self/cwd");
    std::free(here);
    return location;
  }

  // Finds the host directory and entry of a DOS path text. Every directory
  // on the way must exist and hold no wildcard.
  HostPath Resolve(std::string_view text) const {
    // A host name ends at a zero byte; a text holding one names no file.
    if (text.find('\0') != std::string_view::npos) return HostPath{kDosPathNotFound, {}, {}, false};
    const host::WorkingLocation here = Location();
    const std::string expanded = host::ExpandDosPathKeepingCase(text, here.drive, here.directory);
    HostPath result;
    std::string_view rest;
    char separator = '/';
    if (expanded.front() == '/') {
      result.directory = "/";
      rest = std::string_view(expanded).substr(1);
    } else if (expanded.front() >= 'A' && expanded.front() <= 'Z') {
      result.directory = drives_[static_cast<std::size_t>(expanded.front() - 'A')];
      rest = std::string_view(expanded).substr(3);
      separator = '\\';
    }
    if (result.directory.empty() || !IsDirectory(result.directory)) {
      result.code = kDosPathNotFound;
      return result;
    }
    const bool namesDirectory = rest.empty() || rest.back() == separator;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(separator), rest.size());
      const std::string step(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (rest.empty() && !namesDirectory) {
        const std::optional<std::string> entry = FindEntry(result.directory, step);
        result.name = entry.value_or(step);
        result.found = entry.has_value();
        return result;
      }
      const std::optional<std::string> entry =
          HasWildcard(step) ? std::nullopt : FindEntry(result.directory, step);
      if (!entry || !IsDirectory(JoinHost(result.directory, *entry))) {
        result.code = kDosPathNotFound;
        return result;
      }
      result.directory = JoinHost(result.directory, *entry);
    }
    result.found = true;
    return result;
  }

  // A path naming an existing directory, with or without a trailing
  // separator; the empty text is the current directory.
  HostPath ResolveDirectory(std::string_view text) const {
    HostPath result = Resolve(text.empty() ? std::string_view(".") : text);
    if (result.code != kDosOk) return result;
    if (!result.found || !IsDirectory(result.Full())) result.code = kDosPathNotFound;
    return result;
  }

  // A path naming a file, existing or not.
  HostPath ResolveFile(std::string_view text) const {
    if (text.empty()) return HostPath{kDosFileNotFound, {}, {}, false};
    HostPath result = Resolve(text);
    if (result.code == kDosOk && result.name.empty()) result.code = kDosAccessDenied;
    return result;
  }

  // A path naming an existing file: a missing one gives kDosFileNotFound, a
  // directory kDosAccessDenied.
  HostPath ResolveExistingFile(std::string_view text) const {
    HostPath result = ResolveFile(text);
    if (result.code != kDosOk) return result;
    if (!result.found) {
      result.code = kDosFileNotFound;
    } else if (IsDirectory(result.Full())) {
      result.code = kDosAccessDenied;
    }
    return result;
  }

  int Search(std::string_view path, std::uint8_t mask) const {
    if (path.empty()) return kDosFileNotFound;
    const HostPath target = Resolve(path);
    if (target.code != kDosOk) return target.code;
    const bool directories = (mask & kAttrDirectory) != 0;
    if (target.name.empty()) return directories ? kDosOk : kDosFileNotFound;
    const auto fits = [&](const std::string& name) {
      struct stat status {};
      if (::stat(JoinHost(target.directory, name).c_str(), &status) != 0) return false;
      return directories || !S_ISDIR(status.st_mode);
    };
    if (!HasWildcard(target.name)) return target.found && fits(target.name) ? kDosOk : kDosFileNotFound;

    DIR* listing = ::opendir(target.directory.c_str());
    if (listing == nullptr) return ErrnoCode(false);
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && MatchesDosWildcard(target.name, name) && fits(name)) {
        found = true;
        break;
      }
    }
    ::closedir(listing);
    return found ? kDosOk : kDosFileNotFound;
  }

  int WriteOutConsole() {
    if (console_.failure == kDosOk && !console_.pending.empty()) {
      console_.failure = WriteAll(STDOUT_FILENO,
                                  reinterpret_cast<const std::uint8_t*>(console_.pending.data()),
                                  console_.pending.size());
    }
    console_.pending.clear();
    return console_.failure;
  }

  // Before the process ends: open files and console written out, break
  // checking as at the start. Gives the console's code.
  int WriteOutEverything() {
    HostRecordFile::WriteOutAll();
    const int code = WriteOutConsole();
    SetBreakChecking(true);
    return code;
  }

  host::DriveRoots drives_;
  std::vector<std::string> words_;
  int searchCode_ = kDosOk;
  ConsoleState console_;
  struct sigaction startInterrupt_ {};
  std::time_t convertedSecond_ = -1;
  DateTime moment_;
  int videoMode_ = 3;  // a host terminal is an 80-column text screen
  bool directVideo_ = true;
  std::uint8_t textAttribute_ = 7;
  std::uint8_t retraceWait_ = 0;
};

}  // namespace

std::unique_ptr<Platform> MakeHostPlatform(int argc, const char* const* argv) {
  std::setlocale(LC_CTYPE, "");
  // A closed pipe gives a write fault instead of ending the run mid-file.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  return std::make_unique<HostPlatform>(argc, argv);
}

}  // namespace klv
