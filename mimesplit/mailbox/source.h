// Where a message of a batch comes from: a file, a message of an mbox, a file
// of a walked folder or Maildir. Kept as plain members until a record writer
// writes them in its own format.
#pragma once

#include <cstdint>
#include <string>

namespace mimesplit {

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
  // A message of an mbox that began at a separator line: its words.
  bool HasEnvelope = false;
  std::string EnvelopeSender;  // the word after "From "
  std::string EnvelopeDate;    // the rest of the line
};

}  // namespace mimesplit
