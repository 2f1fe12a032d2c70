// The JSON view of one decoded message: one object on one line,
// {"header": HEADER, "root": PART, "warnings": [STR], "parts": [FLAT]}: the
// tree, and the same parts again as a flat list in document order
// (the records' flat "parts", docs/mimeinfo-json.md), with keys in a fixed
// order and the media and transfer kinds by their library names
// (MediaKindName, TransferKindName). A part's last key, after its children,
// is "converted_by": how its text was converted ("builtin", "iconv", "none"
// when its set is unknown), null when not text. Texts as json_text.h writes
// them. The records of a batch (TJsonLinesWriter) are the same objects with
// members of their own around them. This format is a public interface.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/mail_message.h>

namespace mimesplit {

// Writes the view of a message after Decode, then a newline, through write
// in pieces of some 64 KiB. Runs DecodeBody on every part to give its decoded
// size and frees the bytes again, so memory stays that of the tree.
// Iterative: the depth of the tree never reaches the call stack. warnings
// are what the reader noticed on the way, in words (FindingText of the
// message's findings, mimesplit/mime/findings.h). Throws what write throws.
void WriteJsonMessage(TMailMessage& message, const std::vector<std::string>& warnings,
                      const std::function<void(std::string_view bytes)>& write);

// What the view shows besides the message's own parts.
struct TJsonViewOptions {
  // The parts derived from the leaves, in the tree and the flat list as the
  // records of a batch show them (json_lines_writer.h, Derived), "derived_from"
  // null for a MIME part; the readers' problems (kDerivedProblem findings)
  // follow warnings in "warnings", each told to Problem too when set, as
  // it is met.
  bool Derived = false;
  TTypeGuess DerivedTypes;
  std::function<void(const TFinding& problem)> Problem;
};

// The same with options.
void WriteJsonMessage(TMailMessage& message, const std::vector<std::string>& warnings,
                      const std::function<void(std::string_view bytes)>& write,
                      const TJsonViewOptions& options);

}  // namespace mimesplit
