// The pieces of a message's JSON object that the single view and the batch
// records share, each appended to out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit::batch_internal {

// "header": {...}, without a comma before it.
void AppendHeaderMember(std::string& out, const TMessageHeader& header);

// The header's members read from its structured values (StructuredValues),
// each with its comma before it: "message_id", "in_reply_to",
// "references" and "addresses". Linear in the values' length.
void AppendHeaderDataMembers(std::string& out, const TMessageHeader& header);

// A part's opening brace and members up to "decoded_size", which is that of
// DecodedContent: the caller has run DecodeBody.
void AppendPartMembers(std::string& out, const TMessagePart& part);

// After the members: the children's array opened.
inline void AppendChildrenOpening(std::string& out) { out += ", \"children\": ["; }

// After the children: the array closed, "converted_by" and the part's brace.
void AppendPartClosing(std::string& out, const TMessagePart& part);

// , "warnings": [...]
void AppendWarningsMember(std::string& out, const std::vector<std::string>& warnings);

// What goes before a part: ", \"root\": " for the root, ", " for a part after
// its first sibling, nothing for a first child.
void AppendPartSeparator(std::string& out, const TPartPath& path);

}  // namespace mimesplit::batch_internal
