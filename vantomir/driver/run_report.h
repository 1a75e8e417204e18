// What a run tells about itself: per area an account for the log, the warnings, the summary
// line and the log's start and end lines.
#pragma once

#include <string>
#include <vector>

#include "vantomir/run_state.h"

enum class RunAction { kToss, kScan, kPurge };

// The counts before an action on the current area, to tell what it did.
struct AreaAccount {
  RunAction action;
  ActionCounts before;
};

AreaAccount StartAccount(RunState& run, RunAction action);

// Counts the area for its action and gives the log's line of what the action did there.
std::string FinishAccount(RunState& run, const AreaAccount& account);

// The action stopped in the current area (left it, or a toss that could not go on) without
// counting a failure for it: the area counts as one failed, and for a toss the stored messages
// the next toss would import count as kept back, less those the toss counted so already.
void CountStoppedArea(RunState& run, const AreaAccount& account);

// Ends the area's console line; under it why the area failed, if it did; then its accounts go
// to the log and its warnings follow, each on a line of its own.
void EndAreaLine(RunState& run, std::vector<std::string>& accounts);

// Opens the log with the start line for these parameters.
void StartRunLog(const std::vector<std::string>& parameters);

// The end of every run, however it ended: warnings not yet said, the summary of the actions
// that ran, and the log's end line with the exit code.
void EndRun(RunState& run, int exitCode);
