#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <mimesplit/text/compact_text.h>

namespace mimesplit {
namespace {

TEST(CompactText, ReadsAsAString) {
  TCompactText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  TCompactText word;
  word = "PLAIN";
  TCompactText other;
  other = "x-unusual-value";
  EXPECT_EQ(word, "PLAIN");
  EXPECT_EQ(other.size(), 15u);
  EXPECT_EQ("text/" + word + "/" + other, "text/PLAIN/x-unusual-value");
  const std::string copy = other;
  EXPECT_EQ(copy, "x-unusual-value");
  std::set<std::string> names;
  names.insert(other);
  EXPECT_EQ(names.count(other), 1u);
}

TEST(CompactText, CopiesAndMovesAreValues) {
  TCompactText a;
  a = std::string(100, 'b');
  TCompactText b = a;
  a = "7BIT";
  EXPECT_EQ(b, std::string(100, 'b'));
  TCompactText c = std::move(b);
  EXPECT_EQ(c, std::string(100, 'b'));
  EXPECT_TRUE(b.empty());  // NOLINT: a moved-from text is empty
  c = a;
  EXPECT_EQ(c, "7BIT");
  a.clear();
  EXPECT_EQ(c, "7BIT");
}

TEST(CompactText, HoldsItsValueAtAnOddAddress) {
  // A part packs one-byte codes between its texts, so a text may start at
  // any address: each kind of value must survive there, copied and moved.
  struct TPacked {
    char code;
    TCompactText first;
    char other_code;
    TCompactText second;
  };
  TPacked packed{};
  packed.first = "x-allocated-value-longer-than-any-buffer-inside";
  packed.second = "US-ASCII";
  TPacked copy{'a', packed.first, 'b', packed.second};
  TPacked moved{'c', std::move(packed.first), 'd', std::move(packed.second)};
  EXPECT_EQ(copy.first, "x-allocated-value-longer-than-any-buffer-inside");
  EXPECT_EQ(moved.first, copy.first);
  EXPECT_EQ(moved.second, "US-ASCII");
  EXPECT_TRUE(packed.first.empty());  // NOLINT: a moved-from text is empty
  EXPECT_EQ(copy.code, 'a');
  EXPECT_EQ(copy.other_code, 'b');
}

TEST(CompactText, AssignsAPieceOfItself) {
  TCompactText a;
  a = "a-boundary-that-is-allocated";
  a = std::string_view(a).substr(2, 8);
  EXPECT_EQ(a, "boundary");
}

// Only a-z change; the bytes next to them in the code table (` { @ [) and
// bytes above 127 whose low seven bits spell a letter stay as they are.
TEST(CompactText, AssignsUpperCased) {
  struct TCase {
    std::string text;
    std::string expected;
  };
  const TCase cases[] = {
      {"", ""},
      {"multipart", "MULTIPART"},
      {"Quoted-Printable", "QUOTED-PRINTABLE"},
      {"text", "TEXT"},
      {"`az{@AZ[09", "`AZ{@AZ[09"},
      {"\xe1\xfa\xc1x\x80", "\xe1\xfa\xc1X\x80"},
      {"sixteen-letters!", "SIXTEEN-LETTERS!"},
      {"x-seventeen-bytes", "X-SEVENTEEN-BYTES"},
      {"a longer value of mixed Case and \xe9", "A LONGER VALUE OF MIXED CASE AND \xe9"},
  };
  for (const TCase& c : cases) {
    TCompactText text;
    text = "left over";
    text.AssignUpperCased(c.text);
    EXPECT_EQ(text, c.expected) << c.text;
    EXPECT_EQ(text.empty(), c.expected.empty()) << c.text;
  }
  TCompactText piece;
  piece = "an-allocated-x-token-value";
  piece.AssignUpperCased(std::string_view(piece).substr(3, 9));
  EXPECT_EQ(piece, "ALLOCATED");
  piece = "an-allocated-x-token-value";
  piece.AssignUpperCased(std::string_view(piece).substr(3));
  EXPECT_EQ(piece, "ALLOCATED-X-TOKEN-VALUE");
}

}  // namespace
}  // namespace mimesplit
