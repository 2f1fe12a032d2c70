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
      {"", TCharsetId::kIso1},
      {"us-ascii", TCharsetId::kIso1},
      {"iso-8859-1", TCharsetId::kIso1},
      {"ISO-8859-16", TCharsetId::kIso1},
      {"UTF-16", TCharsetId::kIso1},
      {"iso-8859-150", TCharsetId::kIso15},
      {"iso-8859-8-i", TCharsetId::kIso8},
      {"iso-8859-10", TCharsetId::kIso10},
      {"ISO-8859-13", TCharsetId::kIso13},
      {"iso-8859-14", TCharsetId::kIso14},
      {"iso-8859-2", TCharsetId::kIso2},
      {"iso-8859-3", TCharsetId::kIso3},
      {"iso-8859-4", TCharsetId::kIso4},
      {"iso-8859-5", TCharsetId::kIso5},
      {"iso-8859-6", TCharsetId::kIso6},
      {"iso-8859-7", TCharsetId::kIso7},
      {"iso-8859-9", TCharsetId::kIso9},
      {"windows-1250", TCharsetId::kWin1250},
      {"x-cp1250", TCharsetId::kWin1250},
      {"cp1250", TCharsetId::kIso1},
      {"windows-1251", TCharsetId::kWin1251},
      {"Windows-1252", TCharsetId::kWin1252},
      {"x-cp1253", TCharsetId::kWin1253},
      {"windows-1254", TCharsetId::kWin1254},
      {"windows-1255", TCharsetId::kWin1255},
      {"windows-1256", TCharsetId::kWin1256},
      {"windows-1257", TCharsetId::kWin1257},
      {"windows-1258", TCharsetId::kWin1258},
      {"koi8-r", TCharsetId::kKoi8R},
      {"koi8-u", TCharsetId::kIso1},
      {"x-utf-8", TCharsetId::kUtf8},
      {"utf-8", TCharsetId::kUtf8},
      {"x-utf-7", TCharsetId::kIso1},
      {"utf-7", TCharsetId::kUtf7},
      {"unicode-1-1-utf-7", TCharsetId::kUcs2},
      {"iso-10646-ucs-2", TCharsetId::kUcs2},
      {"iso-10646-ucs-4", TCharsetId::kUcs4},
      {"cp852", TCharsetId::kDos852},
      {"ibm852", TCharsetId::kDos852},
      {"iso-latin-2", TCharsetId::kDos852},
      {"cp895", TCharsetId::kKamenicky},
      {"x-kamenicky", TCharsetId::kKamenicky},
      {"iso-8859-2-852", TCharsetId::kIso2},       // an earlier test wins
      {"windows-1250-895", TCharsetId::kWin1250},  // likewise
      {"x895-utf-8", TCharsetId::kKamenicky},
  };
  for (const Case& c : cases) EXPECT_EQ(CharsetFromName(c.name), c.id) << c.name;
}

TEST(CharsetFromName, OnlyAsciiLettersAreUpperCased) {
  // 0xE9 is no letter here; "utf-8" still matches after it.
  EXPECT_EQ(CharsetFromName("\xe9utf-8"), TCharsetId::kUtf8);
  EXPECT_EQ(CharsetFromName("\xe9iso-8859-2"), TCharsetId::kIso1);
}

