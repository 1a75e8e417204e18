// The scan's run marker: which area a scan is in and which message it is placing, so that the
// run after a kill finishes what the killed one began.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vantomir/run_state.h"

// DataPath + this: there only while a scan runs, or after one was killed.
constexpr const char* kScanMarkerName = "VANTOMIR.SCN";
// The name an exported message is written under, in its directory, where the file system
// cannot make unnamed files. Not a stored message's name, so packers pass it over.
constexpr const char* kExportTemporaryName = "vantomir.tmp";

// The message the scan is about to put in place, and what it changes once it is there.
struct MessageInHand {
  std::uint32_t index = 0;      // its record, from 0
  std::int16_t number = 0;      // the N.MSG it goes to
  std::uint8_t flagsAdded = 0;  // Sent, and Killed where it is killed on export
  std::uint32_t size = 0;       // of the stored message
  std::uint64_t hash = 0;       // ContentHash of the stored message
};

// Tells one stored message from another by its size and its first bytes: what the marker keeps
// to know its own file again.
std::uint64_t ContentHash(const std::uint8_t* data, std::size_t size);

// At the start of every run: what an interrupted scan left is finished (the message it had put
// in place marked sent and covered by the mark, its area put back on the new-mail list when it
// was there). When that cannot be done the run ends with kExitStoreFailed, the marker kept.
void FinishInterruptedScan(RunState& run);

// At the start of a scan: the marker is made. False when it cannot be; then no message is
// exported.
bool OpenScanMarker(RunState& run);

// The netmail pass, or area record `record` of the area list (the current area), is about to
// be scanned; `hadNewMail` says whether AreaNewMail was set. False when it cannot be noted.
[[nodiscard]] bool NoteScanOf(RunState& run, std::uint32_t record, bool hadNewMail);

// Noted before the message is put in place: stored into the marker's mapped record, or written
// where it cannot be mapped.
[[nodiscard]] bool NoteMessageInHand(RunState& run, const MessageInHand& message);

// At the end of a scan that ran to its end: the marker goes.
void CloseScanMarker(RunState& run);
