// Unit tests of the name, subject, text-line and serial conversions of exported messages.
#include "vantomir/scan/export_conversions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds the text conversions of exported messages with small tables of input and expected output,
// covering letter case, pseudonyms, colour codes, file paths and hexadecimal numbers. The
// conversions are tried one by one and keep no state between cases, so a table row can be added or
// moved freely. The filter that writes into a given buffer is checked against the one that returns
// a string, which makes the tables of the latter the reference for both.
struct TextCase {
  std::string input;
  std::string expected;
};

// The byte before a letter decides its case: at the start or after a non-letter it becomes a
// capital, otherwise a small letter. Digits are non-letters, so 3RD gives 3Rd. An apostrophe is
// the exception, even in front of the first letter, so 'quoted stays as it is.
TEST(ProperCase, CapitalisesEveryWordAfterANonLetterButNotAfterAnApostrophe) {
  const TextCase cases[] = {
      {"JOHN SMITH", "John Smith"},
      {"MARY-JANE", "Mary-Jane"},
      {"O'BRIEN", "O'brien"},
      {"R2D2", "R2D2"},
      {"3RD", "3Rd"},
      {"jean_luc", "Jean_Luc"},
      {"", ""},
      {"x", "X"},
      {"John Smith", "John Smith"},
      {"McDONALD", "Mcdonald"},
      {"  two  blanks", "  Two  Blanks"},
      {"a.b,c", "A.B,C"},
      {"'quoted", "'quoted"},
      {"end-", "End-"},
      // Bytes of 128 and more are no letters: they start a word and are never changed.
      {"\x84WE", "\x84We"},
      {"\xC9\xE9", "\xC9\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string got = ProperCase(c.input);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.size(), c.input.size());
  }
}

TEST(AnonymityName, GivesThePseudonymOfTypesOneToFourAndTheNameOtherwise) {
  struct Case {
    std::uint8_t type;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {0, "John Smith", "John Smith"},
      {1, "John Smith", "anonymous"},
      {2, "", "anonymous"},
      {3, "John Smith", "abby"},
      {4, "John Smith", "problemed person"},
      {5, "John Smith", "John Smith"},
      {255, "Mary", "Mary"},
      {0, "", ""},
  };
  for (const auto& c : cases) {
    // As a std::uint8_t the type would be printed as a character, unreadable for values such as 1.
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(AnonymityName(c.type, c.name), c.expected);
  }
}

// The L stands at index 159, the last place that is kept, so a cut one character early or late
// shows.
TEST(AnonymityName, KeepsTheFirst160CharactersOfALongName) {
  std::string name(170, 'n');
  name[159] = 'L';
  std::string expected(160, 'n');
  expected[159] = 'L';
  EXPECT_EQ(AnonymityName(0, name), expected);
  EXPECT_EQ(AnonymityName(0, std::string(160, 'q')), std::string(160, 'q'));
}

// A code is a lead byte and one selector, either a digit or a byte from 0 to 9, so control-C with
// 45 leaves 5. A caret without a selector stays, but a control-C goes even then. A second
// control-C is taken as the selector of the first, which is why two of them before 1 leave the 1.
// The literals are split because a hex escape would swallow a following digit or letter from A to
// F.
TEST(FilterColourCodes, DropsControlCAndCaretCodes) {
  const TextCase cases[] = {
      {"Hi ^1there", "Hi there"},
      {"x^y", "x^y"},
      {"end^", "end^"},
      {"\x03"
       "4Red",
       "Red"},
      {"\x03"
       "45",
       "5"},
      {"tail\x03", "tail"},
      {"\x03\x03"
       "1",
       "1"},
      {"a\x03"
       "b",
       "ab"},
      {"^^1", "^"},
      {"^\x05x", "x"},
      {"\x03\x09x", "x"},
      {"\x03\x0Ax", "\x0Ax"},
      {"^\x0Ax", "^\x0Ax"},
      {"^9^0", ""},
      // Without the mode the "|" codes stay.
      {"|07Hello", "|07Hello"},
      {"Plain text, no codes!", "Plain text, no codes!"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(FilterColourCodes(c.input, false), c.expected);
  }
}

// The fourth digit of |1234 is text again. In ||12 the first bar has no digit behind it and stays,
// while the second takes 12 with it.
TEST(FilterColourCodes, WithTheModeDropsPipeCodesOfUpToThreeDigits) {
  const TextCase cases[] = {
      {"|07Hello", "Hello"},
      {"|1234", "4"},
      {"|1x", "x"},
      {"a|b", "a|b"},
      {"end|", "end|"},
      {"||12", "|"},
      {"Hi ^1there", "Hi there"},
      {"\x03"
       "4Red",
       "Red"},
      {"Plain text, no codes!", "Plain text, no codes!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(FilterColourCodes(c.input, true), c.expected);
  }
}

TEST(FilterColourCodes, ReplacesEveryHighByteOnlyWithTheMode) {
  const std::string text =
      "Gr\x81\xDF"
      "e \xFF|1\x80";
  EXPECT_EQ(FilterColourCodes(text, false),
            "Gr\x81\xDF"
            "e \xFF|1\x80");
  const std::string q(1, kHighByteReplacement);
  // Each high byte gives one replacement, and |1 vanishes between the last two, which leaves them
  // side by side.
  EXPECT_EQ(FilterColourCodes(text, true), "Gr" + q + q + "e " + q + q);
  // A high byte after control-C is no colour selector: only the control-C goes.
  EXPECT_EQ(FilterColourCodes("\x03\xB0", false), "\xB0");
  EXPECT_EQ(FilterColourCodes("\x03\xB0", true), q);
}

// Cut short at any room, in place or not, the filter gives the first bytes of what it gives.
TEST(FilterColourCodesInto, GivesTheFirstBytesOfTheWholeFilteredText) {
  const std::string texts[] = {
      "|07Hello ^1there, a long line of words with no code in it at all^2",
      "Gr\x81\xDF"
      "e \xFF|1\x80 and \x03"
      "4red \x01kludge\tafter",
      "^^1|||12345^",
      "",
  };
  for (const std::string& text : texts) {
    for (bool mode : {false, true}) {
      std::string whole = FilterColourCodes(text, mode);
      // The filter drops or replaces bytes but adds none, so a room of text.size() holds the whole
      // result, and room 0 must write nothing.
      for (std::size_t room = 0; room <= text.size(); ++room) {
        SCOPED_TRACE(text + " in " + std::to_string(room) + (mode ? ", the mode set" : ""));
        std::string out(room, '\0');
        out.resize(FilterColourCodesInto(text, mode, out.data(), room));
        EXPECT_EQ(out, whole.substr(0, room));
        // Source and target are the same memory here. This works as long as the writing place
        // never gets ahead of the reading place; a replacement longer than one byte would
        // overwrite text not yet read.
        std::string inPlace = text;
        inPlace.resize(FilterColourCodesInto(inPlace, mode, inPlace.data(), room));
        EXPECT_EQ(inPlace, whole.substr(0, room));
      }
    }
  }
}

// The three separators rank equally and the last one wins, whichever it is. A text that ends in
// one gives an empty name.
TEST(StripPath, KeepsWhatFollowsTheLastColonBackslashOrSlash) {
  const TextCase cases[] = {
      {"C:\\FILES\\NEWS.ZIP", "NEWS.ZIP"},
      {"A:README.TXT", "README.TXT"},
      {"NEWS.ZIP", "NEWS.ZIP"},
      {"C:\\FILES\\", ""},
      {"DRIVE:", ""},
      {"dir/sub\\x:y/FILE", "FILE"},
      {"a\\b/c", "c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(StripPath(c.input), c.expected);
  }
}

TEST(StripPath, LooksAtTheFirst160CharactersOnly) {
  // A separator past character 160 is not seen, and the text is cut to 160.
  std::string text = "C:\\" + std::string(157, 'f') + "\\TAIL";
  EXPECT_EQ(StripPath(text), std::string(157, 'f'));
  EXPECT_EQ(StripPath(std::string(200, 'z')), std::string(160, 'z'));
}

// The digit count both pads and cuts: with 4 digits 255 gives 00FF, and 0x12345678 loses its upper
// half and gives 5678.
TEST(NumberToHex, GivesTheLowBitsAsUpperCaseDigits) {
  struct Case {
    std::uint32_t number;
    int digits;
    std::string expected;
  };
  const Case cases[] = {
      {255, 4, "00FF"},
      {255, 8, "000000FF"},
      {65534, 4, "FFFE"},
      {0, 4, "0000"},
      {0, 8, "00000000"},
      {0x12345678u, 4, "5678"},
      {0x12345678u, 8, "12345678"},
      {0xFFFFFFFFu, 8, "FFFFFFFF"},
      {0xABCDEF01u, 4, "EF01"},
      {0x000A000Bu, 8, "000A000B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(NumberToHex(c.number, c.digits), c.expected);
  }
}

}  // namespace
