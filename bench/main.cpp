// Speed and memory benchmark of vantomir: toss, scan and purge of generated BBS trees against
// the reference I/O floor (bench/floor.c), medians over several runs, with peak memory and the
// flushes each run makes; --slow-flush-ms N measures again with every flush made N ms dearer
// (bench/slowflush.c preloaded), as on an SD card.
#include <fcntl.h>
#include <strings.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_tree.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  int runs = 5;
  std::string work = "bench-work";
  std::string vantomir = VANTOMIR_BINARY;
  std::string floor = FLOOR_BINARY;
  bool keep = false;
  int slowFlushMs = 0;       // 0: flushes as the disk makes them
  std::string slowFlushLib;  // bench/slowflush.c built as a shared library
  std::string strace;        // empty: flushes are not counted
};

// What every run of a program gets besides its arguments.
struct Launch {
  std::vector<std::string> prefix;                       // a program that runs it, e.g. strace
  std::vector<std::pair<std::string, std::string>> env;  // e.g. the slow flushes' preload
  bool traced = true;  // stopped at its exit for its peak memory; not under another tracer
};

struct RunResult {
  double seconds = 0;
  long maxRssKb = 0;
  int exitCode = 0;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A fresh copy of the pristine tree, flushed to disk so that writeback of the copy does not
// land inside the timed run, and left to settle: the host layer double-checks lookups in a
// directory changed less than 50 ms before it listed it, which would tax the small trees,
// copied last, more than the big ones.
void Prepare(const std::string& pristine, const std::string& run) {
  fs::remove_all(run);
  fs::copy(pristine, run, fs::copy_options::recursive);
  ::sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The peak resident memory of the running program, from /proc while it is stopped at its exit.
long PeakRssKb(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  }
  std::fclose(f);
  return kb;
}

// Runs a program from the BBS home of the tree, with drive C: mapped onto the tree and the
// console going nowhere; vantomir and the floor alike. The child is traced only to stop it at
// its exit: ru_maxrss of wait4 would also count the pages of the benchmark that the child had
// before its exec.
RunResult RunProgram(const std::string& program, const std::string& root,
                     const std::vector<std::string>& args, const Launch& launch = {}) {
  RunResult r;
  std::string errName = root + "/../program.stderr";
  double start = Now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir((root + "/BBS").c_str()) != 0) ::_exit(126);
    ::setenv("QUILLMAR_DRIVE_C", root.c_str(), 1);
    for (const auto& [name, value] : launch.env) ::setenv(name.c_str(), value.c_str(), 1);
    int out = ::open("/dev/null", O_WRONLY);
    int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    for (const auto& a : launch.prefix) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (launch.traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  r.maxRssKb = -1;
  bool execStopped = false;
  for (;;) {
    ::wait4(pid, &status, 0, &usage);
    if (!WIFSTOPPED(status)) break;
    int signal = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      r.maxRssKb = PeakRssKb(pid);
    } else if (WSTOPSIG(status) == SIGTRAP && !execStopped) {
      execStopped = true;
      // The stop after the exec: from here on only the exit is of interest.
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    } else {
      signal = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  r.seconds = Now() - start;
  if (r.maxRssKb < 0) r.maxRssKb = usage.ru_maxrss;  // no tracing here: the coarser figure
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Files of a directory whose names end in `ext` (any case), and their total size.
std::size_t CountFiles(const std::string& dir, const char* ext, std::uintmax_t* bytes = nullptr) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    std::size_t len = std::strlen(ext);
    if (name.size() > len && ::strcasecmp(name.c_str() + name.size() - len, ext) == 0) {
      ++n;
      if (bytes) *bytes += e.file_size();
    }
  }
  return n;
}

enum class Job { Toss, Scan, Purge };

// The flush calls of one run, by system call; known only where strace is there to count them.
struct Flushes {
  bool known = false;
  long total = 0;
  std::vector<std::pair<std::string, long>> calls;
  int exitCode = 0;
};

constexpr const char* kFlushCalls[] = {"fsync",           "fdatasync", "syncfs",
                                       "sync_file_range", "msync",     "sync"};

// Counted in a run of its own under strace, untimed, so that the tracing costs no timed run
// anything; strace sees every call, the ones past libc's wrappers too. The program's own execve
// is traced beside them: strace lists no table for a run without a traced call, so without it
// a run that flushed nothing could not be told from one that strace could not trace.
Flushes CountFlushes(const Options& o, const std::string& program, const std::string& root,
                     const std::vector<std::string>& args) {
  Flushes f;
  if (o.strace.empty()) return f;
  std::string out = root + "/../flushes.strace";
  std::string trace = "trace=execve";
  for (const char* call : kFlushCalls) trace += std::string(",") + call;
  Launch launch;
  launch.prefix = {o.strace, "-f", "-c", "-o", out, "-e", trace, "--"};
  launch.traced = false;
  f.exitCode = RunProgram(program, root, args, launch).exitCode;
  std::FILE* in = std::fopen(out.c_str(), "r");
  if (in == nullptr) return f;
  char line[512];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    // "% time seconds usecs/call calls [errors] syscall": the calls are the fourth column.
    std::vector<std::string> words;
    for (char* w = std::strtok(line, " \t\n"); w != nullptr; w = std::strtok(nullptr, " \t\n")) {
      words.emplace_back(w);
    }
    if (words.size() < 5) continue;
    if (words.back() == "execve") f.known = true;
    for (const char* call : kFlushCalls) {
      if (words.back() == call) {
        long n = std::atol(words[3].c_str());
        f.calls.emplace_back(call, n);
        f.total += n;
      }
    }
  }
  std::fclose(in);
  fs::remove(out);
  return f;
}

