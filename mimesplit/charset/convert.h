// Conversion of text between any two character sets of charset.h, through 16-bit
// Unicode code points. Never fails and never reports an error: whatever the
// target cannot hold becomes "_" (a single-byte target without the code, or a
// value above 0xFFFF for every target, the 2- and 4-byte ones included).
//
// A character is handled as a unit of 1, 2 or 4 bytes: 2 for kUcs2 and
// kUtf7, 4 for kUcs4 and kUtf8, 1 for the rest. Multi-byte units are least
// significant byte first; UTF-8 text is expanded into 4-byte units and UTF-7
// text into 2-byte units before the conversion, and collapsed back after it.
// A single-byte source byte of 0x80 or more reads through its upper-half table;
// a single-byte target takes the LOWEST byte whose table entry equals the code,
// so a source byte undefined in its own set (U+FFFD) lands on the target's
// first undefined byte (Windows-1252 0x8D to Windows-1252 gives 0x81), or on
// "_" when the target has none. Converting a set to itself is no shortcut: the
// text goes through every step, with those consequences.
//
// An id outside the enumeration reads and writes as kIso1. Every operation is
// a pure function, linear in its input, and sizes its output once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/charset/charset.h>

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
std::string ConvertCharsetWith(std::string_view text, TCharsetId source, TCharsetId target,
                               const TSubstitutionList& list);

// *text := ConvertCharset(*text, source, target), without a second buffer
// where the result can never be longer (a single-byte target from a
// single-byte or UTF-8 source); other pairs convert as ConvertCharset does.
void ConvertCharsetInPlace(std::string* text, TCharsetId source, TCharsetId target);

// Whether ConvertCharset(text, source, target) gives text itself because every
// byte of text is below 0x80 and the pair writes such a byte as it stands: a
// single-byte target from a single-byte or UTF-8 source. False for any other
// pair, even one that would give the same bytes. Reads no further than the
// first 32 bytes holding one of 0x80 or more, so a caller may ask before
// converting at little cost.
bool ConvertsUnchanged(std::string_view text, TCharsetId source, TCharsetId target);

}  // namespace mimesplit
