// Sealing and reading the records of a note.
#include "vantomir/journal/note_file.h"

#include <algorithm>

#include "common/dos/bytes.h"

namespace {

// Builds, seals and reads notes made of fixed-size records, each with a generation and a checksum
// of its own. EncodeNote seals a header and its records for one generation; DecodeNote checks them
// one by one and tells which are whole and of the header's generation. A record's fields must be
// filled in before it is sealed, since a later change no longer matches the checksum.
constexpr std::uint16_t kNoteTag = 0xFFFA;
constexpr std::uint8_t kNoteVersion = 1;
constexpr std::size_t kTagOffset = 0;
constexpr std::size_t kKindOffset = 2;
constexpr std::size_t kVersionOffset = 3;
constexpr std::size_t kRecordsOffset = 4;
constexpr std::size_t kGenerationOffset = kNoteFieldsEnd;
constexpr std::size_t kChecksumOffset = 60;
static_assert(kRecordsOffset + 4 == kNoteHeaderOwnOffset);
static_assert(kGenerationOffset + 4 == kChecksumOffset);
static_assert(kChecksumOffset + 4 == kNoteRecordSize);

std::uint32_t Checksum(const std::uint8_t* record) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < kChecksumOffset; ++i) hash = (hash ^ record[i]) * 16777619u;
  return hash;
}

bool IsSealed(const std::uint8_t* record) {
  return GetU32(record, kChecksumOffset) == Checksum(record);
}

}  // namespace

NoteRecord NoteHeader(NoteKind kind, std::uint32_t records) {
  NoteRecord header{};
  PutU16(header.data(), kTagOffset, kNoteTag);
  PutU8(header.data(), kKindOffset, static_cast<std::uint8_t>(kind));
  PutU8(header.data(), kVersionOffset, kNoteVersion);
  PutU32(header.data(), kRecordsOffset, records);
  return header;
}

void SealNoteRecord(NoteRecord& record, std::uint32_t generation) {
  PutU32(record.data(), kGenerationOffset, generation);
  // The generation has to be set first: it lies at 56 to 59, inside the bytes the checksum covers.
  PutU32(record.data(), kChecksumOffset, Checksum(record.data()));
}

NoteRead DecodeNote(const std::vector<std::uint8_t>& bytes, NoteKind kind) {
  NoteRead note;
  // The division drops a torn tail: 200 bytes hold 3 records.
  std::size_t inFile = bytes.size() / kNoteRecordSize;
  // This pass comes before the header is judged and goes past its count, so the highest generation
  // is known even when the header is torn.
  for (std::size_t i = 0; i < inFile; ++i) {
    const std::uint8_t* r = bytes.data() + i * kNoteRecordSize;
    if (IsSealed(r))
      note.highestGeneration = std::max(note.highestGeneration, GetU32(r, kGenerationOffset));
  }
  if (inFile == 0) return note;
  const std::uint8_t* h = bytes.data();
  if (GetU16(h, kTagOffset) != kNoteTag ||
      GetU8(h, kKindOffset) != static_cast<std::uint8_t>(kind) ||
      GetU8(h, kVersionOffset) != kNoteVersion || !IsSealed(h)) {
    return note;
  }
  note.inThisFormat = true;
  std::copy_n(h, kNoteRecordSize, note.header.begin());
  note.generation = GetU32(h, kGenerationOffset);
  std::size_t counted = GetU32(h, kRecordsOffset);
  // The header takes one place itself, so 3 counted records need at least 4 in the file.
  note.allWhole = counted < inFile;
  for (std::size_t i = 0; i < counted && i + 1 < inFile; ++i) {
    const std::uint8_t* r = h + NoteRecordOffset(i);
    NoteRecord record;
    std::copy_n(r, kNoteRecordSize, record.begin());
    note.records.push_back(record);
    // A record that fails is still kept in `records`, so that both vectors share one index.
    note.whole.push_back(IsSealed(r) && GetU32(r, kGenerationOffset) == note.generation);
    if (!note.whole.back()) note.allWhole = false;
  }
  return note;
}

std::vector<std::uint8_t> EncodeNote(NoteRecord header, std::vector<NoteRecord> records,
                                     std::uint32_t generation) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(NoteRecordOffset(records.size()));
  // The header's count is taken as given, not set from records.size(); the caller must make the
  // two agree.
  SealNoteRecord(header, generation);
  bytes.insert(bytes.end(), header.begin(), header.end());
  for (NoteRecord& record : records) {
    SealNoteRecord(record, generation);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}