TEST(SystemCharset, CodePageTable) {
  struct Case {
    int code_page;
    TCharsetId id;
  };
  const Case cases[] = {
      {1250, TCharsetId::kWin1250}, {1251, TCharsetId::kWin1251}, {1252, TCharsetId::kWin1252},
      {1253, TCharsetId::kWin1253}, {1254, TCharsetId::kWin1254}, {1255, TCharsetId::kWin1255},
      {1256, TCharsetId::kWin1256}, {1257, TCharsetId::kWin1257}, {1258, TCharsetId::kWin1258},
      {437, TCharsetId::kWin1252},  {932, TCharsetId::kWin1252},  {65001, TCharsetId::kWin1252},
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
      {TCharsetId::kIso1, "ISO-8859-1"},
      {TCharsetId::kIso10, "ISO-8859-10"},
      {TCharsetId::kIso15, "ISO-8859-15"},
      {TCharsetId::kWin1250, "WINDOWS-1250"},
      {TCharsetId::kWin1258, "WINDOWS-1258"},
      {TCharsetId::kKoi8R, "KOI8-R"},
      {TCharsetId::kKamenicky, "KAMENICKY"},
      {TCharsetId::kDos852, "CP852"},
      {TCharsetId::kUcs2, "UCS-2"},
      {TCharsetId::kUcs4, "UCS-4"},
      {TCharsetId::kUtf8, "UTF-8"},
      {TCharsetId::kUtf7, "UTF-7"},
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
      {TCharsetId::kIso1, csIso1, 0},
      {TCharsetId::kIso10, csIso10, 9},
      {TCharsetId::kIso15, csIso15, 12},
      {TCharsetId::kWin1250, csWin1250, 13},
      {TCharsetId::kWin1252, csWin1252, 15},
      {TCharsetId::kWin1258, csWin1258, 21},
      {TCharsetId::kKoi8R, csKoi8R, 22},
      {TCharsetId::kKamenicky, csKamenicky, 23},
      {TCharsetId::kDos852, csDos852, 24},
      {TCharsetId::kUcs2, csUcs2, 25},
      {TCharsetId::kUcs4, csUcs4, 26},
      {TCharsetId::kUtf8, csUtf8, 27},
      {TCharsetId::kUtf7, csUtf7, kCharsetCount - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.id), c.value) << CharsetName(c.id);
    EXPECT_EQ(c.older, c.id) << CharsetName(c.id);
  }
}

TEST(UnitWidths, Sets) {
  EXPECT_TRUE(InTwoByteCharsets(TCharsetId::kUcs2));
  EXPECT_TRUE(InTwoByteCharsets(TCharsetId::kUtf7));
  EXPECT_TRUE(InFourByteCharsets(TCharsetId::kUcs4));
  EXPECT_TRUE(InFourByteCharsets(TCharsetId::kUtf8));
  EXPECT_FALSE(InTwoByteCharsets(TCharsetId::kWin1252));
  EXPECT_FALSE(InFourByteCharsets(TCharsetId::kDos852));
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
      {TCharsetId::kIso1, 1, true},         {TCharsetId::kIso15, 1, true},
      {TCharsetId::kWin1258, 1, true},      {TCharsetId::kKoi8R, 1, true},
      {TCharsetId::kKamenicky, 1, true},    {TCharsetId::kDos852, 1, true},
      {TCharsetId::kUcs2, 2, false},        {TCharsetId::kUcs4, 4, false},
      {TCharsetId::kUtf8, 1, false},        {TCharsetId::kUtf7, 1, false},
      {TCharsetId(kCharsetCount), 1, true}, {TCharsetId(255), 1, true},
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
      {"utf8", TCharsetId::kUtf8},
      {"Utf_8", TCharsetId::kUtf8},
      {"u t f - 8", TCharsetId::kUtf8},
      {"iso8859-2", TCharsetId::kIso2},
      {"ISO_8859_15", TCharsetId::kIso15},
      {"windows1250", TCharsetId::kWin1250},
      {"koi8r", TCharsetId::kKoi8R},
      {"KOI8_R", TCharsetId::kKoi8R},
      {"ucs2", TCharsetId::kUcs2},
      {"utf7", TCharsetId::kUtf7},
      // Aliases beyond the canonical names.
      {"ascii", TCharsetId::kIso1},
      {"US-ASCII", TCharsetId::kIso1},
      {"latin1", TCharsetId::kIso1},
      {"L1", TCharsetId::kIso1},
      {"latin2", TCharsetId::kIso2},
      {"cyrillic", TCharsetId::kIso5},
      {"greek", TCharsetId::kIso7},
      {"hebrew", TCharsetId::kIso8},
      {"latin5", TCharsetId::kIso9},
      {"latin9", TCharsetId::kIso15},
      {"cp1250", TCharsetId::kWin1250},
      {"CP1258", TCharsetId::kWin1258},
      {"cp895", TCharsetId::kKamenicky},
      {"ibm852", TCharsetId::kDos852},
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
      {std::string(100000, '-') + "utf8" + std::string(100000, ' '), TCharsetId::kUtf8},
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
