// DATA\VANTOMIR.TOS, the toss run's journal, and the older netmail notes of the same name.
#include "vantomir/journal/toss_journal.h"

#include <algorithm>
#include <vector>

#include "common/dos/bytes.h"
#include "common/dos/dos_error.h"
#include "common/dos/pstring.h"

namespace {

// This format: a header, the entries, then the counts.
constexpr std::uint16_t kJournalTag = 0xFFFB;
constexpr std::size_t kTagOffset = 0;
constexpr std::size_t kEntryCountOffset = 2;
constexpr std::size_t kCountedHdrEndOffset = 4;
constexpr std::size_t kCountCountOffset = 8;
constexpr std::size_t kCountedFlagOffset = 10;
constexpr std::size_t kChecksumOffset = 12;  // of the bytes behind the header
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntryNameSize = 8;
constexpr std::size_t kEntryHdrStartOffset = 8;
constexpr std::size_t kEntryDatStartOffset = 12;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kCountEntrySize = 3;  // user word, MailWaiting byte

// An older release's netmail note: the tag, where its appends began; with kCountedAfterTag the
// counts it was writing.
constexpr std::uint16_t kCountedBeforeTag = 0xFFFE;
constexpr std::uint16_t kCountedAfterTag = 0xFFFC;
constexpr std::size_t kOldHdrStartOffset = 2;
constexpr std::size_t kOldDatStartOffset = 6;
constexpr std::size_t kOldNoteSize = 10;
constexpr std::size_t kOldCountedHdrEndOffset = 10;
constexpr std::size_t kOldCountCountOffset = 14;
constexpr std::size_t kOldCountsOffset = 16;
constexpr const char* kNetmailBaseName = "EMAIL";

constexpr std::size_t kMostBytes = kHeaderSize + 65536 * kEntrySize + 65536 * kCountEntrySize;

void ReadCounts(TossJournal& j, const std::uint8_t* bytes, std::size_t got, std::size_t at,
                std::size_t count) {
  for (std::size_t i = 0; i < count && at + (i + 1) * kCountEntrySize <= got; ++i) {
    std::size_t e = at + i * kCountEntrySize;
    j.counts.emplace_back(GetU16(bytes, e), bytes[e + 2]);
  }
}

void ReadOldNetmailNote(TossJournal& j, const std::uint8_t* bytes, std::size_t got,
                        std::uint16_t tag) {
  TossJournalEntry entry;
  entry.baseName = kNetmailBaseName;
  entry.hdrStart = GetU32(bytes, kOldHdrStartOffset);
  entry.datStart = GetU32(bytes, kOldDatStartOffset);
  j.entries.push_back(entry);
  if (tag == kCountedBeforeTag) {
    j.countedAll = true;
    return;
  }
  if (got < kOldCountsOffset) return;
  j.counted = true;
  j.countedHdrEnd = GetU32(bytes, kOldCountedHdrEndOffset);
  ReadCounts(j, bytes, got, kOldCountsOffset, GetU16(bytes, kOldCountCountOffset));
}

void ReadJournal(TossJournal& j, const std::uint8_t* bytes, std::size_t got) {
  std::size_t entries = GetU16(bytes, kEntryCountOffset);
  for (std::size_t i = 0; i < entries && kHeaderSize + (i + 1) * kEntrySize <= got; ++i) {
    const std::uint8_t* e = bytes + kHeaderSize + i * kEntrySize;
    TossJournalEntry entry;
    entry.baseName.assign(reinterpret_cast<const char*>(e),
                          std::find(e, e + kEntryNameSize, 0) - e);
    entry.hdrStart = GetU32(e, kEntryHdrStartOffset);
    entry.datStart = GetU32(e, kEntryDatStartOffset);
    j.entries.push_back(entry);
  }
  if (GetU16(bytes, kCountedFlagOffset) == 0) return;
  j.counted = true;
  j.countedHdrEnd = GetU32(bytes, kCountedHdrEndOffset);
  ReadCounts(j, bytes, got, kHeaderSize + entries * kEntrySize, GetU16(bytes, kCountCountOffset));
}

// FNV-1a: a journal torn by a power cut is no journal, rather than one naming wrong places.
std::uint32_t Checksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

std::size_t JournalSize(const std::uint8_t* bytes) {
  std::size_t size = kHeaderSize + GetU16(bytes, kEntryCountOffset) * kEntrySize;
  if (GetU16(bytes, kCountedFlagOffset) != 0)
    size += GetU16(bytes, kCountCountOffset) * kCountEntrySize;
  return size;
}

std::uint32_t Narrow(std::uint64_t bytes) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX));
}

}  // namespace

