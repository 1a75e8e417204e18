// Early ends of the programs.
#include "common/host/program_exit.h"

#include "common/host/console.h"

void EndProgram(int code) {
  throw ProgramExit{code};
}

void FatalError(std::string_view message) {
  ConsoleWrite(message);
  ConsoleLineEnd();
  EndProgram(kFatalErrorExit);
}
