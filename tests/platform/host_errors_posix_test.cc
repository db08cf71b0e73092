// POSIX errno values as DOS codes.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/host_os.h"

namespace klv {
namespace {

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
  }
}

}  // namespace
}  // namespace klv
