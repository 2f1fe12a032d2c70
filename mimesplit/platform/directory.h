// Directory listing and reading files in bounded pieces: the operating-system
// calls a walk over a mail store needs. Nothing here follows a symbolic link
// unless the caller opens the link's name itself or asks for links to be
// followed, and nothing met inside a walk is opened by a path a link could
// redirect: each name is resolved against the open directory it was listed
// in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <mimesplit/platform/fd.h>
#include <mimesplit/platform/files.h>

namespace mimesplit::platform {

enum class TEntryType : uint8_t { kFile, kDirectory, kLink, kOther };

struct TDirectoryEntry {
  std::string Name;  // without the directory, never "." or ".."
  TEntryType Type;
};

// A directory's entries as TWalkDirectory::Listing gives them, sorted by the
// bytes of their names, held in one run of bytes: some 16 bytes an entry
// beyond its name, where a TDirectoryEntry costs 40 and, for a name past 15
// bytes, an allocation of its own. A walk keeps one listing a level, and a
// sorted order needs the whole of it: the first name in byte order may be
// the last the system lists.
class TDirectoryListing {
 public:
  std::size_t Size() const { return entries_.size(); }
  std::string_view Name(std::size_t i) const {
    return std::string_view(names_).substr(entries_[i].Offset, entries_[i].Length);
  }
  TEntryType Type(std::size_t i) const { return entries_[i].Type; }

 private:
  friend class TWalkDirectory;
  struct TEntry {
    std::size_t Offset;
    uint32_t Length;
    TEntryType Type;
  };
  std::string names_;
  std::vector<TEntry> entries_;
};

// The longest path the system opens in one call, in bytes (PATH_MAX less its
// NUL); deeper files of a walk are reached a name at a time.
extern const std::size_t kLongestPath;

// A directory open for a walk: it is listed, and gone down from, through its
// descriptor, so a name swapped for a link after the listing cannot take the
// walk anywhere else. Holds one descriptor while it lives.
class TWalkDirectory {
 public:
  TWalkDirectory() = default;

  // Opens path as it is named, links followed: a path the user gave.
  std::error_code Open(const std::string& path);
  // Opens the directory name inside parent, never through a link and never
  // waiting on a FIFO: std::errc::too_many_symbolic_link_levels when name is
  // a symbolic link now, std::errc::not_a_directory when it is anything
  // else that is no directory; other errors are the system's.
  std::error_code OpenInside(const TWalkDirectory& parent, const std::string& name);
  // Resolves name inside parent following symbolic links (to the end of a
  // chain of them), then tells from the descriptor what it leads to in
  // *type, so the answer is about what was opened, not about what the name
  // meant a moment before. kDirectory: this is that directory, open.
  // Anything else: this stays closed, and a FIFO or a device is never opened
  // for reading (where the system can resolve without opening). Errors are
  // the system's: ENOENT for a dangling link, ELOOP for a loop of links.
  std::error_code Follow(const TWalkDirectory& parent, const std::string& name, TEntryType* type);
  // The identity of the open directory. Throws std::system_error naming
  // shown when the system cannot tell it.
  TFileIdentity Identity(const std::string& shown) const;

  // The entries, sorted by the bytes of their names. Types come from the
  // listing or from lstat, so a link is reported as a link and never
  // followed. An entry that disappears between listing and lstat is left
  // out. Throws std::system_error naming shown when it cannot be read.
  // Memory: one entry per name of this directory alone.
  std::vector<TDirectoryEntry> List(const std::string& shown) const;
  // The same entries, held as one listing.
  TDirectoryListing Listing(const std::string& shown) const;

 private:
  friend class TPieceReader;
  internal::TFd fd_;
};

// The entries of the directory at path (links followed), as
// TWalkDirectory::List gives them. Throws std::system_error when the
// directory cannot be opened or read.
std::vector<TDirectoryEntry> ListDirectory(const std::string& path);

// What stat says of path (links followed): its type and, for a regular file,
// its size. std::nullopt when it does not exist or cannot be reached.
struct TPathInfo {
  TEntryType Type;
  uint64_t Size;
};
std::optional<TPathInfo> StatPath(const std::string& path);

// A file or standard input read in pieces of a fixed size, so a large input
// never has to fit in memory.
class TPieceReader {
 public:
  // Opens nothing yet: Open or OpenBelow does.
  TPieceReader() = default;
  // Opens path, as Open does.
  explicit TPieceReader(const std::string& path);
  ~TPieceReader();
  TPieceReader(const TPieceReader&) = delete;
  TPieceReader& operator=(const TPieceReader&) = delete;

  // Opens path for reading ("-" is standard input, which stays open); throws
  // std::system_error when it cannot be opened. Call it once, on a reader
  // that opened nothing.
  void Open(const std::string& path);

  // Opens the file below the directory root, which is opened as it is named
  // (links followed); each component of below ("/"-separated names) is then
  // opened through the one before it, never through a symbolic link, and the
  // file without waiting on a FIFO, so no path length limit applies below
  // root. kFile: the file is open. kLink: a component below root is a
  // symbolic link. kOther: the file is a FIFO, a socket or a device, and is
  // closed again unread. Throws std::system_error for the rest: a component
  // gone, a directory where the file was (std::errc::is_a_directory). Call it
  // once, on a reader that opened nothing. follow_links: every component,
  // the file too, is opened following links, never kLink; the file is still
  // taken only when fstat of what was opened says it is a regular file, and
  // a loop of links is the system's ELOOP.
  TEntryType OpenBelow(const std::string& root, std::string_view below, bool follow_links = false);
  // Opens the file name inside dir as OpenBelow opens its last component,
  // with its answers; shown is its path for the errors.
  TEntryType OpenInside(const TWalkDirectory& dir, const std::string& name,
                        const std::string& shown, bool follow_links = false);

  // Up to size bytes into data; 0 at the end. Throws std::system_error on a
  // read error.
  std::size_t Read(char* data, std::size_t size);
  // Whether ReadAt serves: an open regular file (not standard input), whose
  // bytes several threads may then read at once, each from its own offset.
  bool Positional() const;
  // Up to size bytes from offset into data, leaving where Read goes on
  // alone; fewer only at the end. Throws std::system_error on a read error.
  std::size_t ReadAt(char* data, std::size_t size, uint64_t offset) const;
  // What one read gives, at most size bytes, appended to out; 0 at the end.
  // The one way a string grows by what it reads: out gets room for size more
  // bytes and keeps only what came. Throws as Read does.
  std::size_t Append(std::string& out, std::size_t size);

 private:
  // The file name inside the open directory dir_fd, for both of the above.
  TEntryType OpenFileAt(int dir_fd, const std::string& name, bool follow_links);

  int fd_ = -1;
  bool owned_ = false;
  std::string path_;
};

}  // namespace mimesplit::platform
