// Message numbering: which stored messages of a directory are new, and HI_WATER.MRK.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos/dos_file.h"
#include "vantomir/run_state.h"

// The highest number a stored message can have.
constexpr std::int32_t kLastMessageNumber = 32767;
// What HI_WATER.MRK holds when nothing is covered: a missing or short mark counts as it.
constexpr std::int16_t kNoMark = 1;

// HI_WATER.MRK: the mark word, then, while an echomail toss of the directory is unfinished, the
// toss's note (the journal writes and reads it; a new mark keeps it).
constexpr std::size_t kMarkWordSize = 2;
constexpr std::size_t kMarkNoteAt = 2;
constexpr std::size_t kMarkNoteSize = 10;
constexpr std::uint16_t kMarkNoteTag = 0xFFFE;  // no message number: an older program's was here

// How many of the first `got` bytes of a HI_WATER.MRK file are its mark word and a toss's note,
// which a new mark must keep: the note outlives a purge.
std::size_t MarkAndNoteBytes(const std::uint8_t* bytes, std::size_t got);

// The stored messages of a directory a toss would try, as one pass over its listing found them.
struct MessageRange {
  // Wider than a message number, so that one above a mark of 32767 still says "nothing new".
  std::int32_t LowestNumber = kLastMessageNumber;
  std::int16_t HighestNumber = 1;
  // The numbers the listing showed (indexed by the number's 16 bits), so that the toss opens
  // only files that were there.
  std::bitset<65536> PresentNumbers;
  // Names whose numbers lie above 32767.
  std::int32_t UnreachableNames = 0;
  // The listing (or a look at the mark or at the marked message) failed part way: the range may
  // then miss messages that are there.
  bool Unlisted = false;
  DosFailure UnlistedBecause;  // the look that failed, when Unlisted
};

// The range of the directory (ending with a backslash). Outside the netmail pass it creates a
// missing HI_WATER.MRK holding 1; failed when that file cannot be made.
[[nodiscard]] DosResult<MessageRange> TryFindMessageRange(bool netmailPass,
                                                          std::string_view directory);

// The listing part of TryFindMessageRange, with the mark already known.
[[nodiscard]] MessageRange ListMessageRange(std::string_view directory, std::int16_t mark);

// Whether a DirSearch result is a true answer (found, or nothing there), not a failed look.
[[nodiscard]] bool EndsListing(std::uint16_t searchResult);

// The mark as the toss would trust it, without creating a missing one (then 1); failed when the
// mark could not be read or the marked message could not be looked for.
[[nodiscard]] DosResult<std::int16_t> ReadTrustedMark(std::string_view directory);

// Whether the stored message of that name is one the next toss would import by `range`.
[[nodiscard]] bool WouldBeTossed(const MessageRange& range, std::string_view name);

// As TryFindMessageRange, but a missing mark counts as 1 and is not created: for looking only.
[[nodiscard]] MessageRange LookAtMessageRange(bool netmailPass, std::string_view directory);

// The area fails with "Error creating " + directory + "\HI_WATER.MRK", for `failure`.
void MarkNotCreated(AreaOutcome& outcome, std::string_view directory, const DosFailure& failure);

// TryFindMessageRange, failed after MarkNotCreated.
[[nodiscard]] DosResult<MessageRange> FindMessageRange(bool netmailPass, std::string_view directory,
                                                       AreaOutcome& outcome);

// Replaces directory + "HI_WATER.MRK" by a file holding the one word `number` (and what
// followed the word, a toss's note), in one step so that a failure leaves the old mark, and
// puts it on the disk. Failed when the mark could not be replaced.
DosStatus WriteHighWater(std::string_view directory, std::int16_t number);

// WriteHighWater in two steps without a flush of their own, for a caller that puts many
// directories on the disk with one flush each time: the new mark written aside (its bytes to be
// flushed before it is put in place, or a cut may leave an empty mark), then put in place. Each
// fails with the old mark left; DropHighWaterAside then removes what is left aside.
[[nodiscard]] DosStatus WriteHighWaterAside(std::string_view directory, std::int16_t number);
[[nodiscard]] DosStatus PutHighWaterInPlace(std::string_view directory);
DosStatus DropHighWaterAside(std::string_view directory);

// The mark held open for a walk that moves it once in a while.
struct HighWaterFile {
  DosFile file;
};
// Opens directory + "HI_WATER.MRK", creating it holding 1 when missing.
DosStatus OpenHighWater(std::string_view directory, HighWaterFile& mark);
// The mark word; on the disk only after FlushHighWater.
DosStatus UpdateHighWater(HighWaterFile& mark, std::int16_t number);
DosStatus FlushHighWater(HighWaterFile& mark);

// The mark an echomail toss leaves after its whole range up to `bound`: `bound`, unless no
// message has that number's name (the number came from 0012.MSG or 12ABC.MSG, which no toss
// opens); such a mark would not be trusted and the next toss would take everything in again,
// so the mark then stays over `covered`, the last message stored.
std::int16_t EndOfRangeMark(std::string_view directory, std::int16_t bound, std::int16_t covered);

// The mark as stored, or 1 when the file is missing or short; failed when it is there and could
// not be read: an unknown mark, never to be taken as 1.
[[nodiscard]] DosResult<std::int16_t> ReadHighWater(std::string_view directory);

// directory (ending with a backslash) + the number in decimal + ".MSG".
std::string StoredMessageName(std::string_view directory, std::int32_t number);

// directory + "HI_WATER.MRK".
std::string HighWaterName(std::string_view directory);

// Low 16 bits of TextToNumber of a name, as a signed message number.
std::int16_t MessageNumberOfName(std::string_view name);
