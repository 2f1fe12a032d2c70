#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <mimesplit/charset/code_tables.h>
#include <mimesplit/charset/convert.h>
#include <mimesplit/charset/internal/units.h>
#include <mimesplit/codec/codec.h>
#include <mimesplit/text/text_helpers.h>

namespace mimesplit {
namespace {

// The character sets by their short names, as the tables below list them.
using enum TCharsetId;

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// A plain reference engine: the conversion step by step, with unit texts,
// binary-digit texts, a linear search of the target table and the Base64
// codec. Slow and obvious; the product's fused paths must agree with it.
namespace reference {

std::string Unit(uint32_t b1, uint32_t b2, uint32_t b3, uint32_t b4, int width) {
  const char bytes[4] = {char(b1), char(b2), char(b3), char(b4)};
  return std::string(bytes, width);
}

int Width(TCharsetId id) {
  if (id == kUcs2 || id == kUtf7) return 2;
  if (id == kUcs4 || id == kUtf8) return 4;
  return 1;
}

std::string ExpandUtf8(const std::string& text) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    uint8_t b = text[i++];
    if (b < 0x80) {
      result += Unit(b, 0, 0, 0, 4);
      continue;
    }
    std::string digits = ToBinaryDigits(b, 8);
    std::size_t ones = digits.find('0');
    std::string payload;
    if (ones >= 2 && ones <= 6) payload = digits.substr(ones + 1);
    while (i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80)
      payload += ToBinaryDigits(uint8_t(text[i++]) & 0x3F, 6);
    int32_t value = FromBinaryDigits(payload);
    int32_t low = value % 65536;
    int32_t high = value / 65536;
    result += Unit(low & 0xFF, (low >> 8) & 0xFF, high & 0xFF, (high >> 8) & 0xFF, 4);
  }
  return result;
}

std::string CollapseToUtf8(const std::string& units) {
  std::string result;
  for (std::size_t i = 0; i + 4 <= units.size(); i += 4) {
    uint8_t b1 = units[i], b2 = units[i + 1], b3 = units[i + 2], b4 = units[i + 3];
    int32_t value = b1 + 256 * b2;
    if (b2 == 0 && b3 == 0 && b4 == 0 && b1 < 0x80) {
      result += char(b1);
    } else if (value < 0x80) {
      result += char(value);
    } else if (value < 0x800) {
      std::string d = ToBinaryDigits(value, 11);
      result += char(FromBinaryDigits("110" + d.substr(0, 5)));
      result += char(FromBinaryDigits("10" + d.substr(5, 6)));
    } else {
      std::string d = ToBinaryDigits(value, 16);
      result += char(FromBinaryDigits("1110" + d.substr(0, 4)));
      result += char(FromBinaryDigits("10" + d.substr(4, 6)));
      result += char(FromBinaryDigits("10" + d.substr(10, 6)));
    }
  }
  return result;
}

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

std::string ExpandUtf7(const std::string& text) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i++];
    if (c != '+') {
      result += Unit(uint8_t(c), 0, 0, 0, 2);
      continue;
    }
    std::string run;
    while (i < text.size() && IsBase64Letter(text[i])) run += text[i++];
    if (i < text.size() && text[i] == '-') ++i;
    if (run.empty()) {
      result += Unit('+', 0, 0, 0, 2);
      continue;
    }
    std::string decoded = Base64Decode(run);
    if (decoded.size() % 2 == 0) {
      for (std::size_t k = 0; k < decoded.size(); k += 2)
        result += Unit(uint8_t(decoded[k + 1]), uint8_t(decoded[k]), 0, 0, 2);
    } else {
      result += Unit('+', 0, 0, 0, 2);
      for (char letter : run) result += Unit(uint8_t(letter), 0, 0, 0, 2);
    }
  }
  return result;
}

