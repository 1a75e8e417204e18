// The console: CP437 glyphs as UTF-8, plain text off a terminal, ANSI colours on one.
#include "common/host/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(Cp437ToUtf8, GlyphsAsUtf8) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x08, "\x08"},
      {0x7F, "\x7F"},
      {0xF9, "\xE2\x88\x99"},  // U+2219 bullet operator
      {0xC4, "\xE2\x94\x80"},  // U+2500 box light horizontal
      {0x80, "\xC3\x87"},      // U+00C7
      {0x9E, "\xE2\x82\xA7"},  // U+20A7 peseta
      {0xB0, "\xE2\x96\x91"},  // U+2591 light shade
      {0xE1, "\xC3\x9F"},      // U+00DF sharp s
      {0xE6, "\xC2\xB5"},      // U+00B5 micro
      {0xFA, "\xC2\xB7"},      // U+00B7 middle dot
      {0xFE, "\xE2\x96\xA0"},  // U+25A0 black square
      {0xFF, "\xC2\xA0"},      // U+00A0 no-break space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8) << std::hex << int{c.byte};
  }
  EXPECT_EQ(Cp437ToUtf8(0), std::string(1, '\0'));
}

TEST(Cp437ToUtf8, EveryHighByteIsOneWellFormedCharacter) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string s = Cp437ToUtf8(static_cast<std::uint8_t>(b));
    ASSERT_GE(s.size(), 2u) << b;
    ASSERT_LE(s.size(), 3u) << b;
    auto lead = static_cast<unsigned char>(s[0]);
    EXPECT_EQ(lead >> 5 == 0x6 ? 2u : (lead >> 4 == 0xE ? 3u : 0u), s.size()) << b;
    for (std::size_t i = 1; i < s.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char>(s[i]) >> 6, 0x2) << b;
    }
  }
}

// Points standard output at `fd` for one test and back afterwards.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ConsoleInit();
  }
  ~StdoutRedirect() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ConsoleInit();
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_ = -1;
};

// One progress line with every console operation the programs use.
void WriteSampleLine() {
  ClearScreen();
  SetTextColour(3);
  ConsoleWrite("\xF9 ");
  SetTextColour(14);
  ConsoleWrite("GENERAL");
  SetTextColour(11);
  ConsoleWriteRight("12", 5);
  ConsoleBack(5);
  ConsoleWriteNumber(-3);
  ConsoleLineEnd();
  ConsoleWrite("\x1b[2J\x07");  // bytes of a BBS file: glyphs, never a clear or a bell
  ConsoleBack(99);
  ConsoleWrite("<");
  ConsoleFlush();
  ConsoleRestore();
}

TEST(Console, OffTerminalWritesPlainText) {
  char path[] = "/tmp/console_test.XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    StdoutRedirect redirect(fd);
    WriteSampleLine();
    EXPECT_EQ(TextColour(), 11);
  }
  std::string out;
  char buf[256];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  ::unlink(path);
  // Each line once, as the screen shows it: the number written over, the line left open at
  // the end closed.
  EXPECT_EQ(out,
            "\xE2\x88\x99 GENERAL-3 12\n"
            "<[2J\xE2\x80\xA2\n");
}

TEST(ScreenText, ControlBytesAsTheirGlyphs) {
  struct Case {
    char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {'\0', " "},
      {'\x01', "\xE2\x98\xBA"},  // U+263A
      {'\x07', "\xE2\x80\xA2"},  // U+2022 bullet
      {'\x08', "\xE2\x97\x98"},  // U+25D8 inverse bullet
      {'\n', "\xE2\x97\x99"},    // U+25D9
      {'\r', "\xE2\x99\xAA"},    // U+266A
      {'\x1b', "\xE2\x86\x90"},  // U+2190 left arrow
      {'\x1f', "\xE2\x96\xBC"},  // U+25BC
      {'\x7f', "\xE2\x8C\x82"},  // U+2302 house
      {'A', "A"},
      {'\xF9', "\xE2\x88\x99"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenText(std::string(1, c.byte)), c.utf8) << std::hex << int{c.byte};
  }
}

// What `write` sends to standard output when that is a terminal (a raw pseudo-terminal); false
// when the host has none to offer.
template <typename Write>
bool CaptureOnTerminal(Write write, std::string& out) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return false;
  }
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  struct termios raw {};
  if (slave < 0 || ::tcgetattr(slave, &raw) != 0) {
    ::close(master);
    return false;
  }
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  {
    StdoutRedirect redirect(slave);
    write();
    std::fputs("#END#", stdout);
    std::fflush(stdout);
  }
  ::close(slave);
  char buf[256];
  // The poll limit only turns a hang into a failure; nothing depends on timing.
  while (out.find("#END#") == std::string::npos) {
    struct pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  return true;
}

TEST(Console, OnTerminalColoursAndClearAsAnsi) {
  std::string out;
  if (!CaptureOnTerminal(WriteSampleLine, out)) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(out,
            "\x1b[2J\x1b[H"
            "\x1b[36m\xE2\x88\x99 "
            "\x1b[93mGENERAL"
            "\x1b[96m   12\x08\x08\x08\x08\x08-3\n"
            "\xE2\x86\x90[2J\xE2\x80\xA2\x08\x08\x08\x08\x08<"
            "\x1b[0m#END#");
}

TEST(Console, NoColourAndNoClearWhenAskedOrOnADumbTerminal) {
  struct Case {
    const char* variable;
    const char* value;
  };
  for (const Case& c : {Case{"NO_COLOR", "1"}, Case{"TERM", "dumb"}}) {
    SCOPED_TRACE(c.variable);
    std::string saved = std::getenv(c.variable) != nullptr ? std::getenv(c.variable) : "";
    bool wasSet = std::getenv(c.variable) != nullptr;
    ::setenv(c.variable, c.value, 1);
    std::string out;
    bool captured = CaptureOnTerminal(WriteSampleLine, out);
    if (wasSet) {
      ::setenv(c.variable, saved.c_str(), 1);
    } else {
      ::unsetenv(c.variable);
    }
    if (!captured) GTEST_SKIP() << "no pseudo-terminal";
    EXPECT_EQ(out,
              "\xE2\x88\x99 GENERAL   12\x08\x08\x08\x08\x08-3\n"
              "\xE2\x86\x90[2J\xE2\x80\xA2\x08\x08\x08\x08\x08<#END#");
  }
}

TEST(Console, PcColoursMapOntoAnsiWithoutBackground) {
  std::string out;
  auto allColours = [] {
    for (int c = 0; c < 16; ++c) SetTextColour(c);
  };
  if (!CaptureOnTerminal(allColours, out)) GTEST_SKIP() << "no pseudo-terminal";
  // PC order black, blue, green, cyan, red, magenta, brown, light grey; 8-15 the bright ones.
  std::string expected;
  for (int ansi : {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97}) {
    expected += "\x1b[" + std::to_string(ansi) + "m";
  }
  EXPECT_EQ(out, expected + "#END#");
}

}  // namespace
