// JSON whose strings stand for byte strings: a byte that is not part of
// well-formed UTF-8 is written as the lone surrogate \udcXX (the escape
// Python's "surrogateescape" reads back), which a strict parser refuses.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mimesplit::test {

// Objects keep their keys in the order written.
using TJson = nlohmann::ordered_json;

// Parses text, every string and key read back as bytes: \udc80 to \udcff
// become the bytes 0x80 to 0xFF, everything else as JSON says. Throws
// nlohmann's parse_error for text that is not one JSON value, and
// std::invalid_argument for text that already holds, written or escaped, one
// of the characters the escapes are carried through the parser as (U+10FF80
// to U+10FFFF, the end of plane 16's private use).
TJson ParseJsonBytes(std::string_view text);

// A mimeinfo --json view without its flat "parts", its last member: header,
// tree and warnings, and the newline when view has one. A string holds no
// bare quote, so the last such key is the view's own. "no parts: " + view
// when there is none.
std::string WithoutFlatParts(std::string_view view);

}  // namespace mimesplit::test
