// Placeholder until the action arrives: does nothing.
#include "vantomir/toss/toss_area.h"

void TossArea(RunState& /*run*/) {}
