// TossArea: imports the new stored messages of the current area into its message base.
#pragma once

#include "vantomir/run_state.h"
#include "vantomir/toss/toss_run.h"

// Stores the area's new messages; what they let go of waits in `tossRun` for its end. The
// netmail pass looks each recipient up in `usersIndex`, the users.idx it holds open.
[[nodiscard]] AreaOutcome TossArea(const RunSettings& run, const AreaInRun& area,
                                   DosFile& usersIndex, TossRun& tossRun);
