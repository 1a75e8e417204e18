// The drive variables the drives were mapped from, checked for a sysop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Each QUILLMAR_DRIVE_x the drives were mapped from that names no directory, with its value and
// why: "QUILLMAR_DRIVE_C names /srv/c, which does not exist". Empty when every drive set is a
// directory.
std::vector<std::string> DriveVariableProblems();

// Writes each of DriveVariableProblems() as a line of its own between `before` and `after`.
void SayDriveVariableProblems(std::string_view before, std::string_view after);
