#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <mimesplit/charset/charset.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {
namespace {

// The character sets by their short names, as the tables below list them.
using enum TCharsetId;

TEST(CharsetFromName, OrderedTests) {
  struct Case {
    const char* name;
    TCharsetId id;
  };
  const Case cases[] = {
      {"", kIso1},
      {"us-ascii", kIso1},
      {"iso-8859-1", kIso1},
      {"ISO-8859-16", kIso1},
      {"UTF-16", kIso1},
      {"iso-8859-150", kIso15},
      {"iso-8859-8-i", kIso8},
      {"iso-8859-10", kIso10},
      {"ISO-8859-13", kIso13},
      {"iso-8859-14", kIso14},
      {"iso-8859-2", kIso2},
      {"iso-8859-3", kIso3},
      {"iso-8859-4", kIso4},
      {"iso-8859-5", kIso5},
      {"iso-8859-6", kIso6},
      {"iso-8859-7", kIso7},
      {"iso-8859-9", kIso9},
      {"windows-1250", kWin1250},
      {"x-cp1250", kWin1250},
      {"cp1250", kIso1},
      {"windows-1251", kWin1251},
      {"Windows-1252", kWin1252},
      {"x-cp1253", kWin1253},
      {"windows-1254", kWin1254},
      {"windows-1255", kWin1255},
      {"windows-1256", kWin1256},
      {"windows-1257", kWin1257},
      {"windows-1258", kWin1258},
      {"koi8-r", kKoi8R},
      {"koi8-u", kIso1},
      {"x-utf-8", kUtf8},
      {"utf-8", kUtf8},
      {"x-utf-7", kIso1},
      {"utf-7", kUtf7},
      {"unicode-1-1-utf-7", kUcs2},
      {"iso-10646-ucs-2", kUcs2},
      {"iso-10646-ucs-4", kUcs4},
      {"cp852", kDos852},
      {"ibm852", kDos852},
      {"iso-latin-2", kDos852},
      {"cp895", kKamenicky},
      {"x-kamenicky", kKamenicky},
      {"iso-8859-2-852", kIso2},       // an earlier test wins
      {"windows-1250-895", kWin1250},  // likewise
      {"x895-utf-8", kKamenicky},
  };
  for (const Case& c : cases) EXPECT_EQ(CharsetFromName(c.name), c.id) << c.name;
}

TEST(CharsetFromName, OnlyAsciiLettersAreUpperCased) {
  // 0xE9 is no letter here; "utf-8" still matches after it.
  EXPECT_EQ(CharsetFromName("\xe9utf-8"), kUtf8);
  EXPECT_EQ(CharsetFromName("\xe9iso-8859-2"), kIso1);
}

TEST(SystemCharset, CodePageTable) {
  struct Case {
    int code_page;
    TCharsetId id;
  };
  const Case cases[] = {
      {1250, kWin1250}, {1251, kWin1251}, {1252, kWin1252}, {1253, kWin1253},
      {1254, kWin1254}, {1255, kWin1255}, {1256, kWin1256}, {1257, kWin1257},
      {1258, kWin1258}, {437, kWin1252},  {932, kWin1252},  {65001, kWin1252},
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
      {kIso1, "ISO-8859-1"},
      {kIso10, "ISO-8859-10"},
      {kIso15, "ISO-8859-15"},
      {kWin1250, "WINDOWS-1250"},
      {kWin1258, "WINDOWS-1258"},
      {kKoi8R, "KOI8-R"},
      {kKamenicky, "KAMENICKY"},
      {kDos852, "CP852"},
      {kUcs2, "UCS-2"},
      {kUcs4, "UCS-4"},
      {kUtf8, "UTF-8"},
      {kUtf7, "UTF-7"},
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

// Ids keep the values stored records hold, the rows' order in the registry,
// and the older unscoped spellings name the same ids.
TEST(CharsetId, StableValuesAndOlderSpellings) {
  struct Case {
    TCharsetId id, older;
    int value;
  };
  const Case cases[] = {
      {kIso1, csIso1, 0},
      {kIso10, csIso10, 9},
      {kIso15, csIso15, 12},
      {kWin1250, csWin1250, 13},
      {kWin1252, csWin1252, 15},
      {kWin1258, csWin1258, 21},
      {kKoi8R, csKoi8R, 22},
      {kKamenicky, csKamenicky, 23},
      {kDos852, csDos852, 24},
      {kUcs2, csUcs2, 25},
      {kUcs4, csUcs4, 26},
      {kUtf8, csUtf8, 27},
      {kUtf7, csUtf7, kCharsetCount - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.id), c.value) << CharsetName(c.id);
    EXPECT_EQ(c.older, c.id) << CharsetName(c.id);
  }
}

TEST(UnitWidths, Sets) {
  EXPECT_TRUE(InTwoByteCharsets(kUcs2));
  EXPECT_TRUE(InTwoByteCharsets(kUtf7));
  EXPECT_TRUE(InFourByteCharsets(kUcs4));
  EXPECT_TRUE(InFourByteCharsets(kUtf8));
  EXPECT_FALSE(InTwoByteCharsets(kWin1252));
  EXPECT_FALSE(InFourByteCharsets(kDos852));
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
      {kIso1, 1, true},
      {kIso15, 1, true},
      {kWin1258, 1, true},
      {kKoi8R, 1, true},
      {kKamenicky, 1, true},
      {kDos852, 1, true},
      {kUcs2, 2, false},
      {kUcs4, 4, false},
      {kUtf8, 1, false},
      {kUtf7, 1, false},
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
      {"utf8", kUtf8},
      {"Utf_8", kUtf8},
      {"u t f - 8", kUtf8},
      {"iso8859-2", kIso2},
      {"ISO_8859_15", kIso15},
      {"windows1250", kWin1250},
      {"koi8r", kKoi8R},
      {"KOI8_R", kKoi8R},
      {"ucs2", kUcs2},
      {"utf7", kUtf7},
      // Aliases beyond the canonical names.
      {"ascii", kIso1},
      {"US-ASCII", kIso1},
      {"latin1", kIso1},
      {"L1", kIso1},
      {"latin2", kIso2},
      {"cyrillic", kIso5},
      {"greek", kIso7},
      {"hebrew", kIso8},
      {"latin5", kIso9},
      {"latin9", kIso15},
      {"cp1250", kWin1250},
      {"CP1258", kWin1258},
      {"cp895", kKamenicky},
      {"ibm852", kDos852},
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
      {std::string(100000, '-') + "utf8" + std::string(100000, ' '), kUtf8},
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
    previous = int(alias.id);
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
