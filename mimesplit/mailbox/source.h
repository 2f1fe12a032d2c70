// Where the messages of a batch come from, one item at a time: a message's
// bytes with where it came from, or an item that stands in for one (an input
// that cannot be read, a message too large, a link not followed).
//
// TSource is what a reader of messages asks; each kind of store is one
// source: a file (TFileSource, which reads an mbox as TMboxSource does when
// the file is one), an mbox (TMboxSource), and the inputs of a batch
// (TWalkSource: files, mboxes, walked directories and Maildirs, lists of
// inputs). An MH folder or a tar of messages would be one source more.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mimesplit/mailbox/mbox.h>
#include <mimesplit/mailbox/walk.h>
#include <mimesplit/platform/directory.h>

namespace mimesplit {

// Where an item comes from; plain members until a record writer writes them
// in its own format.
struct TSourceInfo {
  std::string Path;  // as the input names it ("-" standard input)
  // Only Path is known: an input or folder that could not be read, a link
  // that was not followed.
  bool PathOnly = false;
  // Of the messages of Path, from 1 (0: none could be told, the reading
  // stopped before one began); where its bytes begin in Path and how many.
  uint64_t Index = 1;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  bool InMaildir = false;
  std::string MaildirFlags;  // of InMaildir: the letters after ":2,"
  bool InMbox = false;       // one of the messages of an mbox
  // A message of an mbox that began at a separator line, and its words
  // (known once the message is unpacked, see TSourceItem).
  bool HasEnvelope = false;
  std::string EnvelopeSender;  // the word after "From "
  std::string EnvelopeDate;    // the rest of the line
};

struct TSourceItem {
  enum class TKind : uint8_t { kMessage, kError, kSkipped };
  TKind Kind = TKind::kMessage;
  TSourceInfo Info;
  // Of kMessage: the message, unless it is still Packed.
  std::string Bytes;
  // Of kError the sentence telling what failed; of kSkipped why.
  std::string Text;
  // An mbox message still inside the bytes it was read with, shared with
  // the messages beside it: the separator search is all the source does,
  // and whoever takes the message (a worker) unpacks it.
  std::shared_ptr<const std::string> Block;
  std::size_t Begin = 0, Length = 0;
  bool Quoted = true;  // some line of it may be quoted (TMboxStretch::Quoted)

  bool Packed() const { return Block != nullptr; }
  // Makes Bytes the message of a Packed item, its mbox quoting undone and
  // Info's envelope filled in, and lets the block go. Throws std::bad_alloc.
  void Unpack();
};

class TSource {
 public:
  virtual ~TSource() = default;
  // The next item, false at the end. Never throws for what an input or the
  // file system does, nor when memory runs out for one message (that is an
  // item, and the source goes on after it where it can).
  virtual bool Next(TSourceItem* item) = 0;
};

struct TSourceOptions {
  bool ForceMbox = false;  // every file is read as an mbox
  // Bytes of one message; a larger one is an item of kError, never held
  // whole. 0: no limit.
  uint64_t MessageLimit = 0;
  // Symbolic links inside a walk are followed (TInputWalker's follow_links).
  bool FollowLinks = false;
};

class TReadAhead;

// The messages of an mbox, read in pieces of 64 KiB: memory holds a piece,
// the messages of it not yet handed out and the largest message. A message
// past the limit is an error item with its envelope; a read error ends the
// mbox with an error item at index 0 after the messages read whole.
//
// With a TReadAhead, an mbox that is a regular file beginning "From " is
// read instead in pieces of 512 KiB on other threads, up to depth pieces
// (at most four) at once, each searched there for its separators, so the reader's share is
// to cut the messages out: a message within one piece shares it, one
// across pieces is copied whole. The items are the same either way.
class TMboxSource final : public TSource {
 public:
  // Reads in after head (the bytes already taken from it); in null: head is
  // the whole mbox. item gives the path and Maildir flags of every item's
  // source. in must outlive this.
  TMboxSource(const TWalkItem& item, platform::TPieceReader* in, std::string head,
              const TSourceOptions& options, TReadAhead* ahead = nullptr, std::size_t depth = 2);
  ~TMboxSource();
  TMboxSource(const TMboxSource&) = delete;
  TMboxSource& operator=(const TMboxSource&) = delete;
  bool Next(TSourceItem* item) override;

