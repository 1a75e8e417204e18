// The environment as DOS shows it: PATH's host directories as DOS paths on the drives.
#include "common/dos/environment.h"

#include <climits>

#include "common/dos/dos_path_parts.h"
#include "common/dos/drives.h"
#include "common/host/syscalls.h"

namespace {

// DOS name of a host directory on the drive that holds it (longest root wins); empty when no
// drive holds it.
std::string HostToDosPath(const std::string& hostPath) {
  if (hostPath.empty() || hostPath[0] != '/') return {};
  std::string rest;
  int best = DriveHolding(hostPath, rest);
  if (best < 0) return {};
  std::string out;
  out += static_cast<char>('A' + best);
  out += ":\\";
  auto parts = SplitDosPath(rest);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string GetEnvironment(std::string_view name) {
  std::string key(name);
  const char* value = Sys().getenv(key.c_str());
  if (value == nullptr) return {};
  if (key != "PATH") return value;
  std::string out;
  std::string_view rest = value;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    std::string dos = HostToDosPath(dir);
    // The drive roots are held resolved; an entry spelled through a link to one is not.
    char resolved[PATH_MAX];
    if (dos.empty() && !dir.empty() && Sys().realpath(dir.c_str(), resolved) != nullptr) {
      dos = HostToDosPath(resolved);
    }
    if (!dos.empty()) {
      if (!out.empty()) out += ';';
      out += dos;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}