std::string FlushText(const Flushes& f) {
  return f.known ? std::to_string(f.total) : "n/a";
}

std::string FlushDetail(const Flushes& f) {
  if (!f.known) return "n/a";
  if (f.calls.empty()) return "none";
  std::string s;
  for (const auto& [call, n] : f.calls)
    s += (s.empty() ? "" : " + ") + std::to_string(n) + " " + call;
  return s;
}

struct Figure {
  std::string name;
  std::string pristine;
  Job job;
  std::vector<std::string> args;       // vantomir's
  std::vector<std::string> floorArgs;  // the floor's, before the root; none: no floor run
  bool hasFloor = true;
  bench::TreeLayout layout;
  std::size_t messages = 0;  // what the job should handle

  std::vector<double> times, floorTimes;
  std::vector<double> plainFloorTimes;  // the floor without its flushes: what durability costs
  long maxRssKb = 0, floorMaxRssKb = 0;
  std::vector<int> exitCodes, floorExitCodes;
  std::string check, floorCheck;  // what a run left, checked against the expectation
  Flushes flushes, floorFlushes;  // vantomir's and the durable floor's
};

// The timed runs: where flushes are made slow, vantomir and the floor alike get the delay.
Launch Timed(const Options& o) {
  Launch launch;
  if (o.slowFlushMs > 0) {
    launch.env = {{"LD_PRELOAD", o.slowFlushLib}, {"FLUSH_MS", std::to_string(o.slowFlushMs)}};
  }
  return launch;
}

RunResult RunVantomir(const Options& o, const std::string& root,
                      const std::vector<std::string>& args) {
  return RunProgram(o.vantomir, root, args, Timed(o));
}

// What a run left behind, so that a figure of a run that did nothing is not mistaken for
// speed. The toss counts the records of every base, the scan the files of every directory.
std::string CheckResult(const Figure& f, const std::string& root, const char* who) {
  std::size_t got = 0;
  if (f.job == Job::Toss) {
    std::uintmax_t bytes = 0;
    CountFiles(root + "/BBS/MSGS", ".hdr", &bytes);
    got = static_cast<std::size_t>(bytes / 326);
  } else {
    for (const auto& a : f.layout.areas) got += CountFiles(root + "/" + a.hostDir, ".msg");
    if (f.job == Job::Scan) got += CountFiles(root + "/BBS/NETMAIL", ".msg");
  }
  std::size_t want = f.job == Job::Purge ? 0 : f.messages;
  std::string what = f.job == Job::Toss   ? " records stored"
                     : f.job == Job::Scan ? " files exported"
                                          : " files left";
  if (got == want) return "";
  return std::string(who) + " left " + std::to_string(got) + what + ", expected " +
         std::to_string(want);
}

