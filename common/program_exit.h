// The one way the programs end early: an exit code carried to main.
#pragma once

#include <string_view>

struct ProgramExit {
  int code;
};

// Ends the program with this exit code (caught in main).
[[noreturn]] void EndProgram(int code);

// Writes the message and a line end in the current colour and ends with exit code 255.
[[noreturn]] void FatalError(std::string_view message);
