// Throughput of the readers of carried files over inputs of 4 MiB, beside a
// memcpy of the same size. Bytes processed count the encoded input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <mimesplit/derived/applefile.h>
#include <mimesplit/derived/binhex.h>
#include <mimesplit/derived/inline_blocks.h>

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

std::string Be(uint32_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}

// Prose, then one uuencoded block of full 61-character lines.
const std::string& UUText() {
  static const std::string text = [] {
    std::string s = "Here it is.\n\nbegin 644 random.bin\n";
    const std::string bytes = RandomBytes(kSize / 61 * 45);
    for (std::size_t i = 0; i < bytes.size(); i += 45) {
      s += 'M';
      for (std::size_t j = i; j < i + 45; j += 3) {
        const uint32_t w = static_cast<uint8_t>(bytes[j]) << 16 |
                           static_cast<uint8_t>(bytes[j + 1]) << 8 |
                           static_cast<uint8_t>(bytes[j + 2]);
        for (int k = 18; k >= 0; k -= 6)
          s += static_cast<char>(((w >> k) & 63) ? ((w >> k) & 63) + 32 : '`');
      }
      s += '\n';
    }
    return s + "`\nend\n";
  }();
  return text;
}

// One yEnc block of 128-character lines (escapes included).
const std::string& YencText() {
  static const std::string text = [] {
    const std::string bytes = RandomBytes(kSize / 130 * 128);
    std::string s = "=ybegin line=128 size=" + std::to_string(bytes.size()) + " name=random.bin\n";
    std::size_t line = 0;
    for (char b : bytes) {
      const char c = static_cast<char>(static_cast<uint8_t>(b) + 42);
      if (c == '\0' || c == '\n' || c == '\r' || c == '=') {
        s += '=';
        s += static_cast<char>(c + 64);
        line += 2;
      } else {
        s += c;
        ++line;
      }
      if (line >= 128) {
        s += '\n';
        line = 0;
      }
    }
    if (line > 0) s += '\n';
    return s + "=yend size=" + std::to_string(bytes.size()) + "\n";
  }();
  return text;
}

// A BinHex file of random data (no runs to pack), 64 characters a line; the
// CRCs are left 0, so the readers' checks run and report.
const std::string& BinHexText() {
  static const std::string text = [] {
    static constexpr std::string_view kAlphabet =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    const std::string data = RandomBytes(kSize / 65 * 64 / 4 * 3);
    std::string stream = std::string("\x06random\0", 8) + "BINA????" + Be(0, 2) +
                         Be(static_cast<uint32_t>(data.size()), 4) + Be(0, 4) + Be(0, 2);
    for (char b : data) {
      stream += b;
      if (b == '\x90') stream += '\0';
    }
    stream += std::string(4, '\0');
    std::string s = "(This file must be converted with BinHex 4.0)\n:";
    uint32_t bits = 0;
    int n = 0;
    std::size_t line = 1;
    for (char c : stream) {
      bits = bits << 8 | static_cast<uint8_t>(c);
      n += 8;
      while (n >= 6) {
        s += kAlphabet[(bits >> (n -= 6)) & 63];
        if (++line == 64) {
          s += '\n';
          line = 0;
        }
      }
    }
    return s + ":\n";
  }();
  return text;
}

// AppleSingle with a name, a resource fork and a 4 MiB data fork.
const std::string& AppleSingleBytes() {
  static const std::string bytes = [] {
    const std::string name = "random.bin", rsrc = RandomBytes(1024), data = RandomBytes(kSize);
    std::string s = Be(0x00051600, 4) + Be(0x00020000, 4) + std::string(16, '\0') + Be(3, 2);
    uint32_t at = 26 + 3 * 12;
    for (const auto& [id, entry] : {std::pair{3u, &name}, {2u, &rsrc}, {1u, &data}}) {
      s += Be(id, 4) + Be(at, 4) + Be(static_cast<uint32_t>(entry->size()), 4);
      at += static_cast<uint32_t>(entry->size());
    }
    return s + name + rsrc + data;
  }();
  return bytes;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& src = UUText();
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_Memcpy);

template <typename F>
void Run(benchmark::State& state, const std::string& input, F read) {
  for (auto _ : state) benchmark::DoNotOptimize(read(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_InlineUUencode(benchmark::State& state) { Run(state, UUText(), FindInlineBlocks); }
BENCHMARK(BM_InlineUUencode);
void BM_InlineYenc(benchmark::State& state) { Run(state, YencText(), FindInlineBlocks); }
BENCHMARK(BM_InlineYenc);
void BM_BinHex(benchmark::State& state) { Run(state, BinHexText(), DecodeBinHex); }
BENCHMARK(BM_BinHex);
void BM_AppleSingle(benchmark::State& state) { Run(state, AppleSingleBytes(), ReadAppleFile); }
BENCHMARK(BM_AppleSingle);

}  // namespace
}  // namespace mimesplit
