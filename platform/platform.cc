#include "platform/platform.h"

#include <fcntl.h>
#include <langinfo.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace mimesplit::platform {
namespace {

std::optional<int> g_code_page_override;
std::optional<int32_t> g_offset_override;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path);
}

}  // namespace

int CodePageFromCodeset(std::string_view codeset) {
  std::string_view digits = codeset;
  auto starts_with = [](std::string_view s, std::string_view upper_prefix) {
    if (s.size() < upper_prefix.size()) return false;
    for (std::size_t i = 0; i < upper_prefix.size(); ++i)
      if (AsciiUpper(s[i]) != upper_prefix[i]) return false;
    return true;
  };
  for (std::string_view prefix : {"WINDOWS-", "WINDOWS", "CP-", "CP"}) {
    if (starts_with(digits, prefix)) {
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

bool LocaleIsUtf8() {
  std::string upper(nl_langinfo(CODESET));
  for (char& c : upper) c = AsciiUpper(c);
  return upper == "UTF-8" || upper == "UTF8";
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
#endif
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

TFileBytes ReadFileBytes(const std::string& path, bool stop_at_nul) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot open", path);
  TFileBytes bytes;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    // Not populated up front: only the pages read are brought in, so a huge
    // file whose text ends early (at a NUL) costs what is read of it.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::madvise(map, size, MADV_SEQUENTIAL);
      ::close(fd);
      bytes.data = std::shared_ptr<const char>(
          static_cast<const char*>(map),
          [size](const char* p) { ::munmap(const_cast<char*>(p), size); });
      bytes.size = size;
      return bytes;
    }
  }
  std::size_t capacity = 65536;
  auto block = std::make_unique_for_overwrite<char[]>(capacity);
  for (;;) {
    if (bytes.size == capacity) {
      std::size_t grown = capacity * 2;
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      std::memcpy(bigger.get(), block.get(), bytes.size);
      block = std::move(bigger);
      capacity = grown;
    }
    ssize_t n = ::read(fd, block.get() + bytes.size, capacity - bytes.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      errno = saved;
      ThrowErrno("cannot read", path);
    }
    if (n == 0) break;
    const char* fresh = block.get() + bytes.size;
    bytes.size += static_cast<std::size_t>(n);
    if (stop_at_nul && std::memchr(fresh, 0, static_cast<std::size_t>(n)) != nullptr) break;
  }
  ::close(fd);
  bytes.data = std::shared_ptr<const char>(block.release(), std::default_delete<const char[]>());
  return bytes;
}

std::string ReadWholeFile(const std::string& path) {
  TFileBytes bytes = ReadFileBytes(path);
  return std::string(bytes.data.get(), bytes.size);
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) ThrowErrno("cannot create", path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      errno = saved;
      ThrowErrno("cannot write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  // A full disk may only show when the data leaves the cache.
  if (::close(fd) != 0) ThrowErrno("cannot write", path);
}

}  // namespace mimesplit::platform
