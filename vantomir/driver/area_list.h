// NextArea: walks MBASES.DAT and hands over each area selected for the run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantomir/run_state.h"

// On return either run.Area holds the selected record and AreaCounter is one past its number,
// or AreaCounter is kEndOfAreas. In scan mode a selected area loses AreaNewMail in the file.
void NextArea(RunState& run, bool scanMode);

// The base names of the areas a toss walks, each once, read from MBASES.DAT apart from the
// walk; none when the list cannot be read (the walk then says why).
std::vector<std::string> TossedBaseNames(const RunState& run);
