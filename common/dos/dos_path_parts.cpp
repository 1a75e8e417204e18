// DOS path text: its parts and its trailing backslashes.
#include "common/dos/dos_path_parts.h"

// Works on DOS paths purely as text, so no result depends on what exists or on the current
// directory.
std::string WithoutTrailingBackslashes(std::string_view dosPath) {
  std::string name(dosPath);
  while (name.size() > 1 && name.back() == '\\' && name[name.size() - 2] != ':') name.pop_back();
  return name;
}

std::vector<std::string> SplitDosPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      // A moved-from string has unspecified contents, so it is emptied before the next part is
      // gathered.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

bool SplitAbsolute(std::string_view dosPath, std::string_view& dir, std::string_view& name) {
  if (dosPath.size() < 4 || dosPath[1] != ':' || (dosPath[2] != '\\' && dosPath[2] != '/')) {
    return false;
  }
  std::size_t slash = dosPath.find_last_of("\\/");
  // C:\BBS\X.DAT gives C:\BBS and X.DAT, while C:\X.DAT gives a bare C: without the root's
  // backslash.
  dir = dosPath.substr(0, slash);
  name = dosPath.substr(slash + 1);
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos;
}
