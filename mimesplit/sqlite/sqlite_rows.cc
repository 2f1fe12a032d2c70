// TSqliteRowWriter: a message as rows (internal/rows.h), built on a worker.
#include <string>
#include <string_view>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/codec/sha256.h>
#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mime/addresses.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/sqlite/internal/rows.h>
#include <mimesplit/sqlite/sqlite_writer.h>
#include <mimesplit/text/iso_date.h>
#include <mimesplit/textview/body_text.h>

namespace mimesplit {
namespace {

using sqlite_internal::PutNumber;
using sqlite_internal::PutString;
using sqlite_internal::PutTag;
using sqlite_internal::TItemKind;
using sqlite_internal::TRole;
using sqlite_internal::TRow;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii::ToLower(c);
  return lower;
}

// Writes the kItem row that opens a message, or that stands for an error or a skipped source. The
// fields go out in one fixed order and none is left out, so whatever reads the row must take them
// in the same order.
void PutItem(std::string& out, TItemKind kind, const TSourceInfo& source, std::string_view text) {
  PutTag(out, TRow::kItem);
  PutNumber(out, static_cast<uint64_t>(kind));
  PutString(out, source.Path);
  PutNumber(out, source.PathOnly);
  // The index counts only for a message inside an mbox. Elsewhere, or when only the path is meant,
  // 0 is written to keep the field's place.
  PutNumber(out, source.InMbox && !source.PathOnly ? source.Index : 0);
  PutNumber(out, source.Offset);
  PutNumber(out, source.Size);
  PutNumber(out, source.InMaildir && !source.PathOnly);
  PutString(out, source.MaildirFlags);
  // PathOnly clears this flag, but the two envelope strings below are still written as they stand,
  // so the flag, not their content, says whether there is an envelope.
  PutNumber(out, source.HasEnvelope && !source.PathOnly);
  PutString(out, source.EnvelopeSender);
  PutString(out, source.EnvelopeDate);
  PutString(out, text);
}

// The field's value when line is that field ("From: ..."), any case.
bool FieldValue(std::string_view line, std::string_view upper_name, std::string_view* value) {
  // The name must be given in upper case with its colon. The colon makes the match exact: "TO:"
  // does not match a line starting "Topic:". On false, value is left untouched.
  if (!ascii::StartsWithUpper(line, upper_name)) return false;
  *value = line.substr(upper_name.size());
  return true;
}

struct TAddressField {
  std::string_view UpperName;
  TRole Role;
};
constexpr TAddressField kAddressFields[] = {
    {"FROM:", TRole::kFrom},
    {"TO:", TRole::kTo},
    {"CC:", TRole::kCc},
    {"BCC:", TRole::kBcc},
    {"REPLY-TO:", TRole::kReplyTo},
    {"SENDER:", TRole::kSender},
};

// The section of the parent of the part at path (not the root), without
// copying the path: what ShortSectionText gives for it.
std::string ParentSection(const TPartPath& path, std::string_view section) {
  if (path.size() == 1) return "0";
  // The section is still written in full at this depth, so cutting the last number gives the
  // parent: "2.1.3" becomes "2.1".
  if (path.size() <= kFullSectionDepth) return std::string(section.substr(0, section.rfind('.')));
  // The part is one level too deep for a full section but its parent is not, so the parent's has
  // to be built from the path. The copy is at most kFullSectionDepth numbers long.
  if (path.size() == kFullSectionDepth + 1)
    return SectionText(TPartPath(path.begin(), path.end() - 1));
  // Shortened too: its first two numbers, the ellipsis and its own.
  TPartPath shortened(path.begin(), path.begin() + 2);
  // One number more than the full depth is enough to make ShortSectionText shorten it. The 1s are
  // mere filler in the places the ellipsis replaces, which spares copying a path of any length.
  shortened.resize(kFullSectionDepth + 1, 1);
  // The parent's own number is the last but one of the path: for a path ending in 7, 4 it is 7.
  shortened.back() = path[path.size() - 2];
  return ShortSectionText(shortened, "...");
}

// A missing section or offset is written as a 0 flag followed by an empty value, so the row keeps
// its shape and an offset of 0 stays distinct from none.
void PutFinding(std::string& out, std::string_view kind, const std::string* section,
                const std::optional<std::size_t>& offset, std::string_view detail) {
  PutTag(out, TRow::kFinding);
  PutString(out, kind);
  PutNumber(out, section != nullptr);
  PutString(out, section != nullptr ? std::string_view(*section) : std::string_view());
  PutNumber(out, offset.has_value());
  PutNumber(out, offset.value_or(0));
  PutString(out, detail);
}

}  // namespace

