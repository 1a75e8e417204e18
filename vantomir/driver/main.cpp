// vantomir: the echomail and netmail processor of the BBS.
#include <memory>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/directory_check.h"
#include "common/dos_path.h"
#include "common/program_exit.h"
#include "common/whole_file.h"
#include "vantomir/driver/options.h"
#include "vantomir/driver/run_report.h"
#include "vantomir/driver/run_sequence.h"
#include "vantomir/driver/set_up_check.h"
#include "vantomir/driver/system_config_load.h"
#include "vantomir/run_state.h"

int main(int argc, char** argv) {
  ConsoleInit();
  auto run = std::make_unique<RunState>();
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
    if (!InitDrives(problem)) {
      StartRunLog(parameters);
      if (!parameters.empty() && ParameterHas(parameters[0], "-C")) {
        EndProgram(ReportNoDrive(problem));
      }
      ConsoleWrite(problem);
      ConsoleLineEnd();
      SayDriveVariableProblems("  (", ")");
      EndProgram(kFatalErrorExit);
    }
    RaiseOpenFileLimit();
    code = RunVantomir(*run, parameters);
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  EndRun(*run, code);
  ConsoleRestore();
  return code;
}
