// Placeholder until the action arrives: does nothing.
#include "vantomir/scan/scan_area.h"

void ScanArea(RunState& /*run*/) {}