std::string CollapseToUtf7(const std::string& units) {
  std::string result;
  std::size_t i = 0;
  auto direct = [&](std::size_t at) { return units[at + 1] == 0 && uint8_t(units[at]) < 0x80; };
  while (i + 2 <= units.size()) {
    if (direct(i)) {
      result += units[i] == '+' ? "+-"s : std::string(1, units[i]);
      i += 2;
      continue;
    }
    std::string run;
    while (i + 2 <= units.size() && !direct(i)) {
      run += units[i + 1];
      run += units[i];
      i += 2;
    }
    std::string encoded = Base64Encode(run);
    result += "+" + encoded.substr(0, encoded.find('=')) + "-";
  }
  return result;
}

std::string Convert(std::string text, TCharsetId source, TCharsetId target,
                    const TSubstitutionList& list = {}) {
  TUpperHalf from{}, to{};
  LoadUpperHalf(source, from);
  LoadUpperHalf(target, to);
  const int read = Width(source), write = Width(target);
  if (source == kUtf8) text = ExpandUtf8(text);
  if (source == kUtf7) text = ExpandUtf7(text);
  std::string result;
  for (std::size_t at = 0; at + read <= text.size(); at += read) {
    uint32_t b[4] = {0, 0, 0, 0};
    for (int k = 0; k < read; ++k) b[k] = uint8_t(text[at + k]);
    if (read == 1 && b[0] >= 0x80) {
      uint16_t code = from[b[0] - 0x80];
      for (std::size_t k = 0; k + 1 < list.size(); k += 2)
        if (list[k] == code) {
          code = list[k + 1];
          break;
        }
      b[0] = code & 0xFF;
      b[1] = code >> 8;
    }
    uint32_t code = b[0] + 256 * b[1];
    if (b[2] != 0 || b[3] != 0) {
      b[0] = '_';
      b[1] = b[2] = b[3] = 0;
    } else if (write == 1) {
      if (code >= 0x80) {
        b[0] = '_';
        for (int k = 0; k < 128; ++k)
          if (to[k] == code) {
            b[0] = 0x80 + k;
            break;
          }
      }
      b[1] = 0;
    }
    result += Unit(b[0], b[1], b[2], b[3], write);
  }
  if (target == kUtf7) result = CollapseToUtf7(result);
  if (target == kUtf8) result = CollapseToUtf8(result);
  return result;
}

}  // namespace reference

