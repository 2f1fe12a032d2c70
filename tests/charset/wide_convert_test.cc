// The wide conversion. Expected bytes are those of the encodings' published
// tables (JIS X 0208 in ISO-2022-JP and Shift_JIS, KS X 1001 in EUC-KR,
// GB 18030, Big5, RFC 2781 UTF-16, RFC 2152 UTF-7, RFC 3629 UTF-8), checked
// against Python's codecs, an implementation of its own.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <mimesplit/charset/convert.h>
#include <mimesplit/charset/wide_convert.h>

namespace mimesplit {
namespace {

// The character sets by their short names, as the tables below list them.
using enum TCharsetId;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
const std::string kEmoji = "\xF0\x9F\x93\xA7";    // U+1F4E7

struct TCase {
  const char* what;
  std::string declared;
  std::string text;
  TCharsetId target;
  std::string expected;
  TConvertedBy by;
};

// A failing case names itself in gtest's report, not its object's bytes.
void PrintTo(const TCase& c, std::ostream* out) { *out << c.what; }

class WideConvert : public ::testing::TestWithParam<TCase> {};

TEST_P(WideConvert, GivesThePublishedBytes) {
  const TCase& c = GetParam();
  TConvertedBy by = TConvertedBy::kNothing;
  EXPECT_EQ(ConvertDeclared(c.text, c.declared, c.target, TConversion::kWide, &by), c.expected);
  EXPECT_EQ(by, c.by);
  // What the route says beforehand is what the conversion then records.
  EXPECT_EQ(WideRoute(c.declared, CharsetFromName(c.declared), c.target), c.by);
}

const auto kIconv = TConvertedBy::kIconv;

INSTANTIATE_TEST_SUITE_P(
    Sets, WideConvert,
    ::testing::Values(
        // Well-formed text of sets beyond the built-in ones.
        TCase{"iso2022jp", "ISO-2022-JP", "\x1B$BF|K\\\x1B(B", kUtf8, "\xE6\x97\xA5\xE6\x9C\xAC",
              kIconv},
        TCase{"euckr", "euc-kr", "\xC7\xD1\xB1\xB9", kUtf8, "\xED\x95\x9C\xEA\xB5\xAD", kIconv},
        TCase{"gb18030_four_byte", "GB18030", "\xD6\xD0\xCE\xC4\x94\x39\xE0\x35", kUtf8,
              "\xE4\xB8\xAD\xE6\x96\x87" + kEmoji, kIconv},
        TCase{"big5", "Big5", "\xA4\xA4\xA4\xE5", kUtf8, "\xE4\xB8\xAD\xE6\x96\x87", kIconv},
        TCase{"shiftjis", "Shift_JIS", "\x93\xFA\x96{", kUtf8, "\xE6\x97\xA5\xE6\x9C\xAC", kIconv},
        TCase{"utf16_bom_le", "UTF-16",
              std::string("\xFF\xFE"
                          "A\x00=\xD8\xE7\xDC",
                          8),
              kUtf8, "A" + kEmoji, kIconv},
        // Without a byte order mark UTF-16 is big-endian (RFC 2781, 4.3).
        TCase{"utf16_no_bom", "utf-16",
              std::string("\x00"
                          "A\xD8=\xDC\xE7",
                          6),
              kUtf8, "A" + kEmoji, kIconv},
        TCase{"utf16_bom_be", "UTF-16",
              std::string("\xFE\xFF\x00"
                          "A",
                          4),
              kUtf8, "A", kIconv},
        TCase{"utf32_no_bom", "UTF-32", std::string("\x00\x01\xF4\xE7", 4), kUtf8, kEmoji, kIconv},
        TCase{"utf8_alias", "UTF8", "\xC3\xA4" + kEmoji, kUtf8, "\xC3\xA4" + kEmoji, kIconv},
        TCase{"ks_c_5601_label", "ks_c_5601-1987", "\xC7\xD1", kUtf8, "\xED\x95\x9C", kIconv},
        TCase{"underscore_name", "KOI8_R", "\xC1", kUtf8, "\xD0\xB0", kIconv},
        TCase{"encoded_word_language", "ISO-2022-JP*ja", "\x1B$BF|\x1B(B", kUtf8, "\xE6\x97\xA5",
              kIconv},
        // Characters above U+FFFF kept between the Unicode sets.
        TCase{"emoji_utf8_utf8", "UTF-8", kEmoji + " Test", kUtf8, kEmoji + " Test", kIconv},
        TCase{"emoji_utf8_ucs4", "utf-8", kEmoji, kUcs4, std::string("\xE7\xF4\x01\x00", 4),
              kIconv},
        TCase{"emoji_utf8_utf7", "UTF-8", kEmoji, kUtf7, "+2D3c5w-", kIconv},
        TCase{"emoji_ucs4_utf8", "UCS-4", std::string("\xE7\xF4\x01\x00", 4), kUtf8, kEmoji,
              kIconv},
        TCase{"emoji_utf7_utf8", "UTF-7", "+2D3c5w-", kUtf8, kEmoji, kIconv},
        // Targets that cannot hold a character write "_" for it, as builtin.
        TCase{"shiftjis_to_1252", "Shift_JIS",
              "\x93\xFA"
              "A",
              kWin1252, "_A", kIconv},
        TCase{"utf16_emoji_to_ucs2", "UTF-16LE", std::string("=\xD8\xE7\xDC", 4), kUcs2,
              std::string("_\x00", 2), kIconv},
        TCase{"iso8859_16_to_1250", "ISO-8859-16", "\xE4", kWin1250, "\xE4", kIconv},
        // A stretch that does not decode is one U+FFFD; the rest converts.
        TCase{"iso2022jp_bad", "ISO-2022-JP", "\x1B$BF|\xFF\x1B(BA", kUtf8,
              "\xE6\x97\xA5" + kReplacement + "A", kIconv},
        TCase{"euckr_bad_trail", "EUC-KR",
              "\xC7\xD1\xC7"
              "A",
              kUtf8, "\xED\x95\x9C" + kReplacement + "A", kIconv},
        TCase{"gb18030_bad", "GB18030",
              "\xD6\xD0\xFF"
              "A",
              kUtf8, "\xE4\xB8\xAD" + kReplacement + "A", kIconv},
        TCase{"big5_bad", "BIG5",
              "\xA4\xA4\xFF"
              "A",
              kUtf8, "\xE4\xB8\xAD" + kReplacement + "A", kIconv},
        TCase{"shiftjis_bad", "SHIFT_JIS",
              "\x93\xFA\xA0"
              "A",
              kUtf8, "\xE6\x97\xA5" + kReplacement + "A", kIconv},
        // A lone surrogate is skipped as a whole 16-bit unit, so the text
        // after it stays aligned.
        TCase{"utf16_lone_surrogate", "UTF-16",
              std::string("\xFF\xFE=\xD8"
                          "A\x00",
                          6),
              kUtf8, kReplacement + "A", kIconv},
        TCase{"utf16_odd_length", "UTF-16LE",
              std::string("A\x00"
                          "B",
                          3),
              kUtf8, "A" + kReplacement, kIconv},
        TCase{"utf8_bad_byte", "UTF8", "a\xC3(b", kUtf8, "a" + kReplacement + "(b", kIconv},
        TCase{"utf8_truncated_end", "UTF-8", "a\xE2\x82", kUtf8, "a" + kReplacement, kIconv},
        TCase{"utf8_bad_run_is_one", "UTF-8",
              "a\xFF\xFE\xFD"
              "b",
              kUtf8, "a" + kReplacement + "b", kIconv},
        TCase{"utf8_bad_to_ucs4", "UTF-8", "\xFF", kUcs4, std::string("\xFD\xFF\x00\x00", 4),
              kIconv},
        // Names that are no set iconv knows: bytes pass on as they are.
        TCase{"unknown", "x-unknown", "a\xE4\x80", kUtf8, "a\xE4\x80", TConvertedBy::kUnconverted},
        TCase{"iconv_suffix_refused", "UTF-16//TRANSLIT", "a\xE4", kUtf8, "a\xE4",
              TConvertedBy::kUnconverted},
        TCase{"option_refused", "UTF-16,ignore", "a", kUtf8, "a", TConvertedBy::kUnconverted},
        TCase{"too_long", std::string(65, 'A'), "a", kUtf8, "a", TConvertedBy::kUnconverted},
        TCase{"empty_text", "GB18030", "", kUtf8, "", kIconv},
        // The built-in sets stay builtin, byte for byte, outside the Unicode pairs.
        TCase{"builtin_latin1", "iso-8859-1", "\xE4", kUtf8, "\xC3\xA4", TConvertedBy::kBuiltin},
        TCase{"builtin_ascii", "us-ascii", "\xE4", kWin1252, "\xE4", TConvertedBy::kBuiltin},
        TCase{"builtin_no_name", "", "\xE4", kUtf8, "\xC3\xA4", TConvertedBy::kBuiltin},
        TCase{"builtin_utf8_to_1252", "UTF-8", kEmoji + "\xE2\x82\xAC", kWin1252, "_\x80",
              TConvertedBy::kBuiltin},
        TCase{"builtin_ucs2_stays", "UCS-2", std::string("\xE4\x00", 2), kUtf8, "\xC3\xA4",
              TConvertedBy::kBuiltin}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.what); });

TEST(WideConvert, BuiltinModeIsTheBuiltinConversion) {
  // Shift_JIS is none of the built-in sets: the builtin mode reads it as ISO 8859-1.
  const std::string text = "\x93\xFA\x96{" + kEmoji;
  for (TCharsetId target : {kUtf8, kWin1252, kUcs4, kUtf7}) {
    TConvertedBy by = TConvertedBy::kNothing;
    EXPECT_EQ(ConvertDeclared(text, "Shift_JIS", target, TConversion::kBuiltin, &by),
              ConvertCharset(text, kIso1, target));
    EXPECT_EQ(by, TConvertedBy::kBuiltin);
    EXPECT_EQ(ConvertDeclared(text, "UTF-8", target, TConversion::kBuiltin),
              ConvertCharset(text, kUtf8, target));
  }
}

TEST(WideConvert, WhichNamesTheBuiltinSetsCover) {
  for (const char* name : {"", "  us-ascii ", "ISO-8859-1", "latin1", "ANSI_X3.4-1968",
                           "windows-1252", "utf-8", "KOI8-R", "iso-8859-15", "UNICODE"})
    EXPECT_TRUE(IsBuiltinCharsetName(name)) << name;
  for (const char* name :
       {"UTF-16", "ISO-8859-16", "cp1252", "UTF8", "Shift_JIS", "GB2312", "x-unknown"})
    EXPECT_FALSE(IsBuiltinCharsetName(name)) << name;
}

TEST(WideConvert, LargeInputIsConvertedWhole) {
  // Output grows well past its first estimate (3 + 3 bytes out for 3 in), and
  // every bad byte among good ones is one U+FFFD, however many there are.
  std::string text, expected;
  for (int i = 0; i < 200000; ++i) {
    text += "\xC7\xD1\xFF";
    expected += "\xED\x95\x9C" + kReplacement;
  }
  EXPECT_EQ(ConvertDeclared(text, "EUC-KR", kUtf8, TConversion::kWide), expected);
}

TEST(WideConvert, ThreadsConvertIndependently) {
  // ISO-2022-JP is stateful: a handle shared between threads would mix
  // their shift states and show as wrong output.
  const std::string text = "A\x1B$BF|K\\\x1B(BB";
  const std::string expected =
      "A\xE6\x97\xA5\xE6\x9C\xAC"
      "B";
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        if (ConvertDeclared(text, "ISO-2022-JP", kUtf8, TConversion::kWide) != expected) ++wrong[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(WideConvert, ConvertedByNames) {
  EXPECT_EQ(ConvertedByName(TConvertedBy::kBuiltin), "builtin");
  EXPECT_EQ(ConvertedByName(TConvertedBy::kIconv), "iconv");
  EXPECT_EQ(ConvertedByName(TConvertedBy::kUnconverted), "none");
  EXPECT_EQ(ConvertedByName(TConvertedBy::kNothing), "");
}

// A thread converts with the same handles again and again: whatever one text
// leaves behind (a shift into JIS X 0208 never ended, a sequence cut off at
// the end, a UTF-16 byte order mark) does not reach the next.
TEST(WideConvertAgain, EachTextStartsFromTheInitialState) {
  const std::string kanji = "\xE4\xBA\x9C";  // U+4E9C, JIS X 0208 0x3021
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(ConvertDeclared("\x1B$B0!", "ISO-2022-JP", kUtf8, TConversion::kWide, nullptr),
              kanji);
    EXPECT_EQ(ConvertDeclared("AB", "ISO-2022-JP", kUtf8, TConversion::kWide, nullptr), "AB");
    EXPECT_EQ(ConvertDeclared("\x88", "Shift_JIS", kUtf8, TConversion::kWide, nullptr),
              kReplacement);
    EXPECT_EQ(ConvertDeclared("AB", "Shift_JIS", kUtf8, TConversion::kWide, nullptr), "AB");
    EXPECT_EQ(ConvertDeclared(std::string("\xFF\xFE"
                                          "A\0",
                                          4),
                              "UTF-16", kUtf8, TConversion::kWide, nullptr),
              "A");
    // Without a mark, big-endian.
    EXPECT_EQ(ConvertDeclared(std::string("\0A", 2), "UTF-16", kUtf8, TConversion::kWide, nullptr),
              "A");
  }
}

// A header's encoded words may cycle through more sets than a thread keeps
// a few handles for; each word still converts from the initial state with a
// handle reset for it, whichever handle it gets. Past the keep (a thousand
// and more names of one set: glibc ignores the "+" in a name) the least
// recently used go, and what is converted stays right.
TEST(WideConvertAgain, WordsCyclingThroughManySetsConvertEachTime) {
  struct TWord {
    const char* declared;
    std::string text, expected;
  };
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC", hanguk = "\xED\x95\x9C\xEA\xB5\xAD",
                    zhongwen = "\xE4\xB8\xAD\xE6\x96\x87";
  const TWord words[] = {
      {"ISO-2022-JP", "\x1B$BF|K\\", nihon},  // left shifted: the next word starts anew
      {"EUC-KR", "\xC7\xD1\xB1\xB9", hanguk},
      {"GB2312", "\xD6\xD0\xCE\xC4", zhongwen},
      {"GBK", "\xD6\xD0\xCE\xC4", zhongwen},
      {"GB18030", "\xD6\xD0\xCE\xC4", zhongwen},
      {"BIG5", "\xA4\xA4\xA4\xE5", zhongwen},
      {"SHIFT_JIS", "\x93\xFA\x96{", nihon},
      {"EUC-JP", "\xC6\xFC\xCB\xDC", nihon},
      {"UTF-16",
       std::string("\xFF\xFE"
                   "A\0",
                   4),
       "A"},
      {"CP949", "\xC7\xD1\xB1\xB9", hanguk},
      {"CP932", "\x93\xFA\x96{", nihon},
      {"ISO-8859-16", "\xAA", "\xC8\x98"},  // U+0218
      {"TIS-620", "\xA1", "\xE0\xB8\x81"},  // U+0E01
      {"KOI8-U", "\xA4", "\xD1\x94"},       // U+0454
  };
  for (int round = 0; round < 4; ++round) {
    for (const TWord& w : words) {
      SCOPED_TRACE(std::string(w.declared) + " round " + std::to_string(round));
      TConvertedBy by = TConvertedBy::kNothing;
      EXPECT_EQ(ConvertDeclared(w.text, w.declared, kUtf8, TConversion::kWide, &by), w.expected);
      EXPECT_EQ(by, TConvertedBy::kIconv);
    }
  }
  TConvertedBy by = TConvertedBy::kNothing;
  ConvertDeclared("\xC7\xD1", "EUC-KR+", kUtf8, TConversion::kWide, &by);
  if (by != TConvertedBy::kIconv) GTEST_SKIP() << "this iconv takes no \"+\" in a name";
  // n spelled into an 11-letter name: a "+" after its k-th letter for each
  // bit k of n set.
  auto spelled = [](const std::string& name, int n) {
    std::string out;
    for (std::size_t k = 0; k < name.size(); ++k) {
      out.push_back(name[k]);
      if (n >> k & 1) out.push_back('+');
    }
    return out;
  };
  for (int round = 0; round < 2; ++round) {
    for (int n = 1; n <= 1100; ++n) {
      ASSERT_EQ(ConvertDeclared("\x1B$BF|K\\", spelled("ISO-2022-JP", n), kUtf8, TConversion::kWide,
                                nullptr),
                nihon)
          << n;
      ASSERT_EQ(
          ConvertDeclared("\xAA", spelled("ISO-8859-16", n), kUtf8, TConversion::kWide, nullptr),
          "\xC8\x98")
          << n;
    }
  }
}

}  // namespace
}  // namespace mimesplit