void Measure(const Options& o, Figure& f) {
  std::string run = o.work + "/run";
  std::fprintf(stderr, "  %s:", f.name.c_str());
  for (int i = 0; i < o.runs; ++i) {
    Prepare(f.pristine, run);
    RunResult r = RunVantomir(o, run, f.args);
    f.times.push_back(r.seconds);
    f.maxRssKb = std::max(f.maxRssKb, r.maxRssKb);
    f.exitCodes.push_back(r.exitCode);
    if (i == 0) f.check = CheckResult(f, run, "vantomir");
    if (!f.hasFloor) {
      std::fprintf(stderr, " %.3f", r.seconds);
      continue;
    }

    Prepare(f.pristine, run);
    std::vector<std::string> floorArgs = f.floorArgs;
    floorArgs.push_back(run);
    RunResult fr = RunProgram(o.floor, run, floorArgs, Timed(o));
    f.floorTimes.push_back(fr.seconds);
    f.floorMaxRssKb = std::max(f.floorMaxRssKb, fr.maxRssKb);
    f.floorExitCodes.push_back(fr.exitCode);
    if (i == 0) f.floorCheck = CheckResult(f, run, "the floor");

    Prepare(f.pristine, run);
    std::vector<std::string> plainArgs;
    for (const std::string& a : floorArgs) {
      if (a != "--durable") plainArgs.push_back(a);
    }
    f.plainFloorTimes.push_back(RunProgram(o.floor, run, plainArgs, Timed(o)).seconds);
    std::fprintf(stderr, " %.3f/%.3f/%.3f", r.seconds, fr.seconds, f.plainFloorTimes.back());
  }
  Prepare(f.pristine, run);
  f.flushes = CountFlushes(o, o.vantomir, run, f.args);
  if (f.hasFloor) {
    Prepare(f.pristine, run);
    std::vector<std::string> floorArgs = f.floorArgs;
    floorArgs.push_back(run);
    f.floorFlushes = CountFlushes(o, o.floor, run, floorArgs);
  }
  std::fprintf(stderr, "; flushes %s/%s\n", FlushText(f.flushes).c_str(),
               f.hasFloor ? FlushText(f.floorFlushes).c_str() : "-");
}

double PerMessage(const Figure& f) {
  return Median(f.times) / static_cast<double>(f.messages);
}

// Each run of vantomir is paired with the floor run right after it, so that a machine that
// gets busier or quieter in between moves both.
double Ratio(const Figure& f) {
  std::vector<double> r;
  for (std::size_t i = 0; i < f.floorTimes.size(); ++i) r.push_back(f.times[i] / f.floorTimes[i]);
  return r.empty() ? 0 : Median(r);
}

std::string Seconds(double s) {
  char buf[32];
  if (s < 0.1) {
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.3f s", s);
  }
  return buf;
}

