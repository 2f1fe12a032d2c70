// Token cutting over long address lists, ReplaceAll over a big text, and
// splitting a message into its line list and reading every entry of it. The
// address benchmarks take the list length as argument, so the time per
// address at two lengths shows whether a loop over the list stays linear.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include <mimesplit/text/string_list.h>
#include <mimesplit/text/text_helpers.h>

namespace mimesplit {
namespace {

// n addresses of about 50 bytes, each with a quoted display name holding ",".
std::string AddressList(std::size_t n) {
  std::string s;
  s.reserve(n * 52);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(1000000 + i);
    s.append("\"Doe, John ").append(id).append("\" <john.doe").append(id).append("@example.com>, ");
  }
  return s;
}

// Rest is std::string_view (the view is advanced: linear) or std::string (the
// rest is moved on every call, so a loop grows with the square of the list's
// length; kept short enough to finish).
template <class Rest>
void BM_TakeQuotedToken(benchmark::State& state) {
  const std::string list = AddressList(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Rest rest(list);
    std::size_t count = 0;
    while (!rest.empty()) {
      std::string token = TakeQuotedToken(&rest, ",", "\"");
      benchmark::DoNotOptimize(token.data());
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * list.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_TEMPLATE(BM_TakeQuotedToken, std::string_view)
    ->Name("BM_TakeQuotedTokenView")
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TakeQuotedToken, std::string)
    ->Name("BM_TakeQuotedTokenString")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Blank-separated words, as the date reading cuts them.
void BM_TakeTokenView(benchmark::State& state) {
  std::string text;
  while (text.size() < (8u << 20)) text.append("Tue,  1 Jan 2002 12:34:56 +0100 ");
  for (auto _ : state) {
    std::string_view rest = text;
    while (!rest.empty()) {
      std::string token = TakeToken(&rest, " ");
      benchmark::DoNotOptimize(token.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_TakeTokenView)->Unit(benchmark::kMillisecond);

// A big text with a one-byte search text every 3 bytes.
const std::string& ReplaceText() {
  static const std::string text = [] {
    std::string s;
    while (s.size() < (8u << 20)) s.append("12:34:56 ");
    return s;
  }();
  return text;
}

void BM_ReplaceAll(benchmark::State& state) {
  const std::string& text = ReplaceText();
  for (auto _ : state) {
    std::string out = ReplaceAll(text, ":", " : ");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ReplaceAll)->Unit(benchmark::kMillisecond);

// Few occurrences of a two-byte search text: one per line of about 70 bytes.
void BM_ReplaceAllSparse(benchmark::State& state) {
  std::string text;
  while (text.size() < (8u << 20)) {
    text.append("Subject: a line of header text as long as most lines are\r\n");
  }
  for (auto _ : state) {
    std::string out = ReplaceAll(text, "\r\n", "\n");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ReplaceAllSparse)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const std::string& src = ReplaceText();
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// About 48 MB of 70-byte CR LF lines, every 50th a delimiter line.
const std::string& MessageText() {
  static const std::string text = [] {
    std::string s;
    const std::string line(70, 'm');
    for (std::size_t i = 0; s.size() < 48 * 1000 * 1000; ++i)
      s += (i % 50 == 0 ? "--boundary-" + std::to_string(i) : line) + "\r\n";
    return s;
  }();
  return text;
}

void BM_StringListFromText(benchmark::State& state) {
  const std::string& text = MessageText();
  for (auto _ : state) {
    TStringList list = TStringList::FromText(text);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_StringListFromText)->Unit(benchmark::kMillisecond);

// operator[] over every entry, as stored (0) and through a trimmed window (1).
void BM_StringListIndex(benchmark::State& state) {
  const TStringList all = TStringList::FromText(MessageText());
  const TStringList lines = TStringList::Window(all, 0, all.Count(), state.range(0) != 0);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < lines.Count(); ++i) bytes += lines[i].size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.Count()));
}
BENCHMARK(BM_StringListIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mimesplit
