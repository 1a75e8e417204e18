// The toss's journal, DATA\VANTOMIR.TOS: for every base, where it ended once the toss that last
// appended to it had let go of everything it stored; a toss looks back through each base from
// there for what a stopped toss stored, so that no message is stored twice and none is let go of
// before its store is on the disk. Nothing needs to be noted before a run appends: what it
// appends lies behind where the journal says. Netmail's counts for users.dat are noted in it
// before users.dat is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dos/dos_failure.h"
#include "common/dos/dos_file.h"
#include "vantomir/journal/journal.h"

// DataPath + this.
constexpr const char* kTossJournalName = "VANTOMIR.TOS";

// A base as the journal names it: anything a toss appended after these sizes may not be let go of.
struct TossJournalEntry {
  std::string baseName;  // upper case, up to eight characters
  std::uint64_t hdrStart = 0;
  std::uint64_t datStart = 0;
};

using MailWaitingCounts = std::vector<std::pair<std::uint16_t, std::uint8_t>>;

struct TossJournal {
  DosFile file;
  std::string name;
  std::vector<TossJournalEntry> entries;
  // Netmail: MailWaiting as the counting leaves it, for the records of the netmail base's .HDR
  // before `countedHdrEnd`. A count once made is written again by the run that takes the journal
  // up, the same bytes however often. No counts noted: `counted` false.
  bool counted = false;
  std::uint64_t countedHdrEnd = 0;
  MailWaitingCounts counts;
  // A journal of an older release that counted each netmail before storing it: everything its
  // netmail base holds is counted.
  bool countedAll = false;
  // The highest generation of the journal on the disk; each write takes the next.
  std::uint32_t generation = 0;
};

// Reads DATA\VANTOMIR.TOS, in the notes' format or as an older release left it. Nothing there,
// or a journal torn by a power cut: no entries. Failed when what is there cannot be read: then
// which messages are in the bases already is unknown.
[[nodiscard]] DosStatus ReadTossJournal(std::string_view dataPath, TossJournal& journal);

// The entry naming `baseName`, or none.
const TossJournalEntry* EntryOf(const TossJournal& journal, std::string_view baseName);

// Writes the journal's entries and counts as they stand, in place of what the file held, under
// the next generation; not flushed.
[[nodiscard]] DosStatus WriteTossJournal(TossJournal& journal);
