// fork/exec with a pipe and a watchdog, for the end-to-end tests.
#include "tests/e2e/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace e2e {

std::vector<std::string> ProgramEnvironment(const EnvList& env) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("QUILLMAR_DRIVE_", 0) == 0) continue;
    bool overridden = false;
    for (const auto& [k, v] : env) {
      if (entry.rfind(k + "=", 0) == 0) overridden = true;
    }
    if (!overridden) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    if (!v.empty()) envStrings.push_back(k + "=" + v);
  }
  return envStrings;
}

pid_t StartProgram(const std::string& binary, const std::vector<std::string>& args,
                   const std::string& cwd, const EnvList& env, int& output) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> envStrings = ProgramEnvironment(env);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int pipeFd[2];
  if (::pipe2(pipeFd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(pipeFd[1], 1);
    ::dup2(pipeFd[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFd[1]);
  output = pipeFd[0];
  return pid;
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, const EnvList& env, int timeoutSeconds) {
  int out = -1;
  pid_t pid = StartProgram(binary, args, cwd, env, out);
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    struct pollfd p {
      out, POLLIN, 0
    };
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc <= 0) continue;
    ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

}  // namespace e2e
