#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <mimesplit/charset/utf8.h>

namespace mimesplit {
namespace {

// Every read of a text from its start, one after another, as "U+XXXX/length"
// for a character and "!length" for bytes that make none (a reader that
// rejects nothing has every value printed).
template <typename Reader>
std::string Reads(std::string_view text, Reader&& read, bool rejects = true) {
  std::string dump;
  for (std::size_t i = 0; i < text.size();) {
    const TUtf8Sequence s = read(text, i);
    char token[32];
    if (rejects && s.Code == kUtf8Invalid)
      std::snprintf(token, sizeof token, "!%zu", s.Length);
    else
      std::snprintf(token, sizeof token, "U+%04X/%zu", s.Code, s.Length);
    if (!dump.empty()) dump += ' ';
    dump += token;
    i += s.Length == 0 ? 1 : s.Length;
  }
  return dump;
}

std::string StrictReads(std::string_view text) { return Reads(text, ReadUtf8Strict); }

struct Case {
  std::string_view name;
  std::string_view bytes;
  std::string_view reads;
};

// Well-formed sequences are those of RFC 3629's syntax; where there is none,
// the longest start of one is a single unit of error, as in the Unicode
// Standard's "maximal subpart" practice (its examples for U+FFFD).
TEST(Utf8Strict, ReadsOnlyShortestFormsBelowTheSurrogatesAndTheTop) {
  const Case cases[] = {
      {"ASCII, NUL included", std::string_view("A\0", 2), "U+0041/1 U+0000/1"},
      {"the ends of two bytes", "\xC2\x80\xDF\xBF", "U+0080/2 U+07FF/2"},
      {"the ends of three bytes", "\xE0\xA0\x80\xEF\xBF\xBF", "U+0800/3 U+FFFF/3"},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "U+D7FF/3 U+E000/3"},
      {"the ends of four bytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "U+10000/4 U+10FFFF/4"},
      {"overlong two bytes", "\xC0\x80\xC1\xBF", "!1 !1 !1 !1"},
      {"overlong three bytes", "\xE0\x80\x80\xE0\x9F\xBF", "!1 !1 !1 !1 !1 !1"},
      {"overlong four bytes", "\xF0\x80\x80\x80\xF0\x8F\xBF\xBF", "!1 !1 !1 !1 !1 !1 !1 !1"},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", "!1 !1 !1 !1 !1 !1"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "!1 !1 !1 !1"},
      {"first bytes past U+10FFFF", "\xF5\x80\x80\x80\xF7\xBF\xBF\xBF", "!1 !1 !1 !1 !1 !1 !1 !1"},
      {"five and six byte forms", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80",
       "!1 !1 !1 !1 !1 !1 !1 !1 !1 !1 !1"},
      {"lone continuation bytes", "\x80\xBF", "!1 !1"},
      {"two bytes cut short", "\xC3", "!1"},
      {"three bytes cut short", "\xE2", "!1"},
      {"three bytes cut short after two", "\xE2\x82", "!2"},
      {"four bytes cut short", "\xF0", "!1"},
      {"four bytes cut short after two", "\xF0\x9F", "!2"},
      {"four bytes cut short after three", "\xF0\x9F\x98", "!3"},
      {"cut short by ASCII",
       "\xE2\x82"
       "A\xF0\x9F\x98"
       "B",
       "!2 U+0041/1 !3 U+0042/1"},
      {"cut short by another first byte", "\xC2\xC3\xA9", "!1 U+00E9/2"},
      {"the Unicode Standard's example of maximal subparts", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
       "!2 !1 !3 !2 U+0041/1"},
      {"a second byte out of range is no subpart", "\xE0\x41\xF4\x90", "!1 U+0041/1 !1 !1"},
  };
  for (const Case& c : cases) EXPECT_EQ(StrictReads(c.bytes), c.reads) << c.name;
  for (int b = 0xF5; b <= 0xFF; ++b) {
    const char byte = static_cast<char>(b);
    EXPECT_EQ(StrictReads(std::string_view(&byte, 1)), "!1") << "byte " << b;
  }
}

// RFC 3629's table of forms, written out on its own.
std::string Encode(uint32_t code) {
  std::string out;
  const auto put = [&out](uint32_t b) { out.push_back(static_cast<char>(b)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | code >> 6);
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | code >> 12);
    put(0x80 | (code >> 6 & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | code >> 18);
    put(0x80 | (code >> 12 & 0x3F));
    put(0x80 | (code >> 6 & 0x3F));
    put(0x80 | (code & 0x3F));
  }
  return out;
}

TEST(Utf8Strict, EveryScalarValueReadsBackAndNoSurrogateDoes) {
  int wrong = 0;
  for (uint32_t code = 0; code <= 0x10FFFF && wrong < 5; ++code) {
    const std::string bytes = Encode(code);
    const TUtf8Sequence s = ReadUtf8Strict(bytes, 0);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool right = surrogate ? s.Code == kUtf8Invalid && s.Length == 1
                                 : s.Code == code && s.Length == bytes.size();
    if (!right) {
      ++wrong;
      ADD_FAILURE() << "U+" << std::hex << code << " read as " << s.Code << "/" << s.Length;
    }
  }
}

// The conversion's rule: the first byte's payload, then every continuation
// byte that follows, six bits each, the value wrapping as 32 bits.
TEST(Utf8Lenient, TakesEveryContinuationByteAndRejectsNothing) {
  const Case cases[] = {
      {"ASCII", "A", "U+0041/1"},
      {"shortest forms", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "U+00E4/2 U+20AC/3 U+1F600/4"},
      {"overlong forms by their value", "\xC0\x80\xE0\x80\xAF", "U+0000/2 U+002F/3"},
      {"surrogates and past U+10FFFF by their value", "\xED\xA0\x80\xF4\x90\x80\x80",
       "U+D800/3 U+110000/4"},
      {"a first byte alone gives its payload",
       "\xC3"
       "A\xE2",
       "U+0003/1 U+0041/1 U+0002/1"},
      {"more continuation bytes than announced", "\xE2\x82\xAC\x80", "U+82B00/4"},
      {"a continuation byte, 0xFE and 0xFF give no bits", "\x80\xBF\xFE\xFF\x81",
       "U+003F/2 U+0000/1 U+0001/2"},
      {"five and six byte forms", "\xF8\x88\x80\x80\x80\xFD\xBF\xBF\xBF\xBF\xBF",
       "U+200000/5 U+7FFFFFFF/6"},
      {"the value wraps as 32 bits", "\xFD\xBF\xBF\xBF\xBF\xBF\xBF", "U+FFFFFFFF/7"},
  };
  for (const Case& c : cases) EXPECT_EQ(Reads(c.bytes, ReadUtf8Lenient, false), c.reads) << c.name;
}

// A terminal's reading: at most the continuation bytes the first byte
// announces, overlong forms by their value, a byte that starts nothing by
// its own value.
TEST(Utf8AsShown, TakesWhatTheFirstByteAnnouncesAndNoMore) {
  const Case cases[] = {
      {"shortest forms", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "U+00E4/2 U+20AC/3 U+1F600/4"},
      {"overlong forms by their value", "\xC0\x80\xE0\x80\x80\xC1\x9B",
       "U+0000/2 U+0000/3 U+005B/2"},
      {"a continuation byte past the sequence stands alone", "\xC3\xA4\x80", "U+00E4/2 U+0080/1"},
      {"stray bytes by their own value", "\x80\x9B\xFE\xFF", "U+0080/1 U+009B/1 U+00FE/1 U+00FF/1"},
      {"cut short by ASCII", "\xE2\x82x", "!2 U+0078/1"},
      {"cut short by the end", "\xF0\x9F\x98", "!3"},
      {"a first byte alone", "\xC3", "!1"},
      {"five and six byte forms", "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80",
       "U+200000/5 U+4000000/6"},
  };
  for (const Case& c : cases) EXPECT_EQ(Reads(c.bytes, ReadUtf8AsShown), c.reads) << c.name;
}

TEST(Utf8CutPoint, NeverSplitsASequence) {
  struct CutCase {
    std::string_view name;
    std::string_view text;
    std::size_t limit;
    std::size_t cut;
  };
  const CutCase cases[] = {
      {"shorter than the limit", "abc", 5, 3},
      {"as long as the limit", "a\xC3\xA9", 3, 3},
      {"inside two bytes", "a\xC3\xA9", 2, 1},
      {"inside three bytes, after the first", "\xE2\x82\xAC!", 1, 0},
      {"inside three bytes, after the second", "\xE2\x82\xAC!", 2, 0},
      {"after three bytes", "\xE2\x82\xAC!", 3, 3},
      {"inside four bytes, after the third", "x\xF0\x9F\x98\x80!", 4, 1},
      {"after four bytes", "x\xF0\x9F\x98\x80!", 5, 5},
      {"a first byte that announces more than follows",
       "a\xC3"
       "b",
       2, 1},
      {"stray continuation bytes cut where the limit falls", "\x80\x80\x80\x80\x80", 2, 2},
      {"more continuation bytes than any sequence holds", "\xC3\x80\x80\x80\x80", 4, 4},
      {"a five byte form counts as bytes of their own", "\xF8\x88\x80\x80\x80", 3, 3},
      {"0xFF counts as a byte of its own", "\xFF\x80\x80", 2, 2},
      {"a limit of nothing", "\xC3\xA9", 0, 0},
  };
  for (const CutCase& c : cases) EXPECT_EQ(Utf8CutPoint(c.text, c.limit), c.cut) << c.name;
}

}  // namespace
}  // namespace mimesplit
