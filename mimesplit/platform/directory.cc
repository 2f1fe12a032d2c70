#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include <mimesplit/platform/directory.h>
#include <mimesplit/platform/fd.h>

namespace mimesplit::platform {
namespace {

TEntryType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return TEntryType::kFile;
  if (S_ISDIR(mode)) return TEntryType::kDirectory;
  if (S_ISLNK(mode)) return TEntryType::kLink;
  return TEntryType::kOther;
}

using internal::TFd;

int OpenRetrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Why name in dir_fd could not be opened as a directory or a file without
// following it: a link there gives ELOOP (O_DIRECTORY alone says ENOTDIR
// for one), anything else keeps the error of the open.
int NoFollowError(int dir_fd, const char* name, int error) {
  if (error != ENOTDIR && error != ELOOP && error != EMLINK) return error;
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return error;
}

std::system_error SystemError(int error, const std::string& what) {
  return std::system_error(error, std::generic_category(), what);
}

}  // namespace

const std::size_t kLongestPath = PATH_MAX - 1;

std::error_code TWalkDirectory::Open(const std::string& path) {
  fd_.Reset();
  fd_.Reset(OpenRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY));
  return fd_.Get() < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
}

std::error_code TWalkDirectory::OpenInside(const TWalkDirectory& parent, const std::string& name) {
  fd_.Reset();
  // O_NONBLOCK: should a FIFO stand at the name now, the open neither waits
  // for a writer nor succeeds, since O_DIRECTORY refuses it.
  fd_.Reset(OpenRetrying(parent.fd_.Get(), name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
  if (fd_.Get() >= 0) return {};
  return {NoFollowError(parent.fd_.Get(), name.c_str(), errno), std::generic_category()};
}

std::error_code TWalkDirectory::Follow(const TWalkDirectory& parent, const std::string& name,
                                       TEntryType* type) {
  fd_.Reset();
#ifdef O_PATH
  // Resolves without opening: a device's driver is never asked, a FIFO
  // never waited on, yet the descriptor serves as a directory's for the
  // names inside it and for the listing.
  constexpr int kResolveOnly = O_PATH;
#else
  constexpr int kResolveOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#endif
  TFd fd(OpenRetrying(parent.fd_.Get(), name.c_str(), kResolveOnly));
  if (fd.Get() < 0) return {errno, std::generic_category()};
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return {errno, std::generic_category()};
  *type = TypeOfMode(st.st_mode);
  if (*type == TEntryType::kDirectory) fd_.Reset(fd.Release());
  return {};
}

TFileIdentity TWalkDirectory::Identity(const std::string& shown) const {
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) throw SystemError(errno, "cannot open " + shown);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::vector<TDirectoryEntry> TWalkDirectory::List(const std::string& shown) const {
  const TDirectoryListing listing = Listing(shown);
  std::vector<TDirectoryEntry> entries;
  entries.reserve(listing.Size());
  for (std::size_t i = 0; i < listing.Size(); ++i)
    entries.push_back({std::string(listing.Name(i)), listing.Type(i)});
  return entries;
}

TDirectoryListing TWalkDirectory::Listing(const std::string& shown) const {
  // A descriptor of its own for the listing: readdir moves its offset, and
  // closedir closes it, while this one stays open for the names inside.
  const int fd = OpenRetrying(fd_.Get(), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) throw SystemError(errno, "cannot open " + shown);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    throw SystemError(error, "cannot open " + shown);
  }
  TDirectoryListing listing;
  int error = 0;
  try {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      TEntryType type;
      switch (entry->d_type) {
        case DT_REG:
          type = TEntryType::kFile;
          break;
        case DT_DIR:
          type = TEntryType::kDirectory;
          break;
        case DT_LNK:
          type = TEntryType::kLink;
          break;
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = TypeOfMode(st.st_mode);
          break;
        }
        default:
          type = TEntryType::kOther;
      }
      listing.entries_.push_back({listing.names_.size(), static_cast<uint32_t>(name.size()), type});
      listing.names_ += name;
    }
    error = errno;
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  if (error != 0) throw SystemError(error, "cannot read " + shown);
  // string_view compares as memcmp does, byte by unsigned byte, so the
  // order of names does not depend on char's signedness.
  std::sort(listing.entries_.begin(), listing.entries_.end(),
            [&names = listing.names_](const TDirectoryListing::TEntry& a,
                                      const TDirectoryListing::TEntry& b) {
              return std::string_view(names).substr(a.Offset, a.Length) <
                     std::string_view(names).substr(b.Offset, b.Length);
            });
  return listing;
}

