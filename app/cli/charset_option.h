// The character-set names a user may give on the command line. Unlike
// CharsetFromName, which reads whatever a message says and never fails, a
// name here is either one the user meant or refused, so a typo never turns
// silently into ISO-8859-1.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <mimesplit/charset/charset.h>
#include <mimesplit/charset/wide_convert.h>

namespace mimesplit {

// The set a command-line name stands for: FindCharset, a canonical name
// (CharsetName) or one of the registry's aliases ("utf8", "latin1", "ascii",
// "cp1252", "iso8859-2", "koi8r"...), in any letter case, with "-", "_" and
// blanks not counting. Empty for any other name.
std::optional<TCharsetId> CharsetFromOptionName(std::string_view name);

// The canonical names, comma-separated, for a message that lists them.
std::string AcceptedCharsetNames();

// The usage message for a --charset name CharsetFromOptionName refuses.
std::string UnknownCharsetOptionMessage(std::string_view name);

// --charsets: "all" (every declared set, through iconv beyond the built-in
// sets) or "builtin" (the built-in sets alone); empty for anything else.
std::optional<TConversion> ConversionFromOptionName(std::string_view name);

}  // namespace mimesplit
