#include "charset/code_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace mimesplit {
namespace {

struct TByteSpan {
  int first, last;
};

struct TUndefinedCase {
  TCharsetId id;
  const char* name;
  std::vector<TByteSpan> bytes;  // the bytes holding U+FFFD, and only those
};

// The undefined bytes of each set, as the published mappings and the 1987
// edition of ISO 8859-7 give them.
const std::vector<TUndefinedCase>& UndefinedCases() {
  static const std::vector<TUndefinedCase> cases = {
      {csIso1, "ISO 8859-1", {}},
      {csIso2, "ISO 8859-2", {}},
      {csIso3,
       "ISO 8859-3",
       {{0xA5, 0xA5},
        {0xAE, 0xAE},
        {0xBE, 0xBE},
        {0xC3, 0xC3},
        {0xD0, 0xD0},
        {0xE3, 0xE3},
        {0xF0, 0xF0}}},
      {csIso4, "ISO 8859-4", {}},
      {csIso5, "ISO 8859-5", {}},
      {csIso6,
       "ISO 8859-6",
       {{0xA1, 0xA3},
        {0xA5, 0xAB},
        {0xAE, 0xBA},
        {0xBC, 0xBE},
        {0xC0, 0xC0},
        {0xDB, 0xDF},
        {0xF3, 0xFF}}},
      {csIso7,
       "ISO 8859-7",
       {{0xA4, 0xA5}, {0xAA, 0xAA}, {0xAE, 0xAE}, {0xD2, 0xD2}, {0xFF, 0xFF}}},
      {csIso8, "ISO 8859-8", {{0xA1, 0xA1}, {0xBF, 0xDE}, {0xFB, 0xFC}, {0xFF, 0xFF}}},
      {csIso9, "ISO 8859-9", {}},
      {csIso10, "ISO 8859-10", {}},
      {csIso13, "ISO 8859-13", {}},
      {csIso14, "ISO 8859-14", {}},
      {csIso15, "ISO 8859-15", {}},
      {csWin1250, "cp1250", {{0x81, 0x81}, {0x83, 0x83}, {0x88, 0x88}, {0x90, 0x90}, {0x98, 0x98}}},
      {csWin1251, "cp1251", {{0x98, 0x98}}},
      {csWin1252, "cp1252", {{0x81, 0x81}, {0x8D, 0x8D}, {0x8F, 0x90}, {0x9D, 0x9D}}},
      {csWin1253,
       "cp1253",
       {{0x81, 0x81},
        {0x88, 0x88},
        {0x8A, 0x8A},
        {0x8C, 0x90},
        {0x98, 0x98},
        {0x9A, 0x9A},
        {0x9C, 0x9F},
        {0xAA, 0xAA},
        {0xD2, 0xD2},
        {0xFF, 0xFF}}},
      {csWin1254, "cp1254", {{0x81, 0x81}, {0x8D, 0x90}, {0x9D, 0x9E}}},
      {csWin1255,
       "cp1255",
       {{0x81, 0x81},
        {0x8A, 0x8A},
        {0x8C, 0x90},
        {0x9A, 0x9A},
        {0x9C, 0x9F},
        {0xCA, 0xCA},
        {0xD9, 0xDF},
        {0xFB, 0xFC},
        {0xFF, 0xFF}}},
      {csWin1256, "cp1256", {}},
      {csWin1257,
       "cp1257",
       {{0x81, 0x81},
        {0x83, 0x83},
        {0x88, 0x88},
        {0x8A, 0x8A},
        {0x8C, 0x8C},
        {0x90, 0x90},
        {0x98, 0x98},
        {0x9A, 0x9A},
        {0x9C, 0x9C},
        {0x9F, 0x9F},
        {0xA1, 0xA1},
        {0xA5, 0xA5}}},
      {csWin1258, "cp1258", {{0x81, 0x81}, {0x8A, 0x8A}, {0x8D, 0x90}, {0x9A, 0x9A}, {0x9D, 0x9E}}},
      {csKoi8R, "KOI8-R", {}},
      {csKamenicky, "Kamenicky", {}},
      {csDos852, "cp852", {}},
  };
  return cases;
}

TUpperHalf Loaded(TCharsetId id) {
  TUpperHalf table{};
  LoadUpperHalf(id, table);
  return table;
}

TEST(CodeTables, ReplacementCharacterExactlyAtTheUndefinedBytes) {
  ASSERT_EQ(UndefinedCases().size(), 25u);
  for (const TUndefinedCase& c : UndefinedCases()) {
    std::set<int> undefined;
    for (const TByteSpan& s : c.bytes)
      for (int b = s.first; b <= s.last; ++b) undefined.insert(b);
    TUpperHalf table = Loaded(c.id);
    for (int b = 0x80; b <= 0xFF; ++b) {
      if (undefined.count(b))
        EXPECT_EQ(table[b - 0x80], 0xFFFD) << c.name << " byte " << std::hex << b;
      else
        EXPECT_NE(table[b - 0x80], 0xFFFD) << c.name << " byte " << std::hex << b;
    }
  }
}

TEST(CodeTables, NoEntryBelowTheUpperHalf) {
  for (int id = csIso1; id <= csDos852; ++id) {
    TUpperHalf table = Loaded(static_cast<TCharsetId>(id));
    for (int k = 0; k < 128; ++k) EXPECT_GE(table[k], 0x80) << "set " << id << " entry " << k;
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
      {csIso7, 0xA4, 0xFFFD, "1987 edition: no euro sign"},
      {csIso7, 0xA5, 0xFFFD, "1987 edition: no drachma sign"},
      {csIso7, 0xAA, 0xFFFD, "1987 edition: no ypogegrammeni"},
      {csIso7, 0xC1, 0x0391, "capital alpha"},
      {csIso9, 0xD0, 0x011E, "G with breve"},
      {csKamenicky, 0x80, 0x010C, "C with caron"},
      {csKamenicky, 0xFF, 0x00A0, "last entry"},
      {csIso1, 0x80, 0x0080, "C1 control"},
      {csIso1, 0x9F, 0x009F, "C1 control"},
      {csIso5, 0x85, 0x0085, "C1 control"},
      {csIso15, 0xA4, 0x20AC, "euro sign"},
      {csIso8, 0xDF, 0x2017, "double low line"},
      {csIso8, 0xFD, 0x200E, "left-to-right mark"},
      {csIso8, 0xFE, 0x200F, "right-to-left mark"},
      {csWin1252, 0x80, 0x20AC, "euro sign"},
      {csWin1252, 0x81, 0xFFFD, "undefined"},
      {csWin1252, 0x8D, 0xFFFD, "undefined"},
      {csWin1252, 0x8F, 0xFFFD, "undefined"},
      {csWin1252, 0x90, 0xFFFD, "undefined"},
      {csWin1252, 0x9D, 0xFFFD, "undefined"},
      {csWin1252, 0x9F, 0x0178, "Y with diaeresis"},
      {csWin1251, 0xC0, 0x0410, "Cyrillic A"},
      {csKoi8R, 0xC1, 0x0430, "Cyrillic a"},
      {csDos852, 0x80, 0x00C7, "C with cedilla"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Loaded(c.id)[c.byte - 0x80], c.code)
        << "set " << int(c.id) << " byte " << std::hex << c.byte << ": " << c.why;
}

TEST(CodeTables, KamenickyRowsAsPublished) {
  // Spot checks across the rows of the table, one entry from each.
  const uint16_t expected[16] = {0x010C, 0x011B, 0x00C9, 0x00FD, 0x00E1, 0x0161, 0x2591, 0x2555,
                                 0x2514, 0x255A, 0x2568, 0x256A, 0x03B1, 0x03A6, 0x2261, 0x2218};
  TUpperHalf table = Loaded(csKamenicky);
  for (int row = 0; row < 16; ++row) EXPECT_EQ(table[row * 8], expected[row]) << "row " << row;
}

TEST(CodeTables, MultiByteSetsLeaveTheTableAlone) {
  for (TCharsetId id : {csUcs2, csUcs4, csUtf8, csUtf7}) {
    TUpperHalf table;
    table.fill(0x1234);
    LoadUpperHalf(id, table);
    for (uint16_t code : table) ASSERT_EQ(code, 0x1234) << "set " << int(id);
    EXPECT_EQ(UpperHalfOf(id), nullptr);
  }
}

TEST(CodeTables, DirectViewEqualsTheLoadedCopy) {
  for (int id = csIso1; id <= csDos852; ++id) {
    ASSERT_NE(UpperHalfOf(static_cast<TCharsetId>(id)), nullptr);
    EXPECT_EQ(*UpperHalfOf(static_cast<TCharsetId>(id)), Loaded(static_cast<TCharsetId>(id)));
  }
}

}  // namespace
}  // namespace mimesplit
