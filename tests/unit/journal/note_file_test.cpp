#include "vantomir/journal/note_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/bbs_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Fnv(const Bytes& bytes, std::size_t from) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = from; i < from + 60; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

// A 64-byte record at `at` sealed by hand: its generation at 56, FNV-1a of bytes 0..59 at 60.
void SealAt(Bytes& bytes, std::size_t at, std::uint32_t generation) {
  bbs::PutLong(bytes, at + 56, generation);
  bbs::PutLong(bytes, at + 60, Fnv(bytes, at));
}

// A scan marker of generation 7 laid out by hand: the header (tag, kind 'S', version 1, two
// records) and two records of types 'A' and 'M'.
Bytes HandMadeMarker() {
  Bytes bytes(3 * 64, 0);
  bbs::PutWord(bytes, 0, 0xFFFA);
  bytes[2] = 'S';
  bytes[3] = 1;
  bbs::PutLong(bytes, 4, 2);
  SealAt(bytes, 0, 7);
  bytes[64] = 'A';
  SealAt(bytes, 64, 7);
  bytes[128] = 'M';
  SealAt(bytes, 128, 7);
  return bytes;
}

TEST(NoteFile, ReadsTheLayoutAndWritesItBack) {
  Bytes bytes = HandMadeMarker();
  NoteRead note = DecodeNote(bytes, NoteKind::kScanMarker);
  ASSERT_TRUE(note.inThisFormat);
  EXPECT_TRUE(note.allWhole);
  EXPECT_EQ(note.generation, 7u);
  ASSERT_EQ(note.records.size(), 2u);
  EXPECT_EQ(note.records[0][0], 'A');
  EXPECT_EQ(note.records[1][0], 'M');
  EXPECT_FALSE(DecodeNote(bytes, NoteKind::kTossJournal).inThisFormat) << "another kind's note";

  EXPECT_EQ(EncodeNote(note.header, note.records, 7), bytes);
}

// A cut that tore a record, lost a rewrite or left a note shorter than its header counts: the
// record reads as not whole, the rest as they were, and a later note passes every generation
// the file shows.
TEST(NoteFile, ARecordNotWrittenWholeForItsHeaderIsKnown) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> cut;
    std::vector<bool> whole;
    std::uint32_t highest;
  };
  const Case cases[] = {
      {"a byte of the second record torn", [](Bytes& b) { b[130] ^= 1; }, {true, false}, 7},
      {"the second record of an earlier note, left behind",
       [](Bytes& b) { SealAt(b, 128, 5); },
       {true, false},
       7},
      {"the second record of a later note, its header lost",
       [](Bytes& b) { SealAt(b, 128, 9); },
       {true, false},
       9},
      {"the second record never written", [](Bytes& b) { b.resize(128); }, {true}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = HandMadeMarker();
    c.cut(bytes);
    NoteRead note = DecodeNote(bytes, NoteKind::kScanMarker);
    ASSERT_TRUE(note.inThisFormat);
    EXPECT_FALSE(note.allWhole);
    EXPECT_EQ(note.whole, c.whole);
    EXPECT_EQ(note.highestGeneration, c.highest);
  }
}

TEST(NoteFile, ATornHeaderIsNoNote) {
  Bytes bytes = HandMadeMarker();
  bytes[5] ^= 1;  // the records it counts
  NoteRead note = DecodeNote(bytes, NoteKind::kScanMarker);
  EXPECT_FALSE(note.inThisFormat);
  EXPECT_TRUE(note.records.empty());
  EXPECT_EQ(note.highestGeneration, 7u) << "its whole records still show their generation";
}

}  // namespace
