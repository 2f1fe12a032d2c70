// Small text operations that header values, address lists and dates are taken
// apart with. Texts are byte strings; positions that an operation returns
// count from 1 (0 meaning "not found"). None of them fails on any input.
// Trimming removes bytes 0 to 32 from the ends; upper-casing maps a-z only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/string_list.h"

namespace mimesplit {

std::string TextBefore(std::string_view text, std::string_view delimiter);
std::string TextAfter(std::string_view text, std::string_view delimiter);
std::string ParameterValue(std::string_view value, std::string_view name);
std::string Unquote(std::string_view text, char quote);
// Cuts the first token off *text (which is read and replaced).
std::string TakeToken(std::string* text, std::string_view delimiter);
std::string TakeQuotedToken(std::string* text, std::string_view delimiter, std::string_view quote);
std::string ReplaceAll(std::string_view text, std::string_view search,
                       std::string_view replacement);
int32_t LastPosFrom(std::string_view search, std::string_view text, int32_t bound);
int32_t LastPos(std::string_view search, std::string_view text);
std::string ToBinaryDigits(int32_t value, uint8_t width);
int32_t FromBinaryDigits(std::string_view text);
void DropTrailingBlankLines(TStringList* lines);

// Shared small pieces the other modules use.
std::string Trimmed(std::string_view text);
std::string UpperCased(std::string_view text);
// True when text begins with prefix, comparing prefix against text upper-cased
// (prefix must be upper case already); no copy is made.
bool StartsWithUpper(std::string_view text, std::string_view upper_prefix);
// Text to integer with a default: optional leading blanks, optional sign,
// decimal digits or a hexadecimal number after "$", "x", "X", "0x" or "0X",
// within the signed 32-bit range; anything else gives fallback.
int32_t StrToIntDef(std::string_view text, int32_t fallback);

}  // namespace mimesplit
