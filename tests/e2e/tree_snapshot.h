// Every entry under a host directory with its type, mode, size, time and bytes, for the tests
// of actions that must change no file.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "tools/bbs_builder.h"

namespace e2e {

inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      bbs::Bytes bytes = bbs::ReadFile(e.path());
      facts += " " + std::string(bytes.begin(), bytes.end());
    }
    out[fs::relative(e.path(), root)] = facts;
  }
  return out;
}

}  // namespace e2e
