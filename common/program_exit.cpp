// Early ends of the programs.
#include "common/program_exit.h"

#include "common/console.h"

void EndProgram(int code) {
  throw ProgramExit{code};
}

void FatalError(std::string_view message) {
  ConsoleWrite(message);
  ConsoleLineEnd();
  EndProgram(kFatalErrorExit);
}
