// TossArea: imports the new stored messages of the current area into its message base.
#pragma once

#include "vantomir/run_state.h"

void TossArea(RunState& run);
