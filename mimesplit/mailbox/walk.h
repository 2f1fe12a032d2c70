// Turning the inputs of a batch run into the files to read, one at a time:
// files as they are, directories walked in the byte order of their names
// (symbolic links inside them reported and not followed, unless the walk is
// told to follow them), Maildirs as their messages in cur/ and new/ (never
// tmp/) with their Maildir++ subfolders.
// The walk keeps one listing and one open directory per level, and its
// items hold a few dozen more at most, so it costs no more than the deepest
// chain of directories, however many files and folders there are. Below an input, every directory
// and file is opened through the directory it was listed in and never through a link (unless the
// walk follows links, below), so an entry
// swapped for a link or a FIFO after the listing is reported or left out, never followed nor waited
// on.
//
// A walk that follows links opens each link's target without O_NOFOLLOW and
// tells what it is from the descriptor it got (a directory, a regular file,
// or something left out), never from a stat before the open. It enters no
// directory twice: it keeps the identity (device and inode) of every
// directory it has entered, 16 bytes each for the length of the walk, so a
// loop of links ends, and a tree reached through two links, or through a
// link and its own name, is read once, under the name met first. A file
// reached by two names is read under each, as a hard link is. The depth
// and path caps hold for followed links as for directories.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <mimesplit/platform/directory.h>

namespace mimesplit {

struct TWalkItem {
  enum class TKind : uint8_t {
    kFile,         // a file to read ("-" standard input); it may have vanished
    kSkippedLink,  // a symbolic link inside a walked directory
    kError,        // an input or a directory that cannot be read
    kSkippedSeen,  // following links: a directory the walk has entered already
  };
  // The older spellings, TWalkItem::TKind::kFile and the others, from before the
  // enumeration was scoped, kept so that callers written against them still
  // compile.
  static constexpr TKind kFile = TKind::kFile;
  static constexpr TKind kSkippedLink = TKind::kSkippedLink;
  static constexpr TKind kError = TKind::kError;
  static constexpr TKind kSkippedSeen = TKind::kSkippedSeen;
  TKind Kind = TKind::kFile;
  std::string Path;
  bool InMaildir = false;
  bool Listed = false;    // found in a walked directory, a regular file there
  std::size_t Below = 0;  // for a Listed file: where the part of Path below its input begins
  // For a Listed file, while the walk holds few directories beyond its
  // stack: the directory it was listed in, opened through. Else null, and
  // the file is opened from its input a name at a time.
  std::shared_ptr<const platform::TWalkDirectory> Directory;
  std::string MaildirFlags;  // the letters after ":2," of a Maildir file name
  std::string Error;         // for kError: what failed, as a sentence; for kSkippedSeen: why
  bool FollowLinks = false;  // from a walk that follows links: opened following them
};

// The flags of a Maildir file name: what follows its last ":2,"; empty when
// it has none.
std::string MaildirFlagsOf(std::string_view name);

// Opens a kFile item for reading into *in, which has opened nothing: an
// input as it is named (links followed), a Listed file through the
// directories of its walk (never through a link unless the item is
// FollowLinks, never waiting on a FIFO).
// kFile: *in is open. kLink: the walk meets a symbolic link there now.
// kOther: it is a FIFO, a socket or a device now, left unread. Throws
// std::system_error for the rest, as platform::TPieceReader does.
platform::TEntryType OpenWalkItem(const TWalkItem& item, platform::TPieceReader* in);

class TInputWalker {
 public:
  // next_input gives the inputs in order, false when there are no more; an
  // input given with a non-empty *error is no path to open but an item of
  // kind kError with that sentence. follow_links: links inside the walk are
  // followed (see above).
  explicit TInputWalker(std::function<bool(std::string* input, std::string* error)> next_input,
                        bool follow_links = false);

  // The next item, false at the end. Never throws for what the file system
  // does; a directory that cannot be listed is an item of kind kError, one
  // that is a symbolic link by the time it is opened one of kSkippedLink.
  // Following links, a link that leads nowhere (dangling, or a loop of
  // links) is an item of kError naming it, and a directory entered already
  // one of kSkippedSeen.
  bool Next(TWalkItem* item);

 private:
  enum class TFrameKind : uint8_t { kPlain, kMaildir, kMaildirMessages };
  struct TFrame {
    std::string Path;       // with a trailing "/"
    std::size_t Below = 0;  // where Path goes on below the input
    TFrameKind Kind;
    std::shared_ptr<platform::TWalkDirectory> Directory;
    platform::TDirectoryListing Entries;
    std::size_t Next = 0;
  };
  struct TIdentityHash {
    std::size_t operator()(const platform::TFileIdentity& id) const {
      return std::hash<uint64_t>()(id.Inode * 0x9e3779b97f4a7c15ull ^ id.Device);
    }
  };
  std::shared_ptr<platform::TWalkDirectory> NewDirectory();
  // Opens path (an input, parent null) or the entry name of parent, unless
  // opened already holds it; lists it and pushes it (as a Maildir when it
  // holds cur/ and new/); false with *item the record when it is a link now,
  // cannot be listed, or (following links) has been entered before.
  bool Enter(const std::string& path, const TFrame* parent, const std::string& name,
             bool maildir_messages, std::shared_ptr<platform::TWalkDirectory> opened,
             TWalkItem* item);

  std::function<bool(std::string*, std::string*)> next_input_;
  const bool follow_links_;
  // Following links: every directory entered.
  std::unordered_set<platform::TFileIdentity, TIdentityHash> entered_;
  std::vector<TFrame> stack_;
  // The directories of this walk still open, on the stack or held by items
  // (whichever thread lets the last one go counts it out).
  std::shared_ptr<std::atomic<std::size_t>> open_directories_;
};

// The inputs of a list file: one a line (LF; empty lines skipped), or
// NUL-separated. Read in pieces and searched once, so a list of any length
// costs its longest name, held up to platform::kLongestPath bytes: a longer
// name (one no system call would open) is reported, and the reading goes on
// after its separator. An endless list (/dev/zero) is endless input, read in
// constant memory.
class TInputListReader {
 public:
  TInputListReader(const std::string& path, bool null_separated);
  // The next name, false at the end. *error is empty, or a sentence saying
  // why the name is no input: it is too long (name then holds its first
  // bytes), or it is "-" while the list is standard input. Throws
  // std::system_error on a read error.
  bool Next(std::string* name, std::string* error);

 private:
  platform::TPieceReader in_;
  std::string shown_;
  char separator_;
  bool from_standard_input_;
  std::string buffer_;
  std::size_t start_ = 0;    // of the name being read
  std::size_t scanned_ = 0;  // how far the search for its separator has gone
  bool too_long_ = false;    // the name being read is cut, its rest dropped
  bool at_end_ = false;
};

}  // namespace mimesplit
