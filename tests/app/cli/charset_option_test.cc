#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <app/cli/charset_option.h>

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
  EXPECT_EQ(names.rfind("ISO-8859-1, ISO-8859-2, ", 0), 0u);
  for (int i = 0; i < kCharsetCount; ++i)
    EXPECT_NE(names.find(CharsetName(static_cast<TCharsetId>(i))), std::string::npos);
}

// The refusal names every canonical name and offers aliases as examples; each
// example it offers must be one the option takes.
TEST(UnknownCharsetOptionMessage, OffersOnlyAcceptedAliases) {
  const std::string tail = ", and aliases such as utf8, latin1, ascii, cp1252";
  EXPECT_EQ(UnknownCharsetOptionMessage("utf9"),
            "unknown character set \"utf9\"; accepted: " + AcceptedCharsetNames() + tail);
  for (const char* alias : {"utf8", "latin1", "ascii", "cp1252"})
    EXPECT_TRUE(CharsetFromOptionName(alias).has_value()) << alias;
}

// Every alias the library lists is one the option takes, for the same set.
TEST(CharsetFromOptionName, TakesEveryAliasOfTheLibrary) {
  for (const TCharsetAlias& alias : CharsetAliases())
    EXPECT_EQ(CharsetFromOptionName(alias.name), alias.id) << alias.name;
}

}  // namespace
}  // namespace mimesplit
