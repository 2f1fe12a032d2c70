// Which leaves of a message are attachments, and the file name their sender
// gave them. Kept apart from the saving so that one rule serves the listing,
// the filters and the names.
#pragma once

#include <string>

#include <mimesplit/mime/message_part.h>

namespace mimesplit {

// The name the sender gave a part, decoded into its OutputCharset: the
// Content-Disposition filename (RFC 2183) first, then the Content-Type name;
// of each the RFC 2231 form (filename*=, name*=: continuations, charset and
// %XX decoded) before the plain one (RFC 2047 encoded words decoded). Empty
// when the part has none. Still hostile: see SafeFileName.
std::string SenderFileName(const TMessagePart& part);

// Whether a leaf is an attachment: its disposition is attachment, or it has
// a name, or its type is not text.
bool IsAttachmentLeaf(const TMessagePart& part);

// The part's type and subtype in lower case ("image/png"); the type alone
// when it has no subtype.
std::string PartTypeText(const TMessagePart& part);

}  // namespace mimesplit
