// The samples in data/ come from tools/gen_binhex_samples.py, written from
// the format's description and read back by Python's own binhex module
// (`python3.10 tools/gen_binhex_samples.py --check`); the values expected
// here are the ones that script writes, spelled out again.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <mimesplit/derived/binhex.h>

namespace mimesplit {
namespace {

using K = TDecodeProblemKind;

std::string Sample(const std::string& name) {
  std::ifstream in(std::string(MIMESPLIT_SOURCE_DIR) + "/tests/derived/data/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<K> Kinds(const TBinHexFile& f) {
  std::vector<K> kinds;
  for (const TDecodeProblem& p : f.Problems) kinds.push_back(p.Kind);
  return kinds;
}

std::string HelloData() {
  return "Hello, BinHex!\r" + std::string(10, 'a') + "\x90\x90\x90" + std::string(300, '\0') +
         "end\r";
}

std::string HelloResource() {
  std::string r = "RSRC";
  for (int i = 0; i < 256; ++i) r += static_cast<char>(i);
  return r;
}

struct TSampleCase {
  const char* File;
  std::string Name, Type, Creator;
  uint16_t Flags;
  std::string Data, Resource;
  std::vector<K> Problems;
};

TEST(BinHexTest, Samples) {
  const TSampleCase cases[] = {
      // Runs of a byte, a literal 0x90 run and both forks.
      {"hello.hqx", "hello.txt", "TEXT", "ttxt", 0x0100, HelloData(), HelloResource(), {}},
      // Prose before the marker line, no resource fork.
      {"plain.hqx", "notes", "TEXT", "MSWD", 0, "one\rtwo\rthree\r", "", {}},
      // The data CRC is off by one: listed, bytes kept.
      {"badcrc.hqx",
       "bad.bin",
       "BINA",
       "????",
       0,
       "the data CRC is off by one",
       "",
       {K::kChecksumMismatch}},
  };
  for (const TSampleCase& c : cases) {
    SCOPED_TRACE(c.File);
    const TBinHexFile f = DecodeBinHex(Sample(c.File));
    EXPECT_TRUE(f.Found);
    EXPECT_EQ(f.Name, c.Name);
    EXPECT_EQ(f.Type, c.Type);
    EXPECT_EQ(f.Creator, c.Creator);
    EXPECT_EQ(f.Flags, c.Flags);
    EXPECT_EQ(f.DataLength, c.Data.size());
    EXPECT_EQ(f.ResourceLength, c.Resource.size());
    EXPECT_EQ(f.DataFork, c.Data);
    EXPECT_EQ(f.ResourceFork, c.Resource);
    EXPECT_EQ(Kinds(f), c.Problems);
  }
}

TEST(BinHexTest, CrLfLinesAndStrayBytes) {
  std::string text = Sample("hello.hqx");
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(DecodeBinHex(crlf).DataFork, HelloData());
  // A byte outside the alphabet is skipped (once listed); the rest reads.
  const std::size_t colon = text.find(':');
  std::string stray = text;
  stray.insert(colon + 10, "~");
  stray.insert(colon + 20, "~");
  const TBinHexFile f = DecodeBinHex(stray);
  EXPECT_EQ(f.DataFork, HelloData());
  EXPECT_EQ(f.ResourceFork, HelloResource());
  ASSERT_EQ(Kinds(f), std::vector<K>{K::kBadCharacter});
  EXPECT_EQ(f.Problems[0].Offset, colon + 10);
}

// Cut at every length: a truncation problem (or, cut inside a CRC, a
// mismatch too) and never more bytes than the full file holds.
TEST(BinHexTest, EveryTruncation) {
  const std::string text = Sample("hello.hqx");
  const std::size_t close = text.rfind(':');
  for (std::size_t n = 0; n < close; ++n) {
    SCOPED_TRACE(n);
    const TBinHexFile f = DecodeBinHex(std::string_view(text).substr(0, n));
    EXPECT_FALSE(f.Problems.empty());
    EXPECT_LE(f.DataFork.size(), HelloData().size());
    EXPECT_LE(f.ResourceFork.size(), HelloResource().size());
    EXPECT_EQ(HelloData().compare(0, f.DataFork.size(), f.DataFork), 0);
  }
  EXPECT_TRUE(DecodeBinHex(std::string_view(text).substr(0, close + 1)).Problems.empty());
}

// Built here: the 6-bit characters of a stream of bytes, for headers the
// generator would not write.
std::string SixBit(const std::string& bytes) {
  static constexpr std::string_view kAlphabet =
      "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string out = "(This file must be converted with BinHex 4.0)\n:";
  uint32_t bits = 0;
  int n = 0;
  for (char c : bytes) {
    bits = bits << 8 | static_cast<uint8_t>(c);
    n += 8;
    while (n >= 6) out += kAlphabet[(bits >> (n -= 6)) & 63];
  }
  if (n > 0) out += kAlphabet[(bits << (6 - n)) & 63];
  return out + ":\n";
}

TEST(BinHexTest, HostileHeaders) {
  // Name length 0, forks declared at 4 GiB, header CRC 0 (wrong); a run of
  // 255 repeated many times: each gives bytes of the text only.
  std::string header = std::string("\0\0", 2) + "TYPECRTR" + std::string("\0\0", 2) +
                       "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF" + std::string("\0\0", 2);
  std::string runs = "x";
  for (int i = 0; i < 1000; ++i) runs += "\x90\xFF";
  const TBinHexFile f = DecodeBinHex(SixBit(header + runs));
  EXPECT_EQ(f.Name, "");
  EXPECT_EQ(f.Type, "TYPE");
  EXPECT_EQ(f.DataLength, 0xFFFFFFFFu);
  EXPECT_EQ(f.DataFork, std::string(1 + 1000 * 254, 'x'));
  EXPECT_EQ(Kinds(f), (std::vector<K>{K::kBadField, K::kChecksumMismatch, K::kTruncated}));

  const TBinHexFile none = DecodeBinHex("no colon starts a line: here\n");
  EXPECT_FALSE(none.Found);
  EXPECT_EQ(Kinds(none), std::vector<K>{K::kNotFound});
  EXPECT_TRUE(DecodeBinHex("").Problems.size() == 1);
}

TEST(BinHexTest, ProblemDetail) {
  const TBinHexFile f = DecodeBinHex(Sample("badcrc.hqx"));
  ASSERT_EQ(f.Problems.size(), 1u);
  EXPECT_NE(f.Problems[0].Detail.find("data fork CRC declares"), std::string::npos);
}

}  // namespace
}  // namespace mimesplit
