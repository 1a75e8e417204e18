// A directory's part of an unfinished toss: the run's journal entry, or an older note in
// HI_WATER.MRK.
#include "vantomir/journal/toss_progress.h"

#include <algorithm>
#include <array>

#include "common/dos/bytes.h"
#include "common/dos/dos_error.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/journal/older_notes.h"
#include "vantomir/numbering/message_range.h"

DosStatus OpenTossProgress(const AreaInRun& area, const TossJournal& left,
                           std::string_view directory, TossProgress& p) {
  p = TossProgress{};
  p.netmail = area.NetmailPass;
  p.mark = kNoMark;
  if (!p.netmail) {
    p.markName = HighWaterName(directory);
    DosFile file;
    DosStatus opened = file.OpenForReading(p.markName, 1);
    if (!opened) return opened;
    std::array<std::uint8_t, kMarkNoteAt + kMarkNoteSize> bytes{};
    BytesRead read = file.ReadUpTo(0, bytes.data(), bytes.size());
    DosStatus closed = file.Close();  // read only: it matters only after a failed read
    if (!read.status) return ThenClosed(read.status, closed);
    std::size_t got = read.bytes;
    if (got >= kMarkWordSize) p.mark = GetI16(bytes.data(), 0);
    OlderMarkNote note = ReadOlderMarkNote(bytes.data(), got);
    p.unfinished = note.there;
    p.markNoted = note.there && !note.lastRecordOnly;
    p.lastRecordOnly = note.lastRecordOnly;
    p.hdrStart = note.hdrStart;
    p.datStart = note.datStart;
  }
  // Behind the journal's entry lies anything a toss appended and did not let go of; without one,
  // anywhere in the base. An older release's note in the mark may lie before it still.
  const TossJournalEntry* entry = EntryOf(left, area.Record.BaseName);
  std::uint64_t from = entry != nullptr ? entry->hdrStart : 0;
  if (p.unfinished && !p.lastRecordOnly) from = std::min(from, p.hdrStart);
  p.unfinished = true;
  p.hdrStart = from;
  if (p.netmail) p.countedHdrEnd = left.counted ? left.countedHdrEnd : 0;
  return {};
}

std::uint64_t LookBackStart(const TossProgress& p, std::uint64_t hdrBytes) {
  // A base shorter than its entry was made anew since: all of it is looked through.
  if (p.hdrStart > hdrBytes) return 0;
  if (!p.lastRecordOnly) return p.hdrStart;
  std::uint64_t whole = hdrBytes - hdrBytes % kBaseHeaderSize;
  return std::min(p.hdrStart, whole >= kBaseHeaderSize ? whole - kBaseHeaderSize : 0);
}

DosStatus MoveTossMark(std::string_view markName, std::int16_t mark, bool clearNote) {
  DosFile file;
  DosStatus opened = file.OpenExisting(markName, 1);
  if (!opened) return opened;
  std::array<std::uint8_t, kMarkNoteAt + kMarkNoteSize> bytes{};
  PutI16(bytes.data(), 0, mark);
  // The note is cleared in the same write as the mark moves; the file is then cut back to the
  // one word where it can be.
  DosStatus written = file.WriteAt(0, bytes.data(), clearNote ? bytes.size() : kMarkWordSize);
  // Cut back or not, the note is cleared.
  if (written && clearNote) (void)file.TruncateBytes(kMarkWordSize);
  return ThenClosed(written, file.Close());
}