// One writer serves message after message. Several of these fields are set only if a header line,
// a Thread call or full_text_ provides them, so without the clearing the previous message's values
// would end up in this one's kEnd row.
void TSqliteRowWriter::BeginMessage(const TSourceInfo& source, std::string& out) {
  subject_.clear();
  date_.clear();
  date_iso_.clear();
  message_id_.clear();
  in_reply_to_.clear();
  parts_ = 0;
  threaded_ = false;
  thread_id_.clear();
  thread_parent_.clear();
  body_text_.clear();
  PutItem(out, TItemKind::kMessage, source, {});
}

// Only stores: the subject and dates wait for EndMessage. It has to run before BeginPart sees the
// root, which decodes the address fields with charset_ and conversion_.
void TSqliteRowWriter::Header(const TMessageHeader& header, std::string&) {
  subject_ = header.SubjectText;
  date_ = header.DateFields.Text;
  date_iso_ = IsoMailDate(header.DateFields);
  charset_ = header.OutputCharset;
  conversion_ = header.Conversion;
}

void TSqliteRowWriter::Body(TMailMessage& message, std::string&) {
  // The text a reader shows (an HTML alternative's text, enclosed
  // messages' bodies), not every text/plain part, is what a search should
  // find; made here, on the worker.
  if (full_text_) body_text_ = BestBodyText(message);
}

void TSqliteRowWriter::BeginPart(const TMessagePart& part, const TPartPath& path,
                                 std::string& out) {
  // The root counts too, so a message without child parts ends with 1. Derived parts are not
  // counted.
  ++parts_;
  if (path.empty()) {
    // The message's own header lines are the root's, unfolded.
    bool have_id = false, have_reply = false;
    for (std::size_t i = 0; i < part.HeaderLines.Count(); ++i) {
      const std::string_view line = part.HeaderLines[i];
      std::string_view value;
      if (!have_id && FieldValue(line, "MESSAGE-ID:", &value)) {
        message_id_ = ParseMessageId(value);
        // Set even if the parse found no ID, so the first such field decides and a later duplicate
        // is ignored.
        have_id = true;
        continue;
      }
      if (!have_reply && FieldValue(line, "IN-REPLY-TO:", &value)) {
        const std::vector<std::string> ids = ParseMessageIds(value);
        // Only the first ID is kept when the field lists several; with none, in_reply_to_ stays
        // empty.
        if (!ids.empty()) in_reply_to_ = ids.front();
        have_reply = true;
        continue;
      }
      for (const TAddressField& field : kAddressFields) {
        if (!FieldValue(line, field.UpperName, &value)) continue;
        // One row per mailbox, written ahead of the root's kPart row. Unlike the ID fields, a
        // repeated address field adds its mailboxes as well.
        for (const TMailbox& mailbox : ParseAddressList(value, charset_, conversion_).Mailboxes) {
          PutTag(out, TRow::kAddress);
          PutNumber(out, static_cast<uint64_t>(field.Role));
          PutString(out, mailbox.Name);
          PutString(out, mailbox.Address);
        }
        break;
      }
    }
  }
  const std::string section = ShortSectionText(path, "...");
  const std::string type = Lower(part.MediaType.str());
  const std::string subtype = Lower(part.MediaSubtype.str());
  PutTag(out, TRow::kPart);
  PutString(out, section);
  // Says whether there is a parent. The root writes 0 and an empty string, while a top-level part
  // writes 1 and "0", the root's section.
  PutNumber(out, !path.empty());
  PutString(out, path.empty() ? std::string() : ParentSection(path, section));
  PutNumber(out, path.size());
  PutString(out, type);
  PutString(out, subtype);
  // A set means something for a text only; the library names one for
  // every part.
  PutString(out, part.MediaKind == mkText ? std::string_view(part.CharsetName.str())
                                          : std::string_view());
  PutString(out, Lower(part.DispositionType.str()));
  PutString(out, AttachmentFileName(part));
  PutNumber(out, IsAttachment(part));
  PutNumber(out, part.DecodedContent.Size());
  // As the records have it: a container's bytes are its children, so only
  // a leaf has a digest. Hashed here, on the worker, not on the thread
  // that writes the database.
  const bool container = part.MediaKind == mkMultipart || part.MediaKind == mkMessage;
  PutString(out, container || !sha256_ ? std::string() : Sha256Hex(part.DecodedContent.Bytes()));
}

