// The pieces of a message's JSON object that the single view and the batch
// records share, each appended to out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit::batch_internal {

// "header": {...}, without a comma before it; "date_utc" null when the Date
// names no moment.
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

// The flat form of a tree: one object a part, in the order a walk reaches
// them, none inside another, so a reader's nesting stays the same for any
// depth of message. A part points at its parent by the parent's "index";
// its "section" is shortened past kFullSectionDepth as the views show it, so
// that each object has a bounded size of its own and a record stays linear
// in the parts (a whole section of a part a million levels down would be two
// million bytes).
//
// line holds the indices of the part added last and of its ancestors, root
// first, count the parts added so far: both start empty for a message, and
// belong to the caller so that a writer keeps them as members of its own.

// Appends the object of part, reached at path: the comma and the previous
// object's closing brace before it when it is not the first, then its members
// up to "content_id", the object left open for members of the caller's
// ("text", "saved_as"). The part has been through DecodeBody. Paths come in
// the pre-order of ForEachPart. Without sha256, "sha256" is null for a leaf
// too, and its bytes are not hashed.
void AppendFlatPart(std::string& out, const TMessagePart& part, const TPartPath& path,
                    std::vector<uint64_t>& line, uint64_t& count, bool sha256 = true);

// , "derived_from": null: a MIME part's, in records that show derived parts.
inline void AppendNoDerivedFrom(std::string& out) { out += ", \"derived_from\": null"; }

// Appends the object of a part derived from the leaf at leaf (whose object
// was the last MIME part's added), as AppendFlatPart appends a part's: its
// "section" the leaf's short section and part.Section, its "parent" the
// leaf's index or the derived part it was found in (derived holds the
// indices of the last derived part of each depth), every key of a MIME
// part's object, those a file has not null, then "derived_from".
void AppendFlatDerivedPart(std::string& out, const TDerivedPart& part, const TPartPath& leaf,
                           const std::vector<uint64_t>& line, std::vector<uint64_t>& derived,
                           uint64_t& count, bool sha256 = true);

// The members of a derived part in the nested tree, after its opening brace:
// "section" to "derived_from" as in the flat object, without "index" and
// "parent" (the nesting tells them).
void AppendTreeDerivedMembers(std::string& out, const TDerivedPart& part, const TPartPath& leaf,
                              bool sha256 = true);

// The derived parts of one leaf in the nested tree, among the leaf's
// children, each with the parts found in it as its own "children". filled
// has, for each array open below the leaf (the leaf's children's first),
// whether it holds a member yet, and open whether the last derived object
// still waits for its "children"; both start empty and false for a leaf,
// and belong to the caller as line and count do.

// The leaf's children's array is open. Appends the part's object, left open
// for members of the caller's ("saved_as").
void AppendTreeDerivedPart(std::string& out, const TDerivedPart& part, const TPartPath& leaf,
                           std::vector<bool>& filled, bool& open, bool sha256 = true);
// Closes every derived object still open; the leaf's array stays open.
void CloseTreeDerivedParts(std::string& out, std::vector<bool>& filled, bool& open);

// Closes the last object, if any, and empties line and count for another
// message.
void FinishFlatParts(std::string& out, std::vector<uint64_t>& line, uint64_t& count);

}  // namespace mimesplit::batch_internal
