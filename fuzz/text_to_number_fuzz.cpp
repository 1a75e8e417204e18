// Fuzzes TextToNumber, the parse of message numbers from file names and of MSGID addresses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos/pstring.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsDecimal(std::string_view digits) {
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  std::int32_t value = TextToNumber(text);

  // Blanks, a sign and a short run of digits read as their plain value, whatever follows.
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) {
    FUZZ_CHECK(value == 0);
    return 0;
  }
  bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;
  std::size_t end = text.find_first_not_of("0123456789", i);
  std::string_view digits = text.substr(i, end == std::string_view::npos ? end : end - i);
  if (IsDecimal(digits) && digits.size() <= 9) {
    std::int32_t plain = std::stoi(std::string(digits));
    FUZZ_CHECK(value == (negative ? -plain : plain));
  }
  if (digits.empty() && (i >= text.size() || text[i] != '$')) FUZZ_CHECK(value == 0);

  // Every number written as text reads back as itself.
  if (size >= 4) {
    auto number = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
        (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24));
    FUZZ_CHECK(TextToNumber(NumberToText(number)) == number);
    FUZZ_CHECK(TextToNumber(NumberToText(number) + ".MSG") == number);
  }
  return 0;
}
