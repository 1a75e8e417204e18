// The check action -C: what a run would use and what stands in its way, changing no file.
#pragma once

#include <string>

#include "vantomir/run_state.h"

// Writes the drives, the configuration, its paths, the user files, the address table and every
// area handled, each problem on a line of its own beginning "problem:", and their count last.
// Gives exit code 0 when there is none, 1 otherwise.
int CheckSetUp(RunState& run);

// The check when no mapped drive holds the working directory: that one problem, exit code 1.
int ReportNoDrive(const std::string& problem);
