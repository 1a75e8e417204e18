// The PC text console on a host terminal: colours and clear only on a terminal, CP437 as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decides once whether standard output is a terminal.
void ConsoleInit();

void ClearScreen();

// PC text colour 0-15; the background is never changed.
void SetTextColour(int colour);
int TextColour();

// Bytes as the PC screen shows them: 128-255 are CP437 glyphs, backspace goes out as it is.
void ConsoleWrite(std::string_view bytes);
void ConsoleWriteRight(std::string_view bytes, std::size_t width);
void ConsoleWriteNumber(std::int32_t number);
void ConsoleLineEnd();
void ConsoleFlush();
// Puts the terminal's own colours back and flushes, at the end of a program.
void ConsoleRestore();

// UTF-8 of one CP437 byte (below 128 the byte itself).
std::string Cp437ToUtf8(std::uint8_t byte);
