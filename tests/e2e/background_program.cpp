// fork/exec without waiting, with the output gathered through a non-blocking pipe.
#include "tests/e2e/background_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace e2e {

// Runs a program beside the test and gathers its output through a non-blocking pipe. Collect does
// all the reading from the pipe and Reap all the waiting for the process; the other methods are
// built on these two. The end of the output sets out_ to -1 and the reaped process sets ended_,
// and either can come first, so the two are tracked apart.
BackgroundProgram::BackgroundProgram(const std::string& binary,
                                     const std::vector<std::string>& args, const std::string& cwd,
                                     const EnvList& env, int pipeBytes) {
  pid_ = StartProgram(binary, args, cwd, env, out_, pipeBytes);
  ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
}

BackgroundProgram::~BackgroundProgram() {
  if (!ended_) {
    Kill();
    Reap(true);
  }
  if (out_ >= 0) ::close(out_);
}

bool BackgroundProgram::Collect(std::chrono::microseconds wait) {
  if (out_ < 0) return false;
  struct pollfd p {
    out_, POLLIN, 0
  };
  // Rounds up to whole milliseconds: 1 microsecond becomes 1 and 1500 become 2. Rounding down
  // would turn a short wait into 0 and make the callers' loops spin.
  int ms = static_cast<int>((wait.count() + 999) / 1000);
  if (::poll(&p, 1, ms) <= 0) return true;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) {
      result_.output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // Zero bytes means that every write end of the pipe is closed, unlike an empty pipe, where
    // read fails instead.
    if (n == 0) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    return true;  // nothing more for now
  }
}

bool BackgroundProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (result_.output.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!Collect(left < std::chrono::milliseconds(10) ? left : std::chrono::milliseconds(10))) {
      // The last Collect may have appended the text just before it met the end, so one more search
      // decides.
      return result_.output.find(text) != std::string::npos;
    }
  }
  return true;
}

void BackgroundProgram::Let(std::chrono::microseconds span) {
  auto deadline = std::chrono::steady_clock::now() + span;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // With the pipe closed there is nothing to poll, so the rest of the span passes in sleeps of
    // at most 1 ms, each preceded by a look at whether the program has ended.
    if (out_ < 0) {
      Reap(false);
      if (ended_) return;
      ::usleep(static_cast<useconds_t>(left.count() < 1000 ? left.count() : 1000));
      continue;
    }
    if (!Collect(left)) Reap(false);
  }
}

bool BackgroundProgram::Running() {
  Reap(false);
  return !ended_;
}

void BackgroundProgram::Kill() {
  // Once reaped, the process number may belong to another process, so no signal is sent.
  if (!ended_) ::kill(pid_, SIGKILL);
}

void BackgroundProgram::Reap(bool block) {
  if (ended_) return;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  // Without blocking, waitpid gives 0 while the program runs, which leaves ended_ false for a
  // later call.
  if (r != pid_) return;
  ended_ = true;
  if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
  // A death by signal follows the shell's convention: SIGKILL, 9, gives 137.
  if (WIFSIGNALED(status)) result_.exitCode = 128 + WTERMSIG(status);
}

RunResult BackgroundProgram::Finish(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The pipe is emptied before the blocking wait, because a program stuck writing to a full pipe
  // would never exit.
  while (out_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Kill();
      break;
    }
    Collect(left < std::chrono::milliseconds(50) ? left : std::chrono::milliseconds(50));
  }
  Reap(true);
  // After a kill at the limit, the pipe can still hold output written earlier; this picks it up
  // without waiting.
  while (out_ >= 0 && Collect(std::chrono::microseconds(0))) {
  }
  return result_;
}

}  // namespace e2e
