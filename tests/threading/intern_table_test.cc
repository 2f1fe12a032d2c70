#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mimesplit/threading/intern_table.h>

namespace mimesplit::threading_internal {
namespace {

TEST(InternTable, NumbersEachStringOnceInTheOrderFirstSeen) {
  TInternTable table;
  bool added = false;
  EXPECT_EQ(table.Intern("b@x", &added), 0u);
  EXPECT_TRUE(added);
  EXPECT_EQ(table.Intern("a@x", &added), 1u);
  EXPECT_EQ(table.Intern("b@x", &added), 0u);
  EXPECT_FALSE(added);
  // Bytes are bytes: case, NUL and the empty string are strings of their own.
  EXPECT_EQ(table.Intern("B@x"), 2u);
  EXPECT_EQ(table.Intern(std::string("a\0b", 3)), 3u);
  EXPECT_EQ(table.Intern("a"), 4u);
  EXPECT_EQ(table.Intern(""), 5u);
  EXPECT_EQ(table.Find(std::string("a\0b", 3)), 3u);
  EXPECT_EQ(table.Find(std::string("a\0", 2)), TInternTable::kMissing);
  EXPECT_EQ(table.Text(3), std::string_view("a\0b", 3));
  EXPECT_EQ(table.Text(5), "");
  EXPECT_EQ(table.Size(), 6u);
}

// Past many growths of the table and blocks, with strings longer than a
// block between short ones: every number still finds its own bytes.
TEST(InternTable, KeepsEveryStringThroughGrowth) {
  TInternTable table;
  std::vector<std::string> texts;
  for (int i = 0; i < 50000; ++i) {
    texts.push_back("id" + std::to_string(i) + "@example.org");
    if (i % 9973 == 0) texts.push_back(std::string(70000 + i, static_cast<char>('a' + i % 26)));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(table.Intern(texts[i]), i);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(table.Find(texts[i]), i);
    ASSERT_EQ(table.Text(static_cast<uint32_t>(i)), texts[i]);
  }
  EXPECT_EQ(table.Find("id50000@example.org"), TInternTable::kMissing);
  table.ReleaseIndex();
  EXPECT_EQ(table.Find(texts[0]), TInternTable::kMissing);
  EXPECT_EQ(table.Text(7), texts[7]);
  EXPECT_EQ(table.Size(), texts.size());
}

}  // namespace
}  // namespace mimesplit::threading_internal
