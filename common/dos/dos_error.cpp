// The errno mapping.
#include "common/dos/dos_error.h"

#include <cerrno>

// Turns a host errno into a DOS failure: DosErrorFromErrno picks the code, HostFailure adds the
// path and reason, and LookFailureOf recodes what would read as absence.
DosFailure HostFailure(int err, const std::string& hostPath) {
  return DosFailure{DosErrorFromErrno(err), hostPath, HostFailureReason(err, hostPath)};
}

DosFailure LookFailureOf(int err, const std::string& hostPath) {
  DosFailure failure = HostFailure(err, hostPath);
  // ELOOP, for one, maps to 3; it leaves here as 100, with the reason still built from the errno.
  if (IsNotFound(failure.code)) failure.code = kDosReadFault;
  return failure;
}

std::uint16_t DosErrorFromErrno(int err, bool missingMeansPath) {
  switch (err) {
    case ENOENT:
      return missingMeansPath ? kDosPathNotFound : kDosFileNotFound;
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
    // An unlisted errno such as EIO gives 5, so it never reads as success.
    default:
      return kDosAccessDenied;
  }
}
