// Runs a real binary in a BBS tree and captures its console and exit code.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct RunResult {
  int exitCode = -1;   // 128 + signal when killed
  std::string output;  // standard output and standard error together
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The inherited environment without any QUILLMAR_DRIVE_x, with `env` added (an entry set to ""
// is removed).
std::vector<std::string> ProgramEnvironment(const EnvList& env);

// Starts `binary` with `args` in host directory `cwd` with ProgramEnvironment(env), its
// standard output and error going into a pipe whose reading end `output` receives. Gives the
// child's process id. `pipeBytes`, when given, is the pipe's room: a child that writes more
// than that while nobody reads waits in its write.
pid_t StartProgram(const std::string& binary, const std::vector<std::string>& args,
                   const std::string& cwd, const EnvList& env, int& output, int pipeBytes = 0);

// Runs `binary` with `args` in host directory `cwd`; every inherited QUILLMAR_DRIVE_x is
// removed and `env` added (set a variable to "" to remove it). Killed after `timeoutSeconds`.
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, const EnvList& env, int timeoutSeconds = 120);

// As RunProgram, with standard input, output and error on a pseudo-terminal in raw mode (no
// line-end translation), which the output gives byte for byte as the terminal received it.
// Exit code -1 when the host has no pseudo-terminal to offer.
RunResult RunOnTerminal(const std::string& binary, const std::vector<std::string>& args,
                        const std::string& cwd, const EnvList& env, int timeoutSeconds = 120);

}  // namespace e2e
