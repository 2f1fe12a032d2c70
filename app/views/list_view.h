// The attachments view: one line per part a saving writes (WalkSavedParts:
// every leaf, the leaves inside enclosed messages too unless told not to, and
// every enclosed message whole), in source order, as tab-separated fields
//   SECTION TYPE SIZE DISPOSITION NAME
// or, as JSON lines, one object per part with the keys section, type, size,
// disposition and name, in that order. TYPE is the lower-case type/subtype,
// SIZE the number of bytes a saving writes, DISPOSITION the lower-case
// disposition type and NAME the name the sender gave (AttachmentFileName,
// mimesplit/mime/part_tree.h);
// either may be empty (null in JSON). In the tab-separated form the name is
// made safe to show: each control or otherwise unsafe character becomes "_".
//
// With TSaveOptions::Derived each derived part has its line after the part
// it was found in, and every line a sixth field, FROM: the reader it came
// from (DerivedKindName: "tnef", "uuencode"...), empty for a MIME part (in
// JSON the key derived_from, null for a MIME part). A derived part's
// DISPOSITION is empty, its SIZE the decoded file's.
#pragma once

#include <app/views/output_buffer.h>
#include <app/views/save_parts.h>
#include <mimesplit/mime/mail_message.h>

namespace mimesplit {

// Lists the parts of message that options select; the sizes are what a
// saving with the same options writes (Raw, Bytes). Decodes one part at a time and drops it
// again, so memory stays that of the tree and one part.
void WriteListView(TMailMessage& message, const TSaveOptions& options, bool json,
                   TOutputBuffer& out);
// The same, with the derived parts' problems to problems.
void WriteListView(TMailMessage& message, const TSaveOptions& options, bool json,
                   TOutputBuffer& out, const TProblemSink& problems);

}  // namespace mimesplit
