// Placeholder until the action arrives: does nothing.
#include "vantomir/purge/purge_area.h"

void PurgeArea(RunState& /*run*/, std::string_view /*msgDirectory*/) {}
