// Throughput of ReadTnef per input byte on three shapes of stream: one large
// attachment (the data copied out, every byte summed for the checksum), many
// small attachments with their MAPI properties (the structure), and a
// compressed RTF body of literals and of references (the decompression).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <mimesplit/derived/compressed_rtf.h>
#include <mimesplit/derived/tnef.h>

namespace mimesplit {
namespace {

constexpr std::size_t kSize = 4 << 20;

std::string RandomBytes(std::size_t n) {
  std::string s(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return s;
}

void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8 & 0xFF));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void PutAttribute(std::string* s, uint8_t level, uint32_t id, std::string_view data) {
  s->push_back(static_cast<char>(level));
  Put32(s, id);
  Put32(s, static_cast<uint32_t>(data.size()));
  *s += data;
  uint16_t sum = 0;
  for (char c : data) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
  Put16(s, sum);
}
std::string Head() { return std::string("\x78\x9f\x3e\x22\x01\x00", 6); }
void PutString8(std::string* props, uint16_t id, std::string_view text) {
  Put16(props, 0x001E);
  Put16(props, id);
  Put32(props, 1);
  Put32(props, static_cast<uint32_t>(text.size() + 1));
  *props += text;
  props->append(4 - text.size() % 4, '\0');
}

const std::string& OneLargeAttachment() {
  static const std::string s = [] {
    std::string out = Head();
    PutAttribute(&out, 2, 0x00069002, std::string(14, '\0'));
    PutAttribute(&out, 2, 0x00018010, std::string("DATA.BIN\0", 9));
    PutAttribute(&out, 2, 0x0006800F, RandomBytes(kSize));
    return out;
  }();
  return s;
}

const std::string& ManySmallAttachments() {
  static const std::string s = [] {
    std::string out = Head();
    for (int i = 0; out.size() < kSize; ++i) {
      const std::string name = "attachment number " + std::to_string(i) + ".txt";
      PutAttribute(&out, 2, 0x00069002, std::string(14, '\0'));
      PutAttribute(&out, 2, 0x00018010, "ATTACH~1.TXT");
      PutAttribute(&out, 2, 0x0006800F, "a few bytes of text\r\n");
      std::string props;
      Put32(&props, 3);
      PutString8(&props, 0x3707, name);
      PutString8(&props, 0x370E, "text/plain");
      Put16(&props, 0x0003);
      Put16(&props, 0x3705);
      Put32(&props, 1);
      PutAttribute(&out, 2, 0x00069005, props);
    }
    return out;
  }();
  return s;
}

// Compressed RTF of 8-token runs: all literals, or all references of 17
// bytes to the byte after the write position (never the end marker).
std::string CompressedRtf(bool references) {
  std::string contents;
  std::size_t raw = 0, write = 207;
  const std::string text = RandomBytes(kSize / 8);
  std::size_t t = 0;
  while (contents.size() < kSize / 8) {
    contents.push_back(references ? '\xff' : '\0');
    for (int i = 0; i < 8; ++i) {
      if (references) {
        const uint32_t offset = static_cast<uint32_t>((write + 1) % 4096);
        contents.push_back(static_cast<char>(offset >> 4));
        contents.push_back(static_cast<char>((offset & 0xF) << 4 | 15));
        write = (write + 17) % 4096;
        raw += 17;
      } else {
        contents.push_back(text[t++ % text.size()]);
        write = (write + 1) % 4096;
        raw += 1;
      }
    }
  }
  std::string out;
  Put32(&out, static_cast<uint32_t>(contents.size() + 12));
  Put32(&out, static_cast<uint32_t>(raw));
  out += "LZFu";
  Put32(&out, CompressedRtfCrc(contents));
  return out + contents;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& in = OneLargeAttachment();
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Run(benchmark::State& state, const std::string& in) {
  for (auto _ : state) {
    TTnefContent c = ReadTnef(in);
    benchmark::DoNotOptimize(c.Messages.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ReadTnefLargeAttachment(benchmark::State& state) { Run(state, OneLargeAttachment()); }
void BM_ReadTnefSmallAttachments(benchmark::State& state) { Run(state, ManySmallAttachments()); }

void Decompress(benchmark::State& state, bool references) {
  const std::string in = CompressedRtf(references);
  for (auto _ : state) {
    TDecompressedRtf rtf = DecompressRtf(in);
    benchmark::DoNotOptimize(rtf.Text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
void BM_DecompressRtfLiterals(benchmark::State& state) { Decompress(state, false); }
void BM_DecompressRtfReferences(benchmark::State& state) { Decompress(state, true); }

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ReadTnefLargeAttachment);
BENCHMARK(BM_ReadTnefSmallAttachments);
BENCHMARK(BM_DecompressRtfLiterals);
BENCHMARK(BM_DecompressRtfReferences);

}  // namespace
}  // namespace mimesplit
