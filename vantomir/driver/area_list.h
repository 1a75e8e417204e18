// NextArea: walks MBASES.DAT and hands over each area selected for the run.
#pragma once

#include <string>
#include <string_view>

#include "vantomir/run_state.h"

// On return either run.Area holds the selected record and AreaCounter is one past its number,
// or AreaCounter is kEndOfAreas. In scan mode only areas with AreaNewMail (or all with -A).
void NextArea(RunState& run, bool scanMode);
