// The command line of vantomir: actions from parameter 1, one switch per parameter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/dos/common_settings.h"
#include "vantomir/run_state.h"

// The words of the command tail, split at blanks and control characters as DOS splits them.
std::vector<std::string> CommandParameters(int argc, char** argv);

// Substring test after UpperCase: "x-tx" contains -T.
bool ParameterHas(std::string_view parameter, std::string_view option);

// For each parameter the first of -N, -F, -D, -B, -O, -A it contains sets its switch.
void ApplyOptions(const std::vector<std::string>& parameters, RunSwitches& switches);

// Whether a parameter holds any of the options -T, -S, -P, -C, -N, -F, -D, -B, -O, -A.
bool HasAnyOption(std::string_view parameter);

// Whether a parameter holds one of the actions -T, -S, -P, -C.
bool HasAction(std::string_view parameter);

// The first parameter asks for the option list: --help, -h, -? or /?.
bool IsHelpRequest(std::string_view parameter);

// The first parameter asks for the program's name and version: --version.
bool IsVersionRequest(std::string_view parameter);

// Whether the purge also deletes the sent netmail of the netmail directory: only when
// VANTOMIR_PURGE_SENT_NETMAIL is set to something, since by default -P leaves that directory alone.
bool PurgesSentNetmail();

// What the program's own environment variables set for common/: the drives
// (QUILLMAR_DRIVE_A..Z, each set when not empty), the lookups' devices (VANTOMIR_NO_LISTING_CACHE,
// VANTOMIR_NO_KNOWN_DIRECTORIES: switched off when set to anything but empty or "0") and the run
// log (VANTOMIR_LOG, when not empty).
CommonSettings SettingsFromEnvironment();

// The line that refuses the run when a parameter starting with "--" is no long option of the
// program, or one out of its place (they count only as the first parameter); empty when there
// is none. The tag map after --emit-lines is a file name, not looked at.
std::string RefusedLongOption(const std::vector<std::string>& parameters);
