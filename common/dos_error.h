// The DOS pending-error register: file operations raise nothing, the code is asked for and
// thereby cleared.
#pragma once

#include <cstdint>

enum DosError : std::uint16_t {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosNoMoreFiles = 18,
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

// Records a failure; a later failure replaces an earlier one.
void SetIoError(std::uint16_t code);

// Maps a host errno onto the DOS code; `missingMeansPath` picks 3 over 2 for ENOENT.
std::uint16_t DosErrorFromErrno(int err, bool missingMeansPath = false);
