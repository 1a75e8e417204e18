// The shared conversions on 8-bit texts.
#include "common/dos/pstring.h"

// Compares, converts and pads 8-bit texts, working from the arguments alone with no state kept
// between calls. Numbers are read in two layers: ParseNumber makes one strict attempt and reports
// where it failed, and TextToNumber cuts the text there and tries once more. Comparison uses
// unsigned bytes, so those from 80h up sort after ASCII even where char is signed.
int ComparePString(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string NumberToText(std::int32_t number) {
  return std::to_string(number);
}

namespace {

// One parse attempt. Returns 0 on success with `value` set, else the failure position
// counted from 1 (skipped blanks included).
std::size_t ParseNumber(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i < text.size() && text[i] == '$') {
    ++i;
    std::uint32_t acc = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else {
        return i + 1;
      }
      if (acc & 0xF0000000u) return i + 1;  // a set bit would pass bit 31
      acc = (acc << 4) | static_cast<std::uint32_t>(digit);
      any = true;
    }
    if (!any) return i + 1;
    // Hex fills all 32 bits with no range check, so $FFFFFFFF gives -1, as does -$1.
    value = static_cast<std::int32_t>(negative ? 0u - acc : acc);
    return 0;
  }
  std::int64_t acc = 0;
  bool any = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return i + 1;
    if (acc >= (1 << 28)) return i + 1;
    acc = acc * 10 + (c - '0');
    any = true;
  }
  if (!any) return i + 1;
  if (negative) acc = -acc;
  // Tested after the sign is applied, so -2147483648 passes and 2147483648 fails. The position
  // past the end makes the caller's cut remove nothing, so its second pass fails too and the
  // result is 0.
  if (acc > INT32_MAX || acc < INT32_MIN) return text.size() + 1;
  value = static_cast<std::int32_t>(acc);
  return 0;
}

}  // namespace

// "12.MSG" fails at position 3, is cut to "12" and parses on the second pass; "MSG" fails at 1,
// which leaves an empty text and 0.
std::int32_t TextToNumber(std::string_view text) {
  std::int32_t value = 0;
  std::size_t failedAt = ParseNumber(text, value);
  if (failedAt != 0) {
    text = text.substr(0, failedAt - 1);
    if (ParseNumber(text, value) != 0) value = 0;
  }
  if (text.empty()) return 0;
  return value;
}

// The field needs no NUL: the scan stops at fieldSize, and bytes after a NUL are ignored.
std::string NulToPString(const std::uint8_t* field, std::size_t fieldSize, std::size_t capacity) {
  std::size_t len = 0;
  while (len < fieldSize && field[len] != 0) ++len;
  if (len > capacity) len = capacity;
  return std::string(reinterpret_cast<const char*>(field), len);
}

std::string RightAligned(std::string_view text, std::size_t width) {
  // Returning here also keeps the unsigned subtraction below from wrapping.
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), ' ') + std::string(text);
}

// Only exactly 1 takes the singular; 0 and -1 take the plural.
std::string CountedText(std::int64_t number, std::string_view one, std::string_view many) {
  return std::to_string(number) + " " + std::string(number == 1 ? one : many);
}
