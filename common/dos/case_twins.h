// Names of one directory that a DOS program cannot tell apart.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The names of an existing directory that differ only in case, each group in the upper-case
// spelling a DOS name has ("GENERAL.HDR" -> {"GENERAL.HDR", "general.hdr"}). A program that
// looks for one of them finds only one.
std::vector<std::pair<std::string, std::vector<std::string>>> CaseTwins(
    std::string_view dosDirectory);
