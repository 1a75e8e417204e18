// The packer's area lines: CrashMail II NETMAIL and AREA lines for the netmail directory and
// every area handled, from QUILLMAR.DAT and MBASES.DAT, changing no file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantomir/run_state.h"

// Matched whole, never as a substring: spelled so that it holds none of the action letters
// (a "-P" inside it would read as a purge to the option matching).
inline constexpr std::string_view kPackerLinesOption = "--emit-lines";

bool IsPackerLinesRequest(std::string_view parameter);

// Parameter 2, when given, is the DOS name of a tag map ("BASENAME TAG" per line). Every line
// that cannot be written is a comment with the reason instead; 0 when every area got its line,
// 1 otherwise.
int WritePackerLines(RunState& run, const std::vector<std::string>& parameters);
