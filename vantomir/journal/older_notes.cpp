// The formats of the notes earlier releases left: read, never written.
#include "vantomir/journal/older_notes.h"

#include <algorithm>
#include <string>

#include "common/dos/bytes.h"
#include "vantomir/formats/area_record.h"
#include "vantomir/formats/message_base.h"
#include "vantomir/numbering/message_range.h"

namespace {

// --- DATA\VANTOMIR.TOS ---

// The release before this one: a header, the entries, then the counts, with a checksum of all
// behind the header.
constexpr std::uint16_t kJournalTag = 0xFFFB;
constexpr std::size_t kEntryCountOffset = 2;
constexpr std::size_t kCountedHdrEndOffset = 4;
constexpr std::size_t kCountCountOffset = 8;
constexpr std::size_t kCountedFlagOffset = 10;
constexpr std::size_t kChecksumOffset = 12;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntryNameSize = 8;
// An entry is 8 bytes of name and two 32-bit offsets, 16 in all.
constexpr std::size_t kEntryHdrStartOffset = 8;
constexpr std::size_t kEntryDatStartOffset = 12;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kCountEntrySize = 3;  // user word, MailWaiting byte

// Older: a netmail note, the tag and where its appends began; with kCountedAfterTag the counts
// it was writing.
constexpr std::uint16_t kCountedBeforeTag = 0xFFFE;
constexpr std::uint16_t kCountedAfterTag = 0xFFFC;
constexpr std::size_t kOldHdrStartOffset = 2;
constexpr std::size_t kOldDatStartOffset = 6;
constexpr std::size_t kOldNoteSize = 10;
constexpr std::size_t kOldCountedHdrEndOffset = 10;
constexpr std::size_t kOldCountCountOffset = 14;
constexpr std::size_t kOldCountsOffset = 16;
constexpr const char* kNetmailBaseName = "EMAIL";

// Takes only the counts that lie wholly within `got`. With the counts at 16 and 21 bytes read, the
// first ends at 19 and is taken; the second would end at 22 and is dropped.
void ReadCounts(TossJournal& j, const std::uint8_t* bytes, std::size_t got, std::size_t at,
                std::size_t count) {
  for (std::size_t i = 0; i < count && at + (i + 1) * kCountEntrySize <= got; ++i) {
    std::size_t e = at + i * kCountEntrySize;
    j.counts.emplace_back(GetU16(bytes, e), bytes[e + 2]);
  }
}

// Turns the older note into a single entry for the netmail base. It reads the first kOldNoteSize
// bytes unchecked, so the caller must have made sure of them.
void ReadNetmailNote(TossJournal& j, const std::uint8_t* bytes, std::size_t got,
                     std::uint16_t tag) {
  TossJournalEntry entry;
  entry.baseName = kNetmailBaseName;
  entry.hdrStart = GetU32(bytes, kOldHdrStartOffset);
  entry.datStart = GetU32(bytes, kOldDatStartOffset);
  j.entries.push_back(entry);
  if (tag == kCountedBeforeTag) {
    // This form carries no counts, so only the flag is set and `counts` gets nothing.
    j.countedAll = true;
    return;
  }
  // A note that ends before its counts begin still gives its entry, but is not marked as counted.
  if (got < kOldCountsOffset) return;
  j.counted = true;
  j.countedHdrEnd = GetU32(bytes, kOldCountedHdrEndOffset);
  ReadCounts(j, bytes, got, kOldCountsOffset, GetU16(bytes, kOldCountCountOffset));
}

// The same FNV-1a sum as in note_file.cpp, over a range of the caller's choice; an empty range
// gives the starting value.
std::uint32_t Checksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

// Size and checksum are checked before `j` is touched, so a false return leaves it as it was. The
// caller must have made sure of the 16 header bytes, which are read first.
bool ReadJournal(TossJournal& j, const std::uint8_t* bytes, std::size_t got) {
  std::size_t entries = GetU16(bytes, kEntryCountOffset);
  bool counted = GetU16(bytes, kCountedFlagOffset) != 0;
  // With 2 entries and 3 counts the size is 16 + 32 + 9 = 57, and the checksum covers the last 41
  // bytes. The count word matters only when the flag is set.
  std::size_t size = kHeaderSize + entries * kEntrySize +
                     (counted ? GetU16(bytes, kCountCountOffset) * kCountEntrySize : 0);
  if (got < size ||
      GetU32(bytes, kChecksumOffset) != Checksum(bytes + kHeaderSize, size - kHeaderSize)) {
    return false;
  }
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = bytes + kHeaderSize + i * kEntrySize;
    TossJournalEntry entry;
    // A name shorter than 8 characters ends at its first zero; one that fills the field has no
    // zero, and the search stops at the field's end.
    entry.baseName.assign(reinterpret_cast<const char*>(e),
                          std::find(e, e + kEntryNameSize, 0) - e);
    entry.hdrStart = GetU32(e, kEntryHdrStartOffset);
    entry.datStart = GetU32(e, kEntryDatStartOffset);
    j.entries.push_back(entry);
  }
  if (!counted) return true;
  j.counted = true;
  j.countedHdrEnd = GetU32(bytes, kCountedHdrEndOffset);
  // The size check above covered the counts too, so none is dropped here.
  ReadCounts(j, bytes, got, kHeaderSize + entries * kEntrySize, GetU16(bytes, kCountCountOffset));
  return true;
}

