#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/mime/internal/delimiter_index.h>

namespace mimesplit {
namespace {

using Positions = std::vector<std::size_t>;

// The plain model: every position p >= from of the window (stored lines
// base..base+count-1) whose line as stored begins with "--" + boundary.
Positions Expected(const std::vector<std::string>& stored, std::size_t base, std::size_t count,
                   std::string_view boundary, std::size_t from) {
  const std::string delimiter = "--" + std::string(boundary);
  Positions out;
  for (std::size_t p = from; p < count; ++p)
    if (std::string_view(stored[base + p]).starts_with(delimiter)) out.push_back(p);
  return out;
}

Positions Got(const TDelimiterIndex& index, TDelimiterIndex::TLookup lookup,
              const TStringList& lines, std::size_t from) {
  Positions out;
  for (std::size_t p : index.Candidates(lookup, lines, from)) out.push_back(p);
  return out;
}

// CR LF after every line, for a list loaded the way messages are (with its
// dashed lines noted while splitting).
std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A list built by appending, whose dashed lines the index has to find itself.
TStringList Appended(const std::vector<std::string>& lines) {
  TStringList list;
  for (const std::string& line : lines) list.Append(line);
  return list;
}

struct IndexCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> boundaries;
};

// Boundaries of more than 16 bytes that agree on their first 16 and more,
// texts whose first 16 bytes agree and whose lengths differ, delimiters that
// are prefixes of each other, and lines that are nearly delimiters.
std::vector<IndexCase> Cases() {
  const std::string p = "----=_NextPart_000_0012_01D9";  // 28 bytes
  return {
      {"long shared prefixes",
       {"Content-Type: multipart/mixed", "", "--" + p + "A", "x", "--" + p + "B", "--" + p + "AB",
        "--" + p, "--" + p + "A--", "--" + p.substr(0, 16), "--" + p.substr(0, 17),
        "--" + p + "B--", "--" + p + "A "},
       {p, p + "A", p + "B", p + "AB", p + "A--", p.substr(0, 15), p.substr(0, 16), p.substr(0, 17),
        p + "C", "----=_NextPart_001"}},
      {"equal first 16 bytes, different lengths",
       {"--abcdefghijklmnop", "--abcdefghijklmnopq", "--abcdefghijklmno", "--abcdefghijklmnopqr",
        "--abcdefghijklmnop", "--abcdefghijklmnopqrs--", "--abcdefghijklmnoq",
        "--abcdefghijklmnopqr", "--abcdefgh", "--abcdefghi", "--abcdefg"},
       {"abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq", "abcdefghijklmnopqr",
        "abcdefghijklmnopqrs", "abcdefghijklmnoq", "abcdefghijklmnopp", "abcdefgh", "abcdefghi",
        "abcdefghj", "abcdefg", "abcdefghijklmnopqrst"}},
      {"short delimiters, near misses and the empty boundary",
       {"", "--", "-", "---", "--b", "- -b", "--b--", " --b", "--bb", "--b ", "--c", "--", "--b\t",
        "-b", "--B"},
       {"", "-", "b", "b-", "b--", "bb", "b ", "B", "c", "d", "--"}},
      // Every boundary is a prefix of the first line, and each begins a set
      // of its own there.
      {"many boundaries are prefixes of one line",
       {"--aaaaaa", "--aaaaab", "--aaaab", "--aaab", "--aab", "--ab", "--aaaaaa--"},
       {"a", "aa", "aaa", "aaaa", "aaaaa", "aaaaaa", "aaaaaaa", "aaaaaa-", "ab"}},
      {"no line begins with --", {"a", "b", "", "-", "- -"}, {"", "b"}},
  };
}

// Windows of the root (first, last, trim) the lookups are asked for.
struct Window {
  std::size_t first;
  std::size_t last;
  bool trim;
};

// Every boundary of every case, each asked from every position of several
// windows, against the model; the lookups are made first and in three
// orders, so the search starts from every kind of hint and every handle has
// to stay good while later lookups add line sets.
TEST(DelimiterIndex, MatchesALinearScanFromEveryPosition) {
  for (const IndexCase& c : Cases()) {
    const std::size_t n = c.lines.size();
    const Window windows[] = {{0, n, false}, {0, n, true},      {1, n - 1, false},
                              {2, n, true},  {n / 2, n, false}, {0, n / 2, true}};
    for (bool loaded : {true, false}) {
      const TStringList root = loaded ? TStringList::FromText(Text(c.lines)) : Appended(c.lines);
      ASSERT_EQ(root.Count(), n) << c.name;
      std::vector<std::string> order = c.boundaries;
      for (int pass = 0; pass < 3; ++pass) {
        if (pass == 1) std::reverse(order.begin(), order.end());
        if (pass == 2) std::rotate(order.begin(), order.begin() + order.size() / 2, order.end());
        TDelimiterIndex index(root);
        std::vector<TDelimiterIndex::TLookup> lookups;
        for (const std::string& b : order) lookups.push_back(index.Lookup(b));
        // The same boundary again gives the same handle.
        for (std::size_t k = 0; k < order.size(); ++k)
          EXPECT_EQ(index.Lookup(order[k]), lookups[k]) << c.name << " boundary " << order[k];
        for (const Window& w : windows) {
          const TStringList lines = TStringList::Window(root, w.first, w.last, w.trim);
          ASSERT_TRUE(lines.Empty() || index.Covers(lines)) << c.name;
          for (std::size_t k = 0; k < order.size(); ++k)
            for (std::size_t from = 0; from <= lines.Count(); ++from)
              EXPECT_EQ(Got(index, lookups[k], lines, from),
                        Expected(c.lines, w.first, lines.Count(), order[k], from))
                  << c.name << (loaded ? ", loaded" : ", appended") << ", boundary \"" << order[k]
                  << "\", window " << w.first << ".." << w.last << (w.trim ? " trimmed" : "")
                  << ", from " << from;
        }
      }
    }
  }
}

Positions GotWithCursor(const TDelimiterIndex& index, TDelimiterIndex::TLookup lookup,
                        const TStringList& lines, std::size_t from, uint32_t* cursor) {
  Positions out;
  for (std::size_t p : index.Candidates(lookup, lines, from, cursor)) out.push_back(p);
  return out;
}

// A cursor only saves searching: with one kept across calls the answers are
// the model's, whether from goes forward (as a part's searches do), back,
// or the cursor was left by another window of the root.
TEST(DelimiterIndex, ACursorChangesNoAnswer) {
  for (const IndexCase& c : Cases()) {
    const std::size_t n = c.lines.size();
    const TStringList root = TStringList::FromText(Text(c.lines));
    TDelimiterIndex index(root);
    std::vector<TDelimiterIndex::TLookup> lookups;
    for (const std::string& b : c.boundaries) lookups.push_back(index.Lookup(b));
    for (std::size_t k = 0; k < lookups.size(); ++k) {
      uint32_t cursor = 0;
      for (const Window& w : {Window{0, n, false}, Window{n / 2, n, true}, Window{1, n, false}}) {
        const TStringList lines = TStringList::Window(root, w.first, w.last, w.trim);
        std::vector<std::size_t> froms;
        for (std::size_t from = 0; from <= lines.Count(); ++from) froms.push_back(from);
        for (std::size_t from = lines.Count() + 1; from-- > 0;) froms.push_back(from);
        for (std::size_t from : froms)
          EXPECT_EQ(GotWithCursor(index, lookups[k], lines, from, &cursor),
                    Expected(c.lines, w.first, lines.Count(), c.boundaries[k], from))
              << c.name << ", boundary \"" << c.boundaries[k] << "\", window " << w.first << ".."
              << w.last << ", from " << from;
      }
    }
  }
}

// A multipart of many body parts: its delimiters found one after the other
// with one cursor, each search starting past the last.
TEST(DelimiterIndex, ACursorWalksManyDelimitersInOrder) {
  std::vector<std::string> lines = {"Content-Type: multipart/mixed; boundary=s", ""};
  for (int i = 0; i < 2000; ++i) {
    lines.push_back("--s");
    lines.push_back("--" + std::to_string(i));  // a dashed line of another boundary
    lines.push_back("body");
  }
  lines.push_back("--s--");
  const TStringList root = TStringList::FromText(Text(lines));
  TDelimiterIndex index(root);
  const TDelimiterIndex::TLookup s = index.Lookup("s");
  uint32_t cursor = 0;
  std::size_t from = 0;
  for (int i = 0; i <= 2000; ++i) {
    const TDelimiterIndex::TPositions found = index.Candidates(s, root, from, &cursor);
    ASSERT_FALSE(found.empty()) << i;
    EXPECT_EQ(*found.begin(), static_cast<std::size_t>(2 + 3 * i)) << i;
    from = *found.begin() + 1;
  }
  EXPECT_TRUE(index.Candidates(s, root, from, &cursor).empty());
}

// Keys hold eleven bytes after the dashes: texts that agree on them and go
// on are told apart by the text. A boundary's few lines answer from the
// entries when their storage order agrees with the sorted order ("b1" and
// "b1--" below) and through a sorted set when it does not ("b": "b", "b--",
// "b1", "b1--" sort against the storage order); both kinds, and a stretch
// too long for the first, against the model from every position.
TEST(DelimiterIndex, KeyEdgeAndShortStretchesOutOfOrder) {
  std::vector<std::string> lines = {
      "--abcdefghijk", "--abcdefghijkl", "--abcdefghij", "--abcdefghijk--", "--b1",
      "--b",           "--b1--",         "--b--",        "--abcdefghijkm",  "x"};
  for (int i = 0; i < 12; ++i) lines.push_back("--many");
  const std::vector<std::string> boundaries = {
      "abcdefghij", "abcdefghijk", "abcdefghijkl", "abcdefghijkm", "abcdefghijk-", "abcdefghijklm",
      "b",          "b1",          "b-",           "many",         "man",          ""};
  const TStringList root = TStringList::FromText(Text(lines));
  TDelimiterIndex index(root);
  std::vector<TDelimiterIndex::TLookup> lookups;
  for (const std::string& b : boundaries) lookups.push_back(index.Lookup(b));
  for (const Window& w : {Window{0, lines.size(), false}, Window{3, lines.size() - 4, true}}) {
    const TStringList part = TStringList::Window(root, w.first, w.last, w.trim);
    for (std::size_t k = 0; k < boundaries.size(); ++k) {
      EXPECT_EQ(index.Lookup(boundaries[k]), lookups[k]) << boundaries[k];
      for (std::size_t from = 0; from <= part.Count(); ++from)
        EXPECT_EQ(Got(index, lookups[k], part, from),
                  Expected(lines, w.first, part.Count(), boundaries[k], from))
            << "boundary \"" << boundaries[k] << "\", window " << w.first << ", from " << from;
    }
  }
}

// An index over a window of a longer list (as a part decomposed on its own
// would have) sees only the window's lines, and windows of windows.
TEST(DelimiterIndex, RootThatIsATrimmedWindow) {
  const std::vector<std::string> all = {"--b", "x", "--b ", "--b", "", "--bc", "--b--", "--b"};
  const TStringList whole = TStringList::FromText(Text(all));
  const TStringList root = TStringList::Window(whole, 1, 7, true);
  TDelimiterIndex index(root);
  const TDelimiterIndex::TLookup b = index.Lookup("b");
  // Stored "--b " begins with "--b " though the window reads "--b".
  const TDelimiterIndex::TLookup b_blank = index.Lookup("b ");
  EXPECT_EQ(Got(index, b, root, 0), (Positions{1, 2, 4, 5}));
  EXPECT_EQ(Got(index, b_blank, root, 0), (Positions{1}));
  const TStringList inner = TStringList::Window(root, 2, 6, false);
  ASSERT_TRUE(index.Covers(inner));
  EXPECT_EQ(Got(index, b, inner, 0), (Positions{0, 2, 3}));
  EXPECT_EQ(Got(index, b, inner, 1), (Positions{2, 3}));
  EXPECT_EQ(Got(index, b, inner, 4), Positions{});
  // Lines of the longer list outside the root, and other storage, are not
  // covered.
  EXPECT_FALSE(index.Covers(whole));
  EXPECT_FALSE(index.Covers(TStringList::Window(whole, 0, 3, false)));
  EXPECT_FALSE(index.Covers(TStringList::Window(whole, 6, 8, false)));
  EXPECT_FALSE(index.Covers(TStringList::FromText(Text(all))));
}

TEST(DelimiterIndex, EmptyRootAndUnknownLookup) {
  const TStringList empty;
  TDelimiterIndex index(empty);
  EXPECT_FALSE(index.Covers(empty));
  const TStringList lines = TStringList::FromText("--b\r\n");
  TDelimiterIndex other(lines);
  EXPECT_TRUE(other.Candidates(TDelimiterIndex::kNotLookedUp, lines, 0).empty());
  EXPECT_EQ(Got(other, other.Lookup("b"), lines, 0), (Positions{0}));
  EXPECT_TRUE(other.Candidates(other.Lookup("x"), lines, 0).empty());
}

// Thousands of dashed lines in the orders a message gives them: nested
// delimiters ascending and their closing lines descending (a few long runs
// to merge), and with body lines in no order among them (thousands of short
// runs), with texts that agree on their first 16 bytes.
TEST(DelimiterIndex, ThousandsOfDashedLines) {
  constexpr int kDepth = 1500;
  std::vector<std::string> boundaries;
  char text[64];
  for (int level = 0; level < kDepth; ++level) {
    std::snprintf(text, sizeof text, "=_boundary_level_%05d", level);
    boundaries.push_back(text);
  }
  auto message = [&](bool body_lines) {
    std::vector<std::string> lines;
    for (const std::string& b : boundaries) {
      lines.push_back("Content-Type: multipart/mixed; boundary=\"" + b + "\"");
      lines.push_back("");
      lines.push_back("--" + b);
    }
    uint32_t state = 12345;
    for (int i = 0; body_lines && i < 3000; ++i) {
      state = state * 1103515245u + 12345u;
      std::snprintf(text, sizeof text, "--=_boundary_level_%05u%s", (state >> 8) % (kDepth + 200),
                    (state & 1) ? "--" : " trailing");
      lines.push_back(text);
      if (i % 5 == 0) lines.push_back("--");
    }
    for (int level = kDepth - 1; level >= 0; --level)
      lines.push_back("--" + boundaries[level] + "--");
    return lines;
  };
  std::vector<std::string> asked = boundaries;
  for (const char* b : {"=_boundary_level_", "=_boundary_level_0", "=_boundary_level_01499--",
                        "=_boundary_level_99999", ""})
    asked.push_back(b);

  for (bool body_lines : {false, true}) {
    const std::vector<std::string> lines = message(body_lines);
    const TStringList root = TStringList::FromText(Text(lines));
    ASSERT_EQ(root.Count(), lines.size());
    TDelimiterIndex index(root);
    const Window windows[] = {{0, lines.size(), false}, {3 * 700, lines.size() - 700, true}};
    for (const std::string& b : asked) {
      const TDelimiterIndex::TLookup lookup = index.Lookup(b);
      for (const Window& w : windows) {
        const TStringList part = TStringList::Window(root, w.first, w.last, w.trim);
        // The model's answer from every position is the tail of its answer
        // from 0; a spread of positions is asked.
        const Positions all = Expected(lines, w.first, part.Count(), b, 0);
        for (std::size_t from = b.size() % 7; from <= part.Count(); from += 61) {
          const Positions expected(std::lower_bound(all.begin(), all.end(), from), all.end());
          ASSERT_EQ(Got(index, lookup, part, from), expected)
              << (body_lines ? "with" : "without") << " body lines, boundary \"" << b
              << "\", window " << w.first << ", from " << from;
        }
      }
    }
  }
}

}  // namespace
}  // namespace mimesplit