bool ReadTossJournal(std::string_view dataPath, TossJournal& j) {
  j.name = std::string(dataPath) + kTossJournalName;
  j.entries.clear();
  j.counts.clear();
  j.counted = j.countedAll = false;
  j.countedHdrEnd = 0;
  if (!j.file.OpenExisting(j.name, 1)) return TakeIoError() == kDosFileNotFound;
  std::vector<std::uint8_t> bytes(kMostBytes);
  std::size_t got = 0;
  if (!j.file.ReadUpTo(0, bytes.data(), bytes.size(), got)) return false;
  if (got < 2) return true;
  std::uint16_t tag = GetU16(bytes.data(), kTagOffset);
  if (tag == kJournalTag && got >= kHeaderSize) {
    std::size_t size = JournalSize(bytes.data());
    bool whole = got >= size && GetU32(bytes.data(), kChecksumOffset) ==
                                    Checksum(bytes.data() + kHeaderSize, size - kHeaderSize);
    if (whole) ReadJournal(j, bytes.data(), got);
  } else if ((tag == kCountedBeforeTag || tag == kCountedAfterTag) && got >= kOldNoteSize) {
    ReadOldNetmailNote(j, bytes.data(), got, tag);
  }
  return true;
}

const TossJournalEntry* EntryOf(const TossJournal& j, std::string_view baseName) {
  std::string key = UpperCase(baseName);
  for (const TossJournalEntry& entry : j.entries) {
    if (entry.baseName == key) return &entry;
  }
  return nullptr;
}

bool WriteTossJournal(TossJournal& j) {
  std::size_t entries = std::min<std::size_t>(j.entries.size(), 65535);
  std::size_t counts = j.counted ? std::min<std::size_t>(j.counts.size(), 65535) : 0;
  std::vector<std::uint8_t> bytes(kHeaderSize + entries * kEntrySize + counts * kCountEntrySize);
  PutU16(bytes.data(), kTagOffset, kJournalTag);
  PutU16(bytes.data(), kEntryCountOffset, static_cast<std::uint16_t>(entries));
  PutU32(bytes.data(), kCountedHdrEndOffset, Narrow(j.countedHdrEnd));
  PutU16(bytes.data(), kCountCountOffset, static_cast<std::uint16_t>(counts));
  PutU16(bytes.data(), kCountedFlagOffset, j.counted ? 1 : 0);
  for (std::size_t i = 0; i < entries; ++i) {
    std::uint8_t* e = bytes.data() + kHeaderSize + i * kEntrySize;
    const TossJournalEntry& entry = j.entries[i];
    std::copy_n(entry.baseName.begin(), std::min(entry.baseName.size(), kEntryNameSize), e);
    // Beyond what the entry holds: then from the start, which costs the look-back only time.
    bool narrow = entry.hdrStart <= UINT32_MAX && entry.datStart <= UINT32_MAX;
    PutU32(e, kEntryHdrStartOffset, narrow ? static_cast<std::uint32_t>(entry.hdrStart) : 0);
    PutU32(e, kEntryDatStartOffset, narrow ? static_cast<std::uint32_t>(entry.datStart) : 0);
  }
  for (std::size_t i = 0; i < counts; ++i) {
    std::size_t at = kHeaderSize + entries * kEntrySize + i * kCountEntrySize;
    PutU16(bytes.data(), at, j.counts[i].first);
    bytes[at + 2] = j.counts[i].second;
  }
  PutU32(bytes.data(), kChecksumOffset,
         Checksum(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize));
  if (!j.file.IsOpen() && !j.file.OpenExisting(j.name, 1)) {
    if (TakeIoError() != kDosFileNotFound || !j.file.CreateNew(j.name, 1)) return false;
  }
  // Never cut shorter: a cut that reached the disk before the write would take entries away.
  // Bytes behind the counts are not read.
  return j.file.WriteAt(0, bytes.data(), bytes.size());
}
