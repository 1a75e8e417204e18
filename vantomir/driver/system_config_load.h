// Finding and reading QUILLMAR.DAT and checking the three directories it names.
#pragma once

#include <string>
#include <string_view>

#include "vantomir/run_state.h"

// The first of the bare name in the current directory and each PATH directory that exists
// and is not a directory; empty when none is.
std::string FindConfigFile(std::string_view pathList);

// Returns with DataPath, NetmailPath and MsgsPath loaded and checked, or ends the program.
void LoadSystemConfig(RunState& run);

// "the " + name + " path is bad.  please correct it.", exit code 0.
[[noreturn]] void BadPathError(std::string_view name);
