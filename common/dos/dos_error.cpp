// The pending-error register and the errno mapping.
#include "common/dos/dos_error.h"

#include <cerrno>

namespace {
// The code is what is pending; the path and reason outlive it: a caller takes the code to
// decide, then reports.
DosFailure last;
}  // namespace

std::uint16_t TakeIoError() {
  std::uint16_t code = last.code;
  last.code = kDosOk;
  return code;
}

void SetIoError(std::uint16_t code) {
  last = DosFailure{code, {}, {}};
}

void SetIoError(std::uint16_t code, std::string_view hostPath, std::string_view reason) {
  last = DosFailure{code, std::string(hostPath), std::string(reason)};
}

void SetIoError(const DosFailure& failure) {
  last = failure;
}

std::string LastFailureReason() {
  return last.Reason();
}

DosFailure HostFailure(int err, const std::string& hostPath) {
  return DosFailure{DosErrorFromErrno(err), hostPath, HostFailureReason(err, hostPath)};
}

void SetHostError(int err, const std::string& hostPath) {
  SetIoError(HostFailure(err, hostPath));
}

DosFailure LookFailureOf(int err, const std::string& hostPath) {
  DosFailure failure = HostFailure(err, hostPath);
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
    default:
      return kDosAccessDenied;
  }
}
