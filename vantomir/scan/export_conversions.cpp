// The text conversions of an exported message: names, subject, text lines and serials.
#include "vantomir/scan/export_conversions.h"

namespace {

constexpr std::size_t kShortTextCapacity = 160;
constexpr char kControlC = 0x03;
constexpr std::size_t kMaxPipeDigits = 3;

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool IsLetter(char c) {
  return IsUpper(c) || IsLower(c);
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHighByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

// The byte after a control-C or "^" that selects a colour: 0x00-0x09 or a digit.
bool IsColourSelector(char c) {
  auto b = static_cast<unsigned char>(c);
  return b <= 0x09 || IsDigit(c);
}

char ToUpper(char c) {
  return static_cast<char>(c - 0x20);
}
char ToLower(char c) {
  return static_cast<char>(c + 0x20);
}

}  // namespace

std::string ProperCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (IsUpper(c)) c = ToLower(c);
  }
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (!IsLetter(out[i]) && out[i] != '\'' && IsLower(out[i + 1]))
      out[i + 1] = ToUpper(out[i + 1]);
  }
  if (!out.empty() && IsLower(out[0])) out[0] = ToUpper(out[0]);
  return out;
}

std::string AnonymityName(std::uint8_t type, std::string_view name) {
  switch (type) {
    case 1:
    case 2:
      return "anonymous";
    case 3:
      return "abby";
    case 4:
      return "problemed person";
    default:
      return std::string(name.substr(0, kShortTextCapacity));
  }
}

std::string FilterColourCodes(std::string_view text, bool colourFilterMode) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    bool hasNext = i + 1 < text.size();
    if (IsHighByte(c)) {
      out.push_back(colourFilterMode ? kHighByteReplacement : c);
      ++i;
    } else if (c == kControlC) {
      i += hasNext && IsColourSelector(text[i + 1]) ? 2 : 1;
    } else if (c == '^' && hasNext && IsColourSelector(text[i + 1])) {
      i += 2;
    } else if (c == '|' && colourFilterMode && hasNext && IsDigit(text[i + 1])) {
      ++i;
      for (std::size_t n = 0; n < kMaxPipeDigits && i < text.size() && IsDigit(text[i]); ++n) ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string StripPath(std::string_view text) {
  text = text.substr(0, kShortTextCapacity);
  std::size_t sep = text.find_last_of(":\\/");
  if (sep == std::string_view::npos) return std::string(text);
  return std::string(text.substr(sep + 1));
}

std::string NumberToHex(std::uint32_t number, int digits) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int k = digits - 1; k >= 0; --k) {
    // Digits above bit 31 would be zero: the number has no more bits.
    out.push_back(k < 8 ? kHexDigits[(number >> (4 * k)) & 0xF] : '0');
  }
  return out;
}
