// Files inside a directory the caller names, made without trusting what a
// hostile name or a planted entry could do, and standard input read whole.
//
// The tools write where a message says; every system call that does so is
// here, so a port replaces this folder and nothing in the tools. Errors come
// back as the system's error numbers (std::error_code in the generic
// category), for the caller to word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <mimesplit/platform/platform.h>

namespace mimesplit::platform {

// Which file a name stood for when it was made, so that removing it later
// leaves alone a file someone has put under the name meanwhile.
struct TFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const TFileIdentity&) const = default;
};

class TDirectory;

// A file TDirectory::CreateNewFile made, open for writing. Unless Finish
// succeeds, the file is removed again when this goes: a write that fails (a
// full disk, a file size limit) leaves no cut file behind. It refers to its
// directory, which must outlive it.
class TNewFile {
 public:
  TNewFile() = default;
  ~TNewFile();
  TNewFile(TNewFile&& other) noexcept;
  TNewFile& operator=(TNewFile&& other) noexcept;
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Name() const { return name_; }
  const TFileIdentity& Identity() const { return identity_; }

  // Writes every byte, however many pieces the system takes them in.
  std::error_code Write(std::string_view bytes);
  // Closes the file and keeps it. A failure the system reports only now (the
  // data could not leave the cache) removes the file and is returned.
  std::error_code Finish();

 private:
  friend class TDirectory;
  void Discard();

  int dir_fd_ = -1;
  int fd_ = -1;
  std::string name_;
  TFileIdentity identity_;
};

// An open directory that names inside it are resolved against, so the path
// that led to it can change without moving where files go. Names given to
// its operations are one plain component: "", ".", "..", or a name holding
// "/" or a NUL byte is refused with std::errc::invalid_argument.
class TDirectory {
 public:
  TDirectory() = default;
  ~TDirectory();
  TDirectory(TDirectory&& other) noexcept;
  TDirectory& operator=(TDirectory&& other) noexcept;
  TDirectory(const TDirectory&) = delete;
  TDirectory& operator=(const TDirectory&) = delete;

  // Opens path, which must be a directory and not a symbolic link. Trailing
  // slashes and trailing "." and ".." components are taken off first, and
  // the last component left must be no link: "link/", "link/." and
  // "link/.." all name the link's target (or its parent), so they are
  // refused as "link" is; "dir/.." is then the parent of dir. Links among
  // the components before the last are followed: they are the user's path.
  // Whatever was open before is closed.
  std::error_code Open(const std::string& path);
  // Opens path as Open does, first making each of its missing components
  // (as mkdir -p, the permission bits 0777 less the umask) a name at a time
  // through the directory before it: nothing is made through a link. An
  // existing link before the last component is followed as Open follows it,
  // but a component missing inside one, or a link as the last component,
  // gives std::errc::too_many_symbolic_link_levels; something that is no
  // directory on the way gives std::errc::not_a_directory; other errors are
  // the system's, for the first component that cannot be made or opened.
  std::error_code OpenMaking(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }

  // Makes name as a new, empty regular file, never over anything that exists
  // and never through a link. Every way the name can be taken (a file, a
  // link even when dangling, a directory) gives std::errc::file_exists, so a
  // caller can try another name; other errors are the system's.
  std::error_code CreateNewFile(const std::string& name, TNewFile& file) const;

  // Makes name as a new, empty directory (its permissions 0777 less the
  // umask), never through a link: a link at name, dangling or not, stays as
  // it is. A name already taken, by a directory or by anything else, gives
  // std::errc::file_exists, so a caller that wants a directory of its own
  // tries another name, and one that takes an existing directory as well
  // goes on to OpenDirectory, which refuses what is not one. Other errors
  // are the system's.
  std::error_code CreateDirectory(const std::string& name) const;

  // Opens the directory name inside this one into out, never through a
  // link: a link or anything else that is not a directory gives
  // std::errc::not_a_directory. out is left as it was on failure.
  std::error_code OpenDirectory(const std::string& name, TDirectory& out) const;

  // Removes name when it is still the file identified; a name that holds
  // another file now is left and gives std::errc::file_exists.
  std::error_code RemoveFile(const std::string& name, const TFileIdentity& identity) const;

  // Puts bytes under name as one step: they go into a new file in the
  // directory, which is then renamed over the name, so a reader sees the old
  // file or the new one and never a cut one. Only a regular file is replaced,
  // and its permission bits carry over; a symbolic link at name gives
  // std::errc::too_many_symbolic_link_levels, a directory
  // std::errc::is_a_directory, anything else that is not a regular file
  // std::errc::invalid_argument, and each is left untouched. When name does
  // not exist it is made. On failure the temporary file is removed.
  std::error_code ReplaceFile(const std::string& name, std::string_view bytes) const;

 private:
  int fd_ = -1;
};

// A stream of output bytes for a tool to write to (standard output is 1).
// Opens path for it, made or emptied (O_TRUNC: a FIFO or a device is written
// as it is), into *fd.
std::error_code OpenForWriting(const std::string& path, int* fd);
// Writes every byte to fd, however many pieces the system takes them in; a
// write that takes nothing gives std::errc::no_space_on_device.
std::error_code WriteAllTo(int fd, std::string_view bytes);
// Closes what OpenForWriting opened; a failure the system reports only now
// (the data could not leave the cache) is returned.
std::error_code CloseForWriting(int fd);

// Makes the directory path and each of its missing parents, as
// TDirectory::OpenMaking does (and with its errors), and closes it again.
std::error_code MakeDirectories(const std::string& path);

// Reads standard input to its end, or with stop_at_nul up to and with its
// first NUL byte, so an endless stream of them (/dev/zero) ends at once. The
// bytes come as ReadFileBytes gives them. Throws std::system_error when
// standard input cannot be read.
TFileBytes ReadStandardInput(bool stop_at_nul = false);

}  // namespace mimesplit::platform
