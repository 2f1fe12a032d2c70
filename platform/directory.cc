/*
 * Lists one directory in a repeatable order, reports what a path leads to, and reads a file or
 * standard input piece by piece. Listing and stat share one mapping from mode bits to entry type;
 * the listing needs it only where the directory stream gives no type. Failures to open or read are
 * thrown with the system's errno, while a failed stat becomes an empty result or a skipped entry.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <mimesplit/platform/directory.h>

namespace mimesplit::platform {
namespace {

TEntryType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return TEntryType::kFile;
  if (S_ISDIR(mode)) return TEntryType::kDirectory;
  if (S_ISLNK(mode)) return TEntryType::kLink;
  return TEntryType::kOther;
}

}  // namespace

std::vector<TDirectoryEntry> ListDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // close may overwrite errno, so the cause is saved first.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "cannot open " + path);
  }
  std::vector<TDirectoryEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart, and an
    // earlier fstatat may have left it set.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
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
        // Resolved against the open descriptor, so renaming the directory meanwhile does not
        // matter.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = TypeOfMode(st.st_mode);
        break;
      }
      default:
        type = TEntryType::kOther;
    }
    entries.push_back({name, type});
  }
  // Saved before closedir, which also closes fd, since the stream took it over.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot read " + path);
  // std::string compares as unsigned bytes would only by accident of char's
  // signedness; the order of names must not depend on it.
  std::sort(entries.begin(), entries.end(), [](const TDirectoryEntry& a, const TDirectoryEntry& b) {
    return std::lexicographical_compare(
        a.Name.begin(), a.Name.end(), b.Name.begin(), b.Name.end(), [](char x, char y) {
          // As signed chars, byte 0xC3 is -61 and would sort before "z" (122); unsigned it is 195
          // and comes after.
          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
  });
  return entries;
}

std::optional<TPathInfo> StatPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TPathInfo{TypeOfMode(st.st_mode),
                   S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0};
}

TPieceReader::TPieceReader(const std::string& path) : fd_(0), owned_(path != "-"), path_(path) {
  // For "-", fd_ stays 0, which is standard input.
  if (!owned_) return;
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
}

TPieceReader::~TPieceReader() {
  if (owned_) ::close(fd_);
}

// May return fewer than size bytes before the end, so callers repeat until 0; a size of 0 would
// look like the end.
std::size_t TPieceReader::Read(char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR)
      throw std::system_error(errno, std::generic_category(),
                              "cannot read " + (owned_ ? path_ : std::string("standard input")));
  }
}

}  // namespace mimesplit::platform
