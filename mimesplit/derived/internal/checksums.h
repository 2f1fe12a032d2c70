// The two checksums the carried formats use, by table, a byte at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mimesplit::derived_internal {

// CRC-32 of zlib and Ethernet (reflected polynomial 0xEDB88320, initial and
// final xor 0xFFFFFFFF): yEnc's crc32 and pcrc32. Feed pieces through
// Crc32Update starting from 0; the result is the CRC of their concatenation.
inline constexpr std::array<uint32_t, 256> kCrc32Table = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

constexpr uint32_t Crc32Update(uint32_t crc, std::string_view bytes) {
  crc = ~crc;
  for (char b : bytes) crc = kCrc32Table[(crc ^ static_cast<uint8_t>(b)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// CRC-CCITT as XMODEM computes it (polynomial 0x1021, initial 0, no
// reflection, no final xor): BinHex's header and fork checksums.
inline constexpr std::array<uint16_t, 256> kCrc16Table = [] {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}();

constexpr uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ byte) & 0xFF]);
}

}  // namespace mimesplit::derived_internal
