// The unit steps the conversion is defined by: reading and writing one code
// unit, substituting a code, and the expansion of UTF-8 and UTF-7 text into
// 4- and 2-byte units and back. Units of 2 and 4 bytes are least significant
// byte first. Internal to the charset module (not installed); the
// conversion of convert.h streams through the same rules without building
// the unit texts. Each operation is linear in its input and never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <mimesplit/charset/convert.h>

namespace mimesplit {

// The byte a target writes for what it cannot hold.
inline constexpr uint8_t kReplacement = '_';

// Whether list holds at least one (from, to) pair.
inline bool HasPair(const TSubstitutionList& list) { return list.size() >= 2; }
// The partner of the first pair whose first entry is code, else code itself.
uint16_t SubstituteCode(uint16_t code, const TSubstitutionList& list);

struct TUnitBytes {
  uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;  // in text order
};
// Reads one unit of width bytes (1 to 4; any other width counts as 1) at the
// 1-based *position (0 counts as 1) and advances *position by width. When
// fewer than width bytes remain it reads nothing: all four bytes are 0 and
// *position stays.
TUnitBytes ReadUnit(std::string_view text, std::size_t* position, int width);
// The first width (1 to 4; any other width counts as 1) of b1, b2, b3, b4.
std::string WriteUnit(TUnitBytes unit, int width);

// UTF-8 to 4-byte units. A byte below 0x80 is a unit of its own. Any other
// byte starts a sequence with its payload bits (110xxxxx 5, 1110xxxx 4,
// 11110xxx 3, 111110xx 2, 1111110x 1, any other byte none), and takes in EVERY
// following byte of the form 10xxxxxx, however many the first byte announced:
// a lone 0xC3 is the unit 0x03, a stray 0x80 the unit 0. The value wraps as a
// signed 32-bit integer; a negative value is stored as its truncated remainder
// and quotient by 65536, each as a 16-bit half.
std::string ExpandUtf8(std::string_view text);
// 4-byte units to UTF-8 by the low 16 bits of each unit (1 to 3 bytes); bytes
// of an incomplete last unit are dropped.
std::string CollapseToUtf8(std::string_view units);
// UTF-7 to 2-byte units. A byte other than "+" is the unit of its own value.
// "+" opens a run of base64 letters that "-" ends (consumed) or any other byte
// ends (not consumed, "=" included). An empty run is "+" itself ("+-" gives
// "+"); a run decoding to an odd number of bytes is taken literally, "+" and
// its letters, without the "-" ("+AO-x" gives "+AOx"); otherwise every two
// decoded bytes, most significant first, are one unit.
std::string ExpandUtf7(std::string_view text);
// 2-byte units to UTF-7. Units below 0x80 are written as themselves ("+" as
// "+-"); runs of the others are base64 of their bytes, most significant
// first, between "+" and a "-" that is always written. A last odd byte is
// dropped.
std::string CollapseToUtf7(std::string_view units);

}  // namespace mimesplit
