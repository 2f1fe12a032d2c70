// Conversion between character sets and encoded-word decoding, in bytes per
// second of input, beside a memcpy of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include <mimesplit/charset/convert.h>
#include <mimesplit/mime/encoded_words.h>

namespace mimesplit {
namespace {

constexpr std::size_t kTextBytes = 1 << 20;

// Latin-1 prose: words of ASCII letters with about one letter in twelve from
// the upper half (accented letters), deterministic.
const std::string& Latin1Text() {
  static const std::string text = [] {
    std::mt19937 rng(1);
    const std::string plain = "etaoinshrdlucmfwypvbgkqjxz";
    const std::string accented = "\xE4\xF6\xFC\xDF\xE9\xE8\xE0\xE7\xF1\xC4\xD6\xDC";
    std::string out;
    out.reserve(kTextBytes);
    while (out.size() < kTextBytes) {
      int length = 2 + static_cast<int>(rng() % 8);
      for (int i = 0; i < length; ++i)
        out += rng() % 12 == 0 ? accented[rng() % accented.size()] : plain[rng() % plain.size()];
      out += rng() % 10 == 0 ? ".\r\n" : " ";
    }
    out.resize(kTextBytes);
    return out;
  }();
  return text;
}

void Run(benchmark::State& state, const std::string& text, TCharsetId source, TCharsetId target) {
  for (auto _ : state) benchmark::DoNotOptimize(ConvertCharset(text, source, target));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& text = Latin1Text();
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Memcpy);

void BM_Iso1ToWin1252(benchmark::State& state) { Run(state, Latin1Text(), csIso1, csWin1252); }
BENCHMARK(BM_Iso1ToWin1252);

void BM_Utf8ToWin1252(benchmark::State& state) {
  static const std::string utf8 = ConvertCharset(Latin1Text(), csIso1, csUtf8);
  Run(state, utf8, csUtf8, csWin1252);
}
BENCHMARK(BM_Utf8ToWin1252);

// The same conversion in place, as a decoded body is converted; the copy
// made before each run is timed too, so compare with BM_Memcpy.
void BM_Utf8ToWin1252InPlace(benchmark::State& state) {
  static const std::string utf8 = ConvertCharset(Latin1Text(), csIso1, csUtf8);
  std::string text;
  for (auto _ : state) {
    text = utf8;
    ConvertCharsetInPlace(&text, csUtf8, csWin1252);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * utf8.size());
}
BENCHMARK(BM_Utf8ToWin1252InPlace);

void BM_Win1252ToUtf8(benchmark::State& state) { Run(state, Latin1Text(), csWin1252, csUtf8); }
BENCHMARK(BM_Win1252ToUtf8);

void BM_Utf7ToIso1(benchmark::State& state) {
  static const std::string utf7 = ConvertCharset(Latin1Text(), csIso1, csUtf7);
  Run(state, utf7, csUtf7, csIso1);
}
BENCHMARK(BM_Utf7ToIso1);

// A Subject of state.range(0) encoded words, Q and B alternating.
void BM_DecodeEncodedWords(benchmark::State& state) {
  std::string value;
  for (int64_t i = 0; i < state.range(0); ++i)
    value += i % 2 ? "=?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?= " : "=?UTF-8?B?R3LDvMOfZSBhdXM=?= ";
  for (auto _ : state) benchmark::DoNotOptimize(DecodeEncodedWords(value, csWin1252));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(value.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeEncodedWords)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mimesplit
