// Console output: a model of the current screen line, written as it goes on a terminal and
// once whole elsewhere.
#include "common/host/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/host/run_log.h"
#include "common/host/syscalls.h"

namespace {

constexpr int kDefaultColour = 7;  // light grey
constexpr int kColourMask = 0x0F;  // 16 colours
constexpr int kBrightBit = 8;
constexpr int kAnsiForeground = 30;
constexpr int kAnsiBrightForeground = 90;
constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kDelete = 0x7F;
constexpr char16_t kHouse = 0x2302;  // the glyph of 0x7F

bool onTerminal = false;
bool coloursAllowed = false;
int colour = kDefaultColour;
// The current line as the screen shows it, one PC byte per column, and the cursor's column.
std::string line;
std::size_t column = 0;

// Code points of CP437 bytes 1-31; 0 is a blank cell.
const char16_t kCp437Low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Code points of CP437 bytes 128-255.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// PC colour order (blue before red) onto the ANSI order.
const int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendUtf8(char16_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendGlyph(std::uint8_t b, std::string& out) {
  if (b < kFirstPrintable) {
    AppendUtf8(kCp437Low[b], out);
  } else if (b == kDelete) {
    AppendUtf8(kHouse, out);
  } else if (b < 0x80) {
    out += static_cast<char>(b);
  } else {
    AppendUtf8(kCp437High[b - 0x80], out);
  }
}

// Output that does not reach the screen has nowhere to be reported: it is let go. It goes out
// at once, on a terminal as it is written and elsewhere a whole line at a time, so that a run
// killed midway (cron, a mail event) leaves every line it completed in the file or pipe.
void Emit(std::string_view s) {
  (void)Sys().fwrite(s.data(), 1, s.size(), stdout);
  (void)Sys().fflush(stdout);
}

bool Set(const char* name) {
  const char* value = Sys().getenv(name);
  return value != nullptr && value[0] != '\0';
}

// The line is done: off a terminal it goes out now, as the screen shows it; the log gets it
// either way. A terminal has shown it already and gets the line end only when one is written.
void CompleteLine(bool lineEnd) {
  std::string shown = ScreenText(line);
  line.clear();
  column = 0;
  if (!onTerminal) Emit(shown + "\n");
  if (onTerminal && lineEnd) Emit("\n");
  // Last, since a log that fails says so on a line of its own.
  LogConsoleLine(shown);
}

}  // namespace

std::string Cp437ToUtf8(std::uint8_t byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  std::string out;
  AppendUtf8(kCp437High[byte - 0x80], out);
  return out;
}

std::string ScreenText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) AppendGlyph(static_cast<std::uint8_t>(c), out);
  return out;
}

void ConsoleInit() {
  onTerminal = Sys().isatty(STDOUT_FILENO) == 1;
  const char* term = Sys().getenv("TERM");
  bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  coloursAllowed = onTerminal && !Set("NO_COLOR") && !dumb;
  line.clear();
  column = 0;
}

void ClearScreen() {
  if (coloursAllowed) Emit("\x1b[2J\x1b[H");
}

void SetTextColour(int c) {
  colour = c & kColourMask;
  if (!coloursAllowed) return;
  int ansi = kPcToAnsi[colour & (kBrightBit - 1)] +
             ((colour & kBrightBit) ? kAnsiBrightForeground : kAnsiForeground);
  Emit("\x1b[" + std::to_string(ansi) + "m");
}

int TextColour() {
  return colour;
}

void ConsoleWrite(std::string_view bytes) {
  for (char c : bytes) {
    if (column < line.size()) {
      line[column] = c;
    } else {
      line += c;
    }
    ++column;
  }
  if (onTerminal) Emit(ScreenText(bytes));
}

void ConsoleWriteRight(std::string_view bytes, std::size_t width) {
  if (bytes.size() >= width) {
    ConsoleWrite(bytes);
  } else {
    ConsoleWrite(std::string(width - bytes.size(), ' ') + std::string(bytes));
  }
}

void ConsoleWriteNumber(std::int32_t number) {
  ConsoleWrite(std::to_string(number));
}

void ConsoleBack(std::size_t columns) {
  if (columns > column) columns = column;
  column -= columns;
  if (onTerminal) Emit(std::string(columns, '\b'));
}

void ConsoleLineEnd() {
  CompleteLine(true);
}

void ConsoleFlush() {
  (void)Sys().fflush(stdout);
}

void ConsoleRestore() {
  if (!line.empty()) CompleteLine(false);
  if (coloursAllowed) Emit("\x1b[0m");
  (void)Sys().fflush(stdout);
}
