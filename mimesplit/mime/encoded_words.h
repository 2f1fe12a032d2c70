// RFC 2047 encoded words ("=?charset?B?text?=" and "=?charset?Q?text?=") in
// header values, decoded and converted into a chosen character set. Pure
// functions that never fail: a malformed word stays in the text as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/wide_convert.h>

namespace mimesplit {

// start is the 1-based position of an "=?" in text. Gives the 1-based
// position of the "?" of the first "?=" whose "?" is at least the third "?"
// after the opening "=?" (the opening one not counted), or 0 when there is
// none. A "?" not followed by "=" only counts.
std::size_t FindEncodedWordEnd(std::string_view text, std::size_t start);

// Every encoded word of value decoded (B: Base64, Q: quoted-printable with
// "_" for a blank, taken before the escapes, so "=5F" is a real "_") and
// converted from the set its charset token names (an unknown name reads as
// ISO 8859-1) to target. Text between words that holds only bytes up to 32
// is dropped, so blanks between two words and before the first disappear;
// other text, and everything after the last word, is kept unconverted. A word
// whose encoding is not a single letter B or Q (either case) is kept as it
// stands; an "=?" without an end keeps the rest of the value unchanged.
// Linear in the length of value.
std::string DecodeEncodedWords(std::string_view value, TCharsetId target);
// The same with a choice of conversion: the wide mode converts a charset token
// beyond the built-in sets through iconv (wide_convert.h), and converts the
// decoded bytes of adjacent words (only dropped text between them) whose
// tokens name one set, letter case aside, together, whatever mix of B and Q
// they use: a character a sender split over two words comes out whole, and a
// piece that stays no character once joined is still one U+FFFD. kBuiltin
// is the function above, word by word.
std::string DecodeEncodedWords(std::string_view value, TCharsetId target, TConversion mode);
// The same, and the charset token of every word whose bytes were passed on
// unconverted (a name the wide conversion does not know, kWide only) appended
// to *unconverted as it stands, a token not repeated right after itself
// (adjacent words joined or not).
// Null: the function above.
std::string DecodeEncodedWords(std::string_view value, TCharsetId target, TConversion mode,
                               std::vector<std::string>* unconverted);

}  // namespace mimesplit
