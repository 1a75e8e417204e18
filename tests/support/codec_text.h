// Text helpers for the codec tests: a field's bytes as text, and text that shows a shifted read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

inline std::string FieldText(const std::uint8_t* field, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(field), size);
}

// Letters that differ at every position, so a field read one byte off shows.
inline std::string Counting(std::size_t n, char first = 'A') {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

}  // namespace support