// --- DATA\VANTOMIR.SCN ---

// One record: what an older release noted of its one area, laid out as each area's head in the
// run's marker of the release before this one.
constexpr std::size_t kKindOffset = 0;  // 0 nothing begun, 1 the netmail pass, 2 an area, 3 a run
constexpr std::size_t kAreaNumberOffset = 1;
constexpr std::size_t kHadNewMailOffset = 3;
constexpr std::size_t kMarkerBaseNameOffset = 4;    // PString of capacity 8
constexpr std::size_t kMarkerDirectoryOffset = 13;  // PString of capacity 40
constexpr std::size_t kInHandOffset = 54;           // 1 when the fields below count
constexpr std::size_t kIndexOffset = 55;
constexpr std::size_t kNumberOffset = 59;
constexpr std::size_t kFlagsAddedOffset = 61;
constexpr std::size_t kSizeOffset = 62;
constexpr std::size_t kHashLowOffset = 66;
constexpr std::size_t kHashHighOffset = 70;
constexpr std::size_t kMarkerSize = 74;
// Then the messages of the batch: their count (of areas, in a run's marker), and one entry each.
constexpr std::size_t kBatchCountOffset = 74;
constexpr std::size_t kBatchEntriesOffset = 76;
constexpr std::size_t kEntryIndexOffset = 0;
constexpr std::size_t kEntryNumberOffset = 4;
constexpr std::size_t kEntryFlagsAddedOffset = 6;
// Index 4, number 2, flags 1, size 4 and two hash halves of 4 make 19 bytes.
constexpr std::size_t kMessageEntrySize = 19;
constexpr std::size_t kEntrySizeOffset = 7;
constexpr std::size_t kEntryHashLowOffset = 11;
constexpr std::size_t kEntryHashHighOffset = 15;
static_assert(kMarkerDirectoryOffset + kMsgDirectoryCapacity + 1 == kInHandOffset);
static_assert(kMarkerBaseNameOffset + kBaseNameCapacity + 1 == kMarkerDirectoryOffset);
// A run's marker: each area from kBatchEntriesOffset on, a head (kind to directory), its entry
// count, its entries.
constexpr std::size_t kAreaHeadSize = kInHandOffset;
// In a run's marker the entry count stands at 54, where a single area's record has its in-hand
// byte, so that byte must not be read from a run's area.
constexpr std::size_t kAreaEntryCountOffset = kAreaHeadSize;
constexpr std::size_t kAreaEntriesOffset = kAreaHeadSize + 2;
constexpr std::uint8_t kRunBatches = 3;

// Reads kMessageEntrySize bytes from `e` without a check; both loops that call it test the room
// first.
MessageInHand DecodeEntry(const std::uint8_t* e) {
  MessageInHand m;
  m.index = GetU32(e, kEntryIndexOffset);
  m.number = GetI16(e, kEntryNumberOffset);
  m.flagsAdded = GetU8(e, kEntryFlagsAddedOffset);
  m.size = GetU32(e, kEntrySizeOffset);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Halves of 1 (low) and 2 (high) give 0x200000001.
  m.hash = GetU32(e, kEntryHashLowOffset) |
           static_cast<std::uint64_t>(GetU32(e, kEntryHashHighOffset)) << 32;
  return m;
}

NotedAreaRead DecodeHead(const std::uint8_t* h) {
  NotedAreaRead area;
  std::uint8_t kind = GetU8(h, kKindOffset);
  // Any kind but 1 and 2 becomes kNone, while the other fields are decoded all the same.
  area.pass = kind == 1 ? NotedPass::kNetmail : kind == 2 ? NotedPass::kArea : NotedPass::kNone;
  area.areaNumber = GetU16(h, kAreaNumberOffset);
  area.hadNewMail = GetU8(h, kHadNewMailOffset) != 0;
  area.baseName = GetPString(h, kMarkerBaseNameOffset, kBaseNameCapacity);
  area.directory = GetPString(h, kMarkerDirectoryOffset, kMsgDirectoryCapacity);
  return area;
}

