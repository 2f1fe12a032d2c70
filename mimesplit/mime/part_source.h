// A part's bytes as they stand in the loaded message, for callers that want
// the sender's bytes: the decomposition keeps lines without their breaks and
// rebuilds them with CR LF, and drops a body's trailing empty lines, which is
// right for text but changes a file sent as an attachment. Nothing here
// changes a part; DecodeBody stays as it is.
//
// A part's bytes run from its first line to the end of its last line: the
// line break before the delimiter that closes it belongs to the delimiter
// (RFC 2046 5.1.1), while a part that runs to the end of the text keeps
// whatever stands there, final line break included.
//
// Every function is linear in the bytes of the part and answers std::nullopt
// when the part's lines are not views into a loaded text (a tree whose lines
// were appended one by one).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <mimesplit/mime/message_part.h>

namespace mimesplit {

// The whole part, header block and body. For the root of a loaded message
// that is the whole text.
std::optional<std::string_view> PartSourceBytes(const TMessagePart& part);

// The body alone: from the line after the empty line that ends the header
// block (blank lines there are the body's own), still transfer-encoded. The
// enclosed message of a message/rfc822 part is PartSourceBytes of its child:
// the body less the blank lines before the enclosed header.
std::optional<std::string_view> PartSourceBody(const TMessagePart& part);

// The transfer decoding of a source body with the body's own line ends:
// Base64 as the codec reads it (line breaks and blanks skipped); quoted-
// printable line by line, each line's trailing blanks dropped (RFC 2045 6.7
// rule 3), a line ending in "=" joined to the next (a soft break) and every
// other line break kept as the file has it; 7bit and 8bit unchanged. uu and
// xx have no line ends of their own and are not read here: use DecodeBody.
std::string DecodeSourceBody(std::string_view body, TTransferKind kind);

// DecodeSourceBody a piece at a time, so that a body of hundreds of
// megabytes is never decoded whole: sink gets, in order, pieces whose
// concatenation is DecodeSourceBody(body, kind), each the decoding of about
// block bytes of body. Base64 is cut after a group of four characters that
// carry values, so a group never spans two pieces; quoted-printable after a
// whole line break (CR LF never split), or, in a line that runs on more than
// a block, before a byte that is no blank and follows no escape (a line with
// no such byte is one piece); 7bit and 8bit anywhere. No piece is empty.
// Whatever sink throws ends the decoding and passes through.
inline constexpr std::size_t kSourceDecodeBlock = std::size_t{1} << 18;
void DecodeSourceBodyInBlocks(std::string_view body, TTransferKind kind, const TBlockSink& sink,
                              std::size_t block = kSourceDecodeBlock);

}  // namespace mimesplit
