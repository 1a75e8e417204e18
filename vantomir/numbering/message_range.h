// Message numbering: which stored messages of a directory are new, and HI_WATER.MRK.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos_file.h"
#include "vantomir/run_state.h"

// The highest number a stored message can have.
constexpr std::int32_t kLastMessageNumber = 32767;
// What HI_WATER.MRK holds when nothing is covered: a missing or unreadable mark counts as it.
constexpr std::int16_t kNoMark = 1;

// Sets LowestNumber and HighestNumber for the directory (ending with a backslash). Outside the
// netmail pass it creates a missing HI_WATER.MRK holding 1; false, with nothing set, when that
// file cannot be made. One pass over the directory listing.
[[nodiscard]] bool TryFindMessageRange(RunState& run, std::string_view directory);

// As TryFindMessageRange, but a missing mark counts as 1 and is not created: for looking only.
void LookAtMessageRange(RunState& run, std::string_view directory);

// The area fails with "Error creating " + directory + "\HI_WATER.MRK".
void MarkNotCreated(RunState& run, std::string_view directory);

// TryFindMessageRange, or false after MarkNotCreated.
[[nodiscard]] bool FindMessageRange(RunState& run, std::string_view directory);

// Replaces directory + "HI_WATER.MRK" by a file holding the one word `number`, in one step so
// that a failure leaves the old mark. False when the mark could not be replaced.
bool WriteHighWater(std::string_view directory, std::int16_t number);

// The mark held open for a walk that moves it after every message, one two-byte write each.
struct HighWaterFile {
  DosFile file;
};
// Opens directory + "HI_WATER.MRK", creating it holding 1 when missing.
bool OpenHighWater(std::string_view directory, HighWaterFile& mark);
bool UpdateHighWater(HighWaterFile& mark, std::int16_t number);

// The mark as stored, or 1 when the file is missing, short or unreadable.
std::int16_t ReadHighWater(std::string_view directory);

// directory (ending with a backslash) + the number in decimal + ".MSG".
std::string StoredMessageName(std::string_view directory, std::int32_t number);

// directory + "HI_WATER.MRK".
std::string HighWaterName(std::string_view directory);

// Low 16 bits of TextToNumber of a name, as a signed message number.
std::int16_t MessageNumberOfName(std::string_view name);
