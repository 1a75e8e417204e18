// The text conversions of a message on its way out: names, subject, text lines, serials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// JOHN SMITH gives John Smith; a capital follows every non-letter other than an apostrophe.
std::string ProperCase(std::string_view name);
// The same on `size` bytes in place. Each byte depends on itself and the one before it only, so
// the first bytes of a name come out as they would from the whole name.
void ProperCaseInPlace(char* text, std::size_t size);

// The name (first 160 characters), or the pseudonym of anonymity types 1 to 4.
std::string AnonymityName(std::uint8_t type, std::string_view name);
// The pseudonym of anonymity types 1 to 4; empty for the others, which show the name.
std::string_view Pseudonym(std::uint8_t type);

// Drops the BBS colour codes (control-C and "^" followed by 0-9 or a digit; with the mode
// set, "|" with up to three digits) and, with the mode set, puts one byte in place of every
// byte of 128 and more.
std::string FilterColourCodes(std::string_view text, bool colourFilterMode);
// The same into `out`, which may be where `text` is (nothing is written ahead of what is
// read), stopping once `room` bytes are written: those are the first bytes FilterColourCodes
// gives. Returns how many were written.
std::size_t FilterColourCodesInto(std::string_view text, bool colourFilterMode, char* out,
                                  std::size_t room);

// Of the eight bytes of `word`, the high bit of each that is below 0x20, above 0x7F, '^' or '|'
// (where a colour code starts, and the other bytes the export of a line may change), the other
// bits clear. The tests run on the low seven bits of each byte, so no carry crosses into the next.
inline std::uint64_t MarkedBytes(std::uint64_t word) {
  constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x80 * kEachByte;
  std::uint64_t low = word & ~kHighBits;
  std::uint64_t notControl = low + 0x60 * kEachByte;                      // clear below 0x20
  std::uint64_t notCaret = (low ^ ('^' * kEachByte)) + 0x7F * kEachByte;  // clear at '^'
  std::uint64_t notBar = (low ^ ('|' * kEachByte)) + 0x7F * kEachByte;    // clear at '|'
  return (word | ~(notControl & notCaret & notBar)) & kHighBits;
}

// The byte that FilterColourCodes puts in place of a byte of 128 or more when the mode is set.
constexpr char kHighByteReplacement = '?';

// The text after its last colon, backslash or slash (first 160 characters considered).
std::string StripPath(std::string_view text);

// `digits` (4 or 8) upper-case hexadecimal digits of the low bits of `number`.
std::string NumberToHex(std::uint32_t number, int digits);
