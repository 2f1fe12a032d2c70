// Small text operations that header values, address lists and dates are taken
// apart with. Texts are byte strings; positions that an operation returns
// count from 1 (0 meaning "not found"). None of them fails on any input.
// Trimming removes bytes 0 to 32 from the ends; upper-casing maps a-z only.
// Searching is byte-exact and finds the first occurrence; an empty search text
// (or an empty text to search in) never matches, so an empty delimiter or name
// counts as absent.
//
// Token cutting comes in two forms. The std::string* overloads replace the
// caller's string with the rest, which moves the rest once per call: fine for
// one header line, quadratic for a loop over a long list. Loops over long
// texts take the std::string_view* overloads, which only advance the view, so
// each call costs time proportional to the token it cuts; the std::string*
// overloads are built on them and give the same results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/text/string_list.h>

namespace mimesplit {

// The text before the first delimiter, trimmed; the whole text trimmed when
// the delimiter is absent.
std::string TextBefore(std::string_view text, std::string_view delimiter);
// The text after the first delimiter (all of it skipped), trimmed; the whole
// text trimmed when the delimiter is absent.
std::string TextAfter(std::string_view text, std::string_view delimiter);

// The value of parameter name (e.g. "charset=") in a header value. The name
// matches anywhere, any letter case, first match wins ("name=" matches inside
// "FileName="). The rest is trimmed (empty when nothing but blanks follows),
// cut before its first ";" (quotes ignored) without trimming again, then
// unquoted with '"'. A value of one character is kept; an empty quoted value
// gives the two quotes.
std::string ParameterValue(std::string_view value, std::string_view name);
// The same value as a view: into value wherever unquoting leaves its bytes
// as they stand (nearly always), else into *scratch, which then holds the
// value (valid until the next call with the same scratch).
std::string_view ParameterValue(std::string_view value, std::string_view name,
                                std::string* scratch);

// Strips one level of quoting: the text after an opening quote up to the first
// quote not doubled, doubled quotes read as one, the rest ignored. A text not
// beginning with quote, or an empty quoted string, gives the text itself. A
// zero byte ends the quoted string like the end of the text does; without a
// closing quote the result is everything read (pairs reduced), or the text
// itself when nothing was read.
std::string Unquote(std::string_view text, char quote);

// Cuts the first token off *text: the token is TextBefore(text, delimiter);
// *text becomes TextAfter(text, delimiter), or empty when the delimiter is
// absent. With a delimiter of one character of code 32 or below, a run of
// delimiters counts as one, since the rest is trimmed.
std::string TakeToken(std::string_view* text, std::string_view delimiter);
std::string TakeToken(std::string* text, std::string_view delimiter);

// Cuts the first token off *text where delimiters between quotes do not count:
// the token runs up to the first delimiter outside quotes, keeps its quotes
// and is trimmed; *text keeps what follows that delimiter untrimmed, or becomes
// empty when there is none. An empty quote never opens quotes.
std::string TakeQuotedToken(std::string_view* text, std::string_view delimiter,
                            std::string_view quote);
std::string TakeQuotedToken(std::string* text, std::string_view delimiter, std::string_view quote);

// Every occurrence of search replaced, left to right without overlaps; the
// replacement is never searched again. An empty text or search gives the text.
std::string ReplaceAll(std::string_view text, std::string_view search,
                       std::string_view replacement);

// The position of the last occurrence of search that ends at or before
// position bound (which may lie beyond the text), or 0. An empty search gives 0.
int32_t LastPosFrom(std::string_view search, std::string_view text, int32_t bound);
// The position of the last occurrence of search in text, or 0. Occurrences
// ending beyond the largest 32-bit position are not seen.
int32_t LastPos(std::string_view search, std::string_view text);

// Binary digits of value, most significant first, padded with "0" in front to
// width and never cut. A negative value gives one "0" per binary digit of its
// magnitude (-5 gives "000").
std::string ToBinaryDigits(int32_t value, uint8_t width);
// Reads "0" and "1" up to the first other character, in 32 bits with
// wrap-around (only the last 32 digits count); an empty text gives 0.
int32_t FromBinaryDigits(std::string_view text);

// Deletes the empty lines at the end of the list; a line of blanks stops it.
void DropTrailingBlankLines(TStringList* lines);

// Shared small pieces the other modules use; the byte work is mimesplit/ascii/ascii.h.
inline std::string Trimmed(std::string_view text) { return std::string(ascii::Trim(text)); }
// The view without its leading and trailing characters of code 0 to 32.
inline std::string_view TrimmedView(std::string_view text) { return ascii::Trim(text); }
inline std::string UpperCased(std::string_view text) { return ascii::UpperCased(text); }
// Text to integer with a default: optional leading blanks, optional sign,
// decimal digits or a hexadecimal number after "$", "x", "X", "0x" or "0X",
// within the signed 32-bit range; anything else gives fallback.
int32_t StrToIntDef(std::string_view text, int32_t fallback);

}  // namespace mimesplit
