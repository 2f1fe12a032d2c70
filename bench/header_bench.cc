// Message header reading on huge header blocks: a To header of many addresses
// and a Subject of many encoded words, both folded over many lines. Two sizes
// ten times apart show that the time per byte stays the same; a memcpy of the
// same block is the peer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <mimesplit/mime/mail_message.h>
#include <mimesplit/text/string_list.h>

namespace {

using mimesplit::TMessageHeader;
using mimesplit::TStringList;

// "To: " and count addresses, ten to a line, then the end of the block.
std::string ToBlock(int64_t count) {
  std::string text = "To: ";
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) text += i % 10 == 0 ? ",\r\n " : ", ";
    text +=
        "\"Mail User, " + std::to_string(i) + "\" <mail.user" + std::to_string(i) + "@example.com>";
  }
  text += "\r\n\r\nbody\r\n";
  return text;
}

// "Subject: " and count encoded words, ten to a line, then the end of the block.
std::string SubjectBlock(int64_t count) {
  std::string text = "Subject: ";
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) text += i % 10 == 0 ? "\r\n " : " ";
    text += "=?ISO-8859-1?Q?caf=E9_" + std::to_string(i % 1000) + "?=";
  }
  text += "\r\n\r\nbody\r\n";
  return text;
}

void RunParse(benchmark::State& state, const std::string& text) {
  const TStringList lines = TStringList::FromText(text);
  TMessageHeader header;
  header.OutputCharset = mimesplit::csUtf8;
  for (auto _ : state) {
    header.ParseHeaders(lines);
    benchmark::DoNotOptimize(header.Recipients.Count());
    benchmark::DoNotOptimize(header.SubjectText.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ParseHeadersTo(benchmark::State& state) { RunParse(state, ToBlock(state.range(0))); }

void BM_ParseHeadersEncodedSubject(benchmark::State& state) {
  RunParse(state, SubjectBlock(state.range(0)));
}

void BM_MemcpyToBlock(benchmark::State& state) {
  const std::string text = ToBlock(state.range(0));
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_ParseHeadersTo)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseHeadersEncodedSubject)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyToBlock)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
