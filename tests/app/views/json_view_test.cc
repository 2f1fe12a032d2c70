// A JSON string of bytes: well-formed UTF-8 (RFC 3629) as it stands, every
// other byte as the surrogate escape of that byte, controls escaped.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <app/views/json_view.h>

namespace mimesplit {
namespace {

TEST(JsonString, UnicodeByteRules) {
  struct Case {
    std::string_view name;
    std::string_view bytes;
    std::string_view json;  // between the quotes
  };
  const Case cases[] = {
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
      {"lone continuation and never-used bytes", "\x80\xBF\xF8\xFF",
       "\\udc80\\udcbf\\udcf8\\udcff"},
      {"C1 and bidirectional controls", "\xC2\x9B\xE2\x80\xAE\xE2\x81\xA6\xD8\x9C\xE2\x80\x8F",
       "\\u009b\\u202e\\u2066\\u061c\\u200f"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.bytes);
    EXPECT_EQ(out, "\"" + std::string(c.json) + "\"") << c.name;
  }
}

}  // namespace
}  // namespace mimesplit
