// ScanArea: exports the new local messages of the current area as stored messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantomir/journal/scan_marker.h"
#include "vantomir/run_state.h"

struct AreaScan;

// An area whose mail is all out: its new-mail flag goes once the run's batches are on the disk.
struct NewMailToClear {
  std::uint16_t areaNumber = 0;  // its record in the area list
  std::string baseName;
  std::uint32_t walkedRecords = 0;  // the records its scan looked at; later ones wait
};

// What a scan holds from one area to the next, so that the messages of every area go out
// together in a few flushes: the areas whose messages wait unnamed, with their bases and marks
// open, the areas whose new-mail flag goes at the end, and what failed after an area's line.
struct ScanRun {
  ScanRun();
  ~ScanRun();
  ScanRun(const ScanRun&) = delete;
  ScanRun& operator=(const ScanRun&) = delete;

  std::vector<std::unique_ptr<AreaScan>> held;
  std::size_t heldFiles = 0;   // unnamed files open
  std::size_t heldShare = 64;  // the descriptors the held files and areas may take
  bool shareFound = false;     // a probe found the share can grow no further
  std::vector<NewMailToClear> newMailToClear;
  std::vector<std::string> lateFailures;  // each line, then the reason's line
  ScanMarkerFile marker;                  // made before the first area, closed after FinishScanRun
};

[[nodiscard]] AreaOutcome ScanArea(const RunSettings& run, const AreaInRun& area, ScanRun& scanRun);

// After the last area: every batch still held put out, the new-mail flags of the areas whose
// mail went out cleared, and what failed meanwhile told.
[[nodiscard]] AreaOutcome FinishScanRun(const RunSettings& run, ScanRun& scanRun);

// Whether the scan exports a record: not sent, killed or kept from export; in the netmail pass
// only netmail.
bool SelectedForExport(const BaseHeader& record, bool netmailPass);
