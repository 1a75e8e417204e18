// A program started in the background, for tests that run it beside other writers, hold it
// at the run lock or kill it midway.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"

namespace e2e {

class BackgroundProgram {
 public:
  // Starts `binary` in host directory `cwd` with the environment RunProgram would give it;
  // `pipeBytes` as for StartProgram.
  BackgroundProgram(const std::string& binary, const std::vector<std::string>& args,
                    const std::string& cwd, const EnvList& env, int pipeBytes = 0);
  // Kills the program if it still runs.
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Collects output until `text` has appeared (true) or the program has ended or `limit` has
  // passed (false).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  // Collects output for `span`, or until the program ends.
  void Let(std::chrono::microseconds span);
  // True while the program has not ended.
  bool Running();
  void Kill();
  // Waits for the end (killing it after `limit`) and gives the exit code and all output.
  RunResult Finish(std::chrono::milliseconds limit = std::chrono::seconds(120));

  const std::string& output() const { return result_.output; }

 private:
  // Reads what is there, waiting up to `wait`; false at the end of the output.
  bool Collect(std::chrono::microseconds wait);
  void Reap(bool block);

  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  RunResult result_;
};

}  // namespace e2e
