// The scan's run marker: which area a scan is in and which message it is placing, so that the
// run after a kill finishes what the killed one began.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantomir/journal/journal.h"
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

// The batch about to be named, on the disk before any of its files is: the next run marks the
// record of each file in place sent. False when it cannot be noted; then none may be named.
// `flush` false when a flush of the file system that holds the marker follows before any name.
[[nodiscard]] bool NoteBatch(RunState& run, const std::vector<MessageInHand>& batch, bool flush);
// Whether one flush of the file system of the DOS directory covers the marker too.
[[nodiscard]] bool MarkerLiesIn(RunState& run, std::string_view dosDirectory);
// Entry `i` of the batch, when its file had to take another number; on the disk.
[[nodiscard]] bool NoteBatchEntry(RunState& run, std::size_t i, const MessageInHand& message);
// What is noted so far on the disk.
[[nodiscard]] bool FlushScanMarker(RunState& run);
// Once the batch's records and mark are on the disk.
void EndBatch(RunState& run);

// At the end of a scan: the marker goes, unless a batch stays noted (run.ScanBatchKept).
void CloseScanMarker(RunState& run);
