// Every file the system touches, and standard input. Descriptors stay in
// this file: callers see paths, names inside a directory, and error numbers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include <mimesplit/platform/fd.h>
#include <mimesplit/platform/files.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit::platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

std::error_code ErrorOf(std::errc error) { return std::make_error_code(error); }

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path);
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

using internal::TFd;

// Pieces small enough to be checked for a NUL while they are still in cache.
constexpr std::size_t kReadPiece = std::size_t{1} << 18;
// A regular file gets room for all of it at once up to this size, so an
// ordinary message is read without a move; a larger one (a sparse file whose
// text ends early, say) gets room as it is read.
constexpr std::size_t kFirstRoomLimit = std::size_t{1} << 30;

}  // namespace

// Reads fd to its end, or to and with its first NUL, into memory of its own;
// room is where to begin, and the block doubles when it is full. The one read
// loop of the system: files and standard input alike.
TFileBytes ReadAll(int fd, std::size_t room, bool stop_at_nul, const std::string& shown) {
  TGrowingBlock block(room);
  std::size_t size = 0;
  for (;;) {
    if (size == block.Capacity()) block.Grow(size);
    std::size_t want = block.Capacity() - size;
    if (stop_at_nul && want > kReadPiece) want = kReadPiece;
    const ssize_t n = ::read(fd, block.Data() + size, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot read", shown);
    }
    if (n == 0) break;
    const char* fresh = block.Data() + size;
    size += static_cast<std::size_t>(n);
    if (!stop_at_nul) continue;
    if (const void* nul = std::memchr(fresh, 0, static_cast<std::size_t>(n))) {
      size = static_cast<std::size_t>(static_cast<const char*>(nul) - block.Data()) + 1;
      break;
    }
  }
  TFileBytes bytes;
  bytes.data = block.Release(size);
  bytes.size = size;
  return bytes;
}

// Room for what fd holds: all of a regular file at once (one byte more, so
// reaching its end needs no doubling), else a start that grows.
std::size_t FirstRoom(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    return std::min(static_cast<std::size_t>(st.st_size), kFirstRoomLimit) + 1;
  return 65536;
}

// Writes every byte, past interruptions and short writes. The one write loop
// of the system.
std::error_code WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

TFileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Removes name in dir_fd when it is still the file identified.
std::error_code RemoveIfSame(int dir_fd, const std::string& name, const TFileIdentity& identity) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (IdentityOf(st) != identity) return ErrorOf(std::errc::file_exists);
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return LastError();
  return {};
}

// One component that stays inside the directory: a "/" would reach through
// subdirectories (and the links among them), "." and ".." are no file.
bool IsPlainComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// A directory path without its trailing slashes and trailing "." and ".."
// components: Base names the directory whose last component must be no
// link ("link/." and "link/.." would otherwise go through one), Ups how many
// parents of it the path meant. Base is "." when nothing else is left.
struct TBarePath {
  std::string Base;
  std::size_t Ups = 0;
};

TBarePath BarePath(const std::string& path) {
  TBarePath bare{path, 0};
  std::string& base = bare.Base;
  for (;;) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::size_t slash = base.rfind('/');
    const std::string_view last = slash == std::string::npos
                                      ? std::string_view(base)
                                      : std::string_view(base).substr(slash + 1);
    if (last == "..")
      ++bare.Ups;
    else if (last != ".")
      break;
    base.resize(slash == std::string::npos ? 0 : slash + 1);
    if (base.empty()) {
      base = ".";
      break;
    }
  }
  return bare;
}

int OpenDirectoryAt(int dir_fd, const char* name, int flags) {
  int fd;
  while ((fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags)) < 0) {
    if (errno != EINTR) break;
  }
  return fd;
}

// Replaces fd by its parent, ups times; ".." is never a link.
std::error_code GoUp(TFd& fd, std::size_t ups) {
  for (; ups > 0; --ups) {
    const int parent = OpenDirectoryAt(fd.Get(), "..", 0);
    if (parent < 0) return LastError();
    fd.Reset(parent);
  }
  return {};
}

// Whether name in dir_fd may be replaced: absent, or a regular file, whose
// permission bits then go into *mode.
std::error_code CheckReplaceable(int dir_fd, const std::string& name, std::optional<mode_t>* mode) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::error_code() : LastError();
  if (S_ISLNK(st.st_mode)) return ErrorOf(std::errc::too_many_symbolic_link_levels);
  if (S_ISDIR(st.st_mode)) return ErrorOf(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return ErrorOf(std::errc::invalid_argument);
  // Set-user and set-group bits stay behind: new bytes must not inherit them.
  *mode = st.st_mode & 0777;
  return {};
}

