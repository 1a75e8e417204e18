// StoredLine: one length-prefixed line of a message base's .DAT file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Last byte of a line that a writer cut at 254 characters; the next line continues it.
constexpr std::uint8_t kContinuationMark = 0x1D;
constexpr std::size_t kMaxStoredLine = 255;

// Appends the length byte and the text (cut to 255) to `out`.
void AppendStoredLine(std::string_view text, std::string& out);

// The most .DAT bytes the lines of a text of `textLength` bytes can take: the last line may
// start inside the length and run up to 255 bytes past it.
std::size_t StoredLinesReach(std::uint16_t textLength);

// Reads the line at `pos` of a text of `size` bytes into `line` (a view into the text) and
// advances `pos` past it. False, with `pos` as it was, when no whole line is left there: `line`
// then holds what the text still has of the line, which is nothing at its end.
inline bool NextStoredLine(const std::uint8_t* text, std::size_t size, std::size_t& pos,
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
