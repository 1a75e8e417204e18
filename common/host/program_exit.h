// The one way the programs end early: an exit code carried to main.
#pragma once

#include <string_view>

struct ProgramExit {
  int code;
};

// Ends the program with this exit code (caught in main).
[[noreturn]] void EndProgram(int code);

// The exit code of a run that cannot go on.
constexpr int kFatalErrorExit = 255;

// Writes the message and a line end in the current colour and ends with kFatalErrorExit.
[[noreturn]] void FatalError(std::string_view message);
