#include <charconv>
#include <cmath>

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

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Most of a mail text is printable ASCII that goes out as it is: copied
    // a run at a time, not a byte at a time.
    std::size_t run = i;
    while (run < text.size() && IsPlainJsonByte(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const TUtf8Sequence sequence = ReadUtf8Strict(text, i);
      if (sequence.Code == kUtf8Invalid) {
        // Each byte of what is no character on its own, so that a reader
        // can put the bytes back as they were.
        for (std::size_t k = i; k < i + sequence.Length; ++k) {
          const auto b = static_cast<unsigned char>(text[k]);
          out += "\\udc";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        }
      } else if (IsUnsafeCodeForDisplay(sequence.Code)) {
        // Still the same character to a reader of the JSON, but a terminal
        // shown the line never gets it. No such character lies above U+FFFF.
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
          out.push_back(kHex[sequence.Code >> shift & 15]);
      } else {
        out.append(text.substr(i, sequence.Length));
      }
      i += sequence.Length;
      continue;
    }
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
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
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
