// The state of one run of vantomir: owned by the driver, passed by reference to the actions.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos/dos_error.h"
#include "common/dos/dos_file.h"
#include "common/dos/wildcard_delete.h"
#include "common/host/console.h"
#include "vantomir/exit_codes.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/formats/msg_header.h"
#include "vantomir/formats/system_config.h"

constexpr std::int16_t kEndOfAreas = 32767;
constexpr std::size_t kMessageTextSize = 32768;
constexpr std::size_t kMaxTextRead = 32767;

struct RunSwitches {
  bool NetmailEnabled = true;
  bool WildcardPurge = true;
  bool DeleteTossedNetmail = true;
  bool BiosVideo = false;
  bool OnlyNetmail = false;
  bool AbsoluteScan = false;
};

// What one action did over the run, or in one area; "done" is imported (toss), exported (scan)
// or deleted (purge).
struct ActionCounts {
  std::int32_t Done = 0;
  std::int32_t KeptBack = 0;  // left in place for a later run
  std::int32_t Skipped = 0;   // not to be taken in, or passed over
  std::int32_t Failed = 0;
  std::int32_t Areas = 0;  // the netmail pass counts as one
  bool Ran = false;
};

struct RunTotals {
  ActionCounts Toss, Scan, Purge;
  // The lowest and highest message number the current area's action took in or wrote; 0 when
  // none.
  std::int32_t AreaLow = 0, AreaHigh = 0;
  // Said after the current area's line, each on a line of its own.
  std::vector<std::string> Warnings;
  std::int64_t StartedAt = 0;  // MonotonicMilliseconds() when the run began
};

// Counts one message done under `number`.
inline void CountDone(RunTotals& totals, ActionCounts& counts, std::int32_t number) {
  ++counts.Done;
  if (totals.AreaLow == 0 || number < totals.AreaLow) totals.AreaLow = number;
  if (number > totals.AreaHigh) totals.AreaHigh = number;
}

struct RunState {
  RunSwitches Switches;
  bool NetmailPass = false;
  std::string StartDirectory;
  SystemConfig Config;

  std::int16_t AreaCounter = 0;
  DosFile AreaList;  // MBASES.DAT, open through the area loop
  AreaRecord Area;   // the current area
  // The scan's run marker, open through a scan run; ScanBatchKept when a batch of messages
  // stays noted in it because its end could not be put on the disk, for the next run to finish.
  DosFile ScanMarker;
  bool ScanBatchKept = false;

  BaseHeader BaseHeaderBuffer;
  MsgHeader MsgHeaderBuffer;
  std::array<std::uint8_t, kMessageTextSize> MessageText{};
  std::uint16_t TextSize = 0;

  // Wider than a message number, so that one above a mark of 32767 still says "nothing new".
  std::int32_t LowestNumber = 0;
  std::int16_t HighestNumber = 0;
  // The numbers FindMessageRange saw in its one pass over the listing (indexed by the number's
  // 16 bits), so that the toss opens only files that were there.
  std::bitset<65536> PresentNumbers;

  std::array<std::uint8_t, kFcbSize> WildcardDeleteBlock{};

  // Open through the netmail pass.
  DosFile UsersDat;
  DosFile UsersIdx;

  // Set when a message could not be stored or exported whole; the run then ends with
  // kExitStoreFailed.
  bool StoreFailed = false;

  RunTotals Totals;
  // Names in the last listing FindMessageRange made whose numbers lie above 32767.
  std::int32_t UnreachableNames = 0;
  // Set when an area could not be worked on at all and was left (its directory, mark or base):
  // the others go on, and the run ends with kFatalErrorExit. AreaFailed is the current area's.
  bool AnyAreaFailed = false;
  bool AreaFailed = false;
  // Why the current area's failure happened, for the line under the area's line.
  std::string FailureReason;
};

// Keeps the reason of the last failure for the line under the current area's line.
inline void KeepFailureReason(RunState& run) {
  run.FailureReason = LastFailureReason();
}

// The current area cannot be worked on: `line` goes on the area's console line, the reason
// under it, and the caller leaves the area; the run goes on with the next one.
inline void AreaFailure(RunState& run, std::string_view line) {
  ConsoleWrite(line);
  KeepFailureReason(run);
  run.AreaFailed = true;
  run.AnyAreaFailed = true;
}
