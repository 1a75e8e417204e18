// Host paths put together.
#pragma once

#include <string>
#include <string_view>

// A host directory and a name in it, joined with one '/'.
inline std::string JoinHost(const std::string& hostDir, std::string_view name) {
  std::string out = hostDir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}