// The single-byte sets, whatever their ids: every set but the four of wider
// units.
std::vector<int> SingleByteIds() {
  std::vector<int> ids;
  for (int id = 0; id < kCharsetCount; ++id)
    if (reference::Width(TCharsetId(id)) == 1) ids.push_back(id);
  return ids;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

TEST(ConvertCharset, StatedCases) {
  struct Case {
    const char* name;
    std::string text;
    TCharsetId source, target;
    std::string expected;
  };
  const Case cases[] = {
      {"1252 undefined 0x8D lands on first undefined", "\x8D", kWin1252, kWin1252, "\x81"},
      {"1252 undefined 0x8F", "\x8F", kWin1252, kWin1252, "\x81"},
      {"1252 undefined 0x90", "\x90", kWin1252, kWin1252, "\x81"},
      {"1252 undefined 0x9D", "\x9D", kWin1252, kWin1252, "\x81"},
      {"1252 0x81 stays", "\x81", kWin1252, kWin1252, "\x81"},
      {"undefined into a set without U+FFFD", "\xA5", kIso3, kIso1, "_"},
      {"undefined 1253 into 1252", "\x81", kWin1253, kWin1252, "\x81"},
      {"1987 Greek 0xA4 into 1252", "\xA4", kIso7, kWin1252, "\x81"},
      {"Iso1 to Ucs2", "\xE4", kIso1, kUcs2, "\xE4\x00"s},
      {"Iso1 to Ucs4", "\xE4", kIso1, kUcs4, "\xE4\x00\x00\x00"s},
      {"Iso1 to Utf8", "\xE4", kIso1, kUtf8, "\xC3\xA4"},
      {"Iso1 to Utf7", "\xE4", kIso1, kUtf7, "+AOQ-"},
      {"Iso1 two run units to Utf7", "\xE4\xE4", kIso1, kUtf7, "+AOQA5A-"},
      {"Iso1 plus to Utf7", "a+b", kIso1, kUtf7, "a+-b"},
      {"run closed before a direct byte", "\xE4z", kIso1, kUtf7, "+AOQ-z"},
      {"1252 euro to Utf8", "\x80", kWin1252, kUtf8, "\xE2\x82\xAC"},
      {"Utf8 euro to 1252", "\xE2\x82\xAC", kUtf8, kWin1252, "\x80"},
      {"Utf8 euro to Iso1", "\xE2\x82\xAC", kUtf8, kIso1, "_"},
      {"Utf8 above U+FFFF", "\xF0\x9F\x98\x80", kUtf8, kUtf8, "_"},
      {"Utf8 above U+FFFF to Ucs2", "\xF0\x9F\x98\x80", kUtf8, kUcs2, "_\x00"s},
      {"Utf8 lone lead at end", "\xC3", kUtf8, kUtf8, "\x03"},
      {"Utf8 stray continuation", "\x80\x41", kUtf8, kUtf8, "\x00\x41"s},
      {"Utf8 extra continuation joins", "\xC3\xA4\xA4", kUtf8, kUtf8, "\xE3\xA4\xA4"},
      // 1, then six times *64+63: 2^37-1, which wraps to -1 in 32 bits:
      // remainder -1 (0xFFFF), quotient 0.
      {"Utf8 wrapped value", "\xFD\xBF\xBF\xBF\xBF\xBF\xBF", kUtf8, kUcs2, "\xFF\xFF"},
      // Five continuations give 2^31-1: above 0xFFFF.
      {"Utf8 largest value", "\xFD\xBF\xBF\xBF\xBF\xBF", kUtf8, kUcs2, "_\x00"s},
      {"Utf7 run between letters", "A+AOQ-B", kUtf7, kIso1,
       "A\xE4"
       "B"},
      {"Utf7 plus dash", "1 +- 1", kUtf7, kIso1, "1 + 1"},
      {"Utf7 run at end", "+AOQ", kUtf7, kIso1, "\xE4"},
      {"Utf7 run of no bytes", "+A-", kUtf7, kIso1, ""},
      {"Utf7 odd run taken literally", "+AO-x", kUtf7, kIso1, "+AOx"},
      {"Utf7 equals ends the run unconsumed", "+AOQ=x", kUtf7, kIso1, "\xE4=x"},
      {"Utf7 other byte ends the run", "+AOQ x", kUtf7, kIso1, "\xE4 x"},
      {"Utf7 plus before a blank", "+ x", kUtf7, kIso1, "+ x"},
      {"Utf7 two units", "+AOQA5A-", kUtf7, kIso1, "\xE4\xE4"},
      {"Utf7 high byte stands for itself", "\xE4", kUtf7, kIso1, "\xE4"},
      {"Utf7 to Utf7 run", "+AOQ-", kUtf7, kUtf7, "+AOQ-"},
      {"Utf7 to Utf7 plus", "a+-b", kUtf7, kUtf7, "a+-b"},
      {"Utf7 to Utf7 lone plus at end", "+", kUtf7, kUtf7, "+-"},
      {"Utf7 to Utf7 open run closed", "+AOQ", kUtf7, kUtf7, "+AOQ-"},
      {"Ucs4 high unit to Ucs2", "\x00\x00\x01\x00"s, kUcs4, kUcs2, "_\x00"s},
      {"Ucs2 low unit to single", "\x41\x00"s, kUcs2, kIso1, "A"},
      {"Ucs2 high code to single", "\x00\x41"s, kUcs2, kWin1252, "_"},
      {"Ucs2 odd end dropped", "\x41\x00\x42"s, kUcs2, kIso1, "A"},
      {"Ucs2 one byte only", "\x42", kUcs2, kUtf8, ""},
      {"Ucs4 incomplete end dropped", "\x41\x00\x00\x00\x42\x00\x00"s, kUcs4, kIso1, "A"},
      {"Ucs2 to Utf7 direct plus", "+\x00"s, kUcs2, kUtf7, "+-"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Hex(ConvertCharset(c.text, c.source, c.target)), Hex(c.expected)) << c.name;
}

TEST(ConvertCharset, EmptyTextForEveryPair) {
  for (int s = 0; s < kCharsetCount; ++s)
    for (int t = 0; t < kCharsetCount; ++t)
      EXPECT_EQ(ConvertCharset("", TCharsetId(s), TCharsetId(t)), "") << s << " to " << t;
}

TEST(ConvertCharset, Iso1ToItselfKeepsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  EXPECT_EQ(ConvertCharset(all, kIso1, kIso1), all);
}

// Every byte of every single-byte set into every target, fast paths against
// the plain engine.
TEST(ConvertCharset, EveryByteOfEverySingleByteSetMatchesTheEngine) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  for (int s : SingleByteIds())
    for (int t = 0; t < kCharsetCount; ++t)
      ASSERT_EQ(Hex(ConvertCharset(all, TCharsetId(s), TCharsetId(t))),
                Hex(reference::Convert(all, TCharsetId(s), TCharsetId(t))))
          << s << " to " << t;
}

// Long texts take a path of their own; byte for byte they must give what the
// short text gave (checked against the engine above).
TEST(ConvertCharset, LongSingleByteTextsConvertLikeShortOnes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  std::string repeated;
  for (int i = 0; i < 161; ++i) repeated += all;
  repeated += "A\xE4\x80\x9D";  // a tail shorter than a word
  auto check = [&](int s, int t) {
    std::string one = ConvertCharset(all, TCharsetId(s), TCharsetId(t));
    std::string expected;
    for (int i = 0; i < 161; ++i) expected += one;
    expected += ConvertCharset("A\xE4\x80\x9D", TCharsetId(s), TCharsetId(t));
    ASSERT_EQ(ConvertCharset(repeated, TCharsetId(s), TCharsetId(t)), expected) << s << " to " << t;
  };
  for (int s : SingleByteIds())
    for (int t :
         {int(kIso1), int(kWin1252), int(kKamenicky), s, int(kUcs2), int(kUtf8), int(kUtf7)})
      check(s, t);
  for (int t : SingleByteIds()) check(int(kWin1250), t);
}

// Between single-byte sets a word of ASCII is copied as it stands and any
// other word is looked up, in texts of 32 KiB and more two bytes at a time.
// Upper-half bytes amid ASCII, one alone at every offset of a 16-byte
// stretch and near the end, and all 128 in a row starting at every offset,
// in a short text and a long one: each converts as the engine converts it
// alone, every ASCII byte around it unchanged, copying and in place alike.
TEST(ConvertCharset, UpperHalfBytesAmidAsciiAtEveryOffset) {
  std::string ascii;
  for (std::size_t i = 0; ascii.size() < (std::size_t{1} << 15) + 64; ++i) ascii += char(i % 128);
  std::string upper;
  for (int b = 0x80; b < 0x100; ++b) upper += char(b);
  struct Placed {
    std::size_t at;
    std::string bytes;
  };
  std::vector<Placed> placements;
  auto check = [&](TCharsetId s, TCharsetId t) {
    for (std::size_t length : {std::size_t{200}, ascii.size()}) {
      placements.clear();
      for (std::size_t offset = 0; offset < 32; ++offset) {
        placements.push_back({64 + offset, std::string(1, upper[(offset * 37) % 128])});
        placements.push_back({length - 1 - offset, std::string(1, upper[(offset * 53) % 128])});
      }
      for (std::size_t offset = 0; offset < 16; ++offset)
        placements.push_back({16 + offset, upper});
      for (const Placed& placed : placements) {
        std::string text = ascii.substr(0, length);
        text.replace(placed.at, placed.bytes.size(), placed.bytes);
        std::string expected = ascii.substr(0, length);
        expected.replace(placed.at, placed.bytes.size(), reference::Convert(placed.bytes, s, t));
        const std::string converted = ConvertCharset(text, s, t);
        ASSERT_EQ(converted, expected) << int(s) << " to " << int(t) << ", " << length
                                       << " bytes, upper half at " << placed.at;
        std::string in_place = text;
        ConvertCharsetInPlace(&in_place, s, t);
        ASSERT_EQ(in_place, expected) << int(s) << " to " << int(t) << " in place, " << length
                                      << " bytes, upper half at " << placed.at;
      }
    }
  };
  for (int s : SingleByteIds())
    for (TCharsetId t : {TCharsetId(s), kIso1, kWin1252, kKoi8R, kDos852}) check(TCharsetId(s), t);
  for (int t : SingleByteIds()) check(kWin1250, TCharsetId(t));
}

// Text below 0x80 is unchanged exactly for a single-byte target from a
// single-byte or UTF-8 source; one upper-half byte anywhere, early or late in
// a text longer than the scan's stride, makes it no longer so.
TEST(ConvertsUnchanged, AsciiIntoSingleByteTargetsOnly) {
  std::string ascii;
  for (int i = 0; i < 300; ++i) ascii += char(i % 128);
  for (int s = 0; s < kCharsetCount + 1; ++s) {
    for (int t = 0; t < kCharsetCount + 1; ++t) {
      const auto source = TCharsetId(s), target = TCharsetId(t);
      // One past the enumeration reads and writes as ISO 8859-1.
      const bool single_target = reference::Width(target) == 1;
      const bool pair_keeps_ascii =
          single_target && (reference::Width(source) == 1 || source == kUtf8);
      SCOPED_TRACE(::testing::Message() << s << " to " << t);
      EXPECT_EQ(ConvertsUnchanged("", source, target), pair_keeps_ascii);
      ASSERT_EQ(ConvertsUnchanged(ascii, source, target), pair_keeps_ascii);
      if (pair_keeps_ascii) {
        ASSERT_EQ(ConvertCharset(ascii, source, target), ascii);
      }
      for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{150},
                             std::size_t{298}, std::size_t{299}}) {
        for (char upper : {'\x80', '\xC3', '\xFF'}) {
          std::string text = ascii;
          text[at] = upper;
          ASSERT_FALSE(ConvertsUnchanged(text, source, target)) << "upper half at " << at;
        }
      }
    }
  }
}

