// The code points that drive a terminal or reorder what it shows, whatever
// set a text is written in: the C0 controls (codes 0 to 31) and DEL (127), the
// C1 controls (U+0080 to U+009F), and the bidirectional controls: the marks
// (U+061C, U+200E, U+200F), embeddings and overrides (U+202A to U+202E) and
// isolates (U+2066 to U+2069), which can make "gpj.exe" read as "exe.jpg".
// What shows a text to a person cleans them out; the JSON records write them
// as \u escapes.
#pragma once

#include <cstdint>

namespace mimesplit {

// Whether a code point is one of the characters above.
constexpr bool IsUnsafeCodeForDisplay(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
         code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace mimesplit
