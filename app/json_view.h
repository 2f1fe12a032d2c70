// The machine-readable view of a decoded message: one JSON object on one line,
// {"header": HEADER, "root": PART, "warnings": [STR]}, with keys in a fixed
// order and the media and transfer kinds by their library names (MediaKindName,
// TransferKindName). A part's last key, after its children, is
// "converted_by": how its text was converted ("builtin", "iconv", "none"
// when its set is unknown), null when not text. Texts are byte strings in
// some character set; the writer keeps every byte: well-formed UTF-8
// sequences go out as they are, but for the C1 and bidirectional controls
// (IsUnsafeCodeForDisplay, app/views/display_text.h), which go out as \uXXXX so
// that a terminal shown a record never gets them; every other byte 0x80-0xFF
// as the escape \udcXX (the "surrogateescape" convention). Hex is lower case.
// This format is a public interface of mimeinfo.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <app/output_buffer.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {

// Appends text as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);
// Appends a date-time value as a JSON number with 17 significant digits,
// independent of the locale.
void AppendJsonNumber(std::string& out, double value);

// Writes the view of a message after Decode, then a newline. Runs DecodeBody
// on every part to give its decoded size and frees the bytes again, so memory
// stays that of the tree. Iterative: the depth of the tree never reaches the
// call stack. warnings are what the reader noticed on the way, in words
// (FindingText of the message's findings, mimesplit/mime/findings.h). Throws
// what the output buffer throws.
void WriteJsonView(TMailMessage& message, TOutputBuffer& out,
                   const std::vector<std::string>& warnings = {});

// What a record of the batch mode adds to the view.
struct TJsonRecordOptions {
  // Members that come before "header", each followed by ", ".
  std::string_view Leading;
  // False when no tree was built (Decode failed): the record ends after the
  // header.
  bool WithTree = true;
  // Runs for every leaf part (neither multipart nor enclosed message) while
  // its decoded bytes are held, after "decoded_size"; appends members, each
  // beginning with ", ". path is the part's section, as ForEachPart gives it.
  std::function<void(TMessagePart& part, const TPartPath& path, std::string& out)> Leaf;
};

// The view with those additions, without its closing brace and newline, so
// the caller may add members after the tree: {Leading "header": ..., "root":
// ...
void WriteJsonRecordOpen(TMailMessage& message, TOutputBuffer& out,
                         const TJsonRecordOptions& options);

}  // namespace mimesplit
