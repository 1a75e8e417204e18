// The one format every note of the journal is kept in (DATA\VANTOMIR.TOS, DATA\VANTOMIR.SCN): a
// header and the records it counts, each kNoteRecordSize bytes, each with its generation and a
// checksum of its own. A record rewritten in place is then either whole or known torn, one left
// over from an earlier note (a truncation lost to a cut) does not read as the new note's, and no
// record straddles a sector.
//
// Header, record 0:
//   0 tag 0xFFFA   2 kind ('T' the toss's journal, 'S' the scan's run marker)   3 version 1
//   4 records behind the header   8..55 the kind's own fields   56 generation   60 checksum
// Record i, from (i + 1) * kNoteRecordSize:
//   0 its type     1..55 its fields                             56 generation   60 checksum
// The checksum is FNV-1a of bytes 0..59.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t kNoteRecordSize = 64;
constexpr std::size_t kNoteFieldsEnd = 56;       // a record's own fields end here
constexpr std::size_t kNoteHeaderOwnOffset = 8;  // the kind's own header fields begin here

enum class NoteKind : std::uint8_t { kTossJournal = 'T', kScanMarker = 'S' };

using NoteRecord = std::array<std::uint8_t, kNoteRecordSize>;

// Where record `i` behind the header lies.
constexpr std::uint64_t NoteRecordOffset(std::uint64_t i) {
  return (i + 1) * kNoteRecordSize;
}

// A header of `kind` counting `records`, its own fields zero, not yet sealed.
NoteRecord NoteHeader(NoteKind kind, std::uint32_t records);
// The record's generation and checksum set.
void SealNoteRecord(NoteRecord& record, std::uint32_t generation);

// A note as its file holds it.
struct NoteRead {
  bool inThisFormat = false;  // the tag, the kind and a whole header
  NoteRecord header{};
  std::uint32_t generation = 0;
  // The records the header counts, as far as the file holds them; `whole` says of each whether
  // it is whole and of the header's generation.
  std::vector<NoteRecord> records;
  std::vector<bool> whole;
  bool allWhole = false;  // every record counted is there and whole
  // The highest generation of a whole record in the file, the header's or any other's: a note
  // made over the file takes a higher one, so that nothing left of this one reads as its own.
  std::uint32_t highestGeneration = 0;
};

NoteRead DecodeNote(const std::vector<std::uint8_t>& bytes, NoteKind kind);

// The header, then the records, sealed for `generation`, as one file's bytes.
std::vector<std::uint8_t> EncodeNote(NoteRecord header, std::vector<NoteRecord> records,
                                     std::uint32_t generation);
