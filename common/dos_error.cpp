// The pending-error register and the errno mapping.
#include "common/dos_error.h"

#include <cerrno>

namespace {
std::uint16_t pending = kDosOk;
}

// A second call in a row gives kDosOk, so a caller that needs the code twice must keep it.
std::uint16_t TakeIoError() {
  std::uint16_t code = pending;
  pending = kDosOk;
  return code;
}

void SetIoError(std::uint16_t code) {
  pending = code;
}

std::uint16_t DosErrorFromErrno(int err, bool missingMeansPath) {
  switch (err) {
    case ENOENT:
      return missingMeansPath ? kDosPathNotFound : kDosFileNotFound;
    // These give 3 whatever `missingMeansPath` says; the flag only sways ENOENT.
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
      return kDosAccessDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kDosWriteFault;
    case EBADF:
      return kDosNotOpen;
    default:
      // Zero lands here too: an `err` of 0 gives 5, not kDosOk, so map only after a failure.
      return kDosAccessDenied;
  }
}
