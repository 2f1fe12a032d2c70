// The machine-readable view of a decoded message: one JSON object on one line,
// {"header": HEADER, "root": PART}, with keys in a fixed order. A part's last
// key, after its children, is "converted_by": how its text was converted
// ("builtin", "iconv", "none" when its set is unknown), null when not text. Texts are byte
// strings in some character set; the writer keeps every byte: well-formed
// UTF-8 sequences go out as they are, every other byte 0x80-0xFF as the
// escape \udcXX (the "surrogateescape" convention). This format is a public
// interface of mimeinfo.
#pragma once

#include <string>
#include <string_view>

#include <mimesplit/app/output_buffer.h>
#include <mimesplit/mime/mail_message.h>

namespace mimesplit {

// Appends text as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);
// Appends a date-time value as a JSON number with 17 significant digits,
// independent of the locale.
void AppendJsonNumber(std::string& out, double value);

// The JSON name of a media kind ("text", "multipart", "message", "binary") and
// of a transfer kind ("7bit", "8bit", "quoted-printable", "base64", "uu",
// "xx").
std::string_view MediaKindName(TMediaKind kind);
std::string_view TransferKindName(TTransferKind kind);

// Writes the view of a message after Decode, then a newline. Runs DecodeBody
// on every part to give its decoded size and frees the bytes again, so memory
// stays that of the tree. Iterative: the depth of the tree never reaches the
// call stack. Throws what the output buffer throws.
void WriteJsonView(TMailMessage& message, TOutputBuffer& out);

}  // namespace mimesplit
