// What one action did in one area (the netmail pass counts as one), or at the end of a run: the
// driver adds it up and tells it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dos/dos_failure.h"
#include "common/host/console.h"

// "Done" is imported (toss), exported (scan) or deleted (purge).
struct MessageCounts {
  std::int32_t Done = 0;
  std::int32_t KeptBack = 0;  // left in place for a later run
  std::int32_t Skipped = 0;   // not to be taken in, or passed over
  std::int32_t Failed = 0;
};

struct AreaOutcome {
  MessageCounts counts;
  // The lowest and highest message number the action took in or wrote; 0 when none.
  std::int32_t lowest = 0, highest = 0;
  // Said after the area's line, each on a line of its own.
  std::vector<std::string> warnings;
  // At a run's end: failures said at once, each on a line of its own ("warning: " before it),
  // a reason's line ("  (...)") as it stands.
  std::vector<std::string> endFailures;
  // A message could not be stored or exported whole: the run ends with kExitStoreFailed.
  bool storeFailed = false;
  // The area could not be worked on at all and was left (its directory, mark or base): the
  // others go on, and the run ends with kFatalErrorExit.
  bool areaFailed = false;
  // The area's directory could not be reached: the area was passed over with a warning, its mail
  // left for a later run, and the run's exit code does not change for it.
  bool passedOver = false;
  // Why it failed, for the line under the area's line. Unless `reasonReplaces`, the reason of an
  // earlier action on the same line (the netmail pass) stands before it.
  std::string failureReason;
  bool reasonReplaces = false;
};

// Counts one message done under `number`.
inline void CountDone(AreaOutcome& outcome, std::int32_t number) {
  ++outcome.counts.Done;
  if (outcome.lowest == 0 || number < outcome.lowest) outcome.lowest = number;
  if (number > outcome.highest) outcome.highest = number;
}

// Keeps the failure's reason for the line under the area's line.
inline void KeepFailureReason(AreaOutcome& outcome, const DosFailure& failure) {
  outcome.failureReason = failure.Reason();
  outcome.reasonReplaces = true;
}

// `reason` for the line under the area's line, unless the area has one already.
inline void OfferFailureReason(AreaOutcome& outcome, std::string reason) {
  if (outcome.failureReason.empty()) outcome.failureReason = std::move(reason);
}

// The area cannot be worked on: `line` goes on the area's console line, the reason under it, and
// the caller leaves the area; the run goes on with the next one.
inline void AreaFailure(AreaOutcome& outcome, std::string_view line, const DosFailure& failure) {
  ConsoleWrite(line);
  KeepFailureReason(outcome, failure);
  outcome.areaFailed = true;
}
