// Start sequence, netmail pass, area loop and the return to the start directory.
#include "vantomir/driver/run_sequence.h"

#include "common/dos/directory_test.h"
#include "common/dos/dos_failure.h"
#include "common/dos/drive_variable_checks.h"
#include "common/dos/drives.h"
#include "common/dos/path_resolver.h"
#include "common/dos/pstring.h"
#include "common/dos/run_lock.h"
#include "common/dos/wildcard_delete.h"
#include "common/host/clock.h"
#include "common/host/console.h"
#include "common/host/program_exit.h"
#include "vantomir/driver/area_list.h"
#include "vantomir/driver/options.h"
#include "vantomir/driver/packer_lines.h"
#include "vantomir/driver/run_report.h"
#include "vantomir/driver/set_up_check.h"
#include "vantomir/driver/system_config_load.h"
#include "vantomir/formats/user_files.h"
#include "vantomir/journal/scan_marker.h"
#include "vantomir/purge/purge_area.h"
#include "vantomir/scan/scan_area.h"
#include "vantomir/toss/toss_area.h"

namespace {

constexpr int kBannerColour = 3;
constexpr int kEarlyColour = 10;
constexpr int kActionColour = 11;
constexpr int kNameColour = 14;
constexpr char kBullet = static_cast<char>(0xF9);

constexpr const char* kVersionLine = "vantomir version 1.O";

void WriteBanner() {
  SetTextColour(kBannerColour);
  ConsoleWrite("vantomir version 1.O for the quillmar bulletin board   ");
  ConsoleLineEnd();
  ConsoleWrite("system - FidoNet mail tools, native edition by the vantomir developers");
  ConsoleLineEnd();
  ConsoleLineEnd();
}

void WriteOptionList() {
  struct Line {
    const char* text;
    std::size_t blanks;
  };
  static constexpr Line kLines[] = {
      {" (-s)can", 30},
      {" (-t)oss", 30},
      {" (-p)urge", 26},
      {" (-a)bsolute scan", 16},
      {" (-f)ast purge", 19},
      {" (-n)o netmail", 16},
      {" (-d)on't delete netmail", 17},
      {" (-b)ios video output", 16},
      {" (-o)nly netmail", 16},
  };
  for (const auto& line : kLines) {
    ConsoleWrite(line.text);
    ConsoleWrite(std::string(line.blanks, ' '));
    ConsoleLineEnd();
  }
  // Ours, after the list the BBS's sysops know.
  static constexpr const char* kOwnLines[] = {
      " (-c)heck the set-up, change nothing",
      " --help, -h, -?, /?  this list",
      " --version           the version",
      " --emit-lines [MAP]  the packer's area lines, change nothing",
  };
  for (const char* line : kOwnLines) {
    ConsoleWrite(line);
    ConsoleLineEnd();
  }
  ConsoleLineEnd();
}

// A parameter that holds no option changes nothing; saying so catches a typing slip.
void ReportUnknownParameters(const std::vector<std::string>& parameters) {
  for (const auto& p : parameters) {
    if (HasAnyOption(p)) continue;
    ConsoleWrite("unknown option " + p + ", ignored");
    ConsoleLineEnd();
  }
}

// A first parameter without an action would list the areas and end well: a cron line with a
// slip in it would never toss, and nothing would say so.
bool ReportMissingAction(const std::vector<std::string>& parameters) {
  if (HasAction(parameters[0])) return false;
  ConsoleWrite("nothing done: no action (-T, -S, -P or -C) in the first parameter");
  ConsoleLineEnd();
  for (std::size_t i = 1; i < parameters.size(); ++i) {
    if (!HasAction(parameters[i])) continue;
    ConsoleWrite("  (" + parameters[i] + " is parameter " + std::to_string(i + 1) +
                 "; actions count only in the first)");
    ConsoleLineEnd();
  }
  return true;
}

int ExitCode(const RunReport& report) {
  if (report.AnyAreaFailed) return kFatalErrorExit;
  return report.StoreFailed ? kExitStoreFailed : 0;
}

void PrepareWildcardDeleteBlock(const RunSettings& run, PurgeRun& purge) {
  std::array<std::uint8_t, kFcbSize>& block = purge.wildcardDeleteBlock;
  block.fill(' ');
  char letter = run.StartDirectory.empty() ? 'C' : run.StartDirectory[0];
  block[kFcbDriveOffset] = FcbDrive(letter);
  block[kFcbNameOffset] = '*';
  block[kFcbExtensionOffset] = 'M';
  block[kFcbExtensionOffset + 1] = 'S';
  block[kFcbExtensionOffset + 2] = 'G';
}

void WriteProgressStart(std::string_view name) {
  SetTextColour(kBannerColour);
  ConsoleWrite(std::string(1, kBullet) + " scanning: ");
  SetTextColour(kNameColour);
  ConsoleWrite(name);
  SetTextColour(kActionColour);
}

// Directories whose toss stopped in this run, as DirectoryKey gives them, and whose they are.
struct StoppedDirectories {
  std::vector<std::string> keys;
  std::vector<std::string> owners;  // "area GENERAL", "the netmail pass"
};

// What the run's actions carry from area to area.
struct RunWork {
  StoppedDirectories stopped;
  TossRun toss;
  ScanRun scan;    // every area's messages, which go out together after the area loop
  PurgeRun purge;  // the echomail areas'; the netmail directory's purge flushes on its own
  // users.idx, open through the netmail pass, whose toss looks its recipients up in it.
  DosFile usersIndex;
};

// One action on the current area.
AreaOutcome ActOnArea(RunState& run, RunAction action, RunWork& work) {
  const AreaInRun area{run.Area, run.NetmailPass, run.AreaCounter};
  switch (action) {
    case RunAction::kToss:
      return TossArea(run, area, work.usersIndex, work.toss);
    case RunAction::kScan:
      return ScanArea(run, area, work.scan);
    case RunAction::kPurge:
      break;
  }
  // A purge of a missing directory finds nothing to do; unsaid, that reads as success.
  const std::string& directory = area.Record.MsgDirectory;
  std::string missing;
  if (!IsDirectory(directory)) {
    missing =
        "nothing purged: directory " + directory + " not found" + DirectoryFailureReason(directory);
  }
  PurgeRun alone;
  AreaOutcome outcome = PurgeArea(run, area, area.NetmailPass ? alone : work.purge);
  if (!missing.empty()) outcome.warnings.insert(outcome.warnings.begin(), std::move(missing));
  return outcome;
}

// Runs one action on the current area; what it did goes to the log once the area's line is
// ended. True when it stopped there: the area was left, or a message could not be stored or
// exported whole.
bool Apply(RunState& run, RunReport& report, RunAction action, AreaLine& line, RunWork& work) {
  AreaOutcome outcome = ActOnArea(run, action, work);
  bool left = line.failed || outcome.areaFailed;
  bool stopped = left || outcome.storeFailed;
  if (left || (action == RunAction::kToss && stopped)) CountStoppedArea(run, action, outcome);
  AddUpArea(run, report, action, std::move(outcome), line);
  return stopped;
}

std::string OwnerOfArea(const RunState& run) {
  return run.NetmailPass ? std::string("the netmail pass") : "area " + run.Area.BaseName;
}

// Tosses the current area, unless its directory is one whose toss stopped earlier in the run:
// what waits there is then the other area's mail, which a toss for this one would take into
// this one's base. It stays for the other area's next toss.
void TossUnlessStopped(RunState& run, RunReport& report, AreaLine& line, RunWork& work) {
  StoppedDirectories& stopped = work.stopped;
  std::string key = DirectoryKey(run.Area.MsgDirectory);
  for (std::size_t i = 0; i < stopped.keys.size(); ++i) {
    if (stopped.keys[i] != key) continue;
    ConsoleWrite("not tossed");
    AreaOutcome passed;
    passed.warnings.push_back(run.Area.MsgDirectory + " not tossed for " + OwnerOfArea(run) +
                              ": it is the directory of " + stopped.owners[i] +
                              " too, whose toss stopped in this run; its stored messages "
                              "wait there for that toss (two areas should not share a "
                              "directory)");
    AddUpArea(run, report, RunAction::kToss, std::move(passed), line);
    return;
  }
  if (Apply(run, report, RunAction::kToss, line, work)) {
    stopped.keys.push_back(key);
    stopped.owners.push_back(OwnerOfArea(run));
  }
}

void RunNetmailPass(RunState& run, RunReport& report, const std::string& first, RunWork& work) {
  run.Area.MsgDirectory = CutToCapacity(run.Config.NetmailPath, kMsgDirectoryCapacity);
  // A long path cut short loses its backslash; its names must still go inside the directory.
  MendTrailingBackslash(run.Area.MsgDirectory, "netmail directory");
  run.Area.BaseName = "EMAIL";
  run.Area.AreaFlags = kAreaStripKludges;
  // Open through the pass: users.idx for the recipients of the netmail tossed; users.dat, whose
  // counts the toss's run writes by name, so that a BBS without one ends the run here.
  DosFile usersDat;
  DosStatus opened = usersDat.OpenExisting(run.Config.DataPath + "users.dat", kUserRecordSize);
  if (!opened) {
    EndRunWithReason("cannot find users.dat in your data directory", kFatalErrorExit,
                     opened.Failure().Reason());
  }
  opened = work.usersIndex.OpenExisting(run.Config.DataPath + "users.idx", kUserIndexNodeSize);
  if (!opened) {
    EndRunWithReason("cannot find users.idx in your data directory", kFatalErrorExit,
                     opened.Failure().Reason());
  }
  run.NetmailPass = true;
  WriteProgressStart(" netmail - ");
  AreaLine line;
  if (ParameterHas(first, "-T")) TossUnlessStopped(run, report, line, work);
  // A netmail base the toss could not open is left for the scan too.
  if (ParameterHas(first, "-S") && !line.failed) {
    Apply(run, report, RunAction::kScan, line, work);
  }
  // The purge leaves the netmail directory alone unless the sysop asks for sent netmail to go.
  if (ParameterHas(first, "-P") && PurgesSentNetmail()) {
    Apply(run, report, RunAction::kPurge, line, work);
  }
  // Each count went to the file when it was made; the close adds nothing to keep.
  (void)usersDat.Close();
  (void)work.usersIndex.Close();
  EndAreaLine(report, line);
  run.NetmailPass = false;
}

void RunAreaLoop(RunState& run, RunReport& report, const std::string& first, RunWork& work) {
  bool scanMode = ParameterHas(first, "-S");
  while (run.AreaCounter != kEndOfAreas) {
    NextArea(run, scanMode);
    if (run.AreaCounter == kEndOfAreas) {
      (void)run.AreaList.Close();  // every AreaNewMail was written when it was decided
      break;
    }
    AreaLine line;
    MendTrailingBackslash(run.Area.MsgDirectory, "directory of area " + run.Area.BaseName);
    WriteProgressStart(RightAligned(run.Area.BaseName, kBaseNameCapacity) + " - ");
    if (ParameterHas(first, "-P")) {
      Apply(run, report, RunAction::kPurge, line, work);
    } else if (ParameterHas(first, "-T")) {
      TossUnlessStopped(run, report, line, work);
    } else if (ParameterHas(first, "-S")) {
      Apply(run, report, RunAction::kScan, line, work);
    }
    EndAreaLine(report, line);
  }
}

// What a killed scan left, finished before anything else touches the directories; a run that
// ends there has not stored it all.
void FinishKilledScan(const RunSettings& run, RunReport& report, ScanMarkerFile& marker) {
  try {
    FinishInterruptedScan(run, marker);
  } catch (const ProgramExit&) {
    report.StoreFailed = true;
    throw;
  }
}

// The toss's journal, read and its noted counts made again before anything is tossed.
void BeginToss(const RunSettings& run, RunReport& report, TossRun& tossRun) {
  DosStatus begun = BeginTossRun(run, tossRun);
  if (begun) return;
  report.StoreFailed = true;
  std::string name = run.Config.DataPath + kTossJournalName;
  EndRunWithReason(tossRun.unreadable ? "nothing done: read failed on the toss's journal " + name
                                      : "nothing done: the netmail counts the toss's journal " +
                                            name + " holds could not be put on the disk",
                   kExitStoreFailed, begun.Failure().Reason());
}

void SayWaiting() {
  ConsoleWrite("waiting for another run of vantomir on this BBS to finish");
  ConsoleLineEnd();
  ConsoleFlush();
}

// A lock that cannot be taken (a file system without locks) keeps nothing apart: a second run
// started meanwhile may toss or export the same message once more, so the sysop must know.
void SayNoLock(const std::string& directory, const std::string& failure) {
  ConsoleWrite("warning: no run lock on " + directory + " (" + failure +
               "): another run of vantomir at the same time is not kept apart from this one");
  ConsoleLineEnd();
}

}  // namespace