void TSqliteRowWriter::Saved(const TMessagePart&, std::string_view where, std::string& out) {
  PutTag(out, TRow::kSaved);
  PutString(out, where);
}

// Writes a part found inside a leaf, placed in the tree by adding its own section and depth to the
// leaf's.
void TSqliteRowWriter::DerivedPart(const TPartPath& leaf, const TDerivedPart& part,
                                   std::string& out) {
  const std::string section = ShortSectionText(leaf, "...");
  // With / standing for the separator, "/1/3" in leaf 2 gives section "2/1/3" and parent "2/1",
  // and "/1" gives parent "2", the leaf itself.
  const std::size_t cut = part.Section.rfind(kDerivedSeparator);
  // Found in the leaf, or in the derived part whose numbers come before its
  // own last one.
  const std::string parent = section + part.Section.substr(0, cut);
  const std::string_view type = part.Type.empty() ? std::string_view("application/octet-stream")
                                                  : std::string_view(part.Type);
  const std::size_t slash = type.find('/');
  PutTag(out, TRow::kDerivedPart);
  PutString(out, section + part.Section);
  PutString(out, parent);
  PutNumber(out, leaf.size() + part.Depth);
  PutString(out, Lower(type.substr(0, slash)));
  // "text/plain" splits into its two halves. A type without a slash goes out whole as the type,
  // with an empty subtype.
  PutString(out, slash == std::string_view::npos ? std::string() : Lower(type.substr(slash + 1)));
  PutString(out, part.Name);
  PutNumber(out, !part.Container);
  PutNumber(out, part.Bytes.size());
  PutString(out, part.Container || !sha256_ ? std::string() : Sha256Hex(part.Bytes));
  PutString(out, DerivedKindName(part.Kind));
}

void TSqliteRowWriter::DerivedSaved(std::string_view where, std::string& out) {
  PutTag(out, TRow::kSaved);
  PutString(out, where);
}

void TSqliteRowWriter::EndPart(const TMessagePart&, std::string&) {}

// Must come between BeginMessage, which clears these fields, and EndMessage, which writes them.
// threaded_ tells a message given empty IDs from one that was never threaded.
void TSqliteRowWriter::Thread(std::string_view thread_id, std::string_view thread_parent,
                              std::string&) {
  threaded_ = true;
  thread_id_ = thread_id;
  thread_parent_ = thread_parent;
}

// Findings go out first, then the kEnd row with what the earlier calls gathered.
void TSqliteRowWriter::EndMessage(const TMessageEnd& end, std::string& out) {
  if (end.Findings != nullptr) {
    for (const TFinding& finding : *end.Findings)
      PutFinding(out, FindingKindName(finding.Kind),
                 finding.Section.empty() ? nullptr : &finding.Section, finding.Offset,
                 finding.Detail);
  }
  PutTag(out, TRow::kEnd);
  PutString(out, subject_);
  PutString(out, date_);
  PutString(out, date_iso_);
  PutString(out, message_id_);
  PutString(out, in_reply_to_);
  PutNumber(out, parts_);
  PutNumber(out, end.Cut);
  PutString(out, end.Error);
  PutNumber(out, threaded_);
  PutString(out, thread_id_);
  PutString(out, thread_parent_);
  PutString(out, body_text_);
}

// A lone kItem row with the error as its text; it neither reads nor changes the message state and
// has no kEnd row.
void TSqliteRowWriter::Error(const TSourceInfo& source, std::string_view error, std::string& out) {
  PutItem(out, TItemKind::kError, source, error);
}

void TSqliteRowWriter::Skipped(const TSourceInfo& source, std::string_view reason,
                               std::string& out) {
  PutItem(out, TItemKind::kSkipped, source, reason);
}

}  // namespace mimesplit
