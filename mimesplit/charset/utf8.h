// How UTF-8 bytes make up characters, in one place. Three readers for the
// three uses a mail text has for its bytes, and one place to cut:
//  - ReadUtf8Strict: well-formed sequences only (shortest form, no
//    surrogates, at most U+10FFFF), for writers whose output must be valid
//    Unicode, like JSON;
//  - ReadUtf8Lenient: the conversion's rule, which reads any byte string as
//    some sequence of values and never rejects one;
//  - ReadUtf8AsShown: what a terminal makes of the bytes, overlong forms
//    included, for deciding what a reader will see;
//  - Utf8CutPoint: where a text may be cut without splitting a sequence.
// All are inline, never fail, and look at no more than the sequence at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mimesplit {

// A sequence at some position of a text: its code point and its length in
// bytes, always at least 1 so that a loop moves on.
struct TUtf8Sequence {
  uint32_t Code;
  std::size_t Length;
};

// The Code of a strict read that found no character.
inline constexpr uint32_t kUtf8Invalid = 0xFFFFFFFFu;

constexpr bool IsUtf8Continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The number of bytes a first byte announces by its bit pattern: 1 for ASCII,
// 2 to 6 for 110xxxxx to 1111110x, and 0 for a continuation byte, 0xFE and
// 0xFF, which start nothing.
constexpr std::size_t Utf8AnnouncedLength(uint8_t b) {
  return b < 0x80   ? 1
         : b < 0xC0 ? 0
         : b < 0xE0 ? 2
         : b < 0xF0 ? 3
         : b < 0xF8 ? 4
         : b < 0xFC ? 5
         : b < 0xFE ? 6
                    : 0;
}

// The payload bits of a first byte of that announced length.
constexpr uint32_t Utf8LeadPayload(uint8_t b, std::size_t announced) {
  return announced <= 1 ? b : b & (0x7Fu >> announced);
}

// The well-formed sequence at text[at] and its code point; where there is
// none, kUtf8Invalid and the length of the longest start of a well-formed
// sequence found there (1 for a byte that starts none). Every byte of that
// length belongs to no character. at must be inside text.
constexpr TUtf8Sequence ReadUtf8Strict(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[at + k]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // below: overlong
    if (lead == 0xED) high = 0x9F;  // above: surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // below: overlong
    if (lead == 0xF4) high = 0x8F;  // above: past U+10FFFF
  } else {
    return {kUtf8Invalid, 1};
  }
  const std::size_t left = text.size() - at;
  uint32_t code = Utf8LeadPayload(lead, length);
  for (std::size_t k = 1; k < length; ++k) {
    const bool fits =
        k < left && (k == 1 ? byte(1) >= low && byte(1) <= high : IsUtf8Continuation(byte(k)));
    if (!fits) return {kUtf8Invalid, k};
    code = code << 6 | (byte(k) & 0x3Fu);
  }
  return {code, length};
}

// The conversion's reading of the sequence at text[at]: the payload of the
// first byte (none for a continuation byte, 0xFE or 0xFF), then every
// following continuation byte, however many the first announced, six bits
// each. The value wraps as 32 bits; the caller decides what a value past
// Unicode stands for. at must be inside text.
constexpr TUtf8Sequence ReadUtf8Lenient(std::string_view text, std::size_t at) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  const std::size_t announced = Utf8AnnouncedLength(lead);
  uint32_t value = announced == 0 ? 0 : Utf8LeadPayload(lead, announced);
  if (lead < 0x80) return {value, 1};
  std::size_t i = at + 1;
  for (; i < text.size() && IsUtf8Continuation(static_cast<uint8_t>(text[i])); ++i)
    value = value * 64 + (static_cast<uint8_t>(text[i]) & 0x3Fu);
  return {value, i - at};
}

// The sequence at text[at] as a terminal reads it: a first byte and at most
// the continuation bytes it announces, overlong forms taken by their value.
// A byte that starts nothing stands alone with its own value as Code. A
// sequence cut short (by the end of text or a byte that is no continuation)
// has the bytes it has and Code kUtf8Invalid. at must be inside text.
constexpr TUtf8Sequence ReadUtf8AsShown(std::string_view text, std::size_t at) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  const std::size_t announced = Utf8AnnouncedLength(lead);
  if (announced <= 1) return {lead, 1};
  uint32_t code = Utf8LeadPayload(lead, announced);
  std::size_t length = 1;
  for (; length < announced && at + length < text.size(); ++length) {
    const auto b = static_cast<uint8_t>(text[at + length]);
    if (!IsUtf8Continuation(b)) break;
    code = code << 6 | (b & 0x3Fu);
  }
  return {length == announced ? code : kUtf8Invalid, length};
}

// The longest prefix length of text of at most limit bytes that splits no
// sequence: a limit inside one moves back to its first byte, so by at most
// three bytes. Bytes that belong to no sequence (stray continuation bytes,
// 8-bit text) are cut where the limit falls; a first byte of five or six
// announced bytes counts as such a byte.
constexpr std::size_t Utf8CutPoint(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
    const auto b = static_cast<uint8_t>(text[limit - back]);
    if (IsUtf8Continuation(b)) continue;
    const std::size_t length = Utf8AnnouncedLength(b);
    if (length <= 4 && length > back) return limit - back;
    break;
  }
  return limit;
}

}  // namespace mimesplit
