// A JSON string of bytes: well-formed UTF-8 (RFC 3629) as it stands, every
// other byte as the surrogate escape of that byte, controls escaped.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <app/views/json_view.h>

namespace mimesplit {
namespace {

struct Case {
  std::string_view name;
  std::string_view bytes;
  std::string_view json;  // between the quotes
};

const Case kCases[] = {
    {"ASCII and the usual escapes", std::string_view("a\"\\\b\t\n\f\r\x01\x7f", 10),
     "a\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7f"},
    {"two, three and four bytes, shortest form", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"the ends of each length",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\\u0080\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"overlong two bytes", "\xC0\x80\xC1\xBF", "\\udcc0\\udc80\\udcc1\\udcbf"},
    {"overlong three bytes", "\xE0\x80\x80\xE0\x9F\xBF",
     "\\udce0\\udc80\\udc80\\udce0\\udc9f\\udcbf"},
    {"overlong four bytes", "\xF0\x80\x80\x80\xF0\x8F\xBF\xBF",
     "\\udcf0\\udc80\\udc80\\udc80\\udcf0\\udc8f\\udcbf\\udcbf"},
    {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", "\\udced\\udca0\\udc80\\udced\\udcbf\\udcbf"},
    {"past U+10FFFF", "\xF4\x90\x80\x80\xF5\x80\x80\x80",
     "\\udcf4\\udc90\\udc80\\udc80\\udcf5\\udc80\\udc80\\udc80"},
    {"cut short, then ASCII", "\xE2\x82x\xF0\x9F\x98", "\\udce2\\udc82x\\udcf0\\udc9f\\udc98"},
    {"lone continuation and never-used bytes", "\x80\xBF\xF8\xFF", "\\udc80\\udcbf\\udcf8\\udcff"},
    {"a stretch of accented letters longer than a block",
     "\xC3\xA9t\xC3\xA9 \xC3\xA0 l'\xC3\xA9"
     "cole, d\xC3\xA9j\xC3\xA0 \xC3\xA9"
     "crit",
     "\xC3\xA9t\xC3\xA9 \xC3\xA0 l'\xC3\xA9"
     "cole, d\xC3\xA9j\xC3\xA0 \xC3\xA9"
     "crit"},
    {"C1 and bidirectional controls", "\xC2\x9B\xE2\x80\xAE\xE2\x81\xA6\xD8\x9C\xE2\x80\x8F",
     "\\u009b\\u202e\\u2066\\u061c\\u200f"},
};

TEST(JsonString, UnicodeByteRules) {
  for (const Case& c : kCases) {
    std::string out;
    AppendJsonString(out, c.bytes);
    EXPECT_EQ(out, "\"" + std::string(c.json) + "\"") << c.name;
  }
}

// Plain bytes are passed over many at a time: an escape is found wherever it
// stands among them, at either edge of a block and past the end of one, and
// the record already written stays in front.
TEST(JsonString, EscapesAmongPlainBytesWhereverTheyStand) {
  const std::string plain = "The quick brown fox jumps over the lazy dog 0123456789.";
  for (const Case& c : kCases) {
    for (std::size_t before = 0; before <= 33; ++before) {
      for (std::size_t after : {0, 1, 15, 16, 17}) {
        const std::string head = plain.substr(0, before), tail = plain.substr(0, after);
        std::string out = "{\"k\":";
        AppendJsonString(out, head + std::string(c.bytes) + tail);
        EXPECT_EQ(out, "{\"k\":\"" + head + std::string(c.json) + tail + "\"")
            << c.name << " after " << before << " plain bytes";
      }
    }
  }
}

}  // namespace
}  // namespace mimesplit
