// POSIX errno values as DOS codes, and the errno kept beside them.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/host_os.h"

namespace klv {
namespace {

// Each case runs twice: the number is passed in directly, then LastError reads it from errno. EIO
// appears in two rows because the direction decides its code: kDosReadFault with writing false,
// kDosWriteFault with writing true.
TEST(DosCodeForErrno, MapsToTheNearestDosCode) {
  const struct {
    int error;
    bool writing;
    int code;
  } cases[] = {
      {ENOENT, false, kDosFileNotFound}, {ENOTDIR, false, kDosPathNotFound},
      {EACCES, false, kDosAccessDenied}, {EISDIR, true, kDosAccessDenied},
      {ENOSPC, true, kDosDiskFull},      {EDQUOT, true, kDosDiskFull},
      {EFBIG, true, kDosDiskFull},
      {EIO, false, kDosReadFault},       {EIO, true, kDosWriteFault},
      {EPIPE, true, kDosWriteFault},     {EROFS, true, kDosWriteProtected},
      {EMFILE, false, kDosTooManyOpenFiles}, {ETXTBSY, true, kDosSharingViolation},
      {EEXIST, true, kDosFileExists},    {EPROTO, false, kDosGeneralFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::DosCodeForErrno(c.error, c.writing), c.code) << c.error;
    // Set right before LastError, since the assertion above may run library code that changes
    // errno.
    errno = c.error;
    const host::OsError last = host::LastError(c.writing);
    EXPECT_EQ(last.dosCode, c.code) << c.error;
    EXPECT_EQ(last.nativeCode, c.error);
  }
}

}  // namespace
}  // namespace klv
