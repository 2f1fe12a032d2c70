// Texts and numbers of the JSON records: a text is a byte string in some
// character set, and every byte of it is kept. Well-formed UTF-8 sequences go
// out as they are, but for the characters that drive a terminal
// (IsUnsafeCodeForDisplay, charset/display_codes.h), which go out as \uXXXX
// so that a terminal shown a record never gets them; every other byte
// 0x80-0xFF as the escape \udcXX (the "surrogateescape" convention). Hex is
// lower case.
#pragma once

#include <string>
#include <string_view>

namespace mimesplit {

// Appends text as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

// Appends a date-time value as a JSON number with 17 significant digits,
// independent of the locale; a value that is no finite number as 0.
void AppendJsonNumber(std::string& out, double value);

}  // namespace mimesplit
