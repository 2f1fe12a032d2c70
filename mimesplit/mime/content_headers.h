// What the content headers write, before the part's fields make anything of
// it: for the library's own readers that must agree with ParseContentHeaders.
#pragma once

#include <string>

#include <mimesplit/text/string_list.h>

namespace mimesplit {

// The attachment name as header_lines (a part's unfolded HeaderLines) write
// it, encoded words and all: the "name=" parameter of the last Content-Type
// line of a text or other leaf type, else the "FileName=" parameter of the
// last Content-Disposition line; empty when neither names one. The part's
// AttachmentName is this, decoded and cut to its file name. Linear in the
// lines.
std::string AttachmentNameAsWritten(const TStringList& header_lines);

}  // namespace mimesplit
