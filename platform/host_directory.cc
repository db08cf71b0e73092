// The OS-independent helpers of the host directory (host_directory.h).
#include "platform/host_directory.h"

#include <limits>

namespace klv::host {

// Joins shown paths, turns disk units into bytes and copies open files, in three independent
// functions that keep no state between calls.
std::string JoinShown(std::string_view shownDirectory, std::string_view name) {
  constexpr char kSeparator = kWindowsHost ? '\\' : '/';
  std::string path(shownDirectory);
  if (path.empty() || path.back() != kSeparator) path += kSeparator;
  path += name;
  return path;
}

DiskRoom RoomOf(const DiskSpace& space) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // A unit of 0 counts as 1, which also keeps the division below from dividing by zero.
  const std::uint64_t each = space.availableUnit != 0 ? space.availableUnit : 1;
  DiskRoom room{kMost, space.allocationUnit != 0 ? space.allocationUnit : 1};
  // Dividing first avoids a wrapped product: with 4096-byte units, a count above kMost / 4096
  // leaves freeBytes at kMost.
  if (space.available <= kMost / each) room.freeBytes = space.available * each;
  return room;
}

OsStatus CopyBytes(FileHandle& from, FileHandle& to) {
  ByteBuffer buffer(kBufferSize);
  for (;;) {
    const OsRead got = from.Read(buffer.data.get(), buffer.size);
    if (got.error) return got.error;
    if (got.bytes == 0) return {};
    // Only got.bytes are valid after a short read; a failure leaves the earlier pieces in `to`.
    if (OsStatus written = to.WriteAll(buffer.data.get(), got.bytes)) return written;
  }
}

}  // namespace klv::host
