// Directory listing and reading files in bounded pieces: the operating-system
// calls a walk over a mail store needs. Nothing here follows a symbolic link
// unless the caller opens the link's name itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mimesplit::platform {

enum class TEntryType : uint8_t { kFile, kDirectory, kLink, kOther };

struct TDirectoryEntry {
  std::string Name;  // without the directory, never "." or ".."
  TEntryType Type;
};

// The entries of the directory at path, sorted by the bytes of their names.
// Types come from the listing or from lstat, so a link is reported as a link
// and never followed. An entry that disappears between listing and lstat is
// left out. Throws std::system_error when the directory cannot be opened or
// read. Memory: one entry per name of this directory alone.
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
  // Opens path for reading ("-" is standard input, which stays open); throws
  // std::system_error when it cannot be opened.
  explicit TPieceReader(const std::string& path);
  ~TPieceReader();
  TPieceReader(const TPieceReader&) = delete;
  TPieceReader& operator=(const TPieceReader&) = delete;

  // Up to size bytes into data; 0 at the end. Throws std::system_error on a
  // read error.
  std::size_t Read(char* data, std::size_t size);

 private:
  int fd_;
  bool owned_;
  std::string path_;
};

}  // namespace mimesplit::platform
