#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <mimesplit/charset/charset.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {
namespace {

TEST(CharsetFromName, OrderedTests) {
  struct Case {
    const char* name;
    TCharsetId id;
  };
  const Case cases[] = {
      {"", csIso1},
      {"us-ascii", csIso1},
      {"iso-8859-1", csIso1},
      {"ISO-8859-16", csIso1},
      {"UTF-16", csIso1},
      {"iso-8859-150", csIso15},
      {"iso-8859-8-i", csIso8},
      {"iso-8859-10", csIso10},
      {"ISO-8859-13", csIso13},
      {"iso-8859-14", csIso14},
      {"iso-8859-2", csIso2},
      {"iso-8859-3", csIso3},
      {"iso-8859-4", csIso4},
      {"iso-8859-5", csIso5},
      {"iso-8859-6", csIso6},
      {"iso-8859-7", csIso7},
      {"iso-8859-9", csIso9},
      {"windows-1250", csWin1250},
      {"x-cp1250", csWin1250},
      {"cp1250", csIso1},
      {"windows-1251", csWin1251},
      {"Windows-1252", csWin1252},
      {"x-cp1253", csWin1253},
      {"windows-1254", csWin1254},
      {"windows-1255", csWin1255},
      {"windows-1256", csWin1256},
      {"windows-1257", csWin1257},
      {"windows-1258", csWin1258},
      {"koi8-r", csKoi8R},
      {"koi8-u", csIso1},
      {"x-utf-8", csUtf8},
      {"utf-8", csUtf8},
      {"x-utf-7", csIso1},
      {"utf-7", csUtf7},
      {"unicode-1-1-utf-7", csUcs2},
      {"iso-10646-ucs-2", csUcs2},
      {"iso-10646-ucs-4", csUcs4},
      {"cp852", csDos852},
      {"ibm852", csDos852},
      {"iso-latin-2", csDos852},
      {"cp895", csKamenicky},
      {"x-kamenicky", csKamenicky},
      {"iso-8859-2-852", csIso2},       // an earlier test wins
      {"windows-1250-895", csWin1250},  // likewise
      {"x895-utf-8", csKamenicky},
  };
  for (const Case& c : cases) EXPECT_EQ(CharsetFromName(c.name), c.id) << c.name;
}

TEST(CharsetFromName, OnlyAsciiLettersAreUpperCased) {
  // 0xE9 is no letter here; "utf-8" still matches after it.
  EXPECT_EQ(CharsetFromName("\xe9utf-8"), csUtf8);
  EXPECT_EQ(CharsetFromName("\xe9iso-8859-2"), csIso1);
}

TEST(SystemCharset, CodePageTable) {
  struct Case {
    int code_page;
    TCharsetId id;
  };
  const Case cases[] = {
      {1250, csWin1250}, {1251, csWin1251}, {1252, csWin1252}, {1253, csWin1253},
      {1254, csWin1254}, {1255, csWin1255}, {1256, csWin1256}, {1257, csWin1257},
      {1258, csWin1258}, {437, csWin1252},  {932, csWin1252},  {65001, csWin1252},
  };
  for (const Case& c : cases) {
    platform::SetCodePageForTesting(c.code_page);
    EXPECT_EQ(SystemCharset(), c.id) << c.code_page;
  }
  platform::SetCodePageForTesting(std::nullopt);
}

TEST(CharsetName, CanonicalNames) {
  struct Case {
    TCharsetId id;
    const char* name;
  };
  const Case cases[] = {
      {csIso1, "ISO-8859-1"},
      {csIso10, "ISO-8859-10"},
      {csIso15, "ISO-8859-15"},
      {csWin1250, "WINDOWS-1250"},
      {csWin1258, "WINDOWS-1258"},
      {csKoi8R, "KOI8-R"},
      {csKamenicky, "KAMENICKY"},
      {csDos852, "CP852"},
      {csUcs2, "UCS-2"},
      {csUcs4, "UCS-4"},
      {csUtf8, "UTF-8"},
      {csUtf7, "UTF-7"},
      {TCharsetId(kCharsetCount), "ISO-8859-1"},
      {TCharsetId(255), "ISO-8859-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(CharsetName(c.id), c.name) << int(c.id);
}

TEST(CharsetName, MapsBackToItsId) {
  for (int i = 0; i < kCharsetCount; ++i) {
    auto id = static_cast<TCharsetId>(i);
    EXPECT_EQ(CharsetFromName(CharsetName(id)), id) << CharsetName(id);
  }
}

TEST(UnitWidths, Sets) {
  EXPECT_TRUE(InTwoByteCharsets(csUcs2));
  EXPECT_TRUE(InTwoByteCharsets(csUtf7));
  EXPECT_TRUE(InFourByteCharsets(csUcs4));
  EXPECT_TRUE(InFourByteCharsets(csUtf8));
  EXPECT_FALSE(InTwoByteCharsets(csWin1252));
  EXPECT_FALSE(InFourByteCharsets(csDos852));
}

// The stored width counts bytes of the text as it stands: UTF-8 and UTF-7
// are byte sequences, though the conversion reads them in wider units.
TEST(UnitWidths, StoredTextAndSingleByteSets) {
  struct Case {
    TCharsetId id;
    int width;
    bool single_byte;
  };
  const Case cases[] = {
      {csIso1, 1, true},
      {csIso15, 1, true},
      {csWin1258, 1, true},
      {csKoi8R, 1, true},
      {csKamenicky, 1, true},
      {csDos852, 1, true},
      {csUcs2, 2, false},
      {csUcs4, 4, false},
      {csUtf8, 1, false},
      {csUtf7, 1, false},
      {TCharsetId(kCharsetCount), 1, true},
      {TCharsetId(255), 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnitWidth(c.id), c.width) << int(c.id);
    EXPECT_EQ(IsSingleByteCharset(c.id), c.single_byte) << int(c.id);
  }
}

TEST(FindCharset, CanonicalNamesAliasesAndRefusals) {
  for (int i = 0; i < kCharsetCount; ++i) {
    const auto id = static_cast<TCharsetId>(i);
    EXPECT_EQ(FindCharset(CharsetName(id)), id) << CharsetName(id);
  }
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::optional<TCharsetId> id;
  };
  const Case cases[] = {
      // Letter case and the separators people leave out or swap.
      {"utf8", csUtf8},
      {"Utf_8", csUtf8},
      {"u t f - 8", csUtf8},
      {"iso8859-2", csIso2},
      {"ISO_8859_15", csIso15},
      {"windows1250", csWin1250},
      {"koi8r", csKoi8R},
      {"KOI8_R", csKoi8R},
      {"ucs2", csUcs2},
      {"utf7", csUtf7},
      // Aliases beyond the canonical names.
      {"ascii", csIso1},
      {"US-ASCII", csIso1},
      {"latin1", csIso1},
      {"L1", csIso1},
      {"latin2", csIso2},
      {"cyrillic", csIso5},
      {"greek", csIso7},
      {"hebrew", csIso8},
      {"latin5", csIso9},
      {"latin9", csIso15},
      {"cp1250", csWin1250},
      {"CP1258", csWin1258},
      {"cp895", csKamenicky},
      {"ibm852", csDos852},
      // What CharsetFromName would read as some set, a person's name refuses.
      {"", std::nullopt},
      {"--", std::nullopt},
      {"x-cp1250", std::nullopt},
      {"unicode", std::nullopt},
      {"iso-8859-16", std::nullopt},
      {"ISO-8859-1x", std::nullopt},
      {"utf-16", std::nullopt},
      {"latin10", std::nullopt},
      {"utf8\0"s, std::nullopt},
      {"\0utf8"s, std::nullopt},
      {"utf-8 "s + std::string(100000, 'x'), std::nullopt},
      // A long run of separators around a name still names it.
      {std::string(100000, '-') + "utf8" + std::string(100000, ' '), csUtf8},
  };
  for (const Case& c : cases) EXPECT_EQ(FindCharset(c.name), c.id) << c.name.substr(0, 40);
}

// The aliases as the library lists them are the names it accepts, each for
// its own set, and none is a canonical name written as it stands.
TEST(CharsetAliases, EachNamesItsSet) {
  const std::span<const TCharsetAlias> aliases = CharsetAliases();
  ASSERT_FALSE(aliases.empty());
  int previous = 0;
  for (const TCharsetAlias& alias : aliases) {
    EXPECT_EQ(FindCharset(alias.name), alias.id) << alias.name;
    EXPECT_GE(int(alias.id), previous) << alias.name << ": sets in id order";
    previous = alias.id;
    for (int i = 0; i < kCharsetCount; ++i)
      EXPECT_NE(alias.name, CharsetName(TCharsetId(i))) << alias.name;
  }
  // Among them the ones the documentation names.
  for (std::string_view name : {"latin1", "ascii", "cp1252", "utf8", "koi8r", "iso8859-2"}) {
    bool listed = false;
    for (const TCharsetAlias& alias : aliases) listed = listed || alias.name == name;
    EXPECT_TRUE(listed) << name;
  }
}

}  // namespace
}  // namespace mimesplit
