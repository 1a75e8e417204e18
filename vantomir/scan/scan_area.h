// ScanArea: exports the new local messages of the current area as stored messages.
#pragma once

#include "vantomir/run_state.h"

void ScanArea(RunState& run);
