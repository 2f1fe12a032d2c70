// Expected values follow the US-ASCII code chart (RFC 20): letters are
// 0x41-0x5A and 0x61-0x7A, digits 0x30-0x39; nothing else has a case.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <mimesplit/ascii/ascii.h>

namespace mimesplit::ascii {
namespace {

using namespace std::string_view_literals;

TEST(AsciiCase, EveryByteValue) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool lower = b >= 0x61 && b <= 0x7A;
    const bool upper = b >= 0x41 && b <= 0x5A;
    EXPECT_EQ(static_cast<unsigned char>(ToUpper(c)), lower ? b - 0x20 : b) << b;
    EXPECT_EQ(static_cast<unsigned char>(ToLower(c)), upper ? b + 0x20 : b) << b;
    EXPECT_EQ(IsLower(c), lower) << b;
    EXPECT_EQ(IsUpper(c), upper) << b;
  }
}

TEST(AsciiCase, UpperCasedStrings) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"text/html; charset=utf-8", "TEXT/HTML; CHARSET=UTF-8"},
      {"@[`{", "@[`{"},  // the neighbours of both letter ranges
      {"\xE4\xF6\xFC\xC0\xFF\x80", "\xE4\xF6\xFC\xC0\xFF\x80"},
      {"a\0b"sv, "A\0B"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperCased(c.in), c.out);
    std::string in_place(c.in);
    UpperCaseInPlace(in_place);
    EXPECT_EQ(in_place, c.out);
    std::string copied(c.in.size(), '?');
    CopyUpperCased(c.in, copied.data());
    EXPECT_EQ(copied, c.out);
  }
}

TEST(AsciiCompare, EqualsAndPrefixes) {
  struct Case {
    std::string_view text, other;
    bool equal, starts;
  };
  const Case cases[] = {
      {"", "", true, true},
      {"Content-Type", "CONTENT-TYPE", true, true},
      {"content-type: x", "CONTENT-TYPE", false, true},
      {"Content", "CONTENT-TYPE", false, false},
      {"[", "{", false, false},        // 0x5B and 0x7B differ by 0x20 but have no case
      {"\xE4", "\xC4", false, false},  // Latin-1 a and A with diaeresis: bytes, not letters
      {"\xE4x", "\xC4X", false, false},
      {"Content-Type: text/plain", "CONTENT-TYPE:", false, true},
      {" content-type:", "CONTENT-TYPE:", false, false},  // a blank before the name is no match
      // An empty prefix is a prefix of every text.
      {"x", "", false, true},
      {"abc", "", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.text, c.other), c.equal) << c.text << " " << c.other;
    EXPECT_EQ(EqualsIgnoreCase(c.other, c.text), c.equal) << c.text << " " << c.other;
    EXPECT_EQ(StartsWithIgnoreCase(c.text, c.other), c.starts) << c.text << " " << c.other;
    EXPECT_EQ(StartsWithUpper(c.text, c.other), c.starts) << c.text << " " << c.other;
  }
  // A prefix in lower case folds on both sides only in StartsWithIgnoreCase.
  EXPECT_TRUE(StartsWithIgnoreCase("FILENAME*0", "filename"));
  EXPECT_FALSE(StartsWithUpper("FILENAME*0", "filename"));
  static_assert(EqualsIgnoreCase("Jan", "JAN") && StartsWithUpper("begin 644", "BEGIN") &&
                StartsWithUpper("begin", ""));
}

TEST(AsciiTrim, Views) {
  struct Case {
    std::string_view in, both, left, right;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {"\0\x01\x1F "sv, "", "", ""},
      {"  a b \t", "a b", "a b \t", "  a b"},
      {"x", "x", "x", "x"},
      // 0x7F and the bytes above 0x80 (no-break space 0xA0) are kept.
      {"\x7F\xA0", "\x7F\xA0", "\x7F\xA0", "\x7F\xA0"},
      {" \x7F \xA0 ", "\x7F \xA0", "\x7F \xA0 ", " \x7F \xA0"},
      {"! !", "! !", "! !", "! !"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.in), c.both);
    EXPECT_EQ(TrimLeft(c.in), c.left);
    EXPECT_EQ(TrimRight(c.in), c.right);
  }
  // The result is a view into the argument, not a copy.
  const std::string_view text = "  mid  ";
  EXPECT_EQ(Trim(text).data(), text.data() + 2);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(IsTrimmable(static_cast<char>(b)), b <= 0x20) << b;
}

TEST(AsciiHex, DigitValues) {
  const std::string_view digits = "0123456789abcdef";
  const std::string_view upper = "0123456789ABCDEF";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(HexValue(digits[v]), v);
    EXPECT_EQ(HexValue(upper[v]), v);
  }
  int valid = 0;
  for (int b = 0; b < 256; ++b) {
    const int value = HexValue(static_cast<char>(b));
    EXPECT_GE(value, -1);
    EXPECT_LT(value, 16);
    if (value >= 0) ++valid;
  }
  EXPECT_EQ(valid, 22);  // 10 digits and 6 letters in each case
  for (const char c : "/:@G`g \xB0\xC1\xE1\xFF"sv) EXPECT_EQ(HexValue(c), -1) << int(c);
  // The or of two values is negative when either byte is no digit.
  EXPECT_LT(HexValue('F') | HexValue('g'), 0);
  EXPECT_EQ(HexValue('F') | HexValue('0'), 15);
  static_assert(HexValue('a') == 10 && HexValue('F') == 15 && HexValue('z') == -1);
}

}  // namespace
}  // namespace mimesplit::ascii
