// RFC 2047 encoded words ("=?charset?B|Q?text?=") in header values, decoded
// and converted into a chosen character set. Never fails: a malformed word is
// left in the text as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "charset/charset.h"

namespace mimesplit {

// start is the 1-based position of an "=?" in text; gives the 1-based position
// of the "?" of the "?=" that closes the word, or 0 when there is none.
std::size_t FindEncodedWordEnd(std::string_view text, std::size_t start);
std::string DecodeEncodedWords(std::string_view value, TCharsetId target);

}  // namespace mimesplit
