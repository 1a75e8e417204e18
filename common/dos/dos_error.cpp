// The pending-error register and the errno mapping.
#include "common/dos/dos_error.h"

#include <cerrno>

namespace {
std::uint16_t pending = kDosOk;
// Outlives the pending code: a caller takes the code to decide, then reports.
std::string failedPath;
std::string failedBecause;
}  // namespace

std::uint16_t TakeIoError() {
  std::uint16_t code = pending;
  pending = kDosOk;
  return code;
}

void SetIoError(std::uint16_t code) {
  pending = code;
  failedPath.clear();
  failedBecause.clear();
}

void SetIoError(std::uint16_t code, std::string_view hostPath, std::string_view reason) {
  pending = code;
  failedPath = hostPath;
  failedBecause = reason;
}

std::string LastFailureReason() {
  if (failedBecause.empty()) return {};
  return "  (" + (failedPath.empty() ? std::string() : failedPath + ": ") + failedBecause + ")";
}

void SetHostError(int err, const std::string& hostPath) {
  SetIoError(DosErrorFromErrno(err), hostPath, HostFailureReason(err, hostPath));
}

std::uint16_t SetLookFailure(int err, const std::string& hostPath) {
  SetHostError(err, hostPath);
  std::uint16_t code = DosErrorFromErrno(err);
  return IsNotFound(code) ? static_cast<std::uint16_t>(kDosReadFault) : code;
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
