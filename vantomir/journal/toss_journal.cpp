// DATA\VANTOMIR.TOS, the toss run's journal, as records of a note.
#include "vantomir/journal/toss_journal.h"

#include <algorithm>
#include <vector>

#include "common/dos/bytes.h"
#include "common/dos/dos_error.h"
#include "common/dos/pstring.h"
#include "vantomir/journal/note_file.h"
#include "vantomir/journal/older_notes.h"

namespace {

// The header's own fields.
constexpr std::size_t kCountedOffset = kNoteHeaderOwnOffset;  // 1 when counts are noted
// The eight-byte end offset starts four bytes behind the one-byte counted flag, and the assert
// below keeps it ahead of kNoteFieldsEnd.
constexpr std::size_t kCountedHdrEndOffset = kNoteHeaderOwnOffset + 4;
// A base's entry.
constexpr std::uint8_t kEntryType = 'E';
constexpr std::size_t kEntryNameOffset = 1;
constexpr std::size_t kEntryNameSize = 8;
constexpr std::size_t kEntryHdrStartOffset = 12;
// The name fills bytes 1 to 8, bytes 9 to 11 stay unused, and the two sizes take 12 to 19 and 20
// to 27.
constexpr std::size_t kEntryDatStartOffset = 20;
// Counts: how many, then a user word and its MailWaiting byte each.
constexpr std::uint8_t kCountsType = 'C';
constexpr std::size_t kCountsCountOffset = 1;
constexpr std::size_t kCountsOffset = 2;
constexpr std::size_t kCountSize = 3;
// Rounded down, so a count is never split between records: the first has its user word at 2 and
// its byte at 4, the second starts at 5.
constexpr std::size_t kCountsPerRecord = (kNoteFieldsEnd - kCountsOffset) / kCountSize;
static_assert(kEntryDatStartOffset + 8 <= kNoteFieldsEnd);
static_assert(kCountedHdrEndOffset + 8 <= kNoteFieldsEnd);

// Read no further: more than any tree's bases and users need.
constexpr std::size_t kMostBytes = 64 << 20;

// Low half first: 0x100000005 is stored as 5, then 1. The high half is widened before the shift,
// since a 32-bit value cannot be shifted by 32.
std::uint64_t GetU64(const std::uint8_t* bytes, std::size_t at) {
  return GetU32(bytes, at) | static_cast<std::uint64_t>(GetU32(bytes, at + 4)) << 32;
}

void PutU64(std::uint8_t* bytes, std::size_t at, std::uint64_t value) {
  PutU32(bytes, at, static_cast<std::uint32_t>(value));
  PutU32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

// Appends to `j`, so the caller clears its lists first and passes only a note whose records are
// all whole. Records of another type are passed over.
void ReadRecords(TossJournal& j, const NoteRead& note) {
  for (const NoteRecord& r : note.records) {
    if (r[0] == kEntryType) {
      TossJournalEntry entry;
      const std::uint8_t* name = r.data() + kEntryNameOffset;
      // A name of eight characters has no zero behind it; the search then stops at the field's end
      // and takes all eight.
      entry.baseName.assign(reinterpret_cast<const char*>(name),
                            std::find(name, name + kEntryNameSize, 0) - name);
      entry.hdrStart = GetU64(r.data(), kEntryHdrStartOffset);
      entry.datStart = GetU64(r.data(), kEntryDatStartOffset);
      j.entries.push_back(entry);
    } else if (r[0] == kCountsType) {
      // The count byte comes from the disk; capped, it cannot lead the loop past the record's
      // fields.
      std::size_t count = std::min<std::size_t>(r[kCountsCountOffset], kCountsPerRecord);
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = kCountsOffset + i * kCountSize;
        j.counts.emplace_back(GetU16(r.data(), at), r[at + 2]);
      }
    }
  }
  // The header decides: without its flag, counts gathered from the records are dropped.
  if (GetU8(note.header.data(), kCountedOffset) == 0) {
    j.counts.clear();
    return;
  }
  j.counted = true;
  j.countedHdrEnd = GetU64(note.header.data(), kCountedHdrEndOffset);
}

}  // namespace

