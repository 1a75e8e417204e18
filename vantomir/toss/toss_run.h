// A toss run: what every directory's toss takes on is put on the disk and let go of together,
// behind a few flushes for the whole run, however many areas it tossed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos/dos_failure.h"
#include "vantomir/journal/toss_journal.h"
#include "vantomir/numbering/message_range.h"
#include "vantomir/run_state.h"

// What one directory's toss stored and is to let go of once that is on the disk.
struct PendingPutAway {
  std::string directory;
  std::string directoryKey;  // DirectoryKey of it, to tell a directory another area shares
  std::string baseName;
  bool netmail = false;
  bool changed = false;   // the base was written: it must be on the disk first
  bool setsMark = false;  // echomail: HI_WATER.MRK moves to `mark`
  std::int16_t mark = kNoMark;
  bool clearsMarkNote = false;       // an older release's note behind the mark word goes
  std::vector<std::int16_t> inBase;  // netmail to delete or mark
  std::vector<std::uint16_t> toCount;
  std::uint64_t hdrEnd = 0;  // netmail: where the last record stored ends
  bool keepsEntry = false;   // a message may be in the base without being let go of: the
                             // base's entry does not move on
};

struct TossRun {
  bool begun = false;
  bool unreadable = false;  // the journal a stopped toss left could not be read
  TossJournal left;         // what a stopped toss left, as the start of this run took it up
  TossJournal journal;      // this run's, on the disk
  std::vector<PendingPutAway> pending;
  // Bases whose toss ended in this run with nothing to let go of: their entries move on.
  std::vector<std::string> settled;
};

// Before the first area: reads the journal, and makes again the counts a stopped toss noted,
// where its base holds what they count. Fails, with why, when the journal cannot be read or the
// counts cannot be made: then nothing may be tossed.
[[nodiscard]] DosStatus BeginTossRun(const RunSettings& run, TossRun& tossRun);

// The mark a put-away of this run is to set in the directory: the next area sharing the
// directory starts above it.
std::optional<std::int16_t> PendingMarkOf(const TossRun& tossRun, std::string_view directory);

// After the last area: the bases and the counts' note on the disk, then users.dat written, the
// netmail deleted or marked and the marks moved, and that on the disk (journal rules 2, 3),
// then the journal moved on past what is done (rule 5). A flush that fails lets go of nothing it
// covers: those areas count failed and their failure goes to the warnings (rule 7).
[[nodiscard]] AreaOutcome FinishTossRun(const RunSettings& run, TossRun& tossRun);
