// vantomir: the echomail and netmail processor of the BBS.
#include <memory>
#include <string>

#include "common/console.h"
#include "common/dos_path.h"
#include "common/program_exit.h"
#include "vantomir/driver/options.h"
#include "vantomir/driver/run_sequence.h"
#include "vantomir/run_state.h"

int main(int argc, char** argv) {
  ConsoleInit();
  int code = 0;
  try {
    std::string problem;
    if (!InitDrives(problem)) {
      FatalError(problem);
    }
    auto run = std::make_unique<RunState>();
    code = RunVantomir(*run, CommandParameters(argc, argv));
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  ConsoleRestore();
  return code;
}
