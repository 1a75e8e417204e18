// The note an echomail or netmail toss keeps while it stores a directory's messages: where in
// the base its appends began. A toss that did not finish (killed, or the power gone) leaves it,
// and the next toss looks through the base from there for what it stored, so that no message
// is stored twice and none is let go of before its store is on the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dos_file.h"
#include "vantomir/journal/journal.h"
#include "vantomir/run_state.h"

// DataPath + this: the netmail pass's note, there only while a netmail toss runs or after one
// did not finish. Echomail keeps its note in HI_WATER.MRK, behind the mark word.
constexpr const char* kNetmailTossNoteName = "VANTOMIR.TOS";

struct TossProgress {
  DosFile file;
  std::string name;
  std::string dataPath;
  bool netmail = false;
  std::int16_t mark = 1;        // echomail: the mark word as the file holds it
  bool unfinished = false;      // an earlier toss left its note: look back from its start
  bool lastRecordOnly = false;  // an older note naming one message: the base's last record
  std::uint64_t hdrStart = 0;   // bytes of the .HDR and .DAT files where its appends began
  std::uint64_t datStart = 0;
  bool noted = false;  // this toss has put its note on the disk
  // Netmail is counted for its users once the base holds it on the disk. The records of the
  // .HDR file before this byte are counted; `counts` is MailWaiting as the counting leaves it,
  // written again by the toss that takes up an unfinished one (the same bytes, however often).
  std::uint64_t countedHdrEnd = 0;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> counts;
};

// Echomail: opens the directory's HI_WATER.MRK (which the range has made) and reads the note
// behind the mark; netmail: reads the netmail pass's note, when there is one. False, with the
// failure pending, when what is there cannot be read: then whether messages of the directory
// are in the base already is unknown.
[[nodiscard]] bool OpenTossProgress(const RunState& run, std::string_view directory,
                                    TossProgress& progress);

// Where the look-back of an unfinished toss begins, in bytes of a .HDR file of `hdrBytes`: the
// note's start, or, for an older note naming one message, the base's last whole record.
std::uint64_t LookBackStart(const TossProgress& progress, std::uint64_t hdrBytes);

// Before the first message is stored: the note, naming where the appends begin (or where the
// unfinished toss's began), on the disk.
[[nodiscard]] bool NoteTossBegun(TossProgress& progress, std::uint64_t hdrBytes,
                                 std::uint64_t datBytes);

// Netmail: before users.dat is written, the counts it will hold and the records they cover, on
// the disk.
[[nodiscard]] bool NoteCounts(TossProgress& progress, std::uint64_t countedHdrEnd,
                              const std::vector<std::pair<std::uint16_t, std::uint8_t>>& counts);

// Once what this toss stored is on the disk and its sources let go of: echomail sets the mark
// word to `mark`; the note goes unless `keepNote` (a message may be in the base without being
// let go of). Put on the disk.
[[nodiscard]] bool EndTossProgress(TossProgress& progress, std::int16_t mark, bool keepNote);