std::string RandomText(std::mt19937& rng, const std::string& alphabet, std::size_t length) {
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(rng)];
  return text;
}

// UTF-8 made of well-formed sequences of every length mixed with stray
// continuations, lone leads, 0xFE/0xFF and long continuation chains.
std::string RandomUtf8(std::mt19937& rng, std::size_t pieces) {
  static const std::vector<std::string> parts = {
      "a",
      " ",
      "\xC3\xA4",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFC\x84\x80\x80\x80\x80",
      "\x80",
      "\xBF",
      "\xC3",
      "\xE2\x82",
      "\xFE",
      "\xFF",
      "\xFD\xBF\xBF\xBF\xBF\xBF\xBF",
      "\xFD\xBF\xBF\xBF\xBF\xBF\xBF\xBF\xBF",
      "\xC2\x81",
      "\xC5\x92",
      "\xD0\x96",
      "\xEF\xBF\xBD",
      "\x7F",
      "\x00"s,
      "\xC1\xBF\x80\x80\x80\x80\x80",
  };
  std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) text += parts[pick(rng)];
  return text;
}

TEST(ConvertCharset, MultiByteSourcesMatchTheEngine) {
  std::mt19937 rng(20240611);
  struct Source {
    TCharsetId id;
    std::string alphabet;  // empty: pieces of UTF-8
  };
  const Source sources[] = {
      {kUtf8, ""},
      {kUtf7, "+++---==AOQ5A/xz09 \x80\xE4\xFF"},
      {kUtf7, "+AaBbZz019/-=."},
      {kUcs2, "\x00\x01\x41\x80\xFD\xFF\x20\xAC\x5F"s},
      {kUcs4, "\x00\x00\x00\x01\x41\x80\xFF\x20\xAC"s},
  };
  for (const Source& source : sources) {
    for (int round = 0; round < 120; ++round) {
      std::size_t length = round % 9 + round;  // includes odd lengths
      std::string text = source.alphabet.empty() ? RandomUtf8(rng, length)
                                                 : RandomText(rng, source.alphabet, length);
      for (int t = 0; t < kCharsetCount; ++t)
        ASSERT_EQ(Hex(ConvertCharset(text, source.id, TCharsetId(t))),
                  Hex(reference::Convert(text, source.id, TCharsetId(t))))
            << int(source.id) << " to " << t << " of " << Hex(text);
    }
  }
}

