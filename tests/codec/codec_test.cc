/*
 * Checks the quoted-printable, Base64, UU and XX decoders and the Base64 encoder against fixed
 * tables of input and expected output. Where the input space is too wide for a table, a second
 * source of truth is used: a slow reference decoder for escapes, an encode and decode round trip
 * for Base64, and the alphabet string for the lookup table. Many cases pin what malformed input
 * gives, such as cut-off groups, stray characters and short lines. The tests share no mutable
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include <mimesplit/codec/codec.h>

namespace mimesplit {
namespace {

using namespace std::string_literals;

// The strings are std::string so that inputs and results can hold zero bytes; such literals need
// the s suffix, or they would end at the first zero.
struct TCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(QPDecode, Cases) {
  const TCase cases[] = {
      {"plain text unchanged", "abc def\t ", "abc def\t "},
      {"empty", "", ""},
      {"upper-case hex", "=41=42", "AB"},
      {"lower-case hex", "=4a=ff", "J\xff"},
      {"mixed-case hex", "=aB=Ab", "\xab\xab"},
      {"zero byte escaped and copied", "a\0b=00"s, "a\0b\0"s},
      {"soft break CR LF", "ab=\r\ncd", "abcd"},
      {"soft break LF CR", "ab=\n\rcd", "abcd"},
      {"soft break lone CR", "ab=\rcd", "abcd"},
      {"soft break lone LF", "ab=\ncd", "abcd"},
      {"second line break after a soft one is kept", "a=\r\n\r\nb", "a\r\nb"},
      {"second LF after a soft LF is kept", "a=\n\nb", "a\nb"},
      {"soft break at the very end", "ab=\r\n", "ab"},
      {"escape at the end dropped", "ab=", "ab"},
      {"escape and one character at the end dropped", "ab=A", "ab"},
      {"escape and CR at the end dropped", "ab=\r", "ab"},
      {"escape then non-hex kept", "=G1x", "=G1x"},
      {"escape then one hex and a non-hex kept", "=4G", "=4G"},
      {"escape then blank kept", "= 41", "= 41"},
      {"doubled escape then hex", "==41", "=A"},
      {"escaped escape then cut-off escape", "=3D=", "="},
      {"non-hex escape reads the next escape afresh", "=x=41", "=xA"},
  };
  for (const TCase& c : cases) EXPECT_EQ(QPDecode(c.input), c.expected) << c.name;
}

// The escape decoder byte by byte, as plain as it gets.
std::string PlainEscapes(std::string_view in, char escape) {
  // Gives -1 for a non-digit because 0 is a valid digit value.
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] != escape) {
      out += in[i++];
      continue;
    }
    // An escape with fewer than two characters after it ends the decoding, and what is left is
    // dropped: "ab=A" gives "ab". The check also keeps the reads of in[i + 1] and in[i + 2] below
    // in range.
    if (in.size() - i < 3) break;
    const char next = in[i + 1];
    if (next == '\r' || next == '\n') {
      i += 2;
      // Only the opposite half of a line break pair is swallowed, so "=\r\n" vanishes whole while
      // "a=\n\nb" keeps its second LF.
      if (in[i] == (next == '\n' ? '\r' : '\n')) ++i;
    } else if (hex(next) >= 0 && hex(in[i + 2]) >= 0) {
      out += static_cast<char>(hex(next) * 16 + hex(in[i + 2]));
      i += 3;
    } else {
      // Only the escape itself is copied. The next character is looked at afresh, since it may be
      // an escape too: "==41" gives "=A".
      out += escape;
      ++i;
    }
  }
  return out;
}

// Escapes at every offset of the decoder's 16-byte blocks, near and far
// apart, soft breaks and cut-off ends included.
TEST(QPDecode, EqualsThePlainDecoderAtEveryOffset) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(11);
  const std::string pieces[] = {"=",   "=3D", "=C3=A4", "=\r\n", "=\n",
                                "=\r", "=G",  "x",      "\r\n",  "=4"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // A lower bound: the last piece may carry the text past it. Letter runs of up to 39 characters
    // leave whole blocks without an escape, while the pieces put escapes close together.
    const std::size_t length = rng() % 90;
    while (text.size() < length) {
      if (rng() % 3 == 0)
        text += pieces[rng() % std::size(pieces)];
      else
        text += std::string(rng() % 40, static_cast<char>('a' + rng() % 26));
    }
    ASSERT_EQ(QPDecode(text), PlainEscapes(text, '=')) << text;
    // With "x" as the escape, the letter runs themselves can be escapes or their hex digits, and
    // "=" becomes plain text.
    ASSERT_EQ(DecodeEscapes(text, 'x'), PlainEscapes(text, 'x')) << text;
  }
}

TEST(DecodeEscapes, OtherEscapeCharacter) { EXPECT_EQ(DecodeEscapes("%41%3d=41%", '%'), "A==41"); }

// The values run on across "=": "Zm8=Zm8=" is read as the groups Zm8Z and m8. The first gives "fo"
// and 0x19, the second the single byte 0x9B.
TEST(Base64Decode, Cases) {
  const TCase cases[] = {
      {"empty", "", ""},
      {"three whole groups", "Zm9vYmFy", "foobar"},
      {"line breaks and blanks skipped", "Zm9v\r\n Ym\tFy\r\n", "foobar"},
      {"three characters of a last group give two bytes", "Zm9vYmE", "fooba"},
      {"two characters of a last group give one byte", "Zm9vYg", "foob"},
      {"one character of a last group gives none", "Zm9vY", "foo"},
      {"padding ignored", "Zm9vYg==", "foob"},
      {"decoding goes on after =", "Zm8=Zm8=", "fo\x19\x9b"},
      {"bytes 128 to 255 skipped",
       "Zm\x80\xff"
       "9v\xc3\xa9",
       "foo"},
      {"characters outside the alphabet skipped", "Z!m*9~v", "foo"},
      {"binary bytes", "AP/+", "\x00\xff\xfe"s},
      {"zero byte in the text skipped",
       "Zm\0"
       "9v"s,
       "foo"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Base64Decode(c.input), c.expected) << c.name;
}

TEST(Base64Decode, StandardTableFollowsTheAlphabet) {
  const TBase64Table& table = StandardBase64Table();
  for (int c = 33; c <= 127; ++c) {
    // A character's place among the first 64 is its value, and 64 marks one without a value. The
    // table starts at character 33, so "A" (65) is entry 32 and holds 0.
    const std::size_t pos = kBase64Alphabet.substr(0, 64).find(static_cast<char>(c));
    const int expected = pos == std::string_view::npos ? 64 : static_cast<int>(pos);
    EXPECT_EQ(table[c - 33], expected) << "character " << c;
  }
}

TEST(Base64DecodeWith, OwnTable) {
  // The URL-safe variant: "-" and "_" stand for 62 and 63, "+" and "/" have
  // no value.
  TBase64Table table = StandardBase64Table();
  // The edits go to a copy, so the standard table stays as it is for the other tests.
  table['-' - 33] = 62;
  table['_' - 33] = 63;
  table['+' - 33] = 64;
  table['/' - 33] = 200;  // any value of 64 or more means "no value"
  EXPECT_EQ(Base64DecodeWith("-_-_", table), "\xfb\xff\xbf");
  EXPECT_EQ(Base64DecodeWith("+/-_-_", table), "\xfb\xff\xbf");
}

// A last group is filled up with zero bits: 0xFB 0xFF splits into 62, 63 and 60, which gives "+/8"
// and one pad.
TEST(Base64Encode, Cases) {
  const TCase cases[] = {
      {"empty", "", ""},
      {"one byte ends in two pads", "f", "Zg=="},
      {"two bytes end in one pad", "fo", "Zm8="},
      {"three bytes need no pad", "foo", "Zm9v"},
      {"four bytes", "foob", "Zm9vYg=="},
      {"five bytes", "fooba", "Zm9vYmE="},
      {"six bytes", "foobar", "Zm9vYmFy"},
      {"values 62 and 63", "\xfb\xff", "+/8="},
      {"zero and high bytes", "\x00\xff\xfe"s, "AP/+"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Base64Encode(c.input), c.expected) << c.name;
}

TEST(Base64Encode, LongInputHasNoLineBreaksAndRoundTrips) {
  std::string bytes;
  // The cast keeps the low eight bits. As 7 is odd, all 256 byte values occur, and 1000 bytes
  // leave a last group of one, so padding is covered too.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
  const std::string text = Base64Encode(bytes);
  EXPECT_EQ(text.size(), 4u * ((bytes.size() + 2) / 3));
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(Base64Decode(text), bytes);
}

TEST(Base64Decode, SkippedBytesAtEveryOffset) {
  // Whole groups are read several at a time; a skipped byte at any place of
  // a group, or a stray "=", must not shift the values after it.
  std::string bytes;
  // 60 is a multiple of 3, so the 80 characters of text hold no "=" of their own and each one seen
  // by the decoder was inserted below.
  for (int i = 0; i < 60; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  const std::string text = Base64Encode(bytes);
  for (std::size_t at = 0; at <= text.size(); ++at) {
    for (const char* junk : {"\r\n", "=", " \x80"}) {
      std::string spoiled = text;
      spoiled.insert(at, junk);
      EXPECT_EQ(Base64Decode(spoiled), bytes) << "junk at " << at;
    }
  }
}

TEST(Base64EncodeWith, OwnAlphabetAndPad) {
  // The 65th character, here ".", is the pad. With the 26-letter alphabet further down, the result
  // is that of the standard alphabet, "g" for value 32 included.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";
  EXPECT_EQ(Base64EncodeWith("\xfb\xff", alphabet), "-_8.");
  // A short alphabet never reads past its end.
  EXPECT_EQ(Base64EncodeWith("f", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "Zg==");
}

// "!" has the UU value 1, so "!!!!" packs into 0x04 0x10 0x41. Unlike in Base64, a lone last
// character still gives a byte: "0" is 16, shifted left by two to 0x40, "@".
TEST(DecodeGroups, Cases) {
  struct TGroupCase {
    const char* name;
    std::string_view alphabet;
    std::string input;
    std::string expected;
  };
  const TGroupCase cases[] = {
      {"whole group", kUUAlphabet, "!!!!",
       "\x04\x10"
       "A"},
      {"character outside the alphabet counts as 0", kUUAlphabet, "a!a!", "\x00\x10\x01"s},
      {"last group of one gives one byte", kUUAlphabet, "!!!!0",
       "\x04\x10"
       "A@"},
      {"last group of two gives one byte", kUUAlphabet, "!!!!00",
       "\x04\x10"
       "AA"},
      {"last group of three gives two bytes", kUUAlphabet, "!!!!04(",
       "\x04\x10"
       "AAB"},
      {"empty text", kUUAlphabet, "", ""},
      {"XX 64 in the fourth place ends the group", kXXAlphabet, "+++_", "\x00\x00"s},
      {"XX 64 in the third place ends the group", kXXAlphabet, "++_+", "\x00"s},
      {"own alphabet", "ab", "bbbb",
       "\x04\x10"
       "A"},
  };
  for (const TGroupCase& c : cases) {
    EXPECT_EQ(DecodeGroups(c.input, c.alphabet), c.expected) << c.name;
  }
}

// 45 bytes are what "M" announces in UU and "h" in XX; they take 60 data characters.
std::string Bytes0To44() {
  std::string s;
  for (int i = 0; i < 45; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// The first character announces the byte count, and only the characters needed for it are read:
// "!" announces 1, so two are used and the rest ignored. A short line is filled up, but a count
// with no data at all gives nothing. Markers win over data: "ENDxx" would otherwise announce 37
// bytes.
TEST(UUDecodeLine, Cases) {
  const TCase cases[] = {
      {"full line of 45 bytes", "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL",
       Bytes0To44()},
      {"13 bytes", "-2&5L;&\\L('=O<FQD(0``", "Hello, world!"},
      {"1 byte reads 2 characters", "!00``", "A"},
      {"2 bytes read 3 characters", "\"04(`", "AB"},
      {"4 bytes", "$04)#1```", "ABCD"},
      {"announced bytes beyond the line read as zeros", "#0", "\x40\x00\x00"s},
      {"short line still gives the announced count", "M04", "A@"s + std::string(43, '\0')},
      {"begin line", "begin 644 file.txt", ""},
      {"end line", "end", ""},
      {"table line", "table", ""},
      {"marker after blanks in another case", " \tBeGiN 644 x", ""},
      {"data line that spells END", "ENDxx", ""},
      {"empty line", "", ""},
      {"blank line", "  \t ", ""},
      {"grave accent alone", "`", ""},
      {"count character only", "M", ""},
      {"first character a blank", " 04(", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(UUDecodeLine(c.input), c.expected) << c.name;
}

// 64 bytes need 86 characters, 21 whole groups and two more. In "3++_++++" the count is 5, so
// seven characters are read: "++_+" gives one byte and "+++" two, three in all, and the result
// stays below the count.
TEST(XXDecodeLine, Cases) {
  const TCase cases[] = {
      {"full line of 45 bytes", "h++20+kE3-UQ60Ec91+oC1l+F2VAI3FML4-YO4lkR5VwU6G6X70Ia7mUd8Wgg",
       Bytes0To44()},
      {"13 bytes", "BG4JgP4wg65RjQalY6E++", "Hello, world!"},
      {"begin line", "begin 644 file.txt", ""},
      {"end line", "END", ""},
      {"empty line", "", ""},
      {"underscore announces 64 bytes", "_" + std::string(86, '+'), std::string(64, '\0')},
      {"underscore in the data shortens its group", "3++_++++", "\x00\x00\x00"s},
      {"uu first character is not xx", "`++", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(XXDecodeLine(c.input), c.expected) << c.name;
}

TEST(XXDecodeLine, TableIsDataNotAMarker) {
  // "t" announces 57 bytes.
  EXPECT_EQ(XXDecodeLine("table").size(), 57u);
  // The same line is a marker in UU, so the two decoders must not share one list of markers.
  EXPECT_EQ(UUDecodeLine("table").size(), 0u);
}

}  // namespace
}  // namespace mimesplit