void Report(const Options& o, const std::vector<Figure>& figures) {
  std::printf("\n| %-44s | %6s | %10s | %10s | %6s | %10s | %9s | %8s | %8s | %9s | %9s |\n",
              "figure (medians)", "msgs", "vantomir", "floor", "ratio", "no flushes", "flushes",
              "msg/s", "us/msg", "peak RSS", "floor RSS");
  std::printf("|%s|", std::string(46, '-').c_str());
  for (int width : {6, 10, 10, 6, 10, 9, 8, 8, 9, 9}) {
    std::printf("%s:|", std::string(static_cast<std::size_t>(width) + 1, '-').c_str());
  }
  std::printf("\n");
  for (const Figure& f : figures) {
    double t = Median(f.times);
    std::string floor = f.hasFloor ? Seconds(Median(f.floorTimes)) : "-";
    std::string plain = f.hasFloor ? Seconds(Median(f.plainFloorTimes)) : "-";
    std::string flushes =
        FlushText(f.flushes) + " / " + (f.hasFloor ? FlushText(f.floorFlushes) : "-");
    char ratio[16] = "-", floorRss[16] = "-";
    if (f.hasFloor) {
      std::snprintf(ratio, sizeof ratio, "%.2f", Ratio(f));
      std::snprintf(floorRss, sizeof floorRss, "%.2f MiB",
                    static_cast<double>(f.floorMaxRssKb) / 1024.0);
    }
    std::printf(
        "| %-44s | %6zu | %10s | %10s | %6s | %10s | %9s | %8.0f | %8.1f | %5.2f MiB | %9s |\n",
        f.name.c_str(), f.messages, Seconds(t).c_str(), floor.c_str(), ratio, plain.c_str(),
        flushes.c_str(), static_cast<double>(f.messages) / t,
        t / static_cast<double>(f.messages) * 1e6, static_cast<double>(f.maxRssKb) / 1024.0,
        floorRss);
  }
  std::printf(
      "(floor: the floor with its flushes, --durable; ratio: median of the ratios of each vantomir "
      "run to the floor run after it; no flushes: the floor without them; flushes: vantomir / "
      "floor --durable, flush calls of one untimed run under strace)\n");
  if (o.strace.empty()) std::printf("flushes: n/a (no strace found to count them)\n");
  std::printf("\nflush calls by kind:\n");
  for (const Figure& f : figures) {
    std::printf("  %-44s vantomir %s", f.name.c_str(), FlushDetail(f.flushes).c_str());
    if (f.hasFloor) std::printf("; floor %s", FlushDetail(f.floorFlushes).c_str());
    std::printf("\n");
    if (o.slowFlushMs > 0 && f.flushes.known && f.floorFlushes.known) {
      // What the delays alone add, to set beside the measured difference.
      std::printf("  %-44s at %d ms a flush: vantomir %s of delays, floor %s\n", "", o.slowFlushMs,
                  Seconds(static_cast<double>(f.flushes.total * o.slowFlushMs) / 1e3).c_str(),
                  Seconds(static_cast<double>(f.floorFlushes.total * o.slowFlushMs) / 1e3).c_str());
    }
  }
  auto notes = [](const Figure& f, const std::vector<int>& codes, const char* who) {
    for (int code : codes) {
      if (code != 0) {
        std::printf("note: %s: %s ended with exit code %d\n", f.name.c_str(), who, code);
        break;
      }
    }
  };
  for (const Figure& f : figures) {
    notes(f, f.exitCodes, "vantomir");
    notes(f, f.floorExitCodes, "the floor");
    if (!f.check.empty()) std::printf("note: %s: %s\n", f.name.c_str(), f.check.c_str());
    if (!f.floorCheck.empty()) std::printf("note: %s: %s\n", f.name.c_str(), f.floorCheck.c_str());
    if (f.flushes.known && f.flushes.exitCode != 0) {
      std::printf("note: %s: vantomir's counted run ended with exit code %d\n", f.name.c_str(),
                  f.flushes.exitCode);
    }
    if (f.floorFlushes.known && f.floorFlushes.exitCode != 0) {
      std::printf("note: %s: the floor's counted run ended with exit code %d\n", f.name.c_str(),
                  f.floorFlushes.exitCode);
    }
  }
}

void Target(const std::string& what, bool met, const std::string& measured) {
  std::printf("  %-58s %-7s %s\n", what.c_str(), met ? "met" : "MISSED", measured.c_str());
}

