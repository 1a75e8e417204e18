// DOS error codes, and the failures of host calls told in them.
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
