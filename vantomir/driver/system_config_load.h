// Finding and reading QUILLMAR.DAT and checking the three directories it names.
#pragma once

#include <string>
#include <string_view>

#include "vantomir/exit_codes.h"
#include "vantomir/run_state.h"

// The first of the bare name in the current directory and each PATH directory that exists
// and is not a directory; empty when none is.
std::string FindConfigFile(std::string_view pathList);

// Returns with DataPath, NetmailPath and MsgsPath loaded and checked, or ends the program.
void LoadSystemConfig(RunState& run);

// "the " + name + " path is bad.  please correct it." and why `path` is not a directory;
// exit code 1, that of the other configuration failures.
[[noreturn]] void BadPathError(std::string_view name, std::string_view path);

// Writes `line`, under it `reason` (" (host path: reason)", or empty when not known), and ends
// the program with `code`.
[[noreturn]] void EndRunWithReason(std::string_view line, int code, std::string_view reason);

// Writes the reason line (already indented) when there is one.
void WriteReasonLine(std::string_view reason);

// A directory written without its trailing backslash is used as if it had one, so that no name
// formed from it lands beside the directory; a console line names the path mended.
void MendTrailingBackslash(std::string& path, std::string_view what);

// Whether a configured directory lacks the trailing backslash its names are appended to.
bool LacksTrailingBackslash(std::string_view path);
