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

class TMboxReader {
 public:
  // Reads from in; head holds bytes already taken from it (to look at the
  // first line), which come first.
  explicit TMboxReader(platform::TPieceReader& in, std::string head = std::string());

  // The next message, or false at the end. Throws what the reader throws.
  // Text before the first separator is a message without envelope unless it
  // holds nothing but empty lines.
  bool Next(TMboxMessage* out);

  // Bytes of input taken so far.
  uint64_t Consumed() const { return consumed_; }

 private:
  // The next whole line (with its break, if any) as a view into buffer_,
  // valid until the next call; false at the end of input.
  bool NextLine(std::string_view* line);

  platform::TPieceReader& in_;
  std::string buffer_;
  std::size_t start_ = 0;  // first unread byte of buffer_
  bool at_end_ = false;
  uint64_t consumed_ = 0;  // offset of buffer_[start_] in the input
  uint64_t index_ = 0;

  // The message being collected.
  TMboxMessage current_;
  bool have_current_ = false;
  bool current_blank_ = true;  // nothing but empty lines so far
  bool first_line_ = true;
  std::size_t last_empty_ = std::string::npos;  // length of a final empty line
};

}  // namespace mimesplit
