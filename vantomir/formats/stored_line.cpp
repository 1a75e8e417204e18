// Length-prefixed lines of a .DAT file.
#include "vantomir/formats/stored_line.h"

void AppendStoredLine(std::string_view text, std::string& out) {
  std::size_t n = text.size() < kMaxStoredLine ? text.size() : kMaxStoredLine;
  out += static_cast<char>(static_cast<std::uint8_t>(n));
  out.append(text.substr(0, n));
}

std::size_t StoredLinesReach(std::uint16_t textLength) {
  return textLength == 0 ? 0 : static_cast<std::size_t>(textLength) + kMaxStoredLine;
}

bool NextStoredLine(const std::uint8_t* text, std::size_t size, std::size_t& pos,
                    std::string_view& line) {
  if (pos >= size) {
    line = {};
    return false;
  }
  std::size_t n = text[pos];
  std::size_t there = size - pos - 1;
  line = std::string_view(reinterpret_cast<const char*>(text + pos + 1), n < there ? n : there);
  if (n > there) return false;
  pos += 1 + n;
  return true;
}
