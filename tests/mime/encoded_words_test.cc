#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mimesplit/mime/encoded_words.h>

namespace mimesplit {
namespace {

// The character sets by their short names, as the tables below list them.
using enum TCharsetId;

using namespace std::string_literals;

TEST(FindEncodedWordEnd, CountsQuestionMarksAfterTheOpening) {
  struct Case {
    const char* text;
    std::size_t start;
    std::size_t expected;
  };
  const Case cases[] = {
      {"=?a?b?c?=", 1, 8},
      {"xx=?a?b?c?= tail", 3, 10},
      {"=?abc?=", 1, 0},       // one "?" after the opening
      {"=?a?b?=", 1, 0},       // two
      {"=?a?b?c?d?=", 1, 10},  // a "?" without "=" only counts
      {"=?a?=b?c?=", 1, 9},    // the early "?=" comes too soon
      {"=?\?\?\?\?=", 1, 6},   // bare marks count as well
      {"=?a?b?c?", 1, 0},      // "?" in the last byte
      {"", 1, 0},
      {"=?a?b?c?=", 20, 0},  // start beyond the text
      {"=?a?b?c?= =?d?e?f?=", 11, 18},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindEncodedWordEnd(c.text, c.start), c.expected) << c.text << " @" << c.start;
}

TEST(DecodeEncodedWords, Values) {
  struct Case {
    const char* name;
    std::string value;
    TCharsetId target;
    std::string expected;
  };
  const Case cases[] = {
      {"no word, blanks kept", "  plain text  ", kWin1252, "  plain text  "},
      {"empty", "", kWin1252, ""},
      {"Q with escape", "=?ISO-8859-1?Q?caf=E9?=", kWin1252, "caf\xE9"},
      {"q lower case, underscore", "=?iso-8859-1?q?a_b?=", kWin1252, "a b"},
      {"escaped underscore stays", "=?iso-8859-1?Q?a=5Fb?=", kWin1252, "a_b"},
      {"B from UTF-8", "=?UTF-8?B?w6Q=?=", kIso1, "\xE4"},
      {"b lower case", "=?utf-8?b?w6Q=?=", kIso1, "\xE4"},
      {"blank between words dropped", "=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", kWin1252, "ab"},
      {"folded blanks between words dropped",
       "=?ISO-8859-1?Q?a?=\r\n\t=?ISO-8859-1?Q?b?=", kWin1252, "ab"},
      {"text before kept with blanks", "Re: =?ISO-8859-1?Q?a?=", kWin1252, "Re: a"},
      {"leading blanks dropped", "   =?ISO-8859-1?Q?a?=", kWin1252, "a"},
      {"tail kept", "=?ISO-8859-1?Q?a?= tail ", kWin1252, "a tail "},
      {"unknown letter kept", "=?ISO-8859-1?X?abc?=", kWin1252, "=?ISO-8859-1?X?abc?="},
      {"two-letter encoding kept", "=?ISO-8859-1?QQ?abc?=", kWin1252, "=?ISO-8859-1?QQ?abc?="},
      {"no end", "=?abc?=", kWin1252, "=?abc?="},
      {"unterminated after a word", "=?ISO-8859-1?Q?a?= x =?ISO-8859-1?Q?b", kWin1252,
       "a x =?ISO-8859-1?Q?b"},
      {"empty encoded text", "=?UTF-8?B?\?=", kWin1252, ""},
      {"empty encoded text between", "x=?UTF-8?B?\?=y", kWin1252, "xy"},
      {"broken opening reaches the next end", "=?broken =?ISO-8859-1?Q?a?=", kWin1252,
       "=?broken =?ISO-8859-1?Q?a?="},
      {"charset from the token alone", "=?ISO-8859-1?Q?caf=E9_852?=", kWin1252, "caf\xE9 852"},
      {"unknown charset reads as Latin-1", "=?koi8-u?Q?=E9?=", kWin1252, "\xE9"},
      {"each word from its own set", "=?UTF-8?B?4oKs?==?ISO-8859-1?Q?=E4?=", kWin1252, "\x80\xE4"},
      {"word into UTF-8", "=?ISO-8859-1?Q?=E4?=", kUtf8, "\xC3\xA4"},
      {"outer text not converted", "\xE4 =?ISO-8859-1?Q?=E4?=", kUtf8, "\xE4 \xC3\xA4"},
      {"word whose text holds a ?", "=?ISO-8859-1?Q?a?b?=", kWin1252, "a?b"},
      {"bare marks kept", "=?\?\?\?\?=", kWin1252, "=?\?\?\?\?="},
      {"nul bytes survive", "a\0b =?ISO-8859-1?Q?=00?="s, kIso1, "a\0b \0"s},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeEncodedWords(c.value, c.target), c.expected) << c.name;
}

TEST(DecodeEncodedWords, ManyWordsAndManyOpenings) {
  // Every word of a long value decodes, the blanks between them dropped and
  // the last one kept as the tail.
  std::string value, expected;
  for (int i = 0; i < 20000; ++i) {
    value += "=?ISO-8859-1?Q?=E4?= ";
    expected += "\xE4";
  }
  EXPECT_EQ(DecodeEncodedWords(value, kIso1), expected + " ");
  std::string openings(100000, '=');
  for (std::size_t i = 1; i < openings.size(); i += 2) openings[i] = '?';
  // "=?=?=?=?=" words whose encoding letter is "=": all kept, with the "?"
  // between them.
  EXPECT_EQ(DecodeEncodedWords(openings, kIso1), openings);
}

// U+FFFD in UTF-8.
const std::string kBad = "\xEF\xBF\xBD";

TEST(DecodeEncodedWords, WideModeJoinsACharacterSplitOverAdjacentWords) {
  // Each word should hold whole characters, but senders split them; the
  // bytes of adjacent words (blanks between) in one set make the character.
  struct Case {
    const char* name;
    std::string value;
    std::string expected;  // UTF-8
  };
  const Case cases[] = {
      {"e acute (C3 A9) over two B words", "=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=", "\xC3\xA9"},
      {"over a B and a Q word, the set's name in another case, folded",
       "=?UTF-8?B?ww==?=\r\n =?utf-8?q?=A9?=", "\xC3\xA9"},
      {"euro sign (E2 82 AC) over three words",
       "=?UTF-8?Q?=E2?= =?UTF-8?B?gg==?= =?UTF-8?Q?=AC?=", "\xE2\x82\xAC"},
      {"U+1F600 (F0 9F 98 80) over three words",
       "=?UTF-8?Q?=F0?= =?UTF-8?B?n5g=?= =?UTF-8?Q?=80?=", "\xF0\x9F\x98\x80"},
      {"a Shift_JIS character (82 A0) over two words",
       "=?Shift_JIS?Q?=82?= =?Shift_JIS?Q?=A0?=", "\xE3\x81\x82"},
      {"words around it joined too", "x =?UTF-8?Q?a=C3?= =?UTF-8?Q?=A9b?= y",
       "x a\xC3\xA9"
       "b y"},
      {"two sets are not joined", "=?UTF-8?Q?=C3?= =?ISO-8859-1?Q?=A9?=", kBad + "\xC2\xA9"},
      {"text between is not joined", "=?UTF-8?Q?=C3?= and =?UTF-8?Q?=A9?=", kBad + " and " + kBad},
      {"nor is a word of no known encoding between",
       "=?UTF-8?Q?=C3?= =?UTF-8?X?y?= =?UTF-8?Q?=A9?=", kBad + "=?UTF-8?X?y?=" + kBad},
      {"still no character once joined", "=?UTF-8?Q?=C3?= =?UTF-8?Q?a?=", kBad + "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeEncodedWords(c.value, csUtf8, TConversion::kWide), c.expected) << c.name;
  }

  // The builtin conversion stays word by word: each half alone.
  const std::string first = "=?UTF-8?B?ww==?=", second = "=?utf-8?q?=A9?=";
  EXPECT_EQ(DecodeEncodedWords(first + " " + second, csUtf8),
            DecodeEncodedWords(first, csUtf8) + DecodeEncodedWords(second, csUtf8));
  EXPECT_NE(DecodeEncodedWords(first + " " + second, csUtf8), "\xC3\xA9");
}

TEST(DecodeEncodedWords, WideModeTellsAJoinedUnknownSetAsItsWordsWroteIt) {
  std::vector<std::string> unconverted;
  EXPECT_EQ(DecodeEncodedWords("=?x-no-set?Q?=C3?= =?X-NO-SET?Q?=A9?= =?X-NO-SET?Q?!?=", csUtf8,
                               TConversion::kWide, &unconverted),
            "\xC3\xA9!");
  EXPECT_EQ(unconverted, std::vector<std::string>({"x-no-set", "X-NO-SET"}));
}

TEST(DecodeEncodedWords, WideModeStaysLinearOverManyAdjacentWords) {
  // 100,000 words: one run of halves, then runs of one word each.
  std::string halves, expected_halves, alternating, expected_alternating;
  for (int i = 0; i < 50000; ++i) {
    halves += "=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9?= ";
    expected_halves += "\xC3\xA9";
    alternating += "=?UTF-8?Q?=C3=A9?= =?ISO-8859-1?Q?=E9?= ";
    expected_alternating += "\xC3\xA9\xC3\xA9";
  }
  EXPECT_EQ(DecodeEncodedWords(halves, csUtf8, TConversion::kWide), expected_halves + " ");
  EXPECT_EQ(DecodeEncodedWords(alternating, csUtf8, TConversion::kWide),
            expected_alternating + " ");
}

}  // namespace
}  // namespace mimesplit
