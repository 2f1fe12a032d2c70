// The text view: what a person reads of a decoded message, as a mail reader
// without a browser shows it. First the header lines people look at (From,
// To, Cc, Date, Subject, decoded as the tree view shows them), a blank line,
// then the body, part by part in the order of the message, as the library's
// walk picks it (mimesplit/textview/body_text.h, which BestBodyText shares):
//  - a text part as its text: text/html through HtmlToText, every other
//    text/* as it is converted; a text part sent as an attachment
//    (Content-Disposition: attachment) is listed as one instead;
//  - of a multipart/alternative one part only: the last text/plain that holds
//    more than white space (text/html with prefer_html), else the last such
//    text/html (text/plain), else the last part of any other type, else
//    nothing. A multipart/related among them counts as its root part;
//  - of a multipart/related its root (the first part), then the other parts
//    listed as attachments;
//  - of any other multipart every part in turn;
//  - an enclosed message (message/rfc822) between the lines
//    "----- Enclosed message -----" and "----- End of enclosed message -----",
//    with its own header lines and a blank line at the top;
//  - every other part, and a text sent as an attachment, as one line
//    "[attachment: NAME, TYPE, SIZE]" ("[attachment: TYPE, SIZE]" when it
//    names no file), the size being that of the bytes --save writes of it.
// Texts are separated by one blank line, and so are the other pieces, except
// that attachment lines in a row stand together; a text loses its blank
// lines at the start and the end, and its carriage returns before a line
// feed; a text that holds only white space is left out.
//
// Terminal-safe as the tree view: in every text, header value and name,
// each character that drives a terminal or reorders a line (display_text.h)
// shows as "?"; of the C0 controls, only the line feed and, in a body, the
// tab pass. A body whose character set is unknown (a finding of Decode)
// comes as its bytes, made safe the same way.
//
// With derived, each file found inside a part the view shows or lists
// (mimesplit/derived/derived_parts.h) is an attachment line of its own
// right after that part's line or text, in the found parts' pre-order, its
// size the file's. A container among them (a message embedded in a TNEF
// stream, the multipart entity of S/MIME signed data) has no line: its
// files stand for it. The parts of a signed entity are attachment lines
// only, its text never body text: what the message shows is unchanged.
//
// The view is written in the message's output character set, which must be
// a set of bytes: every one but UCS-2 and UCS-4. Time and output are linear
// in the message, however deeply its parts nest (the walk never recurses).
#pragma once

#include <string>

#include <app/views/output_buffer.h>
#include <app/views/save_parts.h>
#include <mimesplit/charset/charset.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/textview/body_text.h>

namespace mimesplit {

// A multipart/alternative shows its text/html over its text/plain with
// PreferHtml.
using TTextViewOptions = TBodyTextOptions;

// Whether the text view can be written in set (not UCS-2 or UCS-4).
bool TextViewSupports(TCharsetId set);

// The text view of a message after Decode, as one string. Decodes the parts it
// shows or lists and frees their bytes again.
std::string TextViewText(TMailMessage& message, const TTextViewOptions& options);

// The view of one part of it (FindPart): section "0" is the whole message
// as above; an enclosed message (message/rfc822) shows its own header lines
// and body, as a message of its own; any other part shows its body without
// header lines, a text part as its text even when sent as an attachment and
// a part of a multipart/alternative even when another would be preferred.
std::string TextViewText(TMailMessage& message, TMessagePart& part,
                         const TTextViewOptions& options);

void WriteTextView(TMailMessage& message, TMessagePart& part, const TTextViewOptions& options,
                   TOutputBuffer& out);

// The same with derived parts as above, the problems their readers meet in
// the parts shown or listed to problems (may be empty).
std::string TextViewText(TMailMessage& message, TMessagePart& part, const TTextViewOptions& options,
                         bool derived, const TProblemSink& problems);
void WriteTextView(TMailMessage& message, TMessagePart& part, const TTextViewOptions& options,
                   TOutputBuffer& out, bool derived, const TProblemSink& problems);

}  // namespace mimesplit
