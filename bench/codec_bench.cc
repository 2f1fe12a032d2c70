// Throughput of the transfer decoders over bodies of a few megabytes, beside a
// memcpy of the same size as yardstick. Bytes processed count encoded input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <mimesplit/codec/codec.h>
#include <mimesplit/codec/internal/sha256_paths.h>
#include <mimesplit/codec/sha256.h>

namespace mimesplit {
namespace {

constexpr std::size_t kBodySize = 4 << 20;

// Deterministic pseudo-random bytes, so every run measures the same body.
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

// A Base64 body as mail carries it: lines of 76 characters ending in CR LF.
const std::string& Base64Body() {
  static const std::string body = [] {
    const std::string flat = Base64Encode(RandomBytes(kBodySize / 4 * 3));
    std::string s;
    for (std::size_t i = 0; i < flat.size(); i += 76) s.append(flat, i, 76).append("\r\n");
    return s;
  }();
  return body;
}

// Quoted-printable text in a Latin language: mostly plain letters, an escaped
// accented letter every few words, soft breaks keeping lines at 76.
const std::string& QPBody() {
  static const std::string body = [] {
    static const char* const kWords[] = {"le",     "caf=E9", "est",        "pr=EAt",
                                         "depuis", "la",     "cr=E9ation", "du",
                                         "monde",  "et",     "nous",       "=E9crivons"};
    std::string s;
    std::size_t line = 0;
    std::size_t w = 0;
    while (s.size() < kBodySize) {
      const std::string word = std::string(kWords[w++ % 12]) + " ";
      if (line + word.size() > 75) {
        s.append(w % 7 == 0 ? "\r\n" : "=\r\n");
        line = 0;
      }
      s.append(word);
      line += word.size();
    }
    return s;
  }();
  return body;
}

// Uuencoded lines of 45 bytes each ("M" and 60 characters).
const std::vector<std::string>& UULines() {
  static const std::vector<std::string> lines = [] {
    static constexpr std::string_view kAlphabet = kUUAlphabet;
    const std::string bytes = RandomBytes(kBodySize / 61 * 45);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 45 <= bytes.size(); i += 45) {
      std::string line = "M";
      for (std::size_t k = i; k < i + 45; k += 3) {
        const uint32_t v = uint32_t{static_cast<unsigned char>(bytes[k])} << 16 |
                           uint32_t{static_cast<unsigned char>(bytes[k + 1])} << 8 |
                           static_cast<unsigned char>(bytes[k + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) line.push_back(kAlphabet[(v >> shift) & 63]);
      }
      out.push_back(line);
    }
    return out;
  }();
  return lines;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& src = Base64Body();
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}
BENCHMARK(BM_Memcpy);

void BM_QPDecode(benchmark::State& state) {
  const std::string& body = QPBody();
  for (auto _ : state) {
    std::string out = QPDecode(body);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_QPDecode);

// UTF-8 text with most words accented, every letter beyond ASCII escaped:
// escapes a few bytes apart, soft breaks every 76 characters.
void BM_QPDecodeDense(benchmark::State& state) {
  static const std::string body = [] {
    const char* words[] = {"na=C3=AFve ",         "Gr=C3=B6=C3=9Fe ", "an ",
                           "=E2=80=A6 ",          "elpajo ",          "d=C3=A9j=C3=A0 ",
                           "=D0=BF=D1=80=D0=B8 ", "plthinyo. "};
    std::string text;
    std::size_t column = 0;
    for (std::size_t i = 0; text.size() < (4u << 20); ++i) {
      const std::string word = words[(i * 7 + i / 3) % 8];
      if (column + word.size() > 75) {
        text += "=\r\n";
        column = 0;
      }
      text += word;
      column += word.size();
    }
    return text;
  }();
  for (auto _ : state) {
    std::string out = QPDecode(body);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_QPDecodeDense);

void BM_Base64Decode(benchmark::State& state) {
  const std::string& body = Base64Body();
  for (auto _ : state) {
    std::string out = Base64Decode(body);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_Base64Decode);

void BM_Base64Encode(benchmark::State& state) {
  const std::string bytes = RandomBytes(kBodySize / 4 * 3);
  for (auto _ : state) {
    std::string out = Base64Encode(bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_Base64Encode);

// As body decoding uses it: every line decoded and its bytes appended.
void BM_UUDecodeLine(benchmark::State& state) {
  const std::vector<std::string>& lines = UULines();
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  for (auto _ : state) {
    std::string out;
    out.reserve(size);
    for (const std::string& line : lines) out.append(UUDecodeLine(line));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_UUDecodeLine);

// SHA-256 by each path over random bytes of the size given, from a part's
// few kilobytes to a large attachment: range(0) 0 is the portable rounds, 1
// the SHA extensions (skipped where the processor lacks them).
void BM_Sha256(benchmark::State& state) {
  using codec_internal::TSha256Path;
  const TSha256Path path =
      state.range(0) == 0 ? TSha256Path::kPortable : TSha256Path::kShaExtensions;
  if (!codec_internal::Sha256PathAvailable(path)) {
    state.SkipWithError("no SHA extensions on this processor");
    return;
  }
  const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto digest = codec_internal::Sha256By(path, bytes);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_Sha256)->ArgsProduct({{0, 1}, {1 << 10, 64 << 10, kBodySize}});

// Sha256 as the library calls it, whichever path this processor takes.
void BM_Sha256Chosen(benchmark::State& state) {
  const std::string bytes = RandomBytes(kBodySize);
  for (auto _ : state) {
    auto digest = Sha256(bytes);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_Sha256Chosen);

}  // namespace
}  // namespace mimesplit