TEST(ConvertCharsetInPlace, EqualsTheCopyingConversionForEveryPair) {
  std::mt19937 rng(99);
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  for (int round = 0; round < 40; ++round) {
    // Long enough for the word-at-a-time ASCII path, with sequences split at
    // every offset of a word.
    const std::string texts[] = {RandomUtf8(rng, 40 + round),
                                 RandomText(rng, every_byte, 70 + round),
                                 std::string(round, 'a') + "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80" +
                                     std::string(17, 'b') + "\x80\xC3"};
    for (const std::string& text : texts) {
      for (int s = 0; s < kCharsetCount; ++s) {
        for (int t = 0; t < kCharsetCount; ++t) {
          std::string in_place = text;
          ConvertCharsetInPlace(&in_place, TCharsetId(s), TCharsetId(t));
          ASSERT_EQ(Hex(in_place), Hex(ConvertCharset(text, TCharsetId(s), TCharsetId(t))))
              << s << " to " << t << " of " << Hex(text);
        }
      }
    }
  }
}

// Long accented text: the in-place writer falls a word and more behind the
// reader and then stores whole words over input it has read.
TEST(ConvertCharsetInPlace, LongAccentedTextEqualsTheCopyingConversion) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    std::string text;
    while (text.size() < 600 + static_cast<std::size_t>(round)) {
      text += std::string(rng() % 20, 'a' + static_cast<char>(rng() % 26));
      text += RandomUtf8(rng, 1 + rng() % 4);
    }
    for (TCharsetId t : {kWin1252, kIso1, kWin1251, kIso2}) {
      std::string in_place = text;
      ConvertCharsetInPlace(&in_place, kUtf8, t);
      ASSERT_EQ(Hex(in_place), Hex(ConvertCharset(text, kUtf8, t))) << Hex(text);
    }
  }
}

