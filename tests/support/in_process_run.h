// vantomir's whole run in this process, to its end as main ends it: for tests that look at what
// the run left and what it said, with the system-call seam as the test set it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/host/program_exit.h"
#include "tests/support/temp_drive.h"
#include "vantomir/driver/run_report.h"
#include "vantomir/driver/run_sequence.h"
#include "vantomir/run_state.h"

namespace support {

struct InProcessRun {
  int exitCode = -1;
  std::string console;
  std::unique_ptr<RunState> run;  // as the run left it
  std::unique_ptr<RunReport> report;
};

// Runs in `home` (a host directory on a mapped drive) with `parameters`. Drives that cannot be
// set up end it as main ends it, with kFatalErrorExit and the problem as what it said.
inline InProcessRun RunInProcess(const std::string& home,
                                 const std::vector<std::string>& parameters) {
  InProcessRun r;
  r.run = std::make_unique<RunState>();
  r.report = std::make_unique<RunReport>();
  if (!TempDrive::StartIn(home, &r.console)) {
    r.exitCode = kFatalErrorExit;
    return r;
  }
  ::testing::internal::CaptureStdout();
  try {
    r.exitCode = RunVantomir(*r.run, *r.report, parameters);
  } catch (const ProgramExit& exit) {
    r.exitCode = exit.code;
  }
  // What the run says after its last area, and its summary.
  EndRun(*r.report, r.exitCode);
  std::fflush(stdout);
  r.console = ::testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace support
