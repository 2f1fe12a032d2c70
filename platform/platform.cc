#include <fcntl.h>
#include <langinfo.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>
#include <utility>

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

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path);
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
#endif
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

namespace {

// A block of anonymous memory that grows without being filled first: pages
// come in as they are written, so room reserved and never reached costs
// nothing but address space.
class TGrowingBlock {
 public:
  explicit TGrowingBlock(std::size_t capacity) : capacity_(RoundUp(capacity)) {
    data_ = Map(capacity_);
  }
  ~TGrowingBlock() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
  }
  TGrowingBlock(const TGrowingBlock&) = delete;
  TGrowingBlock& operator=(const TGrowingBlock&) = delete;

  char* Data() const { return data_; }
  std::size_t Capacity() const { return capacity_; }

  // Doubles the room; what is stored stays.
  void Grow([[maybe_unused]] std::size_t used) {
    const std::size_t grown = capacity_ * 2;
#if defined(__linux__)
    // The pages move with the mapping: nothing is copied.
    void* moved = ::mremap(data_, capacity_, grown, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
#else
    char* bigger = Map(grown);
    std::memcpy(bigger, data_, used);
    ::munmap(data_, capacity_);
    data_ = bigger;
#endif
    capacity_ = grown;
  }

  // Hands the bytes to a shared owner; room past used is given back.
  std::shared_ptr<const char> Release(std::size_t used) {
    std::size_t keep = RoundUp(used == 0 ? 1 : used);
    if (keep < capacity_) {
      ::munmap(data_ + keep, capacity_ - keep);
      capacity_ = keep;
    }
    char* data = std::exchange(data_, nullptr);
    return std::shared_ptr<const char>(
        data, [size = capacity_](const char* p) { ::munmap(const_cast<char*>(p), size); });
  }

 private:
  static std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
  }
  static std::size_t RoundUp(std::size_t n) {
    const std::size_t page = PageSize();
    return n < page ? page : (n + page - 1) / page * page;
  }
  static char* Map(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
      // Huge pages, where the system has them, bring a block of hundreds of
      // megabytes in with few faults.
#if defined(MADV_HUGEPAGE)
    ::madvise(p, size, MADV_HUGEPAGE);
#endif
    return static_cast<char*>(p);
  }

  std::size_t capacity_;
  char* data_ = nullptr;
};

// Closes the descriptor on every way out.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  // Closes now, so a failure to close can be reported; errno tells why.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Pieces small enough to be checked for a NUL while they are still in cache.
constexpr std::size_t kReadPiece = std::size_t{1} << 18;
// A regular file gets room for all of it at once up to this size, so an
// ordinary message is read without a move; a larger one (a sparse file whose
// text ends early, say) gets room as it is read.
constexpr std::size_t kFirstRoomLimit = std::size_t{1} << 30;

}  // namespace

TFileBytes ReadFileBytes(const std::string& path, bool stop_at_nul) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) ThrowErrno("cannot open", path);
  // Read, never mapped: when another process truncates a mapped file, every
  // later access to the lost pages kills the process with SIGBUS, wherever in
  // the library it happens. Reading costs a copy into fresh pages, a fraction
  // of a millisecond per megabyte.
  struct stat st {};
  std::size_t room = 65536;
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte more, so reaching the end needs no doubling.
    room = std::min(static_cast<std::size_t>(st.st_size), kFirstRoomLimit) + 1;
  }
  TGrowingBlock block(room);
  std::size_t size = 0;
  for (;;) {
    if (size == block.Capacity()) block.Grow(size);
    std::size_t want = block.Capacity() - size;
    if (stop_at_nul && want > kReadPiece) want = kReadPiece;
    const ssize_t n = ::read(fd.Get(), block.Data() + size, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot read", path);
    }
    if (n == 0) break;
    const char* fresh = block.Data() + size;
    size += static_cast<std::size_t>(n);
    if (stop_at_nul && std::memchr(fresh, 0, static_cast<std::size_t>(n)) != nullptr) break;
  }
  TFileBytes bytes;
  bytes.data = block.Release(size);
  bytes.size = size;
  return bytes;
}

std::string ReadWholeFile(const std::string& path) {
  TFileBytes bytes = ReadFileBytes(path);
  return std::string(bytes.data.get(), bytes.size);
}

namespace {

// Removes what a failed write left at path, unless path has come to name
// another file meanwhile. errno is kept for the report.
void RemovePartialFile(const std::string& path, const struct stat& written) {
  const int saved = errno;
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && now.st_dev == written.st_dev &&
      now.st_ino == written.st_ino)
    ::unlink(path.c_str());
  errno = saved;
}

}  // namespace

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  // A link planted at the name is not followed, and a FIFO without a reader
  // fails at once instead of blocking; truncation waits until the file is
  // known to be a regular one, so nothing else is ever emptied.
  TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (fd.Get() < 0) ThrowErrno("cannot create", path);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowErrno("cannot create", path);
  if (!S_ISREG(st.st_mode)) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "cannot create " + path + ", which is not a regular file");
  }
  if (::fcntl(fd.Get(), F_SETFL, 0) != 0) ThrowErrno("cannot create", path);
  if (st.st_size != 0 && ::ftruncate(fd.Get(), 0) != 0) ThrowErrno("cannot create", path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RemovePartialFile(path, st);
      ThrowErrno("cannot write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  // A full disk may only show when the data leaves the cache.
  if (!fd.Close()) {
    RemovePartialFile(path, st);
    ThrowErrno("cannot write", path);
  }
}

}  // namespace mimesplit::platform
