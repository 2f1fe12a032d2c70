// Threads synthetic messages and reports the memory the threader took, as
// peak resident bytes per message (VmHWM of /proc/self/status, less what the
// process held before the first message), and the time it took.
//
//   thread_memory [MESSAGES [subject]]     (default 1000000)
//
// The archive: ids of 24 to 30 bytes ("m<number>@bench.example.org"), one
// message in ten a new thread, the rest replies to one of the 1000 messages
// before, with References of the root and up to nine nearest ancestors and
// In-Reply-To the parent; one message in fifty refers to a message that is
// not in it. Deterministic: the same numbers each run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/threading/threader.h>

namespace {

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::string_view(field).size(), nullptr, 10);
  return -1;
}

std::string Id(uint32_t n) { return "m" + std::to_string(n) + "@bench.example.org"; }

}  // namespace

int main(int argc, char** argv) {
  const uint32_t messages =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  const bool by_subject = argc > 2 && std::string_view(argv[2]) == "subject";
  // The generator's own tables, allocated and touched before the baseline.
  std::vector<uint32_t> parent(messages), root(messages);
  uint64_t state = 88172645463325252ULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (uint32_t i = 0; i < messages; ++i) {
    const bool is_root = i == 0 || next() % 10 == 0;
    parent[i] =
        is_root ? UINT32_MAX : i - 1 - static_cast<uint32_t>(next() % std::min<uint32_t>(i, 1000));
    root[i] = is_root ? i : root[parent[i]];
  }
  const long base_kb = StatusKb("VmHWM:");

  const auto start = std::chrono::steady_clock::now();
  std::size_t ids_fed = 0;
  {
    mimesplit::TThreader threader(mimesplit::TThreadOptions{.GroupBySubject = by_subject});
    std::vector<std::string> texts;
    std::vector<std::string_view> refs, irt;
    for (uint32_t i = 0; i < messages; ++i) {
      texts.clear();
      if (parent[i] != UINT32_MAX) {
        for (uint32_t a = parent[i]; a != UINT32_MAX && texts.size() < 9; a = parent[a])
          texts.push_back(Id(a));
        if (texts.back() != Id(root[i])) texts.push_back(Id(root[i]));
        if (next() % 50 == 0) texts.insert(texts.begin() + texts.size() / 2, "gone" + Id(i));
      }
      refs.assign(texts.rbegin(), texts.rend());
      irt.clear();
      if (!refs.empty()) irt.push_back(refs.back());
      const std::string id = Id(i);
      const std::string subject =
          (refs.empty() ? "" : "Re: ") + std::string("topic ") + std::to_string(root[i]);
      threader.Add(i, id, irt, refs, subject);
      ids_fed += 1 + refs.size() + irt.size();
    }
    const long fed_kb = StatusKb("VmHWM:");
    threader.Finish();
    const auto end = std::chrono::steady_clock::now();
    const long peak_kb = StatusKb("VmHWM:");
    std::size_t threads = 0;
    for (uint32_t i = 0; i < messages; ++i) threads += threader.ThreadOf(i) == i;
    std::printf("messages %u, ids fed %zu, threads %zu, subject grouping %s\n", messages, ids_fed,
                threads, by_subject ? "on" : "off");
    std::printf(
        "peak RSS above the baseline: %.1f bytes a message (after the last Add %.1f; baseline %ld "
        "KiB)\n",
        (peak_kb - base_kb) * 1024.0 / messages, (fed_kb - base_kb) * 1024.0 / messages, base_kb);
    std::printf("time: %.3f s\n", std::chrono::duration<double>(end - start).count());
  }
  return 0;
}
