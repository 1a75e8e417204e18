// The run of vantomir from banner to exit code.
#pragma once

#include <string>
#include <vector>

#include "vantomir/run_state.h"

// Runs the whole sequence and returns the exit code; early ends come as ProgramExit.
int RunVantomir(RunState& run, const std::vector<std::string>& parameters);

// The log's start line for these parameters, and the log opened with it.
void StartRunLog(const std::vector<std::string>& parameters);

// The end of every run, however it ended: warnings not yet said, the summary of the actions
// that ran, and the log's end line with the exit code.
void EndRun(RunState& run, int exitCode);
