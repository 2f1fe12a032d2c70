// The locale, the terminal, the clock and the allocator; the files are in
// files.cc.
#include <langinfo.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit::platform {
namespace {

std::optional<int> g_code_page_override;
std::optional<int32_t> g_offset_override;

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int CodePageFromCodeset(std::string_view codeset) {
  std::string_view digits = codeset;
  for (std::string_view prefix : {"WINDOWS-", "WINDOWS", "CP-", "CP"}) {
    if (ascii::StartsWithUpper(digits, prefix)) {
      digits.remove_prefix(prefix.size());
      break;
    }
  }
  if (!IsDigits(digits) || digits.size() > 5) return 1252;
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

int SystemCodePage() {
  if (g_code_page_override) return *g_code_page_override;
  return CodePageFromCodeset(nl_langinfo(CODESET));
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

std::optional<unsigned> TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

unsigned OnlineProcessors() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Where the hard limit is unlimited the kernel refuses more than its own
    // ceiling: the soft limit then stays as it was.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

bool LocaleIsUtf8() {
  const std::string_view codeset = nl_langinfo(CODESET);
  return ascii::EqualsIgnoreCase(codeset, "UTF-8") || ascii::EqualsIgnoreCase(codeset, "UTF8");
}

int32_t LocalUtcOffsetMinutes() {
  if (g_offset_override) return *g_offset_override;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff / 60);
}

std::string_view TimeSeparator() { return ":"; }

void SetCodePageForTesting(std::optional<int> code_page) { g_code_page_override = code_page; }
void SetUtcOffsetForTesting(std::optional<int32_t> minutes) { g_offset_override = minutes; }

void KeepFreedMemory() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Setting the trim threshold also freezes the threshold for mapping a block
  // of its own at 128 KiB, so the buffers of every body part of a message
  // would be fresh pages, faulted in and zeroed once more for each part.
  // Blocks up to 4 MiB come from the heap and are reused; bigger ones are
  // still mapped and handed back when freed, so a hole in the heap never
  // holds a freed body of many megabytes at the peak.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

void ReserveLarge(std::string& s, std::size_t size) {
  s.reserve(size);
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  // Below two huge pages the aligned interior is at most one: not worth a
  // system call per buffer.
  if (s.capacity() < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(s.data());
  const std::uintptr_t end = begin + s.capacity();
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  // Advice that the system refuses (no transparent huge pages) changes
  // nothing, so its result is not looked at.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace mimesplit::platform
