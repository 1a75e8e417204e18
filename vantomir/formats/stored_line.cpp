// Length-prefixed lines of a .DAT file.
#include "vantomir/formats/stored_line.h"

// Builds length-prefixed lines and bounds how far a text's last line can reach.
void AppendStoredLine(std::string_view text, std::string& out) {
  std::size_t n = text.size() < kMaxStoredLine ? text.size() : kMaxStoredLine;
  out += static_cast<char>(static_cast<std::uint8_t>(n));
  out.append(text.substr(0, n));
}

std::size_t StoredLinesReach(std::uint16_t textLength) {
  // A last line starting at textLength - 1 takes 1 + 255 bytes, ending at textLength + 255.
  return textLength == 0 ? 0 : static_cast<std::size_t>(textLength) + kMaxStoredLine;
}