namespace mimesplit {
namespace {

// UTF-8 into UTF-8 as the C library's own converter gives it, by the rule of
// wide_convert.h: a stretch it cannot read is one U+FFFD, stepped over a
// byte at a time; a sequence cut short at the end is one U+FFFD too.
std::string ThroughIconv(const std::string& text) {
  const iconv_t handle = iconv_open("UTF-8", "UTF-8");
  EXPECT_NE(handle, reinterpret_cast<iconv_t>(-1));
  std::string out;
  char* in_at = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  const char* bad_end = nullptr;
  while (in_left > 0) {
    char buffer[256];
    char* out_at = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t result = iconv(handle, &in_at, &in_left, &out_at, &out_left);
    out.append(buffer, static_cast<std::size_t>(out_at - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (in_at != bad_end) out += kReplacement;
    if (errno == EINVAL) break;
    ++in_at;
    --in_left;
    bad_end = in_at;
  }
  iconv_close(handle);
  return out;
}

// Well-formed UTF-8 is copied without the C library's converter; what is not
// must still come out as that converter makes it, byte for byte, wherever the
// bad sequence stands.
TEST(WideConvertUtf8, MatchesIconvOnBadSequences) {
  const std::string bad[] = {
      "\x80",                      // a lone continuation byte
      "\xBF\x80\xBF",              // several
      "\xC0\xAF",                  // overlong "/"
      "\xC1\xBF",                  // overlong, the largest two-byte one
      "\xE0\x80\xAF",              // overlong in three bytes
      "\xE0\x9F\xBF",              // the largest overlong three-byte form
      "\xF0\x80\x80\xAF",          // overlong in four bytes
      "\xF0\x8F\xBF\xBF",          // the largest overlong four-byte form
      "\xED\xA0\x80",              // the first high surrogate
      "\xED\xBF\xBF",              // the last low surrogate
      "\xED\xA0\xBD\xED\xB3\xA7",  // a surrogate pair written as CESU-8
      "\xF4\x90\x80\x80",          // past U+10FFFF
      "\xF7\xBF\xBF\xBF",          // past U+10FFFF, the largest four-byte pattern
      "\xF8\x88\x80\x80\x80",      // five bytes
      "\xFC\x84\x80\x80\x80\x80",  // six bytes
      "\xFE",
      "\xFF",
      "\xC3",          // cut short: two bytes announced
      "\xE2\x82",      // three announced, two there
      "\xF0\x9F\x93",  // four announced, three there
      "\xC3"
      "A",  // a continuation byte missing before ASCII
      "\xE2\x82"
      "A\xAC",                     // one missing in the middle
      "\xC3\xA4\xA4",              // one too many
      "\xEF\xBF\xBE\xEF\xBF\xBF",  // U+FFFE and U+FFFF: noncharacters, but characters
      "\xF4\x8F\xBF\xBF",          // U+10FFFF, the last character
      "\xEF\xBB\xBF",              // a byte order mark: a character like any other, kept
  };
  const std::string around[][2] = {{"", ""},
                                   {"plain text ", ""},
                                   {"", " plain text"},
                                   {"\xC3\xA4 long enough for words ", "\xC3\xA4"},
                                   {"plain ASCII for more than two blocks of sixteen", "."}};
  for (const std::string& sequence : bad) {
    for (const auto& [before, after] : around) {
      const std::string text = before + sequence + after;
      const std::string expected = ThroughIconv(text);
      EXPECT_EQ(ConvertDeclared(text, "UTF-8", kUtf8, TConversion::kWide), expected)
          << testing::PrintToString(text);
      std::string in_place = text;
      EXPECT_EQ(ConvertWideInPlace(&in_place, "UTF-8", kUtf8, kUtf8), TConvertedBy::kIconv);
      EXPECT_EQ(in_place, expected) << testing::PrintToString(text);
    }
  }
}

TEST(WideConvertUtf8, MatchesIconvOnRandomBytes) {
  // Mostly ASCII and well-formed characters with a bad byte now and then, as
  // damaged mail has them; a fixed generator, so a failure repeats.
  const std::string pieces[] = {"a",        "word ", "\xC3\xA4", "\xE2\x82\xAC",
                                kEmoji,     "\x80",  "\xC3",     "\xED\xA0\x80",
                                "\xF0\x9F", "\xFF",  "\xE0\x80"};
  uint32_t state = 12345;
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int count = 1 + round % 40;
    for (int i = 0; i < count; ++i) {
      state = state * 1103515245u + 12345u;
      const uint32_t pick = state >> 16;
      text += pieces[pick % 4 == 0 ? pick / 4 % std::size(pieces) : pick % 3];
    }
    EXPECT_EQ(ConvertDeclared(text, "UTF-8", kUtf8, TConversion::kWide), ThroughIconv(text))
        << testing::PrintToString(text);
  }
}

// A part with no bytes may come as a view of nothing at all (no address).
TEST(WideConvertUtf8, AViewOfNothingConvertsToNothing) {
  for (const char* declared : {"UTF-8", "GB18030", "UTF-16", "x-unknown"}) {
    EXPECT_EQ(ConvertDeclared(std::string_view(), declared, kUtf8, TConversion::kWide), "")
        << declared;
    EXPECT_EQ(ConvertDeclared(std::string_view(), declared, kUcs4, TConversion::kWide), "")
        << declared;
  }
}

TEST(WideConvertUtf8, OtherUnicodeTargetsReadTheSameCharacters) {
  // A bad byte before a character above U+FFFF: UCS-4 holds the U+FFFD and
  // the character, one unit each, little-endian.
  const std::string text = "A\xFF" + kEmoji;
  const std::string expected("A\0\0\0\xFD\xFF\0\0\xE7\xF4\x01\0", 12);
  EXPECT_EQ(ConvertDeclared(text, "UTF-8", kUcs4, TConversion::kWide), expected);
  EXPECT_EQ(ConvertDeclared("A" + kEmoji, "UTF-8", kUcs4, TConversion::kWide),
            std::string("A\0\0\0\xE7\xF4\x01\0", 8));
}

}  // namespace
}  // namespace mimesplit
