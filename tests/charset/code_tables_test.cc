#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "charset/published_undefined_bytes.h"
#include <mimesplit/charset/code_tables.h>

namespace mimesplit {
namespace {

// The character sets by their short names, as the tables below list them.
using enum TCharsetId;

// The ids of the single-byte sets, which need not be the lowest.
std::vector<TCharsetId> SingleByteIds() {
  std::vector<TCharsetId> ids;
  for (int id = 0; id < kCharsetCount; ++id)
    if (IsSingleByteCharset(TCharsetId(id))) ids.push_back(TCharsetId(id));
  return ids;
}

TUpperHalf Loaded(TCharsetId id) {
  TUpperHalf table{};
  LoadUpperHalf(id, table);
  return table;
}

// The expected bytes are the lists stated from the published mapping tables,
// which the generator checks its tables against but never builds them from.
TEST(CodeTables, ReplacementCharacterExactlyAtTheUndefinedBytes) {
  const std::vector<TUndefinedCase>& cases = PublishedUndefinedBytes();
  const std::vector<TCharsetId> ids = SingleByteIds();
  ASSERT_EQ(ids.size(), std::size_t{kSingleByteCharsetCount});
  ASSERT_EQ(cases.size(), ids.size());
  for (std::size_t i = 0; i < cases.size(); ++i) ASSERT_EQ(cases[i].id, ids[i]) << cases[i].title;
  for (const TUndefinedCase& c : cases) {
    std::set<int> undefined;
    for (const TByteSpan& s : c.bytes)
      for (int b = s.first; b <= s.last; ++b) undefined.insert(b);
    TUpperHalf table = Loaded(c.id);
    for (int b = 0x80; b <= 0xFF; ++b) {
      if (undefined.count(b))
        EXPECT_EQ(table[b - 0x80], 0xFFFD) << c.title << " byte " << std::hex << b;
      else
        EXPECT_NE(table[b - 0x80], 0xFFFD) << c.title << " byte " << std::hex << b;
    }
  }
}

TEST(CodeTables, NoEntryBelowTheUpperHalf) {
  for (TCharsetId id : SingleByteIds()) {
    TUpperHalf table = Loaded(id);
    for (int k = 0; k < 128; ++k) EXPECT_GE(table[k], 0x80) << "set " << int(id) << " entry " << k;
  }
}

TEST(CodeTables, StatedEntries) {
  struct Case {
    TCharsetId id;
    int byte;
    uint16_t code;
    const char* why;
  };
  const Case cases[] = {
      {kIso7, 0xA4, 0xFFFD, "1987 edition: no euro sign"},
      {kIso7, 0xA5, 0xFFFD, "1987 edition: no drachma sign"},
      {kIso7, 0xAA, 0xFFFD, "1987 edition: no ypogegrammeni"},
      {kIso7, 0xC1, 0x0391, "capital alpha"},
      {kIso9, 0xD0, 0x011E, "G with breve"},
      {kKamenicky, 0x80, 0x010C, "C with caron"},
      {kKamenicky, 0xFF, 0x00A0, "last entry"},
      {kIso1, 0x80, 0x0080, "C1 control"},
      {kIso1, 0x9F, 0x009F, "C1 control"},
      {kIso5, 0x85, 0x0085, "C1 control"},
      {kIso15, 0xA4, 0x20AC, "euro sign"},
      {kIso8, 0xDF, 0x2017, "double low line"},
      {kIso8, 0xFD, 0x200E, "left-to-right mark"},
      {kIso8, 0xFE, 0x200F, "right-to-left mark"},
      {kWin1252, 0x80, 0x20AC, "euro sign"},
      {kWin1252, 0x81, 0xFFFD, "undefined"},
      {kWin1252, 0x8D, 0xFFFD, "undefined"},
      {kWin1252, 0x8F, 0xFFFD, "undefined"},
      {kWin1252, 0x90, 0xFFFD, "undefined"},
      {kWin1252, 0x9D, 0xFFFD, "undefined"},
      {kWin1252, 0x9F, 0x0178, "Y with diaeresis"},
      {kWin1251, 0xC0, 0x0410, "Cyrillic A"},
      {kKoi8R, 0xC1, 0x0430, "Cyrillic a"},
      {kDos852, 0x80, 0x00C7, "C with cedilla"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Loaded(c.id)[c.byte - 0x80], c.code)
        << "set " << int(c.id) << " byte " << std::hex << c.byte << ": " << c.why;
}

TEST(CodeTables, KamenickyRowsAsPublished) {
  // Spot checks across the rows of the table, one entry from each.
  const uint16_t expected[16] = {0x010C, 0x011B, 0x00C9, 0x00FD, 0x00E1, 0x0161, 0x2591, 0x2555,
                                 0x2514, 0x255A, 0x2568, 0x256A, 0x03B1, 0x03A6, 0x2261, 0x2218};
  TUpperHalf table = Loaded(kKamenicky);
  for (int row = 0; row < 16; ++row) EXPECT_EQ(table[row * 8], expected[row]) << "row " << row;
}

TEST(CodeTables, MultiByteSetsLeaveTheTableAlone) {
  for (TCharsetId id : {kUcs2, kUcs4, kUtf8, kUtf7}) {
    TUpperHalf table;
    table.fill(0x1234);
    LoadUpperHalf(id, table);
    for (uint16_t code : table) ASSERT_EQ(code, 0x1234) << "set " << int(id);
    EXPECT_EQ(UpperHalfOf(id), nullptr);
  }
}

TEST(CodeTables, DirectViewEqualsTheLoadedCopy) {
  for (TCharsetId id : SingleByteIds()) {
    ASSERT_NE(UpperHalfOf(id), nullptr) << int(id);
    EXPECT_EQ(*UpperHalfOf(id), Loaded(id));
  }
}

}  // namespace
}  // namespace mimesplit
