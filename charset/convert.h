// Conversion of text between any two of the 29 character sets, through 16-bit
// Unicode code points. Never fails and never reports an error: whatever the
// target cannot hold becomes "_" (a single-byte target without the code, or a
// value above 0xFFFF for every target, the 2- and 4-byte ones included).
//
// A character is handled as a unit of 1, 2 or 4 bytes: 2 for csUcs2 and
// csUtf7, 4 for csUcs4 and csUtf8, 1 for the rest. Multi-byte units are least
// significant byte first; UTF-8 text is expanded into 4-byte units and UTF-7
// text into 2-byte units before the conversion, and collapsed back after it.
// A single-byte source byte of 0x80 or more reads through its upper-half table;
// a single-byte target takes the LOWEST byte whose table entry equals the code,
// so a source byte undefined in its own set (U+FFFD) lands on the target's
// first undefined byte (Windows-1252 0x8D to Windows-1252 gives 0x81), or on
// "_" when the target has none. Converting a set to itself is no shortcut: the
// text goes through every step, with those consequences.
//
// Every operation is a pure function, linear in its input, and sizes its
// output once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charset/charset.h"

namespace mimesplit {

// Pairs (from, to) of 16-bit codes: entries 0 and 1 form the first pair, 2
// and 3 the second, and so on; a last entry without a partner is ignored.
using TSubstitutionList = std::vector<uint16_t>;

// text from source to target; ConvertCharsetWith with an empty list.
std::string ConvertCharset(std::string_view text, TCharsetId source, TCharsetId target);
// The engine. The list substitutes the codes that single-byte source bytes of
// 0x80 or more read as; other units pass untouched. A UCS-2 or UCS-4 source
// whose length is no multiple of its unit width loses the one to three bytes
// of its incomplete last unit.
// *text := ConvertCharset(*text, source, target), without a second buffer
// where the result can never be longer (a single-byte target from a
// single-byte or UTF-8 source); other pairs convert as ConvertCharset does.
void ConvertCharsetInPlace(std::string* text, TCharsetId source, TCharsetId target);
std::string ConvertCharsetWith(std::string_view text, TCharsetId source, TCharsetId target,
                               const TSubstitutionList& list);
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