std::vector<TDirectoryEntry> ListDirectory(const std::string& path) {
  TWalkDirectory dir;
  if (const std::error_code error = dir.Open(path))
    throw SystemError(error.value(), "cannot open " + path);
  return dir.List(path);
}

std::optional<TPathInfo> StatPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TPathInfo{TypeOfMode(st.st_mode),
                   S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0};
}

TPieceReader::TPieceReader(const std::string& path) { Open(path); }

void TPieceReader::Open(const std::string& path) {
  path_ = path;
  if (path == "-") {
    fd_ = 0;
    return;
  }
  fd_ = OpenRetrying(AT_FDCWD, path.c_str(), O_RDONLY);
  if (fd_ < 0) throw SystemError(errno, "cannot open " + path);
  owned_ = true;
}

TEntryType TPieceReader::OpenBelow(const std::string& root, std::string_view below,
                                   bool follow_links) {
  path_ = root;
  path_ += below;
  TFd dir(OpenRetrying(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir.Get() < 0) throw SystemError(errno, "cannot open " + path_);
  for (;;) {
    const std::size_t slash = below.find('/');
    const std::string name(below.substr(0, slash));
    if (slash == std::string_view::npos) return OpenFileAt(dir.Get(), name, follow_links);
    TFd next(OpenRetrying(dir.Get(), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW)));
    if (next.Get() < 0) {
      const int error = follow_links ? errno : NoFollowError(dir.Get(), name.c_str(), errno);
      if (error == ELOOP) return TEntryType::kLink;
      throw SystemError(error, "cannot open " + path_);
    }
    dir.Reset(next.Release());
    below.remove_prefix(slash + 1);
  }
}

TEntryType TPieceReader::OpenInside(const TWalkDirectory& dir, const std::string& name,
                                    const std::string& shown, bool follow_links) {
  path_ = shown;
  return OpenFileAt(dir.fd_.Get(), name, follow_links);
}

TEntryType TPieceReader::OpenFileAt(int dir_fd, const std::string& name, bool follow_links) {
  // O_NONBLOCK: a FIFO put here since the listing opens at once instead of
  // waiting for a writer, and is then left unread. A regular file reads the
  // same with it set. Following a link, the type is told from what the open
  // reached, never from a stat before it, which a swap could outrun.
  TFd file(OpenRetrying(dir_fd, name.c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW)));
  if (file.Get() < 0) {
    const int error = follow_links ? errno : NoFollowError(dir_fd, name.c_str(), errno);
    if (error == ELOOP) return TEntryType::kLink;
    throw SystemError(error, "cannot open " + path_);
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) throw SystemError(errno, "cannot open " + path_);
  if (S_ISDIR(st.st_mode)) throw SystemError(EISDIR, "cannot read " + path_);
  if (!S_ISREG(st.st_mode)) return TEntryType::kOther;
  fd_ = file.Release();
  owned_ = true;
  return TEntryType::kFile;
}

TPieceReader::~TPieceReader() {
  if (owned_) ::close(fd_);
}

std::size_t TPieceReader::Read(char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR)
      throw std::system_error(errno, std::generic_category(),
                              "cannot read " + (owned_ ? path_ : std::string("standard input")));
  }
}

bool TPieceReader::Positional() const {
  struct stat st {};
  return owned_ && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

std::size_t TPieceReader::ReadAt(char* data, std::size_t size, uint64_t offset) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (n == 0) break;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      throw SystemError(errno, "cannot read " + path_);
    }
  }
  return done;
}

std::size_t TPieceReader::Append(std::string& out, std::size_t size) {
  const std::size_t used = out.size();
  out.resize(used + size);
  std::size_t n = 0;
  try {
    n = Read(out.data() + used, size);
  } catch (...) {
    out.resize(used);
    throw;
  }
  out.resize(used + n);
  return n;
}

}  // namespace mimesplit::platform
