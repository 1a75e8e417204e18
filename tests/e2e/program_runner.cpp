// fork/exec with a pipe and a watchdog, for the end-to-end tests.
#include "tests/e2e/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Starts a program as a child process and collects what it prints and how it ended. The argument
// and environment vectors are built first; after the fork the child rewires its descriptors,
// changes directory and calls execve, while the parent keeps the reading end. RunProgram and
// RunOnTerminal pass that end and the process id to Gather, which reads until the output ends or
// the deadline passes and then reaps the child. A caller of StartProgram has to read, close and
// reap for itself.
extern char** environ;

namespace e2e {

std::vector<std::string> ProgramEnvironment(const EnvList& env) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Dropped by prefix even when `env` doesn't name it, so a drive set in the tester's shell
    // can't reach the child. Those in `env` are added below.
    if (entry.rfind("QUILLMAR_DRIVE_", 0) == 0) continue;
    bool overridden = false;
    for (const auto& [k, v] : env) {
      // The "=" belongs to the match: an override of TERM drops TERM=xterm but leaves TERMINFO=/x
      // alone.
      if (entry.rfind(k + "=", 0) == 0) overridden = true;
    }
    if (!overridden) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) {
    if (!v.empty()) envStrings.push_back(k + "=" + v);
  }
  return envStrings;
}

// The argument and environment vectors of a child, built before the fork; they point into
// this object, so it stays where it was made.
struct ChildArguments {
  ChildArguments(const std::string& binary, const std::vector<std::string>& args,
                 const EnvList& env)
      : envStrings(ProgramEnvironment(env)) {
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken once `envStrings` is complete; a string added later could move the others and leave
    // these pointers dangling.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
  ChildArguments(const ChildArguments&) = delete;
  ChildArguments& operator=(const ChildArguments&) = delete;

  std::vector<std::string> envStrings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

pid_t StartProgram(const std::string& binary, const std::vector<std::string>& args,
                   const std::string& cwd, const EnvList& env, int& output, int pipeBytes) {
  // Everything the child needs is built before the fork.
  ChildArguments child(binary, args, env);

  int pipeFd[2];
  // Close-on-exec shuts both pipe descriptors at execve. The copies dup2 makes on 1 and 2 don't
  // carry the flag, so they stay open in the program.
  if (::pipe2(pipeFd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipeBytes > 0 && ::fcntl(pipeFd[0], F_SETPIPE_SZ, pipeBytes) < 0) {
    throw std::runtime_error("pipe size");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(pipeFd[1], 1);
    ::dup2(pipeFd[1], 2);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(binary.c_str(), child.argv.data(), child.envp.data());
    ::_exit(127);
  }
  ::close(pipeFd[1]);
  // The parent's writing end has to be closed by now, or reading `output` would never come to an
  // end.
  output = pipeFd[0];
  return pid;
}

namespace {

// Reads `out` until its end or the deadline, then reaps `pid`.
RunResult Gather(pid_t pid, int out, int timeoutSeconds) {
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
    // A timeout or an interrupted poll goes round again; the time left is worked out afresh there,
    // and at zero the child is killed.
    if (rc <= 0) continue;
    ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) break;  // a terminal whose last user has gone reads as EIO
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

}  // namespace

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, const EnvList& env, int timeoutSeconds) {
  int out = -1;
  pid_t pid = StartProgram(binary, args, cwd, env, out);
  return Gather(pid, out, timeoutSeconds);
}

RunResult RunOnTerminal(const std::string& binary, const std::vector<std::string>& args,
                        const std::string& cwd, const EnvList& env, int timeoutSeconds) {
  ChildArguments child(binary, args, env);

  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // An empty result keeps exitCode at -1, which tells the caller that nothing was run.
  if (master < 0) return {};
  const char* name =
      ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
  int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  struct termios raw {};
  // Raw mode is set before the fork, so even the program's first byte passes untranslated.
  if (slave < 0 || ::tcgetattr(slave, &raw) != 0) {
    if (slave >= 0) ::close(slave);
    ::close(master);
    return {};
  }
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::setsid();
    for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(binary.c_str(), child.argv.data(), child.envp.data());
    ::_exit(127);
  }
  ::close(slave);
  return Gather(pid, master, timeoutSeconds);
}

}  // namespace e2e