int RunVantomir(RunState& run, RunReport& report, const std::vector<std::string>& parameters) {
  // Lines for the packer's configuration: nothing but them on the console.
  if (!parameters.empty() && IsPackerLinesRequest(parameters[0])) {
    return WritePackerLines(run, parameters);
  }
  if (!parameters.empty() && IsVersionRequest(parameters[0])) {
    ConsoleWrite(kVersionLine);
    ConsoleLineEnd();
    return 0;
  }
  report.Totals.StartedAt = MonotonicMilliseconds();
  SeedRandom();
  run.StartDirectory = CutToCapacity(CurrentDirectory(), kPathCapacity);
  ClearScreen();
  WriteBanner();
  StartRunLog(parameters);
  SetTextColour(kEarlyColour);
  if (parameters.empty() || IsHelpRequest(parameters[0])) {
    WriteOptionList();
    return 0;
  }
  ReportUnknownParameters(parameters);
  const std::string& first = parameters[0];
  if (ParameterHas(first, "-C")) return CheckSetUp(run);
  if (ReportMissingAction(parameters)) return kBadConfigurationExit;
  // A drive whose directory is missing fails every path on it; the reason is said once here.
  SayDriveVariableProblems("warning: ", "");
  ApplyOptions(parameters, run.Switches);
  run.AreaCounter = 0;
  LoadSystemConfig(run);
  // A mailer event and a BBS event may start us at the same time; the second run waits so
  // that no message is tossed twice and no two exports get the same number.
  RunLock lock;
  // Where no lock can be taken the run goes on unguarded, as it would on DOS, and says so.
  std::string lockFailure;
  if (!lock.Acquire(run.Config.DataPath, SayWaiting, lockFailure)) {
    SayNoLock(run.Config.DataPath, lockFailure);
  }
  RunWork work;
  PrepareWildcardDeleteBlock(run, work.purge);
  // Before anything else touches the directories: a toss would take back in a message that a
  // killed scan had put in place but not yet covered by the mark.
  FinishKilledScan(run, report, work.scan.marker);
  // Without its marker the scan exports nothing, so that no kill can strand or double a message.
  if (ParameterHas(first, "-S")) (void)OpenScanMarker(run, work.scan.marker);
  // Whatever the action: counts a stopped toss noted are made at the start of the next run.
  BeginToss(run, report, work.toss);
  if (run.Switches.NetmailEnabled) RunNetmailPass(run, report, first, work);
  if (!run.Switches.OnlyNetmail) {
    RunAreaLoop(run, report, first, work);
    AddUpRunEnd(report, RunAction::kPurge, FinishPurgeRun(work.purge));
    SayWarnings(report);
    (void)ChangeDirectory(run.StartDirectory);  // the run is over either way
  }
  AddUpRunEnd(report, RunAction::kToss, FinishTossRun(run, work.toss));
  AddUpRunEnd(report, RunAction::kScan, FinishScanRun(run, work.scan));
  CloseScanMarker(run, work.scan.marker);
  return ExitCode(report);
}
