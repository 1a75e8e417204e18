// vantomir: the echomail and netmail processor of the BBS.
#include <memory>
#include <string>
#include <vector>

#include "common/dos/drive_variable_checks.h"
#include "common/dos/drives.h"
#include "common/host/console.h"
#include "common/host/open_file_limit.h"
#include "common/host/program_exit.h"
#include "common/host/run_log.h"
#include "vantomir/driver/options.h"
#include "vantomir/driver/run_report.h"
#include "vantomir/driver/run_sequence.h"
#include "vantomir/driver/set_up_check.h"
#include "vantomir/driver/system_config_load.h"
#include "vantomir/run_state.h"

// Takes the program from its start to its exit code: console and log path first, then the check of
// the long options, the drives, and RunVantomir for the work itself. Long options are checked
// before the drives, so a refused command line touches none of them. An early end arrives as
// ProgramExit and only hands over its code, so EndRun and ConsoleRestore follow on that way as
// well.
int main(int argc, char** argv) {
  ConsoleInit();
  const CommonSettings settings = SettingsFromEnvironment();
  ChooseRunLog(settings.logPath);
  auto run = std::make_unique<RunState>();
  auto report = std::make_unique<RunReport>();
  std::vector<std::string> parameters = CommandParameters(argc, argv);
  int code = 0;
  try {
    if (std::string refused = RefusedLongOption(parameters); !refused.empty()) {
      StartRunLog(parameters);
      ConsoleWrite(refused);
      ConsoleLineEnd();
      EndProgram(kBadConfigurationExit);
    }
    std::string problem;
    if (!InitDrives(settings, problem)) {
      StartRunLog(parameters);
      // With -C in the first parameter the drive problem is told by ReportNoDrive, which also
      // supplies the exit code.
      if (!parameters.empty() && ParameterHas(parameters[0], "-C")) {
        EndProgram(ReportNoDrive(problem));
      }
      ConsoleWrite(problem);
      ConsoleLineEnd();
      SayDriveVariableProblems("  (", ")");
      EndProgram(kFatalErrorExit);
    }
    RaiseOpenFileLimit();
    code = RunVantomir(*run, *report, parameters);
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  EndRun(*report, code);
  ConsoleRestore();
  return code;
}
