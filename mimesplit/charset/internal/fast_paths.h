// The conversions between single-byte sets by whole-text table lookups, and
// the exact UTF-8 length of a single-byte text. Internal to the charset
// module (not installed). The ids must be single-byte sets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <mimesplit/charset/charset.h>

namespace mimesplit {

// text from the single-byte source to the single-byte target, with no
// substitution: one byte out per byte in.
std::string SingleToSingle(std::string_view text, TCharsetId source, TCharsetId target);
// The text from source to target in place, as SingleToSingle would write it.
void SingleToSingleInPlace(std::string* text, TCharsetId source, TCharsetId target);

// The exact length of text, in the single-byte source, once written as UTF-8:
// one byte each, and one or two more for each byte of the upper half.
std::size_t Utf8LengthOfSingle(std::string_view text, TCharsetId source);

}  // namespace mimesplit
