// The notes that earlier releases left behind, read once by the run that takes them up; no other
// code knows their formats. Whatever is written afterwards is in the notes' one format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantomir/journal/scan_marker.h"
#include "vantomir/journal/toss_journal.h"

// DATA\VANTOMIR.TOS as an earlier release wrote it: the toss's journal of the release before
// this one (0xFFFB) or a netmail note of one before that (0xFFFE, 0xFFFC). False when `bytes`
// are none of them, or a journal torn by a power cut.
bool ReadOlderTossJournal(const std::vector<std::uint8_t>& bytes, TossJournal& journal);

// DATA\VANTOMIR.SCN as an earlier release wrote it: every area of a run (the release before
// this one), or the one area of an older one. A marker cut short notes nothing.
std::vector<NotedAreaRead> ReadOlderScanMarker(const std::vector<std::uint8_t>& bytes);

// An earlier release's note behind the mark word of HI_WATER.MRK, left while a toss was
// unfinished: where its appends began, or (older still) that it was storing the base's last
// record.
struct OlderMarkNote {
  bool there = false;
  bool lastRecordOnly = false;
  std::uint64_t hdrStart = 0;
  std::uint64_t datStart = 0;
};
// `bytes` as HI_WATER.MRK holds them, up to kMarkNoteAt + kMarkNoteSize.
OlderMarkNote ReadOlderMarkNote(const std::uint8_t* bytes, std::size_t got);
