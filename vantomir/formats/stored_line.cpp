// Length-prefixed lines of a .DAT file.
#include "vantomir/formats/stored_line.h"

void AppendStoredLine(std::string_view text, std::string& out) {
  std::size_t n = text.size() < kMaxStoredLine ? text.size() : kMaxStoredLine;
  out += static_cast<char>(static_cast<std::uint8_t>(n));
  out.append(text.substr(0, n));
}

bool NextStoredLine(const std::uint8_t* text, std::size_t size, std::size_t& pos,
                    std::string& line) {
  if (pos >= size) return false;
  std::size_t n = text[pos];
  if (n > size - pos - 1) return false;
  line.assign(reinterpret_cast<const char*>(text + pos + 1), n);
  pos += 1 + n;
  return true;
}
