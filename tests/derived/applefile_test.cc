// AppleSingle and AppleDouble files built here from the format's layout: a
// 26-byte header (magic, version, 16 filler bytes, entry count), 12-byte
// entries (id, offset, length), big-endian, then the entries' bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mimesplit/derived/applefile.h>

namespace mimesplit {
namespace {

using K = TDecodeProblemKind;

std::string Be(uint32_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}

struct TEntry {
  uint32_t Id;
  std::string Bytes;
  // Written into the table instead of the real place, when set.
  std::optional<uint32_t> Offset = std::nullopt, Length = std::nullopt;
};

std::string Build(uint32_t magic, uint32_t version, const std::vector<TEntry>& entries) {
  std::string table, body;
  const std::size_t start = 26 + 12 * entries.size();
  for (const TEntry& e : entries) {
    table += Be(e.Id, 4) + Be(e.Offset.value_or(static_cast<uint32_t>(start + body.size())), 4) +
             Be(e.Length.value_or(static_cast<uint32_t>(e.Bytes.size())), 4);
    body += e.Bytes;
  }
  return Be(magic, 4) + Be(version, 4) + std::string(16, '\0') +
         Be(static_cast<uint32_t>(entries.size()), 2) + table + body;
}

constexpr uint32_t kSingle = 0x00051600, kDouble = 0x00051607, kV2 = 0x00020000;

// Dates count seconds from 2000-01-01 00:00 UTC, which is 946684800 in Unix
// time; 0x80000000 is "unknown".
std::string Dates() {
  return Be(0, 4) + Be(86400, 4) + Be(0x80000000, 4) + Be(static_cast<uint32_t>(-86400), 4);
}

std::string FinderInfo() { return "TEXTttxt" + Be(0x0100, 2) + std::string(22, '\0'); }

std::vector<K> Kinds(const TAppleFile& f) {
  std::vector<K> kinds;
  for (const TDecodeProblem& p : f.Problems) kinds.push_back(p.Kind);
  return kinds;
}

TEST(AppleFileTest, AppleDoubleHeader) {
  const TAppleFile f = ReadAppleFile(Build(kDouble, kV2,
                                           {{9, FinderInfo()},
                                            {3, "report.txt"},
                                            {8, Dates()},
                                            {2, "resource bytes"},
                                            {0x7FFF, "an entry of no meaning here"}}));
  EXPECT_EQ(f.Kind, TAppleFileKind::kAppleDouble);
  EXPECT_EQ(f.RealName, "report.txt");
  EXPECT_FALSE(f.DataFork.has_value());
  EXPECT_EQ(f.ResourceFork, "resource bytes");
  EXPECT_EQ(f.Type, "TEXT");
  EXPECT_EQ(f.Creator, "ttxt");
  EXPECT_EQ(f.FinderFlags, 0x0100);
  EXPECT_EQ(f.Created, 946684800);
  EXPECT_EQ(f.Modified, 946684800 + 86400);
  EXPECT_EQ(f.Backup, std::nullopt);
  EXPECT_EQ(f.Accessed, 946684800 - 86400);
  EXPECT_TRUE(f.Problems.empty());
}

TEST(AppleFileTest, AppleSingleCarriesTheDataFork) {
  const std::string data("the file\0itself", 15);
  const TAppleFile f = ReadAppleFile(Build(kSingle, 0x00010000, {{3, "a/b:c"}, {1, data}}));
  EXPECT_EQ(f.Kind, TAppleFileKind::kAppleSingle);
  EXPECT_EQ(f.RealName, "a/b:c");
  EXPECT_EQ(f.DataFork, data);
  EXPECT_TRUE(f.ResourceFork.empty());
  EXPECT_TRUE(f.Type.empty());
  EXPECT_EQ(f.Created, std::nullopt);
  EXPECT_TRUE(f.Problems.empty());
}

struct TBadCase {
  const char* Name;
  std::string Bytes;
  std::vector<K> Problems;
  std::string RealName;
};

TEST(AppleFileTest, BadInput) {
  std::string cut_table = Build(kDouble, kV2, {{3, "name"}, {2, "rsrc"}});
  cut_table.resize(26 + 12 + 5);  // the second entry cut
  std::string huge_count = Build(kDouble, kV2, {{3, "name"}});
  huge_count[24] = '\xFF';
  huge_count[25] = '\xFF';
  const TBadCase cases[] = {
      {"empty", "", {K::kNotFound}, ""},
      {"wrong_magic", Build(0x00051608, kV2, {{3, "n"}}), {K::kNotFound}, ""},
      {"header_cut", Build(kDouble, kV2, {}).substr(0, 20), {K::kTruncated}, ""},
      {"unknown_version", Build(kDouble, 0x00030000, {{3, "n"}}), {K::kBadField}, "n"},
      {"offset_past_end", Build(kDouble, kV2, {{3, "n", 1000}}), {K::kEntryPastEnd}, ""},
      {"length_past_end",
       Build(kDouble, kV2, {{2, "r", std::nullopt, 3}, {3, "n"}}),
       {K::kEntryPastEnd},
       "n"},
      // offset + length overflows 32 bits.
      {"sum_wraps", Build(kDouble, kV2, {{3, "n", 0xFFFFFFF0u, 0x20}}), {K::kEntryPastEnd}, ""},
      {"duplicate",
       Build(kDouble, kV2, {{3, "first"}, {3, "second"}}),
       {K::kDuplicateEntry},
       "first"},
      {"short_dates_and_finder_info",
       Build(kDouble, kV2, {{8, "abc"}, {9, "TEXT"}}),
       {K::kTruncated, K::kTruncated},
       ""},
      // The name's bytes went with the table's end.
      {"table_cut", cut_table, {K::kTruncated, K::kEntryPastEnd}, ""},
      {"huge_count", huge_count, {K::kTruncated}, "name"},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TAppleFile f = ReadAppleFile(c.Bytes);
    EXPECT_EQ(Kinds(f), c.Problems);
    EXPECT_EQ(f.RealName, c.RealName);
    for (const TDecodeProblem& p : f.Problems) EXPECT_LE(p.Offset, c.Bytes.size());
  }
}

}  // namespace
}  // namespace mimesplit
