// PurgeArea: empties an area's stored-message directory and resets its high-water mark.
#pragma once

#include <string_view>

#include "vantomir/run_state.h"

void PurgeArea(RunState& run, std::string_view msgDirectory);
