#include "mimesplit/derived/compressed_rtf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mimesplit {
namespace {

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The worked examples of the compression's documentation: the compressed
// streams and the texts they stand for.
struct TExample {
  const char* Name;
  const char* Compressed;
  std::string_view Text;
};
const TExample kExamples[] = {
    {"simple",
     "2d0000002b0000004c5a4675f1c5c7a703000a00726370673132354232"
     "0af32068656c090020627705b06c647d0a800fa0",
     "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"},
    {"run_crossing_the_write_position",
     "1a0000001c0000004c5a4675e2d44b51410004205758595a0d6e7d010eb0",
     "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"},
};

TEST(DecompressRtfTest, DocumentedExamples) {
  for (const TExample& example : kExamples) {
    SCOPED_TRACE(example.Name);
    const std::string compressed = FromHex(example.Compressed);
    const TDecompressedRtf rtf = DecompressRtf(compressed);
    EXPECT_EQ(rtf.Problem, TRtfProblem::kNone);
    EXPECT_EQ(rtf.Text, example.Text);
    EXPECT_EQ(rtf.DeclaredRawSize, example.Text.size());
  }
}

TEST(DecompressRtfTest, UncompressedFormIsTheTextAsItIs) {
  // "MELA": the raw size's bytes follow the header; the CRC is 0.
  const std::string text = "{\\rtf1 plain}";
  std::string stream = FromHex(
                           "19000000"
                           "0d000000"
                           "4d454c41"
                           "00000000") +
                       text;
  const TDecompressedRtf rtf = DecompressRtf(stream);
  EXPECT_EQ(rtf.Problem, TRtfProblem::kNone);
  EXPECT_EQ(rtf.Text, text);
}

TEST(DecompressRtfTest, DamageIsNamedAndWhatCanBeReadIsKept) {
  const std::string good = FromHex(kExamples[0].Compressed);
  std::string flipped = good;
  flipped[20] ^= 0x01;  // a literal of the first run
  std::string huge_size = good;
  huge_size[7] = '\x7f';  // a raw size of about 2 GB for 33 compressed bytes
  const struct {
    const char* Name;
    std::string Bytes;
    TRtfProblem Problem;
  } kCases[] = {
      {"empty", "", TRtfProblem::kNotCompressedRtf},
      {"header_only_half", good.substr(0, 10), TRtfProblem::kNotCompressedRtf},
      {"other_magic", FromHex("10000000000000005a5a5a5a00000000"), TRtfProblem::kNotCompressedRtf},
      {"cut", good.substr(0, 30), TRtfProblem::kTruncated},
      {"flipped_byte", flipped, TRtfProblem::kBadCrc},
      {"raw_size_past_the_bytes", huge_size, TRtfProblem::kSizeMismatch},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    const TDecompressedRtf rtf = DecompressRtf(c.Bytes);
    EXPECT_EQ(rtf.Problem, c.Problem);
    EXPECT_LE(rtf.Text.size(), 8 * c.Bytes.size());
  }
  EXPECT_EQ(DecompressRtf(huge_size).Text, kExamples[0].Text);
}

TEST(DecompressRtfTest, CrcOfTheDocumentedExample) {
  const std::string good = FromHex(kExamples[0].Compressed);
  EXPECT_EQ(CompressedRtfCrc(std::string_view(good).substr(16)), 0xA7C7C5F1u);
  EXPECT_EQ(CompressedRtfCrc(""), 0u);
}

}  // namespace
}  // namespace mimesplit
