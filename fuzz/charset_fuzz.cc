// ConvertCharset for every source and target pair; the first two bytes of the
// input choose the pair. Properties: a single-byte target gives one byte per
// source unit (and every other target one unit per source unit), bytes below
// 0x80 pass between single-byte sets unchanged, UCS-2 text survives the trip
// through UTF-8 and through UTF-7 unchanged, and every pair converts as a
// plain unit-by-unit model of the conversion rules (on the library's code
// tables) does. Between single-byte sets the conversion in place gives the
// same bytes, a long text the same bytes as its pieces, and a text that
// ConvertsUnchanged vouches for its own bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include <mimesplit/charset/code_tables.h>
#include <mimesplit/charset/convert.h>
#include <mimesplit/charset/internal/units.h>
#include <mimesplit/codec/codec.h>

namespace {

using namespace mimesplit;

// Units that the conversion reads from text in source: whole units, and the
// count with an incomplete last unit counted too (it may become "_").
struct TUnits {
  std::size_t whole;
  std::size_t rounded_up;
};

TUnits SourceUnits(std::string_view text, TCharsetId source) {
  if (source == csUtf8) {
    std::size_t n = ExpandUtf8(text).size();
    FUZZ_CHECK(n % 4 == 0, "UTF-8 expands into whole 4-byte units");
    return {n / 4, n / 4};
  }
  if (source == csUtf7) {
    std::size_t n = ExpandUtf7(text).size();
    FUZZ_CHECK(n % 2 == 0, "UTF-7 expands into whole 2-byte units");
    return {n / 2, n / 2};
  }
  std::size_t width = static_cast<std::size_t>(fuzz::ConversionWidth(source));
  return {text.size() / width, (text.size() + width - 1) / width};
}

// The plain model, one unit at a time.
struct TUnit {
  uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
};

void PutUnit(std::string& out, TUnit u, int width) {
  const uint8_t bytes[4] = {u.b1, u.b2, u.b3, u.b4};
  for (int i = 0; i < width; ++i) out += static_cast<char>(bytes[i]);
}

std::string ModelExpandUtf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i++]);
    if (b < 0x80) {
      PutUnit(out, {b, 0, 0, 0}, 4);
      continue;
    }
    uint32_t value = (b & 0xE0) == 0xC0   ? b & 0x1F
                     : (b & 0xF0) == 0xE0 ? b & 0x0F
                     : (b & 0xF8) == 0xF0 ? b & 0x07
                     : (b & 0xFC) == 0xF8 ? b & 0x03
                     : (b & 0xFE) == 0xFC ? b & 0x01
                                          : 0;
    while (i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80)
      value = value * 64 + (static_cast<uint8_t>(text[i++]) & 0x3F);
    const auto v = static_cast<int32_t>(value);
    const auto low = static_cast<uint16_t>(static_cast<int16_t>(v % 65536));
    const auto high = static_cast<uint16_t>(static_cast<int16_t>(v / 65536));
    PutUnit(out, {uint8_t(low), uint8_t(low >> 8), uint8_t(high), uint8_t(high >> 8)}, 4);
  }
  return out;
}

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

std::string ModelExpandUtf7(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i++]);
    if (b != '+') {
      PutUnit(out, {b, 0, 0, 0}, 2);
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && IsBase64Letter(text[i])) ++i;
    const std::string_view run = text.substr(start, i - start);
    if (i < text.size() && text[i] == '-') ++i;
    if (run.empty()) {
      PutUnit(out, {'+', 0, 0, 0}, 2);
      continue;
    }
    const std::string bytes = Base64Decode(run);
    if (bytes.size() % 2 == 0) {
      for (std::size_t k = 0; k < bytes.size(); k += 2)
        PutUnit(out, {uint8_t(bytes[k + 1]), uint8_t(bytes[k]), 0, 0}, 2);
    } else {
      PutUnit(out, {'+', 0, 0, 0}, 2);
      for (char letter : run) PutUnit(out, {uint8_t(letter), 0, 0, 0}, 2);
    }
  }
  return out;
}

std::string ModelCollapseUtf8(std::string_view units) {
  std::string out;
  for (std::size_t i = 0; i + 4 <= units.size(); i += 4) {
    const auto b1 = static_cast<uint8_t>(units[i]), b2 = static_cast<uint8_t>(units[i + 1]);
    const uint32_t v = b1 + 256u * b2;
    if (v < 0x80) {
      out += static_cast<char>(b1);
    } else if (v < 0x800) {
      out += static_cast<char>(0xC0 | v >> 6);
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | v >> 12);
      out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    }
  }
  return out;
}

std::string ModelCollapseUtf7(std::string_view units) {
  std::string out;
  for (std::size_t i = 0; i + 2 <= units.size();) {
    auto direct = [&](std::size_t at) { return units[at + 1] == 0 && uint8_t(units[at]) < 0x80; };
    if (direct(i)) {
      out += units[i] == '+' ? std::string("+-") : std::string(1, units[i]);
      i += 2;
      continue;
    }
    std::string run;
    for (; i + 2 <= units.size() && !direct(i); i += 2) {
      run += units[i + 1];
      run += units[i];
    }
    const std::string encoded = Base64Encode(run);
    out += "+" + encoded.substr(0, encoded.find('=')) + "-";
  }
  return out;
}

