// Little-endian field access on byte buffers: every record is read and written through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline std::uint8_t GetU8(const std::uint8_t* buf, std::size_t off) {
  return buf[off];
}

inline std::uint16_t GetU16(const std::uint8_t* buf, std::size_t off) {
  return static_cast<std::uint16_t>(buf[off] | (buf[off + 1] << 8));
}

inline std::int16_t GetI16(const std::uint8_t* buf, std::size_t off) {
  return static_cast<std::int16_t>(GetU16(buf, off));
}

inline std::uint32_t GetU32(const std::uint8_t* buf, std::size_t off) {
  return static_cast<std::uint32_t>(buf[off]) | (static_cast<std::uint32_t>(buf[off + 1]) << 8) |
         (static_cast<std::uint32_t>(buf[off + 2]) << 16) |
         (static_cast<std::uint32_t>(buf[off + 3]) << 24);
}

inline std::int32_t GetI32(const std::uint8_t* buf, std::size_t off) {
  return static_cast<std::int32_t>(GetU32(buf, off));
}

inline void PutU8(std::uint8_t* buf, std::size_t off, std::uint8_t v) {
  buf[off] = v;
}

inline void PutU16(std::uint8_t* buf, std::size_t off, std::uint16_t v) {
  buf[off] = static_cast<std::uint8_t>(v & 0xFF);
  buf[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutI16(std::uint8_t* buf, std::size_t off, std::int16_t v) {
  PutU16(buf, off, static_cast<std::uint16_t>(v));
}

inline void PutU32(std::uint8_t* buf, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) buf[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void PutI32(std::uint8_t* buf, std::size_t off, std::int32_t v) {
  PutU32(buf, off, static_cast<std::uint32_t>(v));
}

// A length-prefixed field of the given capacity: the stored length is trusted only up to the
// capacity, so a corrupt length byte never reads past the field.
inline std::string GetPString(const std::uint8_t* buf, std::size_t off, std::size_t capacity) {
  std::size_t len = buf[off];
  if (len > capacity) len = capacity;
  return std::string(reinterpret_cast<const char*>(buf + off + 1), len);
}

// Writes the length byte and the text cut to the capacity; bytes after the text are left as
// they were (they are not significant).
inline void PutPString(std::uint8_t* buf, std::size_t off, std::size_t capacity,
                       std::string_view text) {
  std::size_t len = text.size() < capacity ? text.size() : capacity;
  buf[off] = static_cast<std::uint8_t>(len);
  for (std::size_t i = 0; i < len; ++i) buf[off + 1 + i] = static_cast<std::uint8_t>(text[i]);
}

// The multiplier of the 64-bit hashes kept in notes: the golden ratio's bits.
constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

// One value more in a 64-bit hash. Hashes kept on the disk depend on it: it never changes.
constexpr void MixHash(std::uint64_t& h, std::uint64_t value) {
  h = (h ^ value) * kHashMultiplier;
  h ^= h >> 29;
}
