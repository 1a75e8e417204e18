// The bridge from the parts of vantomir that still leave their failure in the pending register
// to the toss, which hands its failures on as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dos/dos_error.h"
#include "common/dos/dos_failure.h"

// What a call that leaves its failure pending (rather than answering with it) left there, as a
// value: the code taken, and the host path and reason in its reason's text, so that Reason()
// gives the register's words byte for byte. Goes once every such call answers.
[[nodiscard]] inline DosFailure FailureLeftPending() {
  std::uint16_t code = TakeIoError();
  std::string told = LastFailureReason();  // "  (host path: reason)", or nothing
  constexpr std::size_t kOpening = 3;      // "  ("
  if (told.size() <= kOpening) return DosFailure{code, {}, {}};
  return DosFailure{code, {}, told.substr(kOpening, told.size() - kOpening - 1)};
}
