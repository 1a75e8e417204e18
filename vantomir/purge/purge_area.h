// PurgeArea: empties an area's stored-message directory of what has gone its way and resets its
// high-water mark; in the netmail pass, deletes the netmail that is sent or tossed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos/durable.h"
#include "common/dos/wildcard_delete.h"
#include "vantomir/run_state.h"

// What an area's purge leaves for the end of the run: its new mark written aside, and the
// message its old mark names, which goes only under the new mark.
struct PurgedDirectory {
  std::string told;  // the directory as its area names it, in what is said
  std::string path;  // the same directory, from its drive's root where the purge entered it
  std::int16_t oldMark = 1;
  std::string marked;  // the old mark's message; empty when none goes
  bool markAside = false;
  bool failed = false;  // counted failed already
};

// The purges of a run's echomail areas share their flushes: every directory's deletes, then
// every new mark, then the old marks' messages, each step put on the disk by one flush of each
// file system. Only names are held, no open files.
struct PurgeRun {
  std::vector<PurgedDirectory> directories;
  FileSystemFlushes flushes;
  // *.MSG on the start directory's drive; each directory's purge puts in its own drive.
  std::array<std::uint8_t, kFcbSize> wildcardDeleteBlock{};
};

// Deletes what has gone its way and writes the new mark aside; FinishPurgeRun does the rest.
// In the netmail pass the sent netmail goes, flushed at once, and `purge` is not used.
[[nodiscard]] AreaOutcome PurgeArea(const RunSettings& run, const AreaInRun& area, PurgeRun& purge);

// After the last area: the deletes on the disk, the new marks put in place and on the disk, the
// old marks' messages deleted and on the disk. What fails then is counted, and its warnings are
// to be said after the areas' lines.
[[nodiscard]] AreaOutcome FinishPurgeRun(PurgeRun& purge);
