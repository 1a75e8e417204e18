// Message numbering: which stored messages of a directory are new, and HI_WATER.MRK.
#pragma once

#include <cstdint>
#include <string_view>

#include "vantomir/run_state.h"

// Sets LowestNumber and HighestNumber for the directory (ending with a backslash). Outside the
// netmail pass it creates a missing HI_WATER.MRK holding 1, or ends the run with
// "Error creating " + directory + "\HI_WATER.MRK". One pass over the directory listing.
void FindMessageRange(RunState& run, std::string_view directory);

// Replaces directory + "HI_WATER.MRK" by a file holding the one word `number`; silent.
void WriteHighWater(std::string_view directory, std::int16_t number);

// The mark as stored, or 1 when the file is missing, short or unreadable.
std::int16_t ReadHighWater(std::string_view directory);

// Low 16 bits of TextToNumber of a name, as a signed message number.
std::int16_t MessageNumberOfName(std::string_view name);
