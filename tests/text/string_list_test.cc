#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <mimesplit/text/error.h>
#include <mimesplit/text/string_list.h>
#include <mimesplit/text/string_list_storage.h>

namespace mimesplit {
namespace {

std::vector<std::string> Entries(const TStringList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.Count(); ++i) out.emplace_back(list[i]);
  return out;
}

using Lines = std::vector<std::string>;

TEST(FromText, LoadingRule) {
  struct Case {
    std::string text;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two breaks
      {"\r\n\r\n", {"", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {std::string("ab\0cd\r\nef", 9), {"ab"}},  // NUL ends the text
      {std::string("ab\r\n\0cd", 7), {"ab"}},    // no line when NUL starts one
      {std::string("\0", 1), {}},
      {"x\xff\x80 \t", {"x\xff\x80 \t"}},  // bytes kept as they are
  };
  for (const Case& c : cases) EXPECT_EQ(Entries(TStringList::FromText(c.text)), c.lines) << c.text;
}

TEST(FromText, BreaksAtEveryOffsetOfLongText) {
  // Lines of every length from 0 to 200, each ended by one of the four kinds
  // of break, so breaks fall at every offset of an 8-byte word and of the
  // 16- and 64-byte steps of a long line. A lone CR is never followed by an
  // LF here, or the two would make one break.
  const std::string breaks[] = {"\r\n", "\n", "\n\r", "\r"};
  std::string text;
  Lines expected;
  for (int length = 0; length <= 200; ++length) {
    for (const std::string& brk : breaks) {
      std::string line(static_cast<std::size_t>(length), static_cast<char>('a' + length % 26));
      if (length > 2) line[1] = '\x80';
      text += line + brk;
      expected.push_back(line);
      if (brk == "\n\r") expected.push_back("");
    }
  }
  text += std::string(13, 'z');
  expected.push_back(std::string(13, 'z'));
  EXPECT_EQ(Entries(TStringList::FromText(text)), expected);

  // A NUL at any offset of a long second line ends the text there.
  for (std::size_t at = 0; at < 200; ++at) {
    std::string line(200, 'q');
    line[at] = '\0';
    const Lines lines = Entries(TStringList::FromText("first\r\n" + line + "\r\nlast\r\n"));
    const Lines want = at == 0 ? Lines{"first"} : Lines{"first", std::string(at, 'q')};
    EXPECT_EQ(lines, want) << at;
  }
}

// A short text at the start of 100 GB of NUL bytes (as a sparse file reads):
// the list's room follows the text, not the bytes after it, which are never
// even touched.
TEST(FromBytes, BytesAfterTheFirstNulCostNoRoom) {
  constexpr std::size_t size = std::size_t{100} * 1000 * 1000 * 1000;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no 100 GB of address space here";
  std::shared_ptr<const void> owner(map, [](const void* p) { munmap(const_cast<void*>(p), size); });
  const char text[] = "Subject: x\r\n\r\nbody";
  std::memcpy(map, text, sizeof text - 1);
  const TStringList list = TStringList::FromBytes(owner, static_cast<const char*>(map), size);
  EXPECT_EQ(Entries(list), (Lines{"Subject: x", "", "body"}));
}

TEST(StringList, AppendJoinAndCopyAreIndependent) {
  TStringList a;
  EXPECT_EQ(a.Join(), "");
  a.Append("one");
  a.Append(std::string("t\0o", 3));
  EXPECT_EQ(a.Join(), std::string("one\r\nt\0o\r\n", 10));
  EXPECT_EQ(a.JoinedSize(), 10u);
  TStringList b = a;
  b.Append("three");
  EXPECT_EQ(a.Count(), 2u);
  EXPECT_EQ(b.Count(), 3u);
  a.Append("four");
  EXPECT_EQ(Entries(a), (Lines{"one", std::string("t\0o", 3), "four"}));
  EXPECT_EQ(Entries(b), (Lines{"one", std::string("t\0o", 3), "three"}));
}

TEST(StringList, WindowsShareAndTrim) {
  TStringList all = TStringList::FromText("h: 1\r\n\r\nbody  \r\n \t\r\nend\r\n");
  TStringList raw = TStringList::Window(all, 2, 5, false);
  EXPECT_EQ(Entries(raw), (Lines{"body  ", " \t", "end"}));
  TStringList trimmed = TStringList::Window(raw, 0, 100, true);
  EXPECT_EQ(Entries(trimmed), (Lines{"body", "", "end"}));
  EXPECT_TRUE(TStringListStorage::SameStorage(trimmed, all));
  EXPECT_EQ(TStringListStorage::StorageIndex(trimmed), 2u);
  // A window of a trimmed list stays trimmed.
  EXPECT_EQ(Entries(TStringList::Window(trimmed, 0, 1, false)), (Lines{"body"}));
  EXPECT_TRUE(TStringList::Window(all, 3, 3, false).Empty());
  // Appending to a window copies its views, never changing the source.
  trimmed.Append("more");
  EXPECT_EQ(Entries(trimmed), (Lines{"body", "", "end", "more"}));
  EXPECT_EQ(all.Count(), 5u);
  EXPECT_EQ(all[2], "body  ");
}

TEST(StringList, SharedBytesOutliveTheirSource) {
  TStringList kept;
  {
    TStringList source = TStringList::FromText("alpha\nbeta\n");
    kept.AppendFrom(source, 1);
    kept.AppendShared(source, source[0].substr(1, 3));
  }
  EXPECT_EQ(Entries(kept), (Lines{"beta", "lph"}));
}

TEST(StringList, JoinedViewOnlyWhenTheBytesAgree) {
  const TStringList crlf = TStringList::FromText("h\r\n\r\nab\r\n\r\ncd\r\nlast");
  struct Case {
    const char* name;
    TStringList list;
    bool view;
  };
  TStringList appended = TStringList::Window(crlf, 2, 4, false);
  appended.Append("x");
  const Case cases[] = {
      {"CR LF lines", TStringList::Window(crlf, 1, 5, false), true},
      {"trimmed but unchanged", TStringList::Window(crlf, 2, 5, true), true},
      {"last line without a break", TStringList::Window(crlf, 4, 6, false), false},
      {"LF lines", TStringList::FromText("a\nb\n"), false},
      {"trailing blanks trimmed away",
       TStringList::Window(TStringList::FromText("a \r\nb\r\n"), 0, 2, true), false},
      {"an owned line", appended, false},
      {"empty", TStringList(), true},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> view = c.list.JoinedView();
    EXPECT_EQ(view.has_value(), c.view) << c.name;
    if (view) {
      EXPECT_EQ(*view, c.list.Join()) << c.name;
    }
  }
}

TEST(StringList, DeleteLastAndClear) {
  TStringList list = TStringList::FromText("a\nb\n");
  list.DeleteLast();
  EXPECT_EQ(Entries(list), (Lines{"a"}));
  list.Append("c");
  EXPECT_EQ(Entries(list), (Lines{"a", "c"}));
  list.Clear();
  EXPECT_TRUE(list.Empty());
  list.DeleteLast();
  EXPECT_TRUE(list.Empty());
}

// The storage indices of the lines that begin with "--", from the lines
// themselves.
std::vector<std::uint32_t> DashedOf(const Lines& lines) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with("--")) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

std::vector<std::uint32_t> DashedIndices(const TStringList& list) {
  const auto dashed = TStringListStorage::DashedStorageIndices(list);
  return dashed ? std::vector<std::uint32_t>(dashed->begin(), dashed->end())
                : std::vector<std::uint32_t>{};
}

// Every part of a tree holds five lists: a counted pointer and two 32-bit
// bounds.
TEST(StringList, ListIsAPointerAndTwoWords) { EXPECT_EQ(sizeof(TStringList), sizeof(void*) + 8); }

// The store is reserved from a count of the lines, no more and no fewer, and
// the lines beginning with "--" are noted as they are. Dashes, breaks and a
// NUL fall at every offset of a 16-byte block, and across blocks.
TEST(FromText, StoreSizedToItsLines) {
  struct Case {
    std::string text;
    Lines lines;
  };
  std::vector<Case> cases = {
      {"", {}},
      {"--", {"--"}},
      {"-", {"-"}},
      {"a\r\n--b\r\n-c\r\n--", {"a", "--b", "-c", "--"}},
      {"x--\n\r--\r\r--\n", {"x--", "", "--", "", "--"}},
      {std::string("--\0--\r\n", 7), {"--"}},
      {std::string("-\0-\r\n", 5), {"-"}},
      {"\r\n\r\n\n\r", {"", "", "", ""}},
  };
  const std::string breaks[] = {"\r\n", "\n", "\n\r", "\r"};
  std::string text;
  Lines lines;
  for (int length = 0; length <= 37; ++length) {
    for (const std::string& brk : breaks) {
      std::string line(static_cast<std::size_t>(length), 'y');
      if (length % 3 != 2) line.replace(0, std::min<std::size_t>(line.size(), 2), "--");
      if (length % 5 == 1) line[length / 2] = '-';
      text += line + brk;
      lines.push_back(line);
      if (brk == "\n\r") lines.push_back("");
    }
  }
  cases.push_back({text, lines});
  // The same text cut short by a NUL at each offset of one 16-byte block.
  for (std::size_t cut = 100; cut < 116; ++cut) {
    std::string shortened = text;
    shortened[cut] = '\0';
    Lines expected = Entries(TStringList::FromText(text.substr(0, cut)));
    cases.push_back({shortened, expected});
  }
  for (const Case& c : cases) {
    const TStringList list = TStringList::FromText(c.text);
    EXPECT_EQ(Entries(list), c.lines) << c.text;
    EXPECT_EQ(TStringListStorage::ReservedEntries(list), c.lines.size()) << c.text;
    EXPECT_EQ(DashedIndices(list), DashedOf(c.lines)) << c.text;
  }
}

// Lines that lie in the loaded text and lines that do not, mixed in one
// store: each reads back as it was given, through the list and through the
// storage.
TEST(StringList, LoadedAndOwnedLinesMix) {
  TStringList list = TStringList::FromText("alpha\r\nbeta\r\n\r\n");
  list.AppendShared(list, list[0].substr(1, 2));
  EXPECT_EQ(Entries(list), (Lines{"alpha", "beta", "", "lp"}));
  list.Append("");
  list.Append("owned");
  TStringList other = TStringList::FromText("gamma");
  list.AppendFrom(other, 0);
  list.AppendShared(list, list[1]);
  const Lines want = {"alpha", "beta", "", "lp", "", "owned", "gamma", "beta"};
  EXPECT_EQ(Entries(list), want);
  const TStringListStorage::TEntries entries = TStringListStorage::StorageEntries(list);
  ASSERT_EQ(entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(entries[i], want[i]) << i;
  EXPECT_EQ(TStringListStorage::StorageEntries(TStringList()).size(), 0u);
}

// Lowers the storage's entry limit for one test.
class EntryLimit : public ::testing::Test {
 protected:
  void SetUp() override { TStringListStorage::SetEntryLimit(4); }
  void TearDown() override { TStringListStorage::SetEntryLimit(0); }
};

TEST_F(EntryLimit, MoreLinesThanAStoreHoldsAreRefusedNotCut) {
  EXPECT_EQ(TStringListStorage::EntryLimit(), 4u);
  EXPECT_EQ(TStringList::FromText("a\nb\nc\nd").Count(), 4u);
  EXPECT_EQ(TStringList::FromText("a\nb\nc\nd\n").Count(), 4u);  // a final break adds none
  EXPECT_EQ(TStringList::FromText(std::string("a\nb\nc\nd\n\0e\n", 11)).Count(), 4u);
  EXPECT_THROW(TStringList::FromText("a\nb\nc\nd\ne"), TMimeError);
  EXPECT_THROW(TStringList::FromText("\n\n\n\n\n"), TMimeError);

  TStringList full = TStringList::FromText("a\nb\nc\nd");
  EXPECT_THROW(full.Append("e"), TMimeError);
  EXPECT_THROW(full.AppendShared(full, full[0]), TMimeError);
  EXPECT_EQ(Entries(full), (Lines{"a", "b", "c", "d"}));
  // A window of it copies only its own entries, so it has room again.
  TStringList window = TStringList::Window(full, 1, 3, false);
  window.Append("e");
  EXPECT_EQ(Entries(window), (Lines{"b", "c", "e"}));
}

TEST(EntryLimitDefault, CountsThirtyTwoBits) {
  EXPECT_EQ(TStringListStorage::EntryLimit(), std::size_t{UINT32_MAX});
}

TEST(RightTrimmed, RemovesControlAndBlankOnly) {
  EXPECT_EQ(RightTrimmed(" a \t\r\x01"), " a");
  EXPECT_EQ(RightTrimmed("a\xa0"), "a\xa0");
  EXPECT_EQ(RightTrimmed("   "), "");
}

}  // namespace
}  // namespace mimesplit
