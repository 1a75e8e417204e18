// The run log: each line one append of one write, so that lines of runs logging at once stay
// whole; a log that fails is said once on the console and then left alone.
#include "common/host/run_log.h"

#include <fcntl.h>

#include <cstring>
#include <string>
#include <utility>

#include "common/host/clock.h"
#include "common/host/console.h"
#include "common/host/syscalls.h"

namespace {

constexpr mode_t kLogMode = 0666;  // less the umask, as any file a program creates

int logFd = -1;
std::string logPath;  // empty: no log
std::string tag;      // "program[pid]", which tells apart the lines of runs logging at once

// Closes the log and says why on the console; the run goes on without it.
void GiveUp(const char* doing, int error) {
  if (logFd >= 0) (void)Sys().close(logFd);
  logFd = -1;
  ConsoleWrite("log file " + logPath + " " + doing + ": " + std::strerror(error) +
               "; going on without it");
  ConsoleLineEnd();
}

void WriteShown(std::string_view shown) {
  if (logFd < 0) return;
  std::string text = LocalTimeStamp() + " " + tag + " ";
  text += shown;
  text += '\n';
  ssize_t n = RetryInterrupted([&] { return Sys().write(logFd, text.data(), text.size()); });
  if (n == static_cast<ssize_t>(text.size())) return;
  GiveUp("cannot be written", n < 0 ? errno : ENOSPC);
}

}  // namespace

void ChooseRunLog(std::string hostPath) {
  logPath = std::move(hostPath);
}

void LogStart(std::string_view program, std::string_view startLine) {
  if (logPath.empty() || logFd >= 0) return;
  tag = std::string(program) + "[" + std::to_string(Sys().getpid()) + "]";
  // Not blocking: a FIFO nobody reads fails the open instead of holding the mail event up.
  int fd = RetryInterrupted([&] {
    return Sys().open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                      kLogMode);
  });
  if (fd < 0) {
    GiveUp("cannot be opened", errno);
    return;
  }
  logFd = fd;
  std::string line(startLine);
  char cwd[4096];
  if (Sys().getcwd(cwd, sizeof cwd) != nullptr) line += std::string(", in ") + cwd;
  LogLine(line);
}

void LogLine(std::string_view bytes) {
  WriteShown(ScreenText(bytes));
}

void LogConsoleLine(std::string_view shown) {
  if (!shown.empty()) WriteShown(shown);
}

void LogEnd(std::string_view endLine) {
  LogLine(endLine);
  if (logFd >= 0) (void)Sys().close(logFd);  // every line went out with its own write
  logFd = -1;
}