// A hidden name for the bytes on their way in: one nobody can guess ahead,
// drawn anew when it is taken.
std::string TemporaryName() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".tmp-";
  std::uint64_t bits = engine();
  for (int i = 0; i < 12; ++i, bits /= kDigits.size())
    name.push_back(kDigits[bits % kDigits.size()]);
  return name;
}

}  // namespace

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

TFileBytes ReadFileBytes(const std::string& path, bool stop_at_nul) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) ThrowErrno("cannot open", path);
  // Read, never mapped: when another process truncates a mapped file, every
  // later access to the lost pages kills the process with SIGBUS, wherever in
  // the library it happens. Reading costs a copy into fresh pages, a fraction
  // of a millisecond per megabyte.
  return ReadAll(fd.Get(), FirstRoom(fd.Get()), stop_at_nul, path);
}

std::string ReadWholeFile(const std::string& path) {
  TFileBytes bytes = ReadFileBytes(path);
  return std::string(bytes.data.get(), bytes.size);
}

std::error_code OpenForWriting(const std::string& path, int* fd) {
  int opened;
  while ((opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) < 0) {
    if (errno != EINTR) return LastError();
  }
  *fd = opened;
  return {};
}

std::error_code WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return ErrorOf(std::errc::no_space_on_device);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code CloseForWriting(int fd) {
  return ::close(fd) != 0 ? LastError() : std::error_code();
}

std::error_code MakeDirectories(const std::string& path) {
  TDirectory made;
  return made.OpenMaking(path);
}

TFileBytes ReadStandardInput(bool stop_at_nul) {
  return ReadAll(STDIN_FILENO, FirstRoom(STDIN_FILENO), stop_at_nul, "standard input");
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  TFileWriter file;
  file.Open(path);
  file.Write(bytes);
  file.Finish();
}

TFileWriter::~TFileWriter() {
  // Never finished: the bytes written are not all there is to write.
  if (fd_ >= 0) Abandon();
  CloseDirectory();
}

void TFileWriter::CloseDirectory() {
  if (dir_fd_ >= 0) ::close(std::exchange(dir_fd_, -1));
}

void TFileWriter::Abandon() {
  const int saved = errno;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  RemoveIfSame(dir_fd_, temporary_, TFileIdentity{device_, inode_});
  // The old bytes under the name belong to an earlier run: left there, they
  // would read as this run's output.
  if (had_old_) RemoveIfSame(dir_fd_, name_, TFileIdentity{old_device_, old_inode_});
  CloseDirectory();
  errno = saved;
}

void TFileWriter::Open(const std::string& path) {
  if (fd_ >= 0) Abandon();
  CloseDirectory();
  path_ = path;
  had_old_ = false;
  const std::size_t slash = path.rfind('/');
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  if (!IsPlainComponent(name_)) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "cannot create " + path);
  }
  // The directory the caller named, links on the way followed: the new file
  // and the rename both happen in this one, whatever its path comes to name.
  TFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.Get() < 0) ThrowErrno("cannot create", path);
  std::optional<mode_t> mode;
  if (std::error_code error = CheckReplaceable(dir_fd.Get(), name_, &mode)) {
    throw std::system_error(error, error == std::errc::invalid_argument
                                       ? "cannot create " + path + ", which is not a regular file"
                                       : "cannot create " + path);
  }
  if (mode) {
    struct stat old {};
    if (::fstatat(dir_fd.Get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
      had_old_ = true;
      old_device_ = static_cast<std::uint64_t>(old.st_dev);
      old_inode_ = static_cast<std::uint64_t>(old.st_ino);
    }
  }
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary_ = TemporaryName();
    fd = ::openat(dir_fd.Get(), temporary_.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if ((errno != EEXIST && errno != EINTR) || attempt == 100) ThrowErrno("cannot create", path);
  }
  TFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (mode && ::fchmod(fd, *mode) != 0)) {
    const int saved = errno;
    ::unlinkat(dir_fd.Get(), temporary_.c_str(), 0);
    errno = saved;
    ThrowErrno("cannot create", path);
  }
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  dir_fd_ = dir_fd.Release();
  fd_ = file.Release();
}

void TFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0) {
    throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                            "cannot write " + path_);
  }
  if (std::error_code error = WriteAll(fd_, bytes)) {
    errno = error.value();
    Abandon();
    ThrowErrno("cannot write", path_);
  }
}

void TFileWriter::Finish() {
  if (fd_ < 0) {
    throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor),
                            "cannot write " + path_);
  }
  // A full disk may only show when the data leaves the cache.
  if (::close(std::exchange(fd_, -1)) != 0) {
    Abandon();
    ThrowErrno("cannot write", path_);
  }
  // Checked again: should the name have become a link or a directory since
  // Open, the rename still never writes through it (it replaces a link
  // itself and fails on a directory), but it is refused as Open refuses it.
  // Over a name that was free at Open, a rename that replaces nothing is the
  // whole check: it succeeds only while the name is still free. Anything
  // else (something came there, a file system without that rename) goes the
  // way below, which decides as before.
  std::error_code error;
  if (had_old_ ||
      ::renameat2(dir_fd_, temporary_.c_str(), dir_fd_, name_.c_str(), RENAME_NOREPLACE) != 0) {
    std::optional<mode_t> mode;
    error = CheckReplaceable(dir_fd_, name_, &mode);
    if (!error && ::renameat(dir_fd_, temporary_.c_str(), dir_fd_, name_.c_str()) != 0)
      error = LastError();
  }
  if (error) {
    had_old_ = false;  // whatever the name holds now is not the file seen at Open
    Abandon();
    throw std::system_error(error, "cannot write " + path_);
  }
  CloseDirectory();
}

TNewFile::~TNewFile() { Discard(); }

TNewFile::TNewFile(TNewFile&& other) noexcept
    : dir_fd_(other.dir_fd_),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      identity_(other.identity_) {}

TNewFile& TNewFile::operator=(TNewFile&& other) noexcept {
  if (this != &other) {
    Discard();
    dir_fd_ = other.dir_fd_;
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    identity_ = other.identity_;
  }
  return *this;
}

void TNewFile::Discard() {
  if (fd_ < 0) return;
  const int saved = errno;
  ::close(std::exchange(fd_, -1));
  // Only the file made here: a name someone else has put there since stays.
  RemoveIfSame(dir_fd_, name_, identity_);
  errno = saved;
}

std::error_code TNewFile::Write(std::string_view bytes) {
  if (fd_ < 0) return ErrorOf(std::errc::bad_file_descriptor);
  return WriteAll(fd_, bytes);
}

std::error_code TNewFile::Finish() {
  if (fd_ < 0) return ErrorOf(std::errc::bad_file_descriptor);
  // A full disk or a quota may only show when the data leaves the cache.
  if (::close(std::exchange(fd_, -1)) == 0) return {};
  const std::error_code error = LastError();
  RemoveIfSame(dir_fd_, name_, identity_);
  return error;
}

TDirectory::~TDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

