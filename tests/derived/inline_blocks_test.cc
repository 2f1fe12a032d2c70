// Expected bytes come from the encodings' rules and from independent
// encoders: "Cat" as "#0V%T" is the textbook uuencode example, the 45-byte
// line and the blank and backquote zero lines are Python's binascii.b2a_uu,
// the yEnc lines add 42 (and escape with "=" and 64) by hand, and every
// CRC-32 is zlib's (cbf43926 is the published check value of "123456789").
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/derived/inline_blocks.h>

namespace mimesplit {
namespace {

using K = TDecodeProblemKind;

struct TExpectedBlock {
  TInlineBlockKind Kind;
  std::string Name;
  std::optional<uint32_t> Mode;
  std::string Bytes;
  // The block's text: Begin..End cut from the input.
  std::string Text;
  std::vector<K> Problems;
  std::optional<TYencPart> Part = std::nullopt;
};

struct TCase {
  const char* Name;
  std::string Text;
  std::vector<TExpectedBlock> Blocks;
};

constexpr auto kUU = TInlineBlockKind::kUUencode;
constexpr auto kY = TInlineBlockKind::kYenc;

const std::string kCat = "begin 644 cat.txt\n#0V%T\n`\nend\n";
const std::string kFox =
    "begin 0755 fox\n"
    "M5&AE(\'%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R(\'1H92!L87IY(&1O9R$A\n"
    "`\nend\n";
const std::string kCheck =
    "=ybegin line=128 size=9 name=check.txt\n[\\]^_`abc\n=yend size=9 crc32=cbf43926\n";

const TCase kCases[] = {
    {"classic_cat", kCat, {{kUU, "cat.txt", 0644, "Cat", kCat, {}}}},
    {"full_line_and_four_digit_mode",
     kFox,
     {{kUU, "fox", 0755, "The quick brown fox jumps over the lazy dog!!", kFox, {}}}},
    {"backquote_zeros",
     "begin 600 z\n#````\n`\nend\n",
     {{kUU, "z", 0600, std::string(3, '\0'), "begin 600 z\n#````\n`\nend\n", {}}}},
    {"blank_zeros_lost_at_line_end",
     "begin 600 z\n#  \n`\nend\n",
     {{kUU, "z", 0600, std::string(3, '\0'), "begin 600 z\n#  \n`\nend\n", {}}}},
    {"crlf_and_prose_around",
     "Hi,\r\n\r\nbegin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\nBye\r\n",
     {{kUU, "cat.txt", 0644, "Cat", "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n", {}}}},
    {"missing_end",
     "begin 644 cat.txt\n#0V%T\n\nThanks, Bob\n",
     {{kUU, "cat.txt", 0644, "Cat", "begin 644 cat.txt\n#0V%T\n", {K::kMissingEnd}}}},
    {"missing_end_at_text_end",
     "begin 644 cat.txt\n#0V%T",
     {{kUU, "cat.txt", 0644, "Cat", "begin 644 cat.txt\n#0V%T", {K::kMissingEnd}}}},
    {"two_blocks",
     "one:\n" + kCat + "two:\n" + kFox,
     {{kUU, "cat.txt", 0644, "Cat", kCat, {}},
      {kUU, "fox", 0755, "The quick brown fox jumps over the lazy dog!!", kFox, {}}}},
    {"upper_case_begin_and_tabs",
     "BEGIN\t644\tcat.txt\n#0V%T\n`\nEND\n",
     {{kUU, "cat.txt", 0644, "Cat", "BEGIN\t644\tcat.txt\n#0V%T\n`\nEND\n", {}}}},
    {"begin_ends_a_block_without_end",
     "begin 644 a\n#0V%T\nbegin 644 b\n#0V%T\nend\n",
     {{kUU, "a", 0644, "Cat", "begin 644 a\n#0V%T\n", {K::kMissingEnd}},
      {kUU, "b", 0644, "Cat", "begin 644 b\n#0V%T\nend\n", {}}}},
    {"prose_begin_with_mode_like_words", "begin 644 is what I use\nfor every file.\nend\n", {}},
    {"prose_begin_without_mode", "begin here\n#0V%T\nend\n", {}},
    {"begin_with_eight_in_mode", "begin 648 cat.txt\n#0V%T\nend\n", {}},
    {"begin_with_five_digit_mode", "begin 06444 cat.txt\n#0V%T\nend\n", {}},
    {"begin_then_end_only", "begin 644 empty\n`\nend\n", {}},
    {"begin_then_line_too_long", "begin 644 cat.txt\n#0V%T0V%T0V%T\nend\n", {}},

    {"yenc_check_value", kCheck, {{kY, "check.txt", std::nullopt, "123456789", kCheck, {}}}},
    {"yenc_escapes",
     "=ybegin line=128 size=4 name=esc\n=@=J=M=}\n=yend size=4 crc32=7a740808\n",
     {{kY,
       "esc",
       std::nullopt,
       "\xD6\xE0\xE3\x13",
       "=ybegin line=128 size=4 name=esc\n=@=J=M=}\n=yend size=4 crc32=7a740808\n",
       {}}}},
    {"yenc_other_keyword_lines_carry_no_data",
     "=ybegin line=128 size=9 name=c\n[\\]^_\n=yextra note\n`abc\n=yend size=9 crc32=cbf43926\n",
     {{kY,
       "c",
       std::nullopt,
       "123456789",
       "=ybegin line=128 size=9 name=c\n[\\]^_\n=yextra note\n`abc\n=yend size=9 crc32=cbf43926\n",
       {}}}},
    {"yenc_crc_mismatch",
     "=ybegin line=128 size=9 name=c\n[\\]^_`abc\n=yend size=9 crc32=cbf43927\n",
     {{kY,
       "c",
       std::nullopt,
       "123456789",
       "=ybegin line=128 size=9 name=c\n[\\]^_`abc\n=yend size=9 crc32=cbf43927\n",
       {K::kChecksumMismatch}}}},
    {"yenc_size_mismatch_both_lines",
     "=ybegin line=128 size=10 name=c\n[\\]^_`abc\n=yend size=8 crc32=cbf43926\n",
     {{kY,
       "c",
       std::nullopt,
       "123456789",
       "=ybegin line=128 size=10 name=c\n[\\]^_`abc\n=yend size=8 crc32=cbf43926\n",
       {K::kSizeMismatch, K::kSizeMismatch}}}},
    {"yenc_parts",
     "=ybegin part=1 total=2 line=128 size=9 name=check.txt\n=ypart begin=1 end=5\n[\\]^_\n"
     "=yend size=5 part=1 pcrc32=cbf53a1c crc32=cbf43926\n"
     "=ybegin part=2 total=2 line=128 size=9 name=check.txt\n=ypart begin=6 end=9\n`abc\n"
     "=yend size=4 part=2 pcrc32=9dbabf87 crc32=cbf43926\n",
     {{kY,
       "check.txt",
       std::nullopt,
       "12345",
       "=ybegin part=1 total=2 line=128 size=9 name=check.txt\n=ypart begin=1 end=5\n[\\]^_\n"
       "=yend size=5 part=1 pcrc32=cbf53a1c crc32=cbf43926\n",
       {},
       TYencPart{1, 2, 1, 5}},
      {kY,
       "check.txt",
       std::nullopt,
       "6789",
       "=ybegin part=2 total=2 line=128 size=9 name=check.txt\n=ypart begin=6 end=9\n`abc\n"
       "=yend size=4 part=2 pcrc32=9dbabf87 crc32=cbf43926\n",
       {},
       TYencPart{2, 2, 6, 9}}}},
    {"yenc_part_bad_pcrc_and_range",
     "=ybegin part=3 line=128 size=9 name=p\n=ypart begin=8 end=12\n[\\\n=yend size=2 part=3 "
     "pcrc32=0\n",
     {{kY,
       "p",
       std::nullopt,
       "12",
       "=ybegin part=3 line=128 size=9 name=p\n=ypart begin=8 end=12\n[\\\n=yend size=2 part=3 "
       "pcrc32=0\n",
       {K::kBadField, K::kChecksumMismatch},
       TYencPart{3, 0, 8, 12}}}},
    {"yenc_missing_end",
     "=ybegin line=128 size=9 name=c\n[\\]^_`abc\n\nprose\n",
     {{kY,
       "c",
       std::nullopt,
       "123456789",
       "=ybegin line=128 size=9 name=c\n[\\]^_`abc\n",
       {K::kMissingEnd}}}},
    {"yenc_cut_by_next_begin",
     "=ybegin line=128 size=9 name=a\n[\\]^_\n" + kCheck,
     {{kY,
       "a",
       std::nullopt,
       "12345",
       "=ybegin line=128 size=9 name=a\n[\\]^_\n",
       {K::kSizeMismatch, K::kMissingEnd}},
      {kY, "check.txt", std::nullopt, "123456789", kCheck, {}}}},
    {"yenc_hostile_name_kept",
     "=ybegin line=128 size=1 name= ../../etc/pass wd\x1b[2J \n[\n=yend size=1\n",
     {{kY,
       "../../etc/pass wd\x1b[2J",
       std::nullopt,
       "1",
       "=ybegin line=128 size=1 name= ../../etc/pass wd\x1b[2J \n[\n=yend size=1\n",
       {}}}},
    {"yenc_without_name_or_size", "=ybegin line=128 size=9\n[\\]\n=ybegin name=x\n[\n", {}},
    {"uu_then_yenc",
     kCat + "and\n" + kCheck,
     {{kUU, "cat.txt", 0644, "Cat", kCat, {}},
      {kY, "check.txt", std::nullopt, "123456789", kCheck, {}}}},
};

class InlineBlocksTest : public testing::TestWithParam<TCase> {};

TEST_P(InlineBlocksTest, FindsTheBlocks) {
  const TCase& c = GetParam();
  const std::vector<TInlineBlock> blocks = FindInlineBlocks(c.Text);
  ASSERT_EQ(blocks.size(), c.Blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const TInlineBlock& got = blocks[i];
    const TExpectedBlock& want = c.Blocks[i];
    EXPECT_EQ(got.Kind, want.Kind);
    EXPECT_EQ(got.Name, want.Name);
    EXPECT_EQ(got.Mode, want.Mode);
    EXPECT_EQ(got.Bytes, want.Bytes);
    ASSERT_LE(got.Begin, got.End);
    ASSERT_LE(got.End, c.Text.size());
    EXPECT_EQ(c.Text.substr(got.Begin, got.End - got.Begin), want.Text);
    std::vector<K> kinds;
    for (const TDecodeProblem& p : got.Problems) {
      kinds.push_back(p.Kind);
      EXPECT_LE(p.Offset, c.Text.size());
    }
    EXPECT_EQ(kinds, want.Problems);
    EXPECT_EQ(got.Part, want.Part);
    EXPECT_EQ(got.FileSize.has_value(), want.Kind == kY);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InlineBlocksTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(InlineBlocksTest, ProblemDetailsNameTheValues) {
  const auto blocks =
      FindInlineBlocks("=ybegin line=128 size=9 name=c\n[\\]^_`abc\n=yend crc32=cbf43927\n");
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].Problems.size(), 1u);
  EXPECT_EQ(blocks[0].Problems[0].Detail, "crc32= declares cbf43927, computed cbf43926");
}

// A begin line followed by a line of many megabytes: refused by its length,
// and a yEnc line that long decodes whole (the costs stay linear).
TEST(InlineBlocksTest, LongLines) {
  const std::string huge(8 << 20, '!');
  EXPECT_TRUE(FindInlineBlocks("begin 644 big\nM" + huge + "\nend\n").empty());
  const auto blocks = FindInlineBlocks("=ybegin line=128 size=1 name=big\n" + huge + "\n=yend\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Bytes, std::string(huge.size(), '\xF7'));  // '!' - 42
  ASSERT_EQ(blocks[0].Problems.size(), 1u);
  EXPECT_EQ(blocks[0].Problems[0].Kind, K::kSizeMismatch);
}

}  // namespace
}  // namespace mimesplit
