// The scan's run marker: which area a scan is in and which message it is placing, so that the
// run after a kill finishes what the killed one began.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/dos/dos_failure.h"
#include "common/dos/dos_file.h"
#include "vantomir/journal/journal.h"
#include "vantomir/run_state.h"

// The scan's run marker as this run holds it, from the finish of what a killed scan left to the
// run's end.
struct ScanMarkerFile {
  DosFile file;  // open through a scan run
  // A batch of messages stays noted in it because its end could not be put on the disk, for the
  // next run to finish.
  bool batchKept = false;
  // The highest generation of a marker this run has seen or written.
  std::uint32_t generation = 0;
};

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

// What a marker noted of one area: where its files went and what their records become.
enum class NotedPass : std::uint8_t { kNone = 0, kNetmail = 1, kArea = 2 };
struct NotedAreaRead {
  NotedPass pass = NotedPass::kNone;
  std::uint16_t areaNumber = 0;  // its record in the area list
  bool hadNewMail = false;       // an older release took the area off the new-mail list
  std::string baseName;
  std::string directory;
  std::vector<MessageInHand> batch;
};

// Tells one stored message from another by its size and its first bytes: what the marker keeps
// to know its own file again.
std::uint64_t ContentHash(const std::uint8_t* data, std::size_t size);

// At the start of every run: what an interrupted scan left is finished (the message it had put
// in place marked sent and covered by the mark, its area put back on the new-mail list when it
// was there). When that cannot be done the run ends with kExitStoreFailed, the marker kept.
void FinishInterruptedScan(const RunSettings& run, ScanMarkerFile& marker);

// At the start of a scan: the marker is made, holding nothing yet. It reaches the disk with the
// first batch's flush, before any name is given. Failed when it cannot be made; then no message
// is exported.
DosStatus OpenScanMarker(const RunSettings& run, ScanMarkerFile& marker);

// One area's part of the batch being put out: where its files go and what their records become.
struct NotedArea {
  bool netmailPass = false;
  std::uint16_t areaNumber = 0;  // its record in the area list
  std::string baseName;
  std::string directory;
  std::vector<MessageInHand> messages;
  std::uint32_t notedAt = 0;  // the marker's record of its first message, from NoteBatches
};

// The batches of every area going out together, in one note that the next run finishes: it marks
// the record of each file in place sent. Not flushed: the flush of the marker's file system must
// follow before any name is given (journal rule 4). Failed when it cannot be noted; then none may
// be named.
[[nodiscard]] DosStatus NoteBatches(const RunSettings& run, ScanMarkerFile& marker,
                                    std::vector<NotedArea*>& areas);
// The area's entries from `i` on, once one of them had to take another number, was made again or
// left the batch (number 0, no flag added); on the disk before any of their files is named.
[[nodiscard]] DosStatus NoteEntriesFrom(ScanMarkerFile& marker, const NotedArea& area,
                                        std::size_t i);
// Once the batches' records and marks are on the disk.
void EndBatch(ScanMarkerFile& marker);

// At the end of a scan: the marker goes, unless a batch stays noted (marker.batchKept).
void CloseScanMarker(const RunSettings& run, ScanMarkerFile& marker);
