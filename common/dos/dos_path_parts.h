// DOS paths taken apart as text, without a look at the disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A DOS directory path without its trailing backslashes, a drive root ("C:\\", "\\") kept whole.
std::string WithoutTrailingBackslashes(std::string_view dosPath);

// Splits on '\\' and '/', dropping empty parts.
std::vector<std::string> SplitDosPath(std::string_view path);

// Splits "X:\...\NAME" into its directory and its name; false for other forms, whose meaning
// depends on the current directory, and for names that are none.
bool SplitAbsolute(std::string_view dosPath, std::string_view& dir, std::string_view& name);
