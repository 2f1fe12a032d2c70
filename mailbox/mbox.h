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

// The pieces TMboxReader is made of, for a caller that splits an mbox into
// stretches in one place and takes the stretches apart in others.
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
// but Index and Offset; Size is stretch.size().
void ParseMboxStretch(std::string_view stretch, bool with_envelope, TMboxMessage* out);

class TMboxReader {
 public:
  // Reads from in; head holds bytes already taken from it (to look at the
  // first line), which come first.
  explicit TMboxReader(platform::TPieceReader& in, std::string head = std::string());

  // The next message, or false at the end. Throws what the reader throws.
  // Text before the first separator is a message without envelope unless it
  // holds nothing but empty lines.
  bool Next(TMboxMessage* out);

  // Where the message being read (or the next one) begins in the input.
  uint64_t Consumed() const { return consumed_; }

 private:
  // Appends a piece of input to buffer_; false at the end.
  bool ReadPiece();

  platform::TPieceReader& in_;
  std::string buffer_;
  std::size_t start_ = 0;  // where the message being read begins in buffer_
  bool at_end_ = false;
  bool started_ = false;       // whether the mbox's first bytes were looked at
  bool with_envelope_ = true;  // buffer_ begins at a separator line
  uint64_t consumed_ = 0;      // offset of buffer_[start_] in the input
  uint64_t index_ = 0;
};

}  // namespace mimesplit