// The conversion with an incomplete last unit dropped, or (underscore) made
// a "_"; which of the two is the implementation's choice.
std::string ModelConvert(std::string_view text, TCharsetId source, TCharsetId target,
                         bool underscore) {
  TUpperHalf source_table{}, target_table{};
  LoadUpperHalf(source, source_table);
  LoadUpperHalf(target, target_table);
  const std::size_t rw = static_cast<std::size_t>(fuzz::ConversionWidth(source));
  const int ww = fuzz::ConversionWidth(target);
  const std::string units = source == csUtf8   ? ModelExpandUtf8(text)
                            : source == csUtf7 ? ModelExpandUtf7(text)
                                               : std::string(text);
  std::string out;
  for (std::size_t at = 0; at < units.size(); at += rw) {
    TUnit u;
    if (units.size() - at < rw) {
      if (underscore) PutUnit(out, {'_', 0, 0, 0}, ww);
      break;
    }
    uint8_t* bytes[4] = {&u.b1, &u.b2, &u.b3, &u.b4};
    for (std::size_t k = 0; k < rw; ++k) *bytes[k] = static_cast<uint8_t>(units[at + k]);
    if (rw == 1 && u.b1 >= 0x80) {
      const uint16_t code = source_table[u.b1 - 0x80];
      u.b1 = uint8_t(code);
      u.b2 = uint8_t(code >> 8);
    }
    const uint16_t code = uint16_t(u.b1 + 256 * u.b2);
    if (u.b3 != 0 || u.b4 != 0) {
      u = {'_', 0, 0, 0};
    } else if (ww == 1) {
      if (code >= 0x80) {
        u.b1 = '_';
        for (std::size_t k = 0; k < 128; ++k)
          if (target_table[k] == code) {
            u.b1 = uint8_t(0x80 + k);
            break;
          }
      }
      u.b2 = 0;
    }
    PutUnit(out, u, ww);
  }
  if (target == csUtf7) return ModelCollapseUtf7(out);
  if (target == csUtf8) return ModelCollapseUtf8(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const TCharsetId source = input.Charset();
  const TCharsetId target = input.Charset();
  const std::string_view text = input.Rest();

  const std::string out = ConvertCharset(text, source, target);
  if (ConvertsUnchanged(text, source, target))
    FUZZ_CHECK(out == text, "a text said to convert unchanged does");
  FUZZ_CHECK(out == ModelConvert(text, source, target, false) ||
                 out == ModelConvert(text, source, target, true),
             "the conversion model");
  if (source == csUtf8) FUZZ_CHECK(ExpandUtf8(text) == ModelExpandUtf8(text), "the UTF-8 model");
  if (source == csUtf7) FUZZ_CHECK(ExpandUtf7(text) == ModelExpandUtf7(text), "the UTF-7 model");
  const TUnits units = SourceUnits(text, source);
  if (target != csUtf8 && target != csUtf7) {
    std::size_t width = static_cast<std::size_t>(fuzz::ConversionWidth(target));
    FUZZ_CHECK(out.size() % width == 0, "the output is whole units");
    FUZZ_CHECK(out.size() / width >= units.whole && out.size() / width <= units.rounded_up,
               "one output unit per source unit");
  }
  if (fuzz::ConversionWidth(source) == 1 && fuzz::ConversionWidth(target) == 1 &&
      source != csUtf8 && source != csUtf7) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (static_cast<unsigned char>(text[i]) < 0x80)
        FUZZ_CHECK(out[i] == text[i], "bytes below 0x80 pass unchanged");
    std::string in_place(text);
    ConvertCharsetInPlace(&in_place, source, target);
    FUZZ_CHECK(in_place == out, "in place as the copying conversion");
    // Each byte converts alone, so the text repeated past 32 KiB (where the
    // conversion looks bytes up in pairs) converts into the output repeated,
    // every word boundary falling elsewhere in the text each time round.
    if (!text.empty()) {
      std::string repeated, expected;
      while (repeated.size() < (std::size_t{1} << 15) + 17) {
        repeated.append(text);
        expected.append(out);
      }
      FUZZ_CHECK(ConvertCharset(repeated, source, target) == expected, "a long text as its pieces");
    }
  }

  // Whole UCS-2 units round-trip through both transformation formats.
  const std::string_view ucs2 = text.substr(0, text.size() / 2 * 2);
  FUZZ_CHECK(ConvertCharset(ConvertCharset(ucs2, csUcs2, csUtf8), csUtf8, csUcs2) == ucs2,
             "UCS-2 through UTF-8 and back");
  const std::string utf7 = ConvertCharset(ucs2, csUcs2, csUtf7);
  FUZZ_CHECK(ConvertCharset(utf7, csUtf7, csUcs2) == ucs2, "UCS-2 through UTF-7 and back");

  // The unit primitives on the same bytes.
  std::size_t position = 1;
  const int width = 1 + input.Byte() % 4;
  TUnitBytes unit = ReadUnit(text, &position, width);
  FUZZ_CHECK(position == 1 || position == 1 + static_cast<std::size_t>(width),
             "ReadUnit moves by one unit or not at all");
  FUZZ_CHECK(WriteUnit(unit, width).size() == static_cast<std::size_t>(width),
             "WriteUnit writes one unit");
  CollapseToUtf8(text);
  CollapseToUtf7(text);
  return 0;
}
