// What one directory's toss takes up from a toss that did not finish: the run's journal entry for
// its base, or an older release's note behind the mark word of HI_WATER.MRK. The toss looks
// through the base from there for what was stored, so that no message is stored twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos/dos_failure.h"

#include "vantomir/journal/journal.h"
#include "vantomir/journal/toss_journal.h"
#include "vantomir/run_state.h"

struct TossProgress {
  bool netmail = false;
  std::string markName;         // echomail: the directory's HI_WATER.MRK
  std::int16_t mark = 1;        // echomail: the mark word as the file holds it
  bool markNoted = false;       // an older release's note is behind the mark word
  bool unfinished = false;      // an earlier toss left its note: look back from its start
  bool lastRecordOnly = false;  // an older note naming one message: the base's last record
  std::uint64_t hdrStart = 0;   // bytes of the .HDR and .DAT files where its appends began
  std::uint64_t datStart = 0;
  // Netmail: the records of the .HDR file before this byte are counted for their users.
  std::uint64_t countedHdrEnd = 0;
};

// What the directory's toss takes up: the journal a stopped run left (`left`, read at the run's
// start) and, for echomail, the directory's HI_WATER.MRK (which the range has made). Failed when
// the mark cannot be read: then whether messages of the directory are in the base already is
// unknown.
[[nodiscard]] DosStatus OpenTossProgress(const AreaInRun& area, const TossJournal& left,
                                         std::string_view directory, TossProgress& progress);

// Where the look-back of an unfinished toss begins, in bytes of a .HDR file of `hdrBytes`: the
// note's start, or, for an older note naming one message, the base's last whole record.
std::uint64_t LookBackStart(const TossProgress& progress, std::uint64_t hdrBytes);

// Echomail, once what the toss stored is on the disk: the mark word set to `mark` and an older
// release's note behind it cleared. Not flushed: the run puts every mark on the disk at once.
[[nodiscard]] DosStatus MoveTossMark(std::string_view markName, std::int16_t mark, bool clearNote);