NotedAreaRead DecodeOneArea(const std::vector<std::uint8_t>& bytes) {
  NotedAreaRead area = DecodeHead(bytes.data());
  // A record of 74 or 75 bytes ends before the count word is whole, so it is taken as having no
  // batch.
  std::size_t entries =
      bytes.size() >= kBatchEntriesOffset ? GetU16(bytes.data(), kBatchCountOffset) : 0;
  for (std::size_t i = 0; i < entries; ++i) {
    std::size_t at = kBatchEntriesOffset + i * kMessageEntrySize;
    // The count may promise more than the file holds. With 2 entries counted and 100 bytes, the
    // first ends at 95 and is taken; the second would end at 114 and ends the loop.
    if (at + kMessageEntrySize > bytes.size()) break;
    area.batch.push_back(DecodeEntry(bytes.data() + at));
  }
  // One message, as a still older scan noted it.
  if (GetU8(bytes.data(), kInHandOffset) != 0) {
    // These fields lie in the same order as in a batch entry, from offset 55 on. The message is
    // added behind any batch entries already read.
    MessageInHand m;
    m.index = GetU32(bytes.data(), kIndexOffset);
    m.number = GetI16(bytes.data(), kNumberOffset);
    m.flagsAdded = GetU8(bytes.data(), kFlagsAddedOffset);
    m.size = GetU32(bytes.data(), kSizeOffset);
    m.hash = GetU32(bytes.data(), kHashLowOffset) |
             static_cast<std::uint64_t>(GetU32(bytes.data(), kHashHighOffset)) << 32;
    area.batch.push_back(m);
  }
  return area;
}

std::vector<NotedAreaRead> DecodeRunBatches(const std::vector<std::uint8_t>& bytes) {
  std::vector<NotedAreaRead> areas;
  std::size_t count = GetU16(bytes.data(), kBatchCountOffset);
  // Areas differ in length, so `at` is carried from one to the next. A first area with 2 entries
  // has its head at 76 and its entries at 132, and the next area begins at 170.
  std::size_t at = kBatchEntriesOffset;
  for (std::size_t k = 0; k < count && at + kAreaEntriesOffset <= bytes.size(); ++k) {
    NotedAreaRead area = DecodeHead(bytes.data() + at);
    std::size_t entries = GetU16(bytes.data(), at + kAreaEntryCountOffset);
    at += kAreaEntriesOffset;
    // When the bytes end among the entries, the area keeps those that are whole. Fewer than 19
    // bytes are then left, too few for another head, so the outer loop ends as well.
    for (std::size_t i = 0; i < entries && at + kMessageEntrySize <= bytes.size(); ++i) {
      area.batch.push_back(DecodeEntry(bytes.data() + at));
      at += kMessageEntrySize;
    }
    areas.push_back(std::move(area));
  }
  return areas;
}

// --- HI_WATER.MRK ---

constexpr std::size_t kMarkNoteHdrStartOffset = 2;
constexpr std::size_t kMarkNoteDatStartOffset = 6;

}  // namespace

// Tells the two older forms apart by the tag in the first word, each with its own least length.
// The present format has the tag 0xFFFA, so its notes give false here.
bool ReadOlderTossJournal(const std::vector<std::uint8_t>& bytes, TossJournal& j) {
  if (bytes.size() < 2) return false;
  std::uint16_t tag = GetU16(bytes.data(), 0);
  if (tag == kJournalTag && bytes.size() >= kHeaderSize) {
    return ReadJournal(j, bytes.data(), bytes.size());
  }
  if ((tag == kCountedBeforeTag || tag == kCountedAfterTag) && bytes.size() >= kOldNoteSize) {
    ReadNetmailNote(j, bytes.data(), bytes.size(), tag);
    return true;
  }
  return false;
}

std::vector<NotedAreaRead> ReadOlderScanMarker(const std::vector<std::uint8_t>& bytes) {
  // The run's marker has to be tried first: it is also long enough to pass the test for a single
  // area's record.
  if (bytes.size() >= kBatchEntriesOffset && bytes[kKindOffset] == kRunBatches) {
    return DecodeRunBatches(bytes);
  }
  if (bytes.size() >= kMarkerSize) return {DecodeOneArea(bytes)};
  return {};
}

OlderMarkNote ReadOlderMarkNote(const std::uint8_t* bytes, std::size_t got) {
  OlderMarkNote note;
  // The length is tested before the tag is read, so a short buffer is not read past its end.
  if (got >= kMarkNoteAt + kMarkNoteSize && GetU16(bytes, kMarkNoteAt) == kMarkNoteTag) {
    note.there = true;
    note.hdrStart = GetU32(bytes, kMarkNoteAt + kMarkNoteHdrStartOffset);
    note.datStart = GetU32(bytes, kMarkNoteAt + kMarkNoteDatStartOffset);
  } else if (got == kMarkNoteAt + kMarkWordSize) {
    // This form is known by its exact length alone and holds no offsets, so hdrStart and datStart
    // are left unset here. At other lengths without the tag, `there` is not set either.
    note.there = true;
    note.lastRecordOnly = true;
  }
  return note;
}
