// The run of vantomir from banner to exit code.
#pragma once

#include <string>
#include <vector>

#include "vantomir/driver/run_report.h"
#include "vantomir/run_state.h"

// Runs the whole sequence and returns the exit code; early ends come as ProgramExit.
int RunVantomir(RunState& run, RunReport& report, const std::vector<std::string>& parameters);
