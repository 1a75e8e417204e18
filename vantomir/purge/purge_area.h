// PurgeArea: empties an area's stored-message directory of what has gone its way and resets its
// high-water mark; in the netmail pass, deletes the netmail that is sent or tossed.
#pragma once

#include <string_view>

#include "vantomir/run_state.h"

void PurgeArea(RunState& run, std::string_view msgDirectory);