std::string Format(const char* fmt, double a, double b = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

constexpr const char* kToss = "toss 32 areas x 1000 + 100 netmail";
constexpr const char* kScan = "scan 32 areas x 250 + 25 netmail";
constexpr const char* kSmallToss = "toss 32 areas x 3 + 2 netmail (small event)";
constexpr const char* kSmallScan = "scan 32 areas x 1 + 1 netmail (small event)";
constexpr const char* kOne1000 = "toss 1 area x 1000";
constexpr const char* kOne8000 = "toss 1 area x 8000";
constexpr const char* kOne32000 = "toss 1 area x 32000";
constexpr const char* kSparse = "toss sparse area (2.MSG and 32000.MSG)";

void Targets(const std::vector<Figure>& figures) {
  auto find = [&](const std::string& name) -> const Figure& {
    for (const Figure& f : figures) {
      if (f.name == name) return f;
    }
    return figures.front();
  };
  const Figure& a1 = find(kOne1000);
  const Figure& a8 = find(kOne8000);
  const Figure& a32 = find(kOne32000);
  const Figure& sparse = find(kSparse);

  std::printf("\ntargets (measured, not asserted):\n");
  for (const char* name : {kToss, kScan, kOne1000, kOne32000}) {
    const Figure& f = find(name);
    Target(std::string(name) + ": at most 1.2x the floor", Ratio(f) <= 1.2,
           Format("%.2fx", Ratio(f)));
  }
  Target(std::string(kSparse) + ": at most 2x", Ratio(sparse) <= 2.0,
         Format("%.2fx", Ratio(sparse)));
  // Flat means no growth with the size of the area: fixed costs of a run make the smallest
  // area the dearest per message, which is no fault.
  double growth = PerMessage(a32) / PerMessage(a1);
  Target("time per message flat 1000 -> 32000 (at most +20%)", growth <= 1.2,
         Format("%.1f us -> %.1f us", PerMessage(a1) * 1e6, PerMessage(a32) * 1e6) +
             Format(" (8000: %.1f us)", PerMessage(a8) * 1e6));
  double sparseShare = Median(sparse.times) / Median(a32.times);
  Target("sparse area below 1/10 of the 32000 area", sparseShare < 0.1,
         Format("%.4fs vs %.3fs", Median(sparse.times), Median(a32.times)));
  long lo = std::min({a1.maxRssKb, a8.maxRssKb, a32.maxRssKb});
  long hi = std::max({a1.maxRssKb, a8.maxRssKb, a32.maxRssKb});
  Target(
      "peak RSS the same 1000 -> 32000 (within 1 MiB)", hi - lo <= 1024,
      Format("%.2f .. %.2f MiB", static_cast<double>(lo) / 1024, static_cast<double>(hi) / 1024));
  long top = 0;
  for (const Figure& f : figures) top = std::max(top, f.maxRssKb);
  Target("peak RSS below 8 MiB in every figure", top < 8 * 1024,
         Format("%.2f MiB at most", static_cast<double>(top) / 1024));
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--runs") {
      o.runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--work") {
      o.work = value();
    } else if (a == "--vantomir") {
      o.vantomir = value();
    } else if (a == "--floor") {
      o.floor = value();
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--slow-flush-ms") {
      o.slowFlushMs = std::max(0, std::atoi(value().c_str()));
    } else if (a == "--slow-flush-lib") {
      o.slowFlushLib = value();
    } else {
      std::fprintf(stderr,
                   "usage: vantomir_bench [--runs N] [--work DIR] [--vantomir PATH] "
                   "[--floor PATH] [--keep] [--slow-flush-ms N [--slow-flush-lib PATH]]\n");
      return false;
    }
  }
  o.work = fs::absolute(o.work).lexically_normal().string();
  o.vantomir = fs::absolute(o.vantomir).string();
  o.floor = fs::absolute(o.floor).string();
  if (o.slowFlushMs > 0) {
    // Where `make bench` builds it: beside the floor.
    if (o.slowFlushLib.empty()) {
      o.slowFlushLib = (fs::path(o.floor).parent_path() / "bench_slowflush.so").string();
    }
    o.slowFlushLib = fs::absolute(o.slowFlushLib).string();
    if (::access(o.slowFlushLib.c_str(), R_OK) != 0) {
      std::fprintf(stderr,
                   "vantomir_bench: %s not found; build bench/slowflush.c (make bench does) or "
                   "name it with --slow-flush-lib\n",
                   o.slowFlushLib.c_str());
      return false;
    }
  }
  // Without strace the flushes go uncounted ("n/a"); the figures do not need it.
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; o.strace.empty() && at <= dirs.size();) {
    std::size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string candidate = dirs.substr(at, end - at) + "/strace";
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) o.strace = candidate;
    at = end + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;
  fs::remove_all(o.work);
  fs::create_directories(o.work);

  std::fprintf(stderr, "generating trees under %s\n", o.work.c_str());
  double genStart = Now();
  std::vector<Figure> figures;
  figures.reserve(16);  // the figures are referred to while later ones are added
  auto add = [&](const std::string& name, const std::string& dir, Job job,
                 std::vector<std::string> args, std::vector<std::string> floorArgs) -> Figure& {
    Figure f;
    f.name = name;
    f.pristine = o.work + "/" + dir;
    f.job = job;
    f.args = std::move(args);
    f.floorArgs = std::move(floorArgs);
    figures.push_back(std::move(f));
    return figures.back();
  };
  // Slow media measure only the durable toss and scan, big and small; the rest is about the
  // program's own work, which slow flushes do not change.
  bool slow = o.slowFlushMs > 0;

  {
    Figure& f = add(kToss, "toss", Job::Toss, {"-T"}, {"--durable"});
    bench::TreeFacts facts =
        bench::MakeTossTree(f.pristine, 32, bench::Consecutive(1000), 100, f.layout);
    f.messages = facts.storedMessages + facts.netmailForUs;
    std::fprintf(stderr, "  toss tree: %zu echomail, %zu netmail for us, %.1f MB of text\n",
                 facts.storedMessages, facts.netmailForUs,
                 static_cast<double>(facts.textBytes) / 1e6);
  }
  {
    Figure& f = add(kScan, "scan", Job::Scan, {"-S"}, {"--durable", "--scan"});
    bench::TreeFacts facts = bench::MakeScanTree(f.pristine, 32, 250, 25, f.layout);
    f.messages = facts.localMessages + facts.netmailRecords;
  }
  // A small event, as most are: a few messages in every area, where the flushes a directory
  // costs are most of the run.
  {
    Figure& f = add(kSmallToss, "smalltoss", Job::Toss, {"-T"}, {"--durable"});
    bench::TreeFacts facts =
        bench::MakeTossTree(f.pristine, 32, bench::Consecutive(3), 2, f.layout);
    f.messages = facts.storedMessages + facts.netmailForUs;
  }
  {
    Figure& f = add(kSmallScan, "smallscan", Job::Scan, {"-S"}, {"--durable", "--scan"});
    bench::TreeFacts facts = bench::MakeScanTree(f.pristine, 32, 1, 1, f.layout);
    f.messages = facts.localMessages + facts.netmailRecords;
  }
  if (!slow) {
    // The purge works on what a toss leaves: the stored messages, the marks and the bases.
    // The reference floor has no purge, so it is timed on its own.
    const Figure& toss = figures.front();
    Figure& f = add("purge 32 areas x 1000 (tossed tree)", "tossed", Job::Purge, {"-P"}, {});
    f.hasFloor = false;
    f.layout = toss.layout;
    f.messages = toss.layout.areas.size() * toss.layout.numbers.size();
    fs::copy(toss.pristine, f.pristine, fs::copy_options::recursive);
    RunVantomir(o, f.pristine, {"-T"});
  }
  const std::pair<std::size_t, const char*> sizes[] = {
      {1000, kOne1000}, {8000, kOne8000}, {32000, kOne32000}};
  for (const auto& [n, name] : sizes) {
    if (slow) break;
    Figure& f = add(name, "one" + std::to_string(n), Job::Toss, {"-T", "-N"},
                    {"--durable", "--no-netmail"});
    f.messages =
        bench::MakeTossTree(f.pristine, 1, bench::Consecutive(n), 0, f.layout).storedMessages;
  }
  if (!slow) {
    Figure& f = add(kSparse, "sparse", Job::Toss, {"-T", "-N"}, {"--durable", "--no-netmail"});
    f.messages = bench::MakeTossTree(f.pristine, 1, {2, 32000}, 0, f.layout).storedMessages;
  }
  std::fprintf(stderr, "generated in %.1fs; %d runs each (vantomir/floor seconds):\n",
               Now() - genStart, o.runs);

  for (Figure& f : figures) Measure(o, f);

  std::printf("vantomir %s\nfloor %s\n%d runs per figure\n", o.vantomir.c_str(), o.floor.c_str(),
              o.runs);
  if (slow) {
    std::printf(
        "slow flushes: every fsync, fdatasync and syncfs %d ms more (%s preloaded into "
        "vantomir and the floor alike)\n",
        o.slowFlushMs, o.slowFlushLib.c_str());
  }
  Report(o, figures);
  if (!slow) Targets(figures);
  if (!o.keep) fs::remove_all(o.work);
  return 0;
}
