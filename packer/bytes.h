// Little-endian reading and writing on byte vectors: the ZIP records, the PE
// headers and the resource formats are all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sfxpack {

using Bytes = std::vector<uint8_t>;

inline void PutU8(Bytes &b, uint8_t v) { b.push_back(v); }
// Low byte first: 0x1234 is appended as 0x34, 0x12.
inline void PutU16(Bytes &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void PutU32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
// `p` must not point into `b` itself: the insert may reallocate the vector while reading from it.
inline void PutBytes(Bytes &b, const void *p, size_t n) {
  const uint8_t *s = static_cast<const uint8_t *>(p);
  b.insert(b.end(), s, s + n);
}
// Writes neither a length nor a terminating zero, so a format that needs one must have it put
// separately.
inline void PutString(Bytes &b, const std::string &s) { PutBytes(b, s.data(), s.size()); }

inline uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would overflow
// at `<< 24`.
inline uint32_t GetU32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t *p) { return uint64_t(GetU32(p)) | (uint64_t(GetU32(p + 4)) << 32); }
// Overwrites two bytes that must already exist; unlike PutU16 it never grows a vector.
inline void SetU16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void SetU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void SetU64(uint8_t *p, uint64_t v) {
  SetU32(p, uint32_t(v));
  SetU32(p + 4, uint32_t(v >> 32));
}


}  // namespace sfxpack
