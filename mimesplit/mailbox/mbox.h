// Splitting an mbox into its messages while it is read, so a mailbox of any
// size costs the memory of its largest message and one piece of input.
//
// A message begins at a line starting "From " that stands first in the file or
// right after an empty line; that separator line is not part of the message,
// and neither is the empty line before the next separator (or before the end).
// A line "From " anywhere else is body text. Lines matching ">+From " lose one
// ">" (mboxrd quoting; the quoted lines of the older variant read the same
// way). Lines end in LF or CR LF; a last line without a break is kept whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/platform/directory.h>

namespace mimesplit {

struct TMboxMessage {
  std::string Bytes;   // the message, quoting undone
  uint64_t Index = 0;  // from 1
  // Where the message's separator line begins in the mbox, and the bytes from
  // there to the next separator or the end; the stretches tile the file.
  uint64_t Offset = 0;
  uint64_t Size = 0;
  bool HasEnvelope = false;    // false for text before the first separator
  std::string EnvelopeSender;  // the word after "From "
  std::string EnvelopeDate;    // the rest of the separator line
};

// True when text begins with "From " (how an mbox's first line starts).
bool LooksLikeMbox(std::string_view first_bytes);

// An mbox held whole, cut as TMboxSplitter cuts it: how many messages it
// holds and how long the stretch of the first is (its separator line and
// the empty line before the next one included). No messages when bytes do
// not begin "From ". Linear, and copies nothing.
struct TMboxOutline {
  std::size_t Messages = 0;
  std::size_t FirstStretch = 0;
};
TMboxOutline OutlineMbox(std::string_view bytes);

// The rules every splitter here is made of, for a caller that takes the
// stretches of TMboxSplitter apart in other places.
//
// Where the first separator line at or after from begins, or npos. data
// starts at the start of the mbox or at a separator line, so what lies
// before it needs no look. A separator in the last four bytes cannot be told
// yet: search again from data.size() - 4 once more is known.
std::size_t FindMboxSeparator(std::string_view data, std::size_t from);

// True when text is nothing but empty lines (text before the first
// separator like this is no message).
bool IsOnlyEmptyLines(std::string_view text);

// The message of one stretch: from a separator line (with_envelope) or the
// start of the mbox up to the next separator or the end. Sets every member
// but Index and Offset; Size is stretch.size(). quoted false says that no
// line of the stretch begins with ">>" or ">F" (TMboxStretch::Quoted), so
// there is no quoting to look for.
void ParseMboxStretch(std::string_view stretch, bool with_envelope, TMboxMessage* out,
                      bool quoted = true);

// Where one message lies in an mbox.
struct TMboxStretch {
  uint64_t Offset = 0;       // where it begins in the mbox (its separator line, if any)
  uint64_t Size = 0;         // bytes from there to the next separator or the end
  std::size_t Begin = 0;     // where its bytes begin in TMboxBlock::Bytes (not TooLong)
  bool HasEnvelope = false;  // it begins at a separator line
  bool TooLong = false;      // longer than the size limit: its bytes were not kept
  bool Quoted = true;        // false when no line of it begins with ">>" or ">F"
  // Of a TooLong stretch with an envelope, whose bytes are gone: the words
  // of its separator line, as ParseMboxStretch reads them.
  std::string EnvelopeSender, EnvelopeDate;
};

// Stretches handed out together, with the bytes they lie in. Bytes may hold
// more than the stretches (a stretch left out lies there too).
struct TMboxBlock {
  std::string Bytes;
  std::vector<TMboxStretch> Stretches;  // in mbox order
};

// Cuts an mbox into its messages' stretches as its bytes come, in pieces of
// any size; the stretches are the same however the bytes are cut. The first
// stretch has an envelope when the mbox begins with "From "; otherwise it is
// the text before the first separator, a message unless it is nothing but
// empty lines (those are never handed out). It holds the stretches not yet
// taken and the unfinished last one. With a size limit, the bytes of a
// stretch that grows past it are dropped as they come and it is handed out
// TooLong when it ends, so a caller that takes after each piece holds at most
// the limit and a piece. Linear in the input.
class TMboxSplitter {
 public:
  // 0 (the default) is no limit; a stretch of more than limit bytes is TooLong.
  void SetSizeLimit(uint64_t limit) { limit_ = limit; }

  // The next bytes of the mbox.
  void Feed(std::string_view bytes);
  // Or, to read straight into the splitter: room for size bytes, valid until
  // the next call, then Commit with how many were written (0 to abandon).
  char* Room(std::size_t size);
  void Commit(std::size_t written);
  // The end of the mbox: what is left is the last stretch. Nothing may be
  // fed after it.
  void Finish();

  // Moves the stretches finished so far and their bytes into *block; false
  // (and *block untouched) when there are none.
  bool Take(TMboxBlock* block);

  // Where the unfinished stretch begins in the mbox (the end after Finish).
  uint64_t Pending() const { return pending_offset_; }

 private:
  // Ends the unfinished stretch at its byte at (counted from start_).
  void EndStretch(std::size_t at);
  // Looks for separators in what is new; drops what a stretch past the limit
  // no longer needs.
  void Scan();

  // Up to start_ the stretches finished and not taken; from there the
  // unfinished one (or, past the limit, its last few bytes).
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t room_ = 0;         // bytes of buffer_ given by Room, not committed
  std::size_t last_room_ = 0;    // the size the last Room asked for
  std::size_t scan_ = 1;         // where the search goes on, from start_
  uint64_t pending_offset_ = 0;  // of the unfinished stretch in the mbox
  uint64_t base_ = 0;            // of buffer_[start_] in the mbox
  uint64_t limit_ = 0;
  std::vector<TMboxStretch> stretches_;
  bool started_ = false;        // the mbox's first bytes were looked at
  bool envelope_ = true;        // the unfinished stretch begins at a separator
  bool skipping_ = false;       // its bytes are being dropped
  bool dropped_empty_ = true;   // what was dropped of it was only empty lines
  bool quoted_ = false;         // a line of it seen so far begins with ">>" or ">F"
  TMboxMessage envelope_line_;  // the words of its separator line, once skipping
  bool finished_ = false;
};

class TMboxReader {
 public:
  // Reads from in; head holds bytes already taken from it (to look at the
  // first line), which come first.
  explicit TMboxReader(platform::TPieceReader& in, std::string head = std::string());

  // The next message, or false at the end. Throws what the reader throws.
  // Text before the first separator is a message without envelope unless it
  // holds nothing but empty lines.
  bool Next(TMboxMessage* out);

  // Where the next message begins in the input, as far as is known.
  uint64_t Consumed() const { return consumed_; }

 private:
  platform::TPieceReader& in_;
  TMboxSplitter splitter_;
  TMboxBlock block_;
  std::size_t next_ = 0;  // of block_.Stretches
  bool at_end_ = false;
  uint64_t consumed_ = 0;
  uint64_t index_ = 0;
};

}  // namespace mimesplit
