// Turning the inputs of a batch run into the files to read, one at a time:
// files as they are, directories walked in the byte order of their names
// (symbolic links inside them reported, never followed), Maildirs as their
// messages in cur/ and new/ (never tmp/) with their Maildir++ subfolders.
// The walk keeps one listing per directory level open, so it costs no more
// than the deepest chain of directories, however many files there are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <mimesplit/platform/directory.h>

namespace mimesplit {

struct TWalkItem {
  enum TKind : uint8_t {
    kFile,         // a file to read ("-" standard input); it may have vanished
    kSkippedLink,  // a symbolic link inside a walked directory
    kError,        // a directory that could not be listed
  };
  TKind Kind = kFile;
  std::string Path;
  bool InMaildir = false;
  std::string MaildirFlags;  // the letters after ":2," of a Maildir file name
  std::string Error;         // for kError
};

// The flags of a Maildir file name: what follows its last ":2,"; empty when
// it has none.
std::string MaildirFlagsOf(std::string_view name);

class TInputWalker {
 public:
  // next_input gives the inputs in order, false when there are no more.
  explicit TInputWalker(std::function<bool(std::string*)> next_input);

  // The next item, false at the end. Never throws for what the file system
  // does; a directory that cannot be listed is an item of kind kError.
  bool Next(TWalkItem* item);

 private:
  enum class TFrameKind : uint8_t { kPlain, kMaildir, kMaildirMessages };
  struct TFrame {
    std::string Path;  // with a trailing "/"
    TFrameKind Kind;
    std::vector<platform::TDirectoryEntry> Entries;
    std::size_t Next = 0;
  };
  // Lists path and pushes it (as a Maildir when it holds cur/ and new/);
  // false with *item an error when it cannot be listed.
  bool Enter(const std::string& path, bool maildir_messages, TWalkItem* item);

  std::function<bool(std::string*)> next_input_;
  std::vector<TFrame> stack_;
};

// The inputs of a list file: one a line (LF; empty lines skipped), or
// NUL-separated. Read in pieces, so a list of any length costs one name.
class TInputListReader {
 public:
  TInputListReader(const std::string& path, bool null_separated);
  // The next name, false at the end. Throws std::system_error on a read error.
  bool Next(std::string* name);

 private:
  platform::TPieceReader in_;
  char separator_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool at_end_ = false;
};

}  // namespace mimesplit