// Everything noted is reset first, so a missing file gives success with no entries and generation
// 0. A file that was opened stays open in `j` for WriteTossJournal.
DosStatus ReadTossJournal(std::string_view dataPath, TossJournal& j) {
  j.name = std::string(dataPath) + kTossJournalName;
  j.entries.clear();
  j.counts.clear();
  j.counted = j.countedAll = false;
  j.countedHdrEnd = 0;
  j.generation = 0;
  DosStatus opened = j.file.OpenExisting(j.name, 1);
  if (!opened) return opened.Code() == kDosFileNotFound ? DosStatus() : opened;
  std::int64_t size = j.file.ByteSizeAtOpen();
  std::vector<std::uint8_t> bytes(std::clamp<std::int64_t>(size, 0, kMostBytes));
  BytesRead read = j.file.ReadUpTo(0, bytes.data(), bytes.size());
  if (!read.status) return read.status;
  bytes.resize(read.bytes);
  NoteRead note = DecodeNote(bytes, NoteKind::kTossJournal);
  // Taken even from a torn journal, so that the next write's generation lies above those of the
  // records still in the file.
  j.generation = note.highestGeneration;
  // A journal torn by a power cut is no journal, rather than one naming wrong places.
  if (note.inThisFormat && note.allWhole) {
    ReadRecords(j, note);
  } else if (!note.inThisFormat) {
    (void)ReadOlderTossJournal(bytes, j);
  }
  return {};
}

// Only the name asked for is put in upper case, so entries must already hold theirs that way. The
// pointer holds until `entries` changes.
const TossJournalEntry* EntryOf(const TossJournal& j, std::string_view baseName) {
  std::string key = UpperCase(baseName);
  for (const TossJournalEntry& entry : j.entries) {
    if (entry.baseName == key) return &entry;
  }
  return nullptr;
}

// Needs the name and generation that ReadTossJournal sets.
DosStatus WriteTossJournal(TossJournal& j) {
  std::vector<NoteRecord> records;
  for (const TossJournalEntry& entry : j.entries) {
    NoteRecord& r = records.emplace_back();
    r[0] = kEntryType;
    std::copy_n(entry.baseName.begin(), std::min(entry.baseName.size(), kEntryNameSize),
                r.begin() + kEntryNameOffset);
    PutU64(r.data(), kEntryHdrStartOffset, entry.hdrStart);
    PutU64(r.data(), kEntryDatStartOffset, entry.datStart);
  }
  if (j.counted) {
    // Were 18 counts to fit a record, 40 would take three records, of 18, 18 and 4.
    for (std::size_t i = 0; i < j.counts.size(); i += kCountsPerRecord) {
      NoteRecord& r = records.emplace_back();
      r[0] = kCountsType;
      std::size_t count = std::min(kCountsPerRecord, j.counts.size() - i);
      r[kCountsCountOffset] = static_cast<std::uint8_t>(count);
      for (std::size_t k = 0; k < count; ++k) {
        std::size_t at = kCountsOffset + k * kCountSize;
        PutU16(r.data(), at, j.counts[i + k].first);
        r[at + 2] = j.counts[i + k].second;
      }
    }
  }
  NoteRecord header =
      NoteHeader(NoteKind::kTossJournal, static_cast<std::uint32_t>(records.size()));
  PutU8(header.data(), kCountedOffset, j.counted ? 1 : 0);
  PutU64(header.data(), kCountedHdrEndOffset, j.counted ? j.countedHdrEnd : 0);
  // The generation moves on before the write, so a retry after a failure takes a higher one still.
  std::vector<std::uint8_t> bytes = EncodeNote(header, std::move(records), ++j.generation);
  if (!j.file.IsOpen()) {
    DosStatus opened = j.file.OpenExisting(j.name, 1);
    if (opened.Code() == kDosFileNotFound) opened = j.file.CreateNew(j.name, 1);
    if (!opened) return opened;
  }
  // Never cut shorter: a cut that reached the disk before the write would take entries away.
  // Records behind those the header counts are not read.
  return j.file.WriteAt(0, bytes.data(), bytes.size());
}