TDirectory::TDirectory(TDirectory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TDirectory& TDirectory::operator=(TDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::error_code TDirectory::Open(const std::string& path) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  const TBarePath bare = BarePath(path);
  TFd fd(OpenDirectoryAt(AT_FDCWD, bare.Base.c_str(), O_NOFOLLOW));
  if (fd.Get() < 0) return LastError();
  if (std::error_code error = GoUp(fd, bare.Ups)) return error;
  fd_ = fd.Release();
  return {};
}

std::error_code TDirectory::OpenMaking(const std::string& path) {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (path.empty()) return ErrorOf(std::errc::no_such_file_or_directory);
  const TBarePath bare = BarePath(path);
  const std::string_view base = bare.Base;
  TFd fd(OpenDirectoryAt(AT_FDCWD, base.front() == '/' ? "/" : ".", 0));
  if (fd.Get() < 0) return LastError();
  // Whether fd was reached through a link: a directory named by one is used
  // as it is, but nothing is made inside it.
  bool through_link = false;
  std::size_t at = 0;
  while (at < base.size()) {
    std::size_t end = base.find('/', at);
    if (end == std::string_view::npos) end = base.size();
    const std::string name(base.substr(at, end - at));
    at = end + 1;
    if (name.empty() || name == ".") continue;
    const bool last = base.find_first_not_of('/', end) == std::string_view::npos;
    int next = -1;
    for (int attempt = 0; next < 0; ++attempt) {
      next = OpenDirectoryAt(fd.Get(), name.c_str(), name == ".." ? 0 : O_NOFOLLOW);
      if (next >= 0) {
        if (name != "..") through_link = false;
        break;
      }
      if (errno == ENOENT) {
        if (through_link) return ErrorOf(std::errc::too_many_symbolic_link_levels);
        if (::mkdirat(fd.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) return LastError();
        // Made, or made by someone else meanwhile: opened as any other.
        if (attempt < 100) continue;
        return ErrorOf(std::errc::no_such_file_or_directory);
      }
      if (errno != ENOTDIR && errno != ELOOP) return LastError();
      struct stat st {};
      if (::fstatat(fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
      if (!S_ISLNK(st.st_mode)) return ErrorOf(std::errc::not_a_directory);
      // The last component must be no link, as for Open; a link before it
      // is the user's path, followed.
      if (last) return ErrorOf(std::errc::too_many_symbolic_link_levels);
      next = OpenDirectoryAt(fd.Get(), name.c_str(), 0);
      if (next < 0) return LastError();
      through_link = true;
    }
    fd.Reset(next);
  }
  if (std::error_code error = GoUp(fd, bare.Ups)) return error;
  fd_ = fd.Release();
  return {};
}

std::error_code TDirectory::CreateNewFile(const std::string& name, TNewFile& file) const {
  if (!IsPlainComponent(name)) return ErrorOf(std::errc::invalid_argument);
  int fd;
  while ((fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666)) < 0) {
    if (errno == EINTR) continue;
    // Taken, by a file or by a link that is never followed.
    if (errno == EEXIST || errno == ELOOP || errno == EISDIR)
      return ErrorOf(std::errc::file_exists);
    return LastError();
  }
  TNewFile made;
  made.dir_fd_ = fd_;
  made.fd_ = fd;
  made.name_ = name;
  struct stat st {};
  if (::fstat(fd, &st) == 0) made.identity_ = IdentityOf(st);
  file = std::move(made);
  return {};
}

std::error_code TDirectory::CreateDirectory(const std::string& name) const {
  if (!IsPlainComponent(name)) return ErrorOf(std::errc::invalid_argument);
  // mkdirat never follows a link in the last component: a link there, even
  // a dangling one, is a taken name.
  while (::mkdirat(fd_, name.c_str(), 0777) != 0) {
    if (errno == EINTR) continue;
    if (errno == EEXIST) return ErrorOf(std::errc::file_exists);
    return LastError();
  }
  return {};
}

std::error_code TDirectory::OpenDirectory(const std::string& name, TDirectory& out) const {
  if (!IsPlainComponent(name)) return ErrorOf(std::errc::invalid_argument);
  int fd;
  while ((fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
    if (errno == EINTR) continue;
    return LastError();
  }
  TDirectory made;
  made.fd_ = fd;
  out = std::move(made);
  return {};
}

std::error_code TDirectory::RemoveFile(const std::string& name,
                                       const TFileIdentity& identity) const {
  if (!IsPlainComponent(name)) return ErrorOf(std::errc::invalid_argument);
  return RemoveIfSame(fd_, name, identity);
}

std::error_code TDirectory::ReplaceFile(const std::string& name, std::string_view bytes) const {
  if (!IsPlainComponent(name)) return ErrorOf(std::errc::invalid_argument);
  // Checked before anything is written, so a refusal costs nothing, and
  // again just before the rename. Should the name change between the check
  // and the rename, the rename still never writes through it: it replaces a
  // link or a FIFO itself and fails on a directory.
  std::optional<mode_t> mode;
  if (std::error_code error = CheckReplaceable(fd_, name, &mode)) return error;
  TNewFile temporary;
  for (int attempt = 0;; ++attempt) {
    const std::error_code error = CreateNewFile(TemporaryName(), temporary);
    if (!error) break;
    if (error != std::errc::file_exists || attempt == 100) return error;
  }
  if (mode && ::fchmod(temporary.fd_, *mode) != 0) return LastError();
  if (std::error_code error = temporary.Write(bytes)) return error;
  const std::string temporary_name = temporary.Name();
  const TFileIdentity identity = temporary.Identity();
  if (std::error_code error = temporary.Finish()) return error;
  std::error_code error = CheckReplaceable(fd_, name, &mode);
  if (!error && ::renameat(fd_, temporary_name.c_str(), fd_, name.c_str()) != 0)
    error = LastError();
  if (error) RemoveIfSame(fd_, temporary_name, identity);
  return error;
}

}  // namespace mimesplit::platform
