// What a run tells about itself: per area an account for the log, the warnings, the summary
// line and the log's start and end lines.
#pragma once

#include <string>
#include <vector>

#include "vantomir/run_state.h"

enum class RunAction { kToss, kScan, kPurge };

// What one action did over the run.
struct ActionCounts : MessageCounts {
  std::int32_t Areas = 0;  // the netmail pass counts as one
  bool Ran = false;
};

struct RunTotals {
  ActionCounts Toss, Scan, Purge;
  // Said after the current area's line, each on a line of its own.
  std::vector<std::string> Warnings;
  std::int64_t StartedAt = 0;  // MonotonicMilliseconds() when the run began
};

// What the actions' outcomes add up to over the run, kept by the driver alone.
struct RunReport {
  RunTotals Totals;
  // Set when a message could not be stored or exported whole; the run then ends with
  // kExitStoreFailed.
  bool StoreFailed = false;
  // Set when an area could not be worked on at all and was left: the run ends with
  // kFatalErrorExit.
  bool AnyAreaFailed = false;
  // Set when an area was passed over because its directory could not be reached.
  bool AnyAreaPassedOver = false;
};

// The action stopped in the current area (left it, or a toss that could not go on) without
// counting a failure for it: the area counts as one failed, and for a toss the stored messages
// the next toss would import count as kept back, less those the toss counted so already.
void CountStoppedArea(const RunState& run, RunAction action, AreaOutcome& outcome);

// The current area's console line as its actions (the netmail pass has up to three) leave it.
struct AreaLine {
  std::vector<std::string> accounts;  // the log's line of each action
  std::string failureReason;          // said under the line
  bool failed = false;                // an action left the area
};

// Adds what an action did in the current area to the run's totals and to the area's line.
void AddUpArea(const RunState& run, RunReport& report, RunAction action, AreaOutcome outcome,
               AreaLine& line);

// Says the failures of an action at the run's end, after the areas' lines, and adds what it did
// to the run's totals.
void AddUpRunEnd(RunReport& report, RunAction action, AreaOutcome outcome);

// Ends the area's console line; under it why the area failed, if it did; then its accounts go
// to the log and the warnings follow, each on a line of its own.
void EndAreaLine(RunReport& report, AreaLine& line);

// The warnings not yet said, each on a line of its own.
void SayWarnings(RunReport& report);

// Opens the log with the start line for these parameters.
void StartRunLog(const std::vector<std::string>& parameters);

// The end of every run, however it ended: warnings not yet said, the summary of the actions
// that ran, and the log's end line with the exit code.
void EndRun(RunReport& report, int exitCode);
