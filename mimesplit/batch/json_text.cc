#include <charconv>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <mimesplit/batch/json_text.h>
#include <mimesplit/charset/display_codes.h>
#include <mimesplit/charset/utf8.h>

namespace mimesplit {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// A byte written as it stands: printable ASCII but the quote and backslash.
constexpr bool IsPlainJsonByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Where the first byte at or after i lies that is no plain byte, or
// text.size(). Mail text is mostly plain bytes: tested sixteen at a time.
std::size_t SkipPlainBytes(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= text.size()) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // As signed bytes, 0x80-0xFF are below 0x20 too.
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(block, below_space),
                     _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < text.size() && IsPlainJsonByte(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // What goes out as it stands (plain bytes and well-formed characters a
  // terminal may be shown) is copied a stretch at a time, from `kept` up to
  // the next byte that needs an escape.
  std::size_t kept = 0;
  std::size_t i = 0;
  while (true) {
    i = SkipPlainBytes(text, i);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.append(text.data() + kept, i - kept);
      AppendEscape(out, c);
      kept = ++i;
      continue;
    }
    const TUtf8Sequence sequence = ReadUtf8Strict(text, i);
    if (sequence.Code != kUtf8Invalid && !IsUnsafeCodeForDisplay(sequence.Code)) {
      i += sequence.Length;
      continue;
    }
    out.append(text.data() + kept, i - kept);
    if (sequence.Code == kUtf8Invalid) {
      // Each byte of what is no character on its own, so that a reader
      // can put the bytes back as they were.
      for (std::size_t k = i; k < i + sequence.Length; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        out += "\\udc";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
    } else {
      // Still the same character to a reader of the JSON, but a terminal
      // shown the line never gets it. No such character lies above U+FFFF.
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[sequence.Code >> shift & 15]);
    }
    i += sequence.Length;
    kept = i;
  }
  out.append(text.data() + kept, text.size() - kept);
  out.push_back('"');
}

void AppendJsonNumber(std::string& out, double value) {
  // JSON has no NaN or infinity; the library never makes them, but a caller
  // might, and the line must stay parseable.
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
  out.append(buffer, result.ptr);
}

}  // namespace mimesplit
