// Text about to be shown to a person, checked and cleaned of the characters
// that drive a terminal or reorder what it shows: the C0 controls (codes 0 to
// 31) and DEL (127), the C1 controls (U+0080 to U+009F), and the bidirectional
// controls: the marks (U+061C, U+200E, U+200F), embeddings and overrides
// (U+202A to U+202E) and isolates (U+2066 to U+2069), which can make
// "gpj.exe" read as "exe.jpg" (IsUnsafeCodeForDisplay, charset/display_codes.h).
//
// The text is in one of the output sets and is read as that set writes it:
//  - a single-byte set by its code table, so raw 0x9B is a C1 control (CSI on
//    8-bit terminals) in the ISO 8859 sets and a printable "›" in
//    Windows-1252;
//  - UTF-8 as a terminal decodes it: a lead byte and the continuation bytes it
//    announces make one character, overlong forms included (C0 9B is ESC).
//    A sequence the end of the text cuts short is unsafe, since whatever is
//    written next could complete it; so is a byte 0x80 to 0x9F that belongs
//    to no complete character. Other broken sequences pass as they are;
//  - UCS-2 and UCS-4 in least significant byte first units; an incomplete
//    last unit is unsafe;
//  - UTF-7 by its direct bytes and the 16-bit units of its "+...-" runs.
//
// Both functions are linear in the length of text and never fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/display_codes.h>

namespace mimesplit {

// Whether text, in set, holds none of the characters above.
bool IsSafeForDisplay(std::string_view text, TCharsetId set);

// text with each unsafe character, or cut-short sequence, replaced by ONE
// replacement written as a character of set (a 2- or 4-byte unit in UCS-2 and
// UCS-4; in UTF-7 a run holding an unsafe unit is closed before it and opened
// again after it). Everything else is kept byte for byte; a safe text comes
// back unchanged. replacement must be printable ASCII other than "+"; any
// other value counts as "?".
std::string ReplaceUnsafeForDisplay(std::string_view text, TCharsetId set, char replacement);

}  // namespace mimesplit
