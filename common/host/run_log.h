// The run log: time-stamped lines appended to the host file the program's settings name.
#pragma once

#include <string>
#include <string_view>

// The host file the log goes to (empty: no log), as the program was told; before LogStart.
void ChooseRunLog(std::string hostPath);

// Opens the log when one is chosen and writes the start line with the host working
// directory added; from then on every
// completed console line goes into it too. A log that cannot be opened is said on the console.
void LogStart(std::string_view program, std::string_view startLine);

// A line for the log alone, bytes shown as the screen would show them.
void LogLine(std::string_view bytes);

// A completed console line, already as the screen shows it (UTF-8).
void LogConsoleLine(std::string_view shown);

// Writes the end line and closes the log.
void LogEnd(std::string_view endLine);
