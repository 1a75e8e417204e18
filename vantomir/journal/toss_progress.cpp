// The toss's note of where its appends began, in HI_WATER.MRK or the netmail pass's own file.
#include "vantomir/journal/toss_progress.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/bytes.h"
#include "common/dos_error.h"
#include "common/durable.h"
#include "vantomir/formats/base_header.h"
#include "vantomir/numbering/message_range.h"

namespace {

// HI_WATER.MRK: the mark word, then the note. The netmail pass's file holds the note alone.
constexpr std::size_t kEchomailNoteAt = kMarkNoteAt;
constexpr std::size_t kTagOffset = 0;
constexpr std::size_t kHdrStartOffset = 2;
constexpr std::size_t kDatStartOffset = 6;
constexpr std::size_t kNoteSize = kMarkNoteSize;
constexpr std::uint16_t kNoteTag = kMarkNoteTag;
// The netmail note of a toss that counts what it stored only once the base holds it on the disk.
// A netmail note with kNoteTag comes from a release that counted each message before storing it.
constexpr std::uint16_t kCountedAfterTag = 0xFFFC;
constexpr std::size_t kCountedHdrEndOffset = 10;
constexpr std::size_t kCountEntriesOffset = 14;
constexpr std::size_t kCountsOffset = 16;
constexpr std::size_t kCountEntrySize = 3;  // user word, MailWaiting byte
constexpr std::size_t kNetmailNoteRoom = kCountsOffset + 65536 * kCountEntrySize;

std::size_t NoteAt(const TossProgress& p) {
  return p.netmail ? 0 : kEchomailNoteAt;
}

void ReadCounts(TossProgress& p, const std::uint8_t* bytes, std::size_t got) {
  if (got < kCountsOffset) return;
  p.countedHdrEnd = GetU32(bytes, kCountedHdrEndOffset);
  std::size_t entries = GetU16(bytes, kCountEntriesOffset);
  for (std::size_t i = 0; i < entries && kCountsOffset + (i + 1) * kCountEntrySize <= got; ++i) {
    std::size_t at = kCountsOffset + i * kCountEntrySize;
    p.counts.emplace_back(GetU16(bytes, at), bytes[at + 2]);
  }
}

void ReadNote(TossProgress& p, const std::uint8_t* bytes, std::size_t got) {
  std::size_t at = NoteAt(p);
  if (p.netmail && got >= kNoteSize && GetU16(bytes, kTagOffset) == kCountedAfterTag) {
    p.unfinished = true;
    p.hdrStart = GetU32(bytes, kHdrStartOffset);
    p.datStart = GetU32(bytes, kDatStartOffset);
    ReadCounts(p, bytes, got);
  } else if (p.netmail && got >= kNoteSize && GetU16(bytes, kTagOffset) == kNoteTag) {
    // That release counted each message before storing it: all it stored is counted.
    p.unfinished = true;
    p.hdrStart = GetU32(bytes, kHdrStartOffset);
    p.datStart = GetU32(bytes, kDatStartOffset);
    p.countedHdrEnd = UINT64_MAX;
  } else if (got >= at + kNoteSize && GetU16(bytes, at + kTagOffset) == kNoteTag) {
    p.unfinished = true;
    p.hdrStart = GetU32(bytes, at + kHdrStartOffset);
    p.datStart = GetU32(bytes, at + kDatStartOffset);
  } else if (!p.netmail && got == at + kMarkWordSize) {
    p.unfinished = true;
    p.lastRecordOnly = true;
  }
}

}  // namespace

bool OpenTossProgress(const RunState& run, std::string_view directory, TossProgress& p) {
  p.netmail = run.NetmailPass;
  p.dataPath = run.Config.DataPath;
  p.unfinished = p.lastRecordOnly = p.noted = false;
  p.mark = kNoMark;
  p.countedHdrEnd = 0;
  p.counts.clear();
  p.name = p.netmail ? p.dataPath + kNetmailTossNoteName : HighWaterName(directory);
  if (!p.file.OpenExisting(p.name, 1)) {
    // No netmail toss was left unfinished.
    if (p.netmail && TakeIoError() == kDosFileNotFound) return true;
    return false;
  }
  std::vector<std::uint8_t> bytes(p.netmail ? kNetmailNoteRoom : kEchomailNoteAt + kNoteSize);
  std::size_t got = 0;
  if (!p.file.ReadUpTo(0, bytes.data(), bytes.size(), got)) return false;
  if (!p.netmail && got >= kMarkWordSize) p.mark = GetI16(bytes.data(), 0);
  ReadNote(p, bytes.data(), got);
  return true;
}

