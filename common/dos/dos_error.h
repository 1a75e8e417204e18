// The DOS pending-error register: file operations raise nothing, the code is asked for and
// thereby cleared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos/dos_failure.h"
#include "common/host/host_error.h"

enum DosError : std::uint16_t {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosNoMoreFiles = 18,
  kDosFileExists = 80,
  kDosReadFault = 100,
  kDosWriteFault = 101,
  kDosNotOpen = 103,
};

// Returns the pending code and clears it.
[[nodiscard]] std::uint16_t TakeIoError();

// Drops whatever is pending.
inline void DiscardIoError() {
  (void)TakeIoError();
}

// Records a failure; a later failure replaces an earlier one. Its reason is not known.
void SetIoError(std::uint16_t code);

// Records a failure of the host path `hostPath` for `reason` (the system's error text, or
// "read-only"), so that whoever reports it can say what was tried and why it failed.
void SetIoError(std::uint16_t code, std::string_view hostPath, std::string_view reason);

// "  (host path: reason)" of the last failure recorded, whether taken or not; empty when its
// reason is not known. A failure without a reason clears it.
std::string LastFailureReason();

// Leaves `failure` pending, for a caller that still asks the register.
void SetIoError(const DosFailure& failure);

// Whether a code answers "nothing there" (2 or 3), as against a failure.
[[nodiscard]] inline bool IsNotFound(std::uint16_t code) {
  return code == kDosFileNotFound || code == kDosPathNotFound;
}

// A look at `hostPath` (a stat, a listing) failed with `err` otherwise than by finding nothing:
// the failure with its reason, and a DOS code that never reads as "not found".
[[nodiscard]] DosFailure LookFailureOf(int err, const std::string& hostPath);

// Maps a host errno onto the DOS code; `missingMeansPath` picks 3 over 2 for ENOENT.
std::uint16_t DosErrorFromErrno(int err, bool missingMeansPath = false);

// A host call on `hostPath` failed with `err`: its DOS code, the path and the system's text, or
// for a refusal, DeniedReason's.
[[nodiscard]] DosFailure HostFailure(int err, const std::string& hostPath);

// HostFailure left pending.
void SetHostError(int err, const std::string& hostPath);
