// ScanArea: exports the new local messages of the current area as stored messages.
#pragma once

#include "vantomir/run_state.h"

void ScanArea(RunState& run);

// Whether the scan exports a record: not sent, killed or kept from export; in the netmail pass
// only netmail.
bool SelectedForExport(const BaseHeader& record, bool netmailPass);
