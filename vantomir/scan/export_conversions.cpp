// The text conversions of an exported message: names, subject, text lines and serials.
#include "vantomir/scan/export_conversions.h"

#include <cstring>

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

// Where FilterColourCodes may drop or replace bytes.
bool MayStartCode(char c) {
  return IsHighByte(c) || c == kControlC || c == '^' || c == '|';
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
  ProperCaseInPlace(out.data(), out.size());
  return out;
}

void ProperCaseInPlace(char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (IsUpper(text[i])) text[i] = ToLower(text[i]);
  }
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (!IsLetter(text[i]) && text[i] != '\'' && IsLower(text[i + 1]))
      text[i + 1] = ToUpper(text[i + 1]);
  }
  if (size != 0 && IsLower(text[0])) text[0] = ToUpper(text[0]);
}

std::string AnonymityName(std::uint8_t type, std::string_view name) {
  std::string_view pseudonym = Pseudonym(type);
  if (!pseudonym.empty()) return std::string(pseudonym);
  return std::string(name.substr(0, kShortTextCapacity));
}

std::string_view Pseudonym(std::uint8_t type) {
  switch (type) {
    case 1:
    case 2:
      return "anonymous";
    case 3:
      return "abby";
    case 4:
      return "problemed person";
    default:
      return {};
  }
}

std::string FilterColourCodes(std::string_view text, bool colourFilterMode) {
  std::string out(text.size(), '\0');
  out.resize(FilterColourCodesInto(text, colourFilterMode, out.data(), out.size()));
  return out;
}

std::size_t FilterColourCodesInto(std::string_view text, bool colourFilterMode, char* out,
                                  std::size_t room) {
  // Every step reads its bytes before it writes one, and never writes ahead of them.
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < text.size() && written < room) {
    char c = text[i];
    bool hasNext = i + 1 < text.size();
    if (IsHighByte(c)) {
      out[written++] = colourFilterMode ? kHighByteReplacement : c;
      ++i;
    } else if (c == kControlC) {
      i += hasNext && IsColourSelector(text[i + 1]) ? 2 : 1;
    } else if (c == '^' && hasNext && IsColourSelector(text[i + 1])) {
      i += 2;
    } else if (c == '|' && colourFilterMode && hasNext && IsDigit(text[i + 1])) {
      ++i;
      for (std::size_t n = 0; n < kMaxPipeDigits && i < text.size() && IsDigit(text[i]); ++n) ++i;
    } else {
      // The bytes up to the next that may start a code go as they are, in one move.
      std::size_t run = i + 1;
      while (run < text.size()) {
        std::uint64_t word = 0;
        if (text.size() - run >= sizeof word) {
          std::memcpy(&word, text.data() + run, sizeof word);
          if (MarkedBytes(word) == 0) {
            run += sizeof word;
            continue;
          }
        }
        if (MayStartCode(text[run])) break;
        ++run;
      }
      std::size_t n = run - i < room - written ? run - i : room - written;
      std::memmove(out + written, text.data() + i, n);
      written += n;
      i = run;
    }
  }
  return written;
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
