// The text conversions of a message on its way out: names, subject, text lines, serials.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// JOHN SMITH gives John Smith; a capital follows every non-letter other than an apostrophe.
std::string ProperCase(std::string_view name);

// The name (first 160 characters), or the pseudonym of anonymity types 1 to 4.
std::string AnonymityName(std::uint8_t type, std::string_view name);

// Drops the BBS colour codes (control-C and "^" followed by 0-9 or a digit; with the mode
// set, "|" with up to three digits) and, with the mode set, puts one byte in place of every
// byte of 128 and more.
std::string FilterColourCodes(std::string_view text, bool colourFilterMode);

// The byte that FilterColourCodes puts in place of a byte of 128 or more when the mode is set.
constexpr char kHighByteReplacement = '?';

// The text after its last colon, backslash or slash (first 160 characters considered).
std::string StripPath(std::string_view text);

// `digits` (4 or 8) upper-case hexadecimal digits of the low bits of `number`.
std::string NumberToHex(std::uint32_t number, int digits);
