// The upper halves (bytes 0x80 to 0xFF) of the 25 single-byte character sets,
// as Unicode code points; U+FFFD marks a byte the set leaves undefined.
#pragma once

#include <array>
#include <cstdint>

#include "charset/charset.h"

namespace mimesplit {

using TUpperHalf = std::array<uint16_t, 128>;

// Fills table with the upper half of id for csIso1 to csDos852; leaves it
// unchanged for the four multi-byte sets.
void LoadUpperHalf(TCharsetId id, TUpperHalf& table);

}  // namespace mimesplit
