// PString: an 8-bit string with a declared capacity, and the shared text conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/host/ascii_case.h"

// Keeps the first `capacity` characters of a text, the rule every PString store follows.
inline std::string CutToCapacity(std::string_view text, std::size_t capacity) {
  return std::string(text.substr(0, capacity < text.size() ? capacity : text.size()));
}

// Byte-by-byte unsigned comparison over the shorter length; a prefix is the smaller text.
// Negative, zero or positive like strcmp.
int ComparePString(std::string_view a, std::string_view b);

std::string UpperCase(std::string_view text);

// Decimal text of a signed 32-bit number, "-" before a negative one, no padding.
std::string NumberToText(std::int32_t number);

// The number and the noun that fits it: "1 stored message", "2 stored messages".
std::string CountedText(std::int64_t number, std::string_view one, std::string_view many);

// The two-pass number parse of the BBS: 12.MSG gives 12, MSG gives 0, -5x gives -5.
std::int32_t TextToNumber(std::string_view text);

// The characters of a fixed-width text field up to its first NUL, cut to the capacity.
std::string NulToPString(const std::uint8_t* field, std::size_t fieldSize, std::size_t capacity);

// Text right-aligned in a field padded with leading blanks; a wider text keeps its full width.
std::string RightAligned(std::string_view text, std::size_t width);
