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

// Reads the line at `pos` of a text of `size` bytes; advances `pos` past it. False when no
// whole line is left there (the text ends inside the line or at `pos`).
bool NextStoredLine(const std::uint8_t* text, std::size_t size, std::size_t& pos,
                    std::string& line);
