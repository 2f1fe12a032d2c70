// What a person reads of a decoded message, as a mail reader without a
// browser shows it: the walk that picks the pieces of the body, part by part
// in the order of the message, and the body text made of them.
//  - a text part is shown as its text: text/html through HtmlToText, every
//    other text/* as it is converted; a text part sent as an attachment
//    (Content-Disposition: attachment) is an attachment instead;
//  - of a multipart/alternative one part only: the last text/plain (a text
//    without a subtype too) that holds more than white space (text/html
//    with PreferHtml), else the last such text/html (text/plain), else the
//    last part of any other type, else nothing. A multipart/related among
//    them counts as its root part;
//  - of a multipart/related its root (the first part), then the other parts
//    as attachments (a container among them read as usual);
//  - of any other multipart every part in turn;
//  - an enclosed message (message/rfc822) as its own body, between a begin
//    and an end; one whose body was not read is an attachment;
//  - every other part is an attachment.
//
// The walk keeps its own stack on the heap and never recurses: time is
// linear in the message (each text is decoded at most twice), however
// deeply its parts nest. Texts are in the message's output character set,
// which must be a set of bytes (not UCS-2 or UCS-4).
#pragma once

#include <string>
#include <string_view>

#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>

namespace mimesplit {

struct TBodyTextOptions {
  // A multipart/alternative shows its text/html over its text/plain.
  bool PreferHtml = false;
};

// What the walk meets, in the order a reader shows it.
class TBodyVisitor {
 public:
  virtual ~TBodyVisitor() = default;
  // A shown text part and its text (ShownText), not yet trimmed.
  virtual void Text(TMessagePart& part, std::string text) = 0;
  // A part listed rather than shown.
  virtual void Attachment(TMessagePart& part) = 0;
  // An enclosed message: message is the message/rfc822 part, enclosed its
  // only child (whose header lines are the enclosed message's); its body
  // follows, then EndEnclosed.
  virtual void BeginEnclosed(TMessagePart& message, TMessagePart& enclosed) = 0;
  virtual void EndEnclosed() = 0;
};

// Walks the body from start. chosen: start was asked for by name, so a text
// part is shown even when sent as an attachment and a multipart/alternative
// among its parents does not matter; the root of a message is never chosen.
void WalkBody(TMessagePart& start, bool chosen, const TBodyTextOptions& options,
              TBodyVisitor& visitor);

// The text a text part shows, in its OutputCharset: its decoded body, or
// for text/html the text HtmlToText reads in it. Decodes the part and frees
// its decoded bytes again.
std::string ShownText(TMessagePart& part);

// Calls line for each line of text that a shown text keeps: its carriage
// return before a line feed dropped, its blank lines (white space only) at
// the start and the end left out. Returns whether there was any.
template <typename TLineFn>
bool ForEachShownLine(std::string_view text, TLineFn&& line);

// The body text of a message after Decode, as an indexer wants it: every
// text the walk shows, each line ended by a line feed, the texts separated
// by one blank line; a text that holds only white space is left out. No
// header lines, no lines for attachments and no marks around enclosed
// messages (their texts come in their place). Bytes are kept as converted:
// making them safe for a terminal is the caller's job. Empty when nothing
// is shown.
std::string BestBodyText(TMailMessage& message, const TBodyTextOptions& options = {});

// Whether a line holds only white space (space, tab, CR, LF, form feed).
bool IsBlankLine(std::string_view line);

template <typename TLineFn>
bool ForEachShownLine(std::string_view text, TLineFn&& line) {
  // The first and the last line that hold more than white space.
  std::size_t first = std::string_view::npos, last = 0;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t stop = text.find('\n', begin);
    if (stop == std::string_view::npos) stop = text.size();
    if (!IsBlankLine(text.substr(begin, stop - begin))) {
      if (first == std::string_view::npos) first = begin;
      last = stop;
    }
    begin = stop + 1;
  }
  if (first == std::string_view::npos) return false;
  for (std::size_t begin = first; begin < last;) {
    std::size_t stop = text.find('\n', begin);
    if (stop == std::string_view::npos || stop > last) stop = last;
    std::string_view piece = text.substr(begin, stop - begin);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    line(piece);
    begin = stop + 1;
  }
  return true;
}

}  // namespace mimesplit
