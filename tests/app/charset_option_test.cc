/*
 * Checks that names of character sets and their ids agree in both directions: each canonical name
 * must parse back to its own id, a table of aliases and rejects pins how lenient the parsing is,
 * and the list of accepted names must hold each canonical one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <mimesplit/app/charset_option.h>

namespace mimesplit {
namespace {

TEST(CharsetFromOptionName, CanonicalNamesAndCommonAliases) {
  for (int i = 0; i < kCharsetCount; ++i) {
    const TCharsetId id = static_cast<TCharsetId>(i);
    EXPECT_EQ(CharsetFromOptionName(CharsetName(id)), id) << CharsetName(id);
  }
  struct Case {
    const char* name;
    std::optional<TCharsetId> id;
  };
  // "ISO-8859-1x" must not pass for its prefix ISO-8859-1, and "-", with no letter or digit, is
  // refused like the empty name.
  const Case cases[] = {
      {"utf8", csUtf8},           {"Utf-8", csUtf8},
      {"utf_7", csUtf7},          {"latin1", csIso1},
      {"ascii", csIso1},          {"US-ASCII", csIso1},
      {"latin2", csIso2},         {"latin9", csIso15},
      {"iso8859-2", csIso2},      {"ISO_8859-15", csIso15},
      {"cp1252", csWin1252},      {"CP1251", csWin1251},
      {"windows1250", csWin1250}, {"koi8r", csKoi8R},
      {"ibm852", csDos852},       {"ucs2", csUcs2},
      {"", std::nullopt},         {"-", std::nullopt},
      {"utf-9", std::nullopt},    {"iso-8859-16", std::nullopt},
      {"klingon", std::nullopt},  {"ISO-8859-1x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CharsetFromOptionName(c.name), c.id) << c.name;
}

TEST(AcceptedCharsetNames, ListsEveryCanonicalName) {
  const std::string names = AcceptedCharsetNames();
  // With start 0, rfind can match only at the very beginning.
  EXPECT_EQ(names.rfind("ISO-8859-1, ISO-8859-2, ", 0), 0u);
  for (int i = 0; i < kCharsetCount; ++i)
    EXPECT_NE(names.find(CharsetName(static_cast<TCharsetId>(i))), std::string::npos);
}

}  // namespace
}  // namespace mimesplit