 private:
  struct TPieces;
  // Of the reading ahead: the next items, false at the end.
  bool NextAhead(TSourceItem* item);

  bool NextOrThrow(TSourceItem* item);
  // Reads a piece, or ends the mbox, and takes the stretches made whole.
  void Step();
  void TakeStretches();
  // An item of kError at index 0, where the reading stopped.
  TSourceItem Stopped(std::string text) const;

  TSourceInfo base_;
  platform::TPieceReader* in_;
  const TSourceOptions options_;
  TMboxSplitter splitter_;
  std::shared_ptr<const std::string> bytes_;  // of the stretches being handed out
  std::vector<TMboxStretch> stretches_;
  std::size_t next_ = 0;
  uint64_t index_ = 0;
  bool at_end_ = false;
  bool done_ = false;                // nothing more to read
  std::optional<TSourceItem> last_;  // an error that ends the mbox, after its stretches
  std::unique_ptr<TPieces> pieces_;  // reading ahead
};

// The messages of one file of a walk: the file whole, or the messages of it
// when it is an mbox (or options say every file is). whole, when given, is
// the file's bytes read already.
class TFileSource final : public TSource {
 public:
  // With ahead, an mbox is read ahead as TMboxSource reads it.
  TFileSource(TWalkItem item, const TSourceOptions& options,
              std::optional<std::string> whole = std::nullopt, TReadAhead* ahead = nullptr,
              std::size_t depth = 2);
  bool Next(TSourceItem* item) override;

 private:
  bool Read(TSourceItem* item);

  TWalkItem item_;
  const TSourceOptions options_;
  TReadAhead* ahead_;
  std::size_t depth_;
  std::optional<std::string> whole_;
  bool started_ = false;
  std::optional<platform::TPieceReader> in_;
  std::optional<TMboxSource> mbox_;
};

// A reading of files done ahead on other threads, such as a pool's idle
// workers, so a reader of many small files does not make every system call
// itself.
struct TReadAheadTask {
  std::function<void()> Work;
  bool Done = false;  // set by the TReadAhead, under its own lock
};
class TReadAhead {
 public:
  virtual ~TReadAhead() = default;
  // Runs task->Work on another thread soon, then marks it Done.
  virtual void Submit(std::shared_ptr<TReadAheadTask> task) = 0;
  // Returns once task is Done.
  virtual void Await(const TReadAheadTask& task) = 0;
};

// Every message of the inputs of a batch, in input order: each input a file
// (TFileSource) or a directory walked (TInputWalker). With a TReadAhead, the
// small files of a walk are read ahead, up to depth groups of 32 files at
// once.
class TWalkSource final : public TSource {
 public:
  // next_input as TInputWalker takes it.
  TWalkSource(std::function<bool(std::string* input, std::string* error)> next_input,
              const TSourceOptions& options, TReadAhead* ahead = nullptr, std::size_t depth = 2);
  ~TWalkSource();
  bool Next(TSourceItem* item) override;
  // The links inside the walk given so far as items not followed.
  uint64_t LinksNotFollowed() const { return links_not_followed_; }

 private:
  struct TGroup;
  bool NextOrEnd(TSourceItem* item);
  // The next item of the walk, with its bytes when read ahead; false at the
  // end.
  bool NextWalkItem(TWalkItem* item, std::optional<std::string>* whole);

  TInputWalker walker_;
  const TSourceOptions options_;
  TReadAhead* ahead_;
  const std::size_t depth_;
  bool more_ = true;
  std::deque<std::unique_ptr<TGroup>> groups_;
  std::size_t next_ = 0;  // of groups_.front()
  std::optional<TFileSource> file_;
  uint64_t links_not_followed_ = 0;
};

}  // namespace mimesplit
