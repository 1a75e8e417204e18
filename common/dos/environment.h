// The DOS environment that a BBS program reads, taken from the host's.
#pragma once

#include <string>
#include <string_view>

// The value of an environment variable; PATH comes in DOS form, joined with ";".
std::string GetEnvironment(std::string_view name);