TEST(ConvertCharset, ExpansionsAndCollapsesMatchTheEngine) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string utf8 = RandomUtf8(rng, round % 17);
    EXPECT_EQ(Hex(ExpandUtf8(utf8)), Hex(reference::ExpandUtf8(utf8))) << Hex(utf8);
    std::string utf7 = RandomText(rng, "+-=AOQ5z/ \xE4", round % 23);
    EXPECT_EQ(Hex(ExpandUtf7(utf7)), Hex(reference::ExpandUtf7(utf7))) << utf7;
    std::string units = RandomText(rng, "\x00\x01\x2B\x41\x7F\x80\xE4\xFF"s, round % 29);
    EXPECT_EQ(CollapseToUtf7(units), reference::CollapseToUtf7(units)) << Hex(units);
    EXPECT_EQ(Hex(CollapseToUtf8(units)), Hex(reference::CollapseToUtf8(units))) << Hex(units);
  }
}

// An id outside the enumeration stands for ISO 8859-1, alike in every entry
// point; the in-place one used to index its caches with the raw id.
TEST(ConvertCharset, IdsOutsideTheEnumerationActAsIso1) {
  struct Case {
    const char* name;
    std::string text;
    TCharsetId source, target;
    std::string expected;
  };
  const auto kFirstUnknown = TCharsetId(kCharsetCount), k200 = TCharsetId(200),
             k255 = TCharsetId(255);
  const Case cases[] = {
      {"unknown source to UTF-8", "a\xE4", k200, kUtf8, "a\xC3\xA4"},
      {"single-byte source to unknown target", "a\x80\xE4", kWin1252, k255, "a_\xE4"},
      {"UTF-8 source to unknown target", "a\xC3\xA4\xE2\x82\xAC", kUtf8, kFirstUnknown, "a\xE4_"},
      {"unknown to unknown", "a\xE4\xFF", kFirstUnknown, k255, "a\xE4\xFF"},
      {"UCS-2 source to unknown target", "\xE4\x00"s, kUcs2, k200, "\xE4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(ConvertCharset(c.text, c.source, c.target)), Hex(c.expected)) << c.name;
    std::string in_place = c.text;
    ConvertCharsetInPlace(&in_place, c.source, c.target);
    EXPECT_EQ(Hex(in_place), Hex(c.expected)) << c.name;
  }
}

TEST(ConvertCharsetWith, SubstitutionAppliesToUpperHalfSourceBytes) {
  struct Case {
    const char* name;
    std::string text;
    TCharsetId source, target;
    TSubstitutionList list;
    std::string expected;
  };
  const Case cases[] = {
      {"first pair wins", "\xE4", kIso1, kIso1, {0xE4, 0xF6, 0xE4, 0xFC}, "\xF6"},
      {"second pair", "\xE4", kIso1, kIso1, {0x41, 0x42, 0xE4, 0xFC}, "\xFC"},
      {"ascii source bytes untouched", "A", kIso1, kIso1, {0x41, 0x42}, "A"},
      {"partnerless last entry ignored", "\xE4", kIso1, kIso1, {0xE4}, "\xE4"},
      {"substitute into a code the target lacks", "\xE4", kIso1, kIso1, {0xE4, 0x20AC}, "_"},
      {"multi-byte sources untouched", "\xE4\x00"s, kUcs2, kIso1, {0xE4, 0xF6}, "\xE4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(ConvertCharsetWith(c.text, c.source, c.target, c.list)), Hex(c.expected))
        << c.name;
    EXPECT_EQ(Hex(ConvertCharsetWith(c.text, c.source, c.target, c.list)),
              Hex(reference::Convert(c.text, c.source, c.target, c.list)))
        << c.name;
  }
}

TEST(SubstituteCode, Pairs) {
  EXPECT_EQ(SubstituteCode(5, {}), 5);
  EXPECT_EQ(SubstituteCode(5, {5}), 5);
  EXPECT_EQ(SubstituteCode(5, {1, 2, 5, 6, 5, 7}), 6);
  EXPECT_EQ(SubstituteCode(2, {1, 2}), 2);  // only first entries are matched
}

TEST(ReadUnit, WidthsPositionsAndShortEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t position;
    int width;
    TUnitBytes expected;
    std::size_t next;
  };
  const Case cases[] = {
      {"one byte", "AB", 2, 1, {'B', 0, 0, 0}, 3},
      {"two bytes", "ABC", 1, 2, {'A', 'B', 0, 0}, 3},
      {"four bytes", "ABCD", 1, 4, {'A', 'B', 'C', 'D'}, 5},
      {"three bytes", "ABCD", 2, 3, {'B', 'C', 'D', 0}, 5},
      {"too few left", "ABC", 2, 4, {0, 0, 0, 0}, 2},
      {"past the end", "AB", 3, 1, {0, 0, 0, 0}, 3},
      {"position 0 counts as 1", "AB", 0, 1, {'A', 0, 0, 0}, 2},
      {"width above 4 counts as 1", "AB", 1, 5, {'A', 0, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    std::size_t position = c.position;
    TUnitBytes unit = ReadUnit(c.text, &position, c.width);
    EXPECT_EQ(unit.b1, c.expected.b1) << c.name;
    EXPECT_EQ(unit.b2, c.expected.b2) << c.name;
    EXPECT_EQ(unit.b3, c.expected.b3) << c.name;
    EXPECT_EQ(unit.b4, c.expected.b4) << c.name;
    EXPECT_EQ(position, c.next) << c.name;
  }
}

TEST(WriteUnit, FirstWidthBytes) {
  TUnitBytes unit{1, 2, 3, 4};
  EXPECT_EQ(WriteUnit(unit, 1), "\x01");
  EXPECT_EQ(WriteUnit(unit, 2), "\x01\x02");
  EXPECT_EQ(WriteUnit(unit, 4), "\x01\x02\x03\x04");
  EXPECT_EQ(WriteUnit(unit, 9), "\x01");
  EXPECT_EQ(WriteUnit(TUnitBytes{}, 2), "\x00\x00"s);
}

}  // namespace
}  // namespace mimesplit
