// The PC text console on a host terminal: colours and clear on a terminal, whole plain lines
// elsewhere, CP437 as UTF-8, every completed line also into the run log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decides once whether standard output is a terminal and whether colours may be used
// (NO_COLOR, TERM=dumb).
void ConsoleInit();

void ClearScreen();

// PC text colour 0-15; the background is never changed.
void SetTextColour(int colour);
int TextColour();

// Bytes as the PC screen shows them: every byte is its CP437 glyph, control bytes included, so
// that nothing read from a BBS file moves the cursor or rings the bell.
void ConsoleWrite(std::string_view bytes);
void ConsoleWriteRight(std::string_view bytes, std::size_t width);
void ConsoleWriteNumber(std::int32_t number);
// Moves the cursor `columns` left, never past the start of the line, erasing nothing.
void ConsoleBack(std::size_t columns);
void ConsoleLineEnd();
void ConsoleFlush();
// Ends a line left open, puts the terminal's own colours back and flushes, at the end of a
// program.
void ConsoleRestore();

// UTF-8 of one CP437 byte (below 128 the byte itself).
std::string Cp437ToUtf8(std::uint8_t byte);
// UTF-8 of bytes as the screen shows them: control bytes as their CP437 glyphs, NUL as a blank.
std::string ScreenText(std::string_view bytes);
