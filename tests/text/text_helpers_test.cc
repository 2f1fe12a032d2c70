#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/text/text_helpers.h>

namespace mimesplit {
namespace {

using namespace std::string_literals;

TEST(TextBeforeAfter, Cases) {
  struct TCase {
    const char* name;
    std::string text;
    std::string delimiter;
    std::string before;
    std::string after;
  };
  const TCase cases[] = {
      {"delimiter absent: whole text trimmed", "  abc \t", ",", "abc", "abc"},
      {"delimiter first", ",abc", ",", "", "abc"},
      {"delimiter last", "abc ,", ",", "abc", ""},
      {"only the first occurrence counts", " a , b , c ", ",", "a", "b , c"},
      {"long delimiter skipped whole", "a :: b :: c", "::", "a", "b :: c"},
      {"empty text", "", ",", "", ""},
      {"empty delimiter counts as absent", " a,b ", "", "a,b", "a,b"},
      {"control characters trimmed", "\x01\tx\x1f ,y\r\n", ",", "x", "y"},
      {"bytes above 127 kept", "\xa0x\xa0,\xffy", ",", "\xa0x\xa0", "\xffy"},
      {"case matters", "aXbxc", "x", "aXb", "c"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TextBefore(c.text, c.delimiter), c.before) << c.name;
    EXPECT_EQ(TextAfter(c.text, c.delimiter), c.after) << c.name;
  }
}

TEST(ParameterValue, Cases) {
  struct TCase {
    const char* name;
    std::string value;
    std::string parameter;
    std::string expected;
  };
  const TCase cases[] = {
      {"plain value", "text/plain; charset=ISO-8859-1", "charset=", "ISO-8859-1"},
      {"name in any case, value in its own", "text/plain; CHARSET=Utf-8", "charset=", "Utf-8"},
      {"quoted value unquoted", "text/plain; charset=\"utf-8\"", "charset=", "utf-8"},
      {"text after the closing quote dropped", "a; name=\"a b\" junk", "name=", "a b"},
      {"doubled quote inside", "a; name=\"x\"\"y\"", "name=", "x\"y"},
      {"absent name", "text/plain", "charset=", ""},
      {"empty value", "text/plain; charset=", "charset=", ""},
      {"blank value", "text/plain; charset=  \t", "charset=", ""},
      {"one-character value", "multipart/mixed; boundary=-", "boundary=", "-"},
      {"one-character value after blanks", "multipart/mixed; boundary=  1 \t", "boundary=", "1"},
      {"one character then ;", "a; charset=x; f=1", "charset=", "x"},
      {"a lone ; gives nothing", "a; charset=;", "charset=", ""},
      {"one quoted character", "a; boundary=\"-\"", "boundary=", "-"},
      {"a lone quote is kept as it stands", "a; boundary=\"", "boundary=", "\""},
      {"empty quoted value gives the two quotes", "attachment; name=\"\"", "name=", "\"\""},
      {"blanks before ; kept", "text/plain; charset=utf-8  ; format=flowed", "charset=", "utf-8  "},
      {"name= matches inside FileName=", "attachment; FileName=\"a.txt\"; name=\"b.txt\"",
       "name=", "a.txt"},
      {"first match wins", "a; charset=one; charset=two", "charset=", "one"},
      {"; inside quotes cuts the value", "a; name=\"report;v2.txt\"", "name=", "report"},
      {"; inside quotes right after one character", "a; name=\"x;y\"", "name=", "x"},
      {"empty name", "a; charset=xy", "", ""},
      // Long lines, whose bytes are searched sixteen at a time: the name
      // found in the first block, across a block's edge, at one's start, in
      // the tail after the blocks, and after blocks full of its first letter.
      {"name in the first block", "b; boundary=1 ; xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
       "boundary=", "1 "},
      {"name across a block's edge", "text/html; Boundary=\"edge\"", "boundary=", "edge"},
      {"name at a block's start", "0123456789abcdefCHARSET=koi8-r", "charset=", "koi8-r"},
      {"name in the tail", std::string(40, 'x') + ";c=1", "c=", "1"},
      {"first letter everywhere before the name",
       std::string(37, 'b') + std::string(20, 'B') + "; boundary=bb", "boundary=", "bb"},
      {"a near miss in every block", "boundar boundar boundar boundar boundar ; boundary=q",
       "boundary=", "q"},
      {"absent from a long line", std::string(100, 'n') + "ame", "name=", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ParameterValue(c.value, c.parameter), c.expected) << c.name;
  }
}

// The view form gives the same values; where unquoting keeps the bytes as
// they stand it points into the header value, and a doubled quote is built
// in the scratch.
TEST(ParameterValue, ViewForm) {
  struct TCase {
    const char* name;
    std::string value;
    std::string parameter;
    std::string expected;
    bool in_value;
  };
  const TCase cases[] = {
      {"plain value", "text/plain; charset=ISO-8859-1", "charset=", "ISO-8859-1", true},
      {"quoted value", "multipart/mixed; boundary=\"b-1\"", "boundary=", "b-1", true},
      {"text after the closing quote dropped", "a; name=\"a b\" junk", "name=", "a b", true},
      {"unclosed quote: everything read", "a; name=\"abc", "name=", "abc", true},
      {"a lone quote is kept as it stands", "a; boundary=\"", "boundary=", "\"", true},
      {"empty quoted value gives the two quotes", "a; name=\"\"", "name=", "\"\"", true},
      {"zero byte ends the quoted string", "a; name=\"ab\0cd\""s, "name=", "ab", true},
      {"doubled quote inside", "a; name=\"x\"\"y\"", "name=", "x\"y", false},
      {"only a doubled quote", "a; name=\"\"\"\"", "name=", "\"", false},
      {"absent name", "text/plain", "charset=", "", true},
  };
  for (const TCase& c : cases) {
    std::string scratch = "left over";
    const std::string_view got = ParameterValue(c.value, c.parameter, &scratch);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(ParameterValue(c.value, c.parameter), c.expected) << c.name;
    if (c.in_value && !got.empty()) {
      EXPECT_TRUE(got.data() >= c.value.data() &&
                  got.data() + got.size() <= c.value.data() + c.value.size())
          << c.name;
    }
    if (!c.in_value) {
      EXPECT_EQ(got.data(), scratch.data()) << c.name;
    }
  }
}

TEST(Unquote, Cases) {
  struct TCase {
    const char* name;
    std::string text;
    char quote;
    std::string expected;
  };
  const TCase cases[] = {
      {"not quoted", "abc", '"', "abc"},
      {"empty", "", '"', ""},
      {"quote inside only", "a\"b\"", '"', "a\"b\""},
      {"quoted", "\"abc\"", '"', "abc"},
      {"text after the closing quote ignored", "\"abc\" rest\"", '"', "abc"},
      {"doubled quote gives one", "\"a\"\"b\"", '"', "a\"b"},
      {"only a doubled quote", "\"\"\"\"", '"', "\""},
      {"empty quoted string gives the text", "\"\"", '"', "\"\""},
      {"empty quoted string followed by more", "\"\" x", '"', "\"\" x"},
      {"other quote character", "'it''s'", '\'', "it's"},
      {"unclosed: everything read is kept", "\"abc", '"', "abc"},
      {"unclosed after a pair", "\"a\"\"", '"', "a\""},
      {"unclosed with one character", "\"a", '"', "a"},
      {"lone quote gives the text", "\"", '"', "\""},
      {"three quotes: a pair left unclosed", "\"\"\"", '"', "\""},
      {"zero byte ends the quoted string", "\"ab\0cd\""s, '"', "ab"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Unquote(c.text, c.quote), c.expected) << c.name;
}

// Cuts tokens until the text is empty, through the std::string overload and
// through the view overload; both must agree with the expected tokens, and the
// rest after the first cut with first_rest.
struct TTokenCase {
  const char* name;
  std::string text;
  std::string delimiter;
  std::string quote;  // unused by TakeToken
  std::string first_rest;
  std::vector<std::string> tokens;
};

void CheckTokens(const TTokenCase& c, bool quoted) {
  auto take_string = [&](std::string* s) {
    return quoted ? TakeQuotedToken(s, c.delimiter, c.quote) : TakeToken(s, c.delimiter);
  };
  auto take_view = [&](std::string_view* s) {
    return quoted ? TakeQuotedToken(s, c.delimiter, c.quote) : TakeToken(s, c.delimiter);
  };
  std::string text = c.text;
  std::string_view view = c.text;
  std::vector<std::string> from_string, from_view;
  from_string.push_back(take_string(&text));
  from_view.push_back(take_view(&view));
  EXPECT_EQ(text, c.first_rest) << c.name;
  EXPECT_EQ(view, c.first_rest) << c.name;
  while (!text.empty()) from_string.push_back(take_string(&text));
  while (!view.empty()) from_view.push_back(take_view(&view));
  EXPECT_EQ(from_string, c.tokens) << c.name;
  EXPECT_EQ(from_view, c.tokens) << c.name;
}

TEST(TakeToken, Cases) {
  const TTokenCase cases[] = {
      {"date words", "Tue,  1 Jan 2002 ", " ", "", "1 Jan 2002", {"Tue,", "1", "Jan", "2002"}},
      {"leading blank gives an empty first token",
       "  Tue, 1",
       " ",
       "",
       "Tue, 1",
       {"", "Tue,", "1"}},
      {"no delimiter: trimmed text, variable emptied", " abc ", ",", "", "", {"abc"}},
      {"delimiter at the end", "abc ,", ",", "", "", {"abc"}},
      {"two delimiters give an empty token", "a,,b", ",", "", ",b", {"a", "", "b"}},
      {"long delimiter", "a :: b::c", "::", "", "b::c", {"a", "b", "c"}},
      {"empty delimiter takes all", " a b ", "", "", "", {"a b"}},
  };
  for (const TTokenCase& c : cases) CheckTokens(c, false);
}

TEST(TakeQuotedToken, Cases) {
  const TTokenCase cases[] = {
      {"quoted display name with a comma",
       "\"Doe, John\" <j@x.org>, b@y.org",
       ",",
       "\"",
       " b@y.org",
       {"\"Doe, John\" <j@x.org>", "b@y.org"}},
      {"quotes in the middle of a token", "x\"a,b\"y , z", ",", "\"", " z", {"x\"a,b\"y", "z"}},
      {"unclosed quote takes the rest", "\"a, b, c", ",", "\"", "", {"\"a, b, c"}},
      {"delimiter at the end", " a ,", ",", "\"", "", {"a"}},
      {"empty elements", "a,,b", ",", "\"", ",b", {"a", "", "b"}},
      {"empty quote never opens quotes", "\"a,b\"", ",", "", "b\"", {"\"a", "b\""}},
      {"empty delimiter takes all", " a,b ", "", "\"", "", {"a,b"}},
      {"long delimiter", "a;;\";;\";;b", ";;", "\"", "\";;\";;b", {"a", "\";;\"", "b"}},
  };
  for (const TTokenCase& c : cases) CheckTokens(c, true);
}

TEST(ReplaceAll, Cases) {
  struct TCase {
    const char* name;
    std::string text, search, replacement, expected;
  };
  const TCase cases[] = {
      {"every occurrence", "aXbXc", "X", "--", "a--b--c"},
      {"replacement holding the search text", "aaa", "a", "aa", "aaaaaa"},
      {"no overlaps, left to right", "aaaaa", "aa", "b", "bba"},
      {"empty replacement deletes", "abcabc", "bc", "", "aa"},
      {"empty text", "", "a", "b", ""},
      {"empty search", "abc", "", "x", "abc"},
      {"byte-exact", "ABC", "b", "x", "ABC"},
      {"absent", "abc", "abcd", "x", "abc"},
      {"zero bytes", "a\0b\0"s, "\0"s, ".", "a.b."},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.search, c.replacement), c.expected) << c.name;
  }
}

TEST(LastPos, Cases) {
  struct TCase {
    const char* name;
    std::string search, text;
    int32_t bound;
    int32_t expected;
  };
  const TCase cases[] = {
      {"last anywhere", ":", "12:34:56", 8, 6},
      {"bound before the last", ":", "12:34:56", 5, 3},
      {"bound on the occurrence", ":", "12:34:56", 3, 3},
      {"bound before every occurrence", ":", "12:34:56", 2, 0},
      {"bound beyond the end", ":", "12:34:56", 1000, 6},
      {"occurrence must end by the bound", "ab", "abab", 3, 1},
      {"occurrence ending on the bound", "ab", "abab", 4, 3},
      {"negative bound", ":", "a:b", -5, 0},
      {"search longer than the text", "abc", "ab", 2, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(LastPosFrom(c.search, c.text, c.bound), c.expected) << c.name;
  }
  EXPECT_EQ(LastPos(":", "12:34:56"), 6);
  EXPECT_EQ(LastPos("abc", "ab"), 0);
  EXPECT_EQ(LastPos(":", ""), 0);
  EXPECT_EQ(LastPos(":", "abc"), 0);
}

TEST(BinaryDigits, ToBinaryDigits) {
  struct TCase {
    int32_t value;
    uint8_t width;
    std::string expected;
  };
  const TCase cases[] = {
      {0, 0, "0"},
      {0, 3, "000"},
      {5, 0, "101"},
      {5, 6, "000101"},
      {255, 4, "11111111"},
      {-5, 0, "000"},
      {-5, 6, "000000"},
      {INT32_MIN, 0, std::string(32, '0')},
      {INT32_MAX, 0, std::string(31, '1')},
      {1, 255, std::string(254, '0') + "1"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ToBinaryDigits(c.value, c.width), c.expected) << c.value << " width " << +c.width;
  }
}

TEST(BinaryDigits, FromBinaryDigits) {
  struct TCase {
    std::string text;
    int32_t expected;
  };
  const TCase cases[] = {
      {"", 0},
      {"101", 5},
      {"000101", 5},
      {"10x1", 2},
      {"x101", 0},
      {"2", 0},
      {"1" + std::string(31, '0'), INT32_MIN},
      {std::string(32, '1'), -1},
      {"1" + std::string(32, '0'), 0},           // 33 digits: the first wraps away
      {"11" + std::string(31, '0'), INT32_MIN},  // 33 digits: the last 32 count
      {"1" + std::string(31, '0') + "1", 1},     // 33 digits
  };
  for (const TCase& c : cases) EXPECT_EQ(FromBinaryDigits(c.text), c.expected) << c.text;
}

TEST(DropTrailingBlankLines, Cases) {
  struct TCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  const TCase cases[] = {
      {"empty lines at the end go", {"a", "", ""}, {"a"}},
      {"a line of blanks stays", {"a", " "}, {"a", " "}},
      {"empty list", {}, {}},
      {"only empty lines", {"", ""}, {}},
      {"empty lines before the last text stay", {"", "a", ""}, {"", "a"}},
  };
  for (const TCase& c : cases) {
    TStringList list;
    for (const std::string& line : c.lines) list.Append(line);
    DropTrailingBlankLines(&list);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < list.Count(); ++i) got.emplace_back(list[i]);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(SharedPieces, TrimUpper) {
  EXPECT_EQ(Trimmed("\0 \x7f\xa0 x \r\n"s), "\x7f\xa0 x");
  EXPECT_EQ(Trimmed(" \t "), "");
  EXPECT_EQ(UpperCased("aZz{`\xe4 m"), "AZZ{`\xe4 M");
}

TEST(SharedPieces, StrToIntDef) {
  struct TCase {
    std::string text;
    int32_t expected;
  };
  const TCase cases[] = {
      {"123", 123},
      {"  -42", -42},
      {"+7", 7},
      {"0", 0},
      {"0000000000000000000017", 17},
      {"$1F", 31},
      {"x1f", 31},
      {"X10", 16},
      {"0x10", 16},
      {"0XfF", 255},
      {"-$10", -16},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"2147483648", -1},
      {"-2147483649", -1},
      {"$80000000", -1},
      {"99999999999999999999", -1},
      {"", -1},
      {" ", -1},
      {"-", -1},
      {"$", -1},
      {"0x", -1},
      {"12 ", -1},
      {"1a", -1},
      {"\t5", -1},
      {"- 5", -1},
      {"$-5", -1},
  };
  for (const TCase& c : cases) EXPECT_EQ(StrToIntDef(c.text, -1), c.expected) << c.text;
}

}  // namespace
}  // namespace mimesplit