std::uint64_t LookBackStart(const TossProgress& p, std::uint64_t hdrBytes) {
  if (!p.lastRecordOnly) return p.hdrStart;
  std::uint64_t whole = hdrBytes - hdrBytes % kBaseHeaderSize;
  return whole >= kBaseHeaderSize ? whole - kBaseHeaderSize : 0;
}

bool NoteTossBegun(TossProgress& p, std::uint64_t hdrBytes, std::uint64_t datBytes) {
  if (p.lastRecordOnly) {
    p.hdrStart = LookBackStart(p, hdrBytes);
    p.datStart = 0;
  } else if (!p.unfinished) {
    p.hdrStart = hdrBytes;
    p.datStart = datBytes;
  }
  // Beyond what the note holds: then from the start, which costs the look-back only time.
  if (p.hdrStart > UINT32_MAX || p.datStart > UINT32_MAX) p.hdrStart = p.datStart = 0;
  // An older netmail note counted what it stored: everything in the base now is counted.
  if (p.netmail && p.countedHdrEnd == UINT64_MAX) p.countedHdrEnd = hdrBytes;
  std::array<std::uint8_t, kCountsOffset> note{};
  PutU16(note.data(), kTagOffset, p.netmail ? kCountedAfterTag : kNoteTag);
  PutU32(note.data(), kHdrStartOffset, static_cast<std::uint32_t>(p.hdrStart));
  PutU32(note.data(), kDatStartOffset, static_cast<std::uint32_t>(p.datStart));
  std::size_t size = kNoteSize;
  if (p.netmail) {
    // The counts an unfinished toss noted were written again before this note: they stay done.
    PutU32(note.data(), kCountedHdrEndOffset,
           static_cast<std::uint32_t>(std::min<std::uint64_t>(p.countedHdrEnd, UINT32_MAX)));
    PutU16(note.data(), kCountEntriesOffset, 0);
    size = kCountsOffset;
  }
  bool made = p.file.IsOpen() || p.file.CreateNew(p.name, 1);
  bool noted = made && p.file.WriteAt(NoteAt(p), note.data(), size) && p.file.Flush();
  // A new file is on the disk only once its name is.
  if (noted && p.netmail && !p.unfinished) noted = FlushDirectory(p.dataPath);
  p.noted = noted;
  return noted;
}

bool NoteCounts(TossProgress& p, std::uint64_t countedHdrEnd,
                const std::vector<std::pair<std::uint16_t, std::uint8_t>>& counts) {
  std::vector<std::uint8_t> bytes(kCountsOffset - kCountedHdrEndOffset +
                                  counts.size() * kCountEntrySize);
  PutU32(bytes.data(), 0,
         static_cast<std::uint32_t>(std::min<std::uint64_t>(countedHdrEnd, UINT32_MAX)));
  PutU16(bytes.data(), kCountEntriesOffset - kCountedHdrEndOffset,
         static_cast<std::uint16_t>(counts.size()));
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::size_t at = kCountsOffset - kCountedHdrEndOffset + i * kCountEntrySize;
    PutU16(bytes.data(), at, counts[i].first);
    bytes[at + 2] = counts[i].second;
  }
  p.countedHdrEnd = countedHdrEnd;
  p.counts = counts;
  return p.file.WriteAt(kCountedHdrEndOffset, bytes.data(), bytes.size()) && p.file.Flush();
}

bool EndTossProgress(TossProgress& p, std::int16_t mark, bool keepNote) {
  if (p.netmail) {
    if (keepNote || !p.file.IsOpen()) return true;
    (void)p.file.Close();  // every write was flushed
    // A note left behind would make the next toss take new mail for mail it stored before.
    return DeleteFile(p.name) && FlushDirectory(p.dataPath);
  }
  // The note is cleared in the same write as the mark moves; the file is then cut back to the
  // one word where it can be.
  std::array<std::uint8_t, kEchomailNoteAt + kNoteSize> bytes{};
  PutI16(bytes.data(), 0, mark);
  std::size_t size = keepNote ? kMarkWordSize : bytes.size();
  if (!p.file.WriteAt(0, bytes.data(), size)) return false;
  if (!keepNote && !p.file.TruncateBytes(kMarkWordSize)) DiscardIoError();
  return p.file.Flush();
}
