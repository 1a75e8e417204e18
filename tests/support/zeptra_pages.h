// The pieces of zeptra's display file, as the pager's tests build what they expect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zeptra/pager.h"

namespace zeptra_pages {

inline const std::string kHeader = "\x1b[?7h\x1b[1;1H\x1b[40m";
inline const std::string kPause = "%PA";

// The display file as the sysop reads it: one entry per output line.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// The display file of a list paged in one piece.
inline std::string PageWhole(std::string_view list) {
  std::string out;
  zeptra::Pager pager;
  zeptra::BeginPages(out);
  zeptra::PageInput(pager, list, out);
  zeptra::EndPages(pager, out);
  return out;
}

// Lines "BBS from" to "BBS to" of a list.
inline std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) lines.push_back("BBS " + std::to_string(i));
  return lines;
}

}  // namespace zeptra_pages
