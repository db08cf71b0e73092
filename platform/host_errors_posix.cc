// POSIX errno values as DOS result codes, the errno kept beside.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/host_os.h"

namespace klv::host {

// Turns an errno into a DOS result code by table, and LastError pairs that code with the errno
// itself. The functions in klv work from the native number instead, to recognise a broken pipe or
// fetch the system's text. The writing flag decides EIO alone: kDosWriteFault when writing,
// kDosReadFault otherwise.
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

OsError LastError(bool writing) {
  const int error = errno;
  return {DosCodeForErrno(error, writing), error};
}

}  // namespace klv::host

namespace klv {

bool IsBrokenPipe(const Failure& failure) { return failure.nativeCode == EPIPE; }

std::string NativeErrorText(std::int64_t nativeCode) {
  // strerror takes an int, so a larger code would be narrowed by the cast and could name another
  // error.
  if (nativeCode <= 0 || nativeCode > INT_MAX) return {};
  return std::strerror(static_cast<int>(nativeCode));
}

}  // namespace klv
