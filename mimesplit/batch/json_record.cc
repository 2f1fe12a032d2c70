#include <string>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/batch/internal/json_record.h>
#include <mimesplit/batch/json_text.h>
#include <mimesplit/codec/sha256.h>
#include <mimesplit/text/iso_date.h>

namespace mimesplit::batch_internal {
namespace {

void AppendJsonStringList(std::string& out, const TStringList& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    AppendJsonString(out, list[i]);
  }
  out.push_back(']');
}

void AppendKey(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ", ";
  out.push_back('"');
  out += key;
  out += "\": ";
}

void AppendStringField(std::string& out, std::string_view key, std::string_view value) {
  AppendKey(out, key);
  AppendJsonString(out, value);
}

// Lower case, or null when empty: the form scripts compare against.
void AppendLowerOrNull(std::string& out, std::string_view key, std::string_view value) {
  AppendKey(out, key);
  if (value.empty()) {
    out += "null";
    return;
  }
  std::string lower(value);
  for (char& c : lower) c = ascii::ToLower(c);
  AppendJsonString(out, lower);
}

void AppendStringOrNull(std::string& out, std::string_view key, std::string_view value) {
  AppendKey(out, key);
  if (value.empty())
    out += "null";
  else
    AppendJsonString(out, value);
}

void AppendIdField(std::string& out, std::string_view key, TCharsetId id) {
  AppendKey(out, key);
  AppendJsonString(out, CharsetName(id));
}

}  // namespace

void AppendHeaderMember(std::string& out, const TMessageHeader& header) {
  out += "\"header\": {";
  AppendKey(out, "sender", true);
  AppendJsonString(out, header.Sender);
  AppendKey(out, "recipients");
  AppendJsonStringList(out, header.Recipients);
  AppendKey(out, "copy_recipients");
  AppendJsonStringList(out, header.CopyRecipients);
  AppendStringField(out, "subject", header.SubjectText);
  AppendStringField(out, "organization", header.OrganizationText);
  AppendKey(out, "other_headers");
  AppendJsonStringList(out, header.OtherHeaders);
  AppendKey(out, "sent_at");
  AppendJsonNumber(out, header.SentAt);
  AppendStringField(out, "mailer", header.MailerName);
  AppendIdField(out, "output_charset", header.OutputCharset);
  AppendStringField(out, "date", header.DateFields.Text);
  AppendStringField(out, "date_iso", IsoMailDate(header.DateFields));
  AppendStringOrNull(out, "date_utc", UtcMailDate(header.DateFields));
  AppendHeaderDataMembers(out, header);
  out.push_back('}');
}

void AppendPartMembers(std::string& out, const TMessagePart& part) {
  out.push_back('{');
  AppendKey(out, "media_type", true);
  AppendJsonString(out, part.MediaType);
  AppendStringField(out, "media_kind", MediaKindName(part.MediaKind));
  AppendStringField(out, "media_subtype", part.MediaSubtype);
  AppendStringField(out, "transfer_encoding", part.TransferEncoding);
  AppendStringField(out, "transfer_kind", TransferKindName(part.TransferKind));
  AppendStringField(out, "charset_name", part.CharsetName);
  AppendIdField(out, "source_charset", part.SourceCharset);
  AppendIdField(out, "output_charset", part.OutputCharset);
  AppendStringField(out, "fallback_charset", part.FallbackCharset);
  AppendStringField(out, "description", part.DescriptionText);
  AppendStringField(out, "disposition", part.DispositionType);
  AppendStringField(out, "content_id", part.ContentId);
  AppendStringField(out, "boundary", part.Boundary);
  AppendStringField(out, "attachment_name", part.AttachmentName);
  AppendKey(out, "header_lines");
  AppendJsonStringList(out, part.HeaderLines);
  AppendKey(out, "preamble");
  AppendJsonStringList(out, part.Preamble);
  AppendKey(out, "epilogue");
  AppendJsonStringList(out, part.Epilogue);
  AppendKey(out, "body_line_count");
  out += std::to_string(part.BodyLines.Count());
  AppendKey(out, "decoded_size");
  out += std::to_string(part.DecodedContent.Size());
}

void AppendPartClosing(std::string& out, const TMessagePart& part) {
  // Known only once DecodeBody has run, so it follows the children.
  out += "], \"converted_by\": ";
  if (part.ConvertedBy == TConvertedBy::kNothing)
    out += "null";
  else
    AppendJsonString(out, ConvertedByName(part.ConvertedBy));
  out.push_back('}');
}

void AppendWarningsMember(std::string& out, const std::vector<std::string>& warnings) {
  out += ", \"warnings\": [";
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i > 0) out += ", ";
    AppendJsonString(out, warnings[i]);
  }
  out.push_back(']');
}

void AppendPartSeparator(std::string& out, const TPartPath& path) {
  // A part's comma goes before it when it is not the first of its siblings:
  // the parent's frame knows that, so the walker's path says it (number > 1).
  if (path.empty())
    out += ", \"root\": ";
  else if (path.back() > 1)
    out += ", ";
}

void AppendFlatPart(std::string& out, const TMessagePart& part, const TPartPath& path,
                    std::vector<uint64_t>& line, uint64_t& count, bool sha256) {
  if (count > 0) out += "}, ";
  // The walk has left every part deeper than this one's parent.
  line.resize(path.size());
  const uint64_t index = count++;
  out.push_back('{');
  AppendKey(out, "index", true);
  out += std::to_string(index);
  AppendStringField(out, "section", ShortSectionText(path, "..."));
  AppendKey(out, "parent");
  out += line.empty() ? "null" : std::to_string(line.back());
  AppendKey(out, "depth");
  out += std::to_string(path.size());
  line.push_back(index);
  AppendLowerOrNull(out, "type", part.MediaType);
  AppendLowerOrNull(out, "subtype", part.MediaSubtype);
  // Only a text has a character set: a container's is the one it passes on.
  AppendLowerOrNull(out, "charset",
                    part.MediaKind == mkText ? std::string_view(part.CharsetName) : "");
  AppendLowerOrNull(out, "transfer_encoding", part.TransferEncoding);
  AppendLowerOrNull(out, "disposition", part.DispositionType);
  AppendStringOrNull(out, "filename", AttachmentFileName(part));
  AppendKey(out, "is_attachment");
  out += IsAttachment(part) ? "true" : "false";
  AppendKey(out, "size");
  out += std::to_string(part.DecodedContent.Size());
  // A container's bytes are its children: only a leaf has a digest.
  AppendKey(out, "sha256");
  if (!sha256 || part.MediaKind == mkMultipart || part.MediaKind == mkMessage) {
    out += "null";
  } else {
    out.push_back('"');
    out += Sha256Hex(part.DecodedContent.Bytes());
    out.push_back('"');
  }
  AppendStringOrNull(out, "content_id", part.ContentId);
}

namespace {

// From "type": the members a derived part and a MIME part share, a file's
// own, null where a file has none.
void AppendDerivedTail(std::string& out, const TDerivedPart& part, bool sha256) {
  const std::string_view type = part.Type.empty() ? std::string_view("application/octet-stream")
                                                  : std::string_view(part.Type);
  const std::size_t slash = type.find('/');
  AppendLowerOrNull(out, "type", type.substr(0, slash));
  AppendLowerOrNull(out, "subtype",
                    slash == std::string_view::npos ? std::string_view() : type.substr(slash + 1));
  for (const std::string_view key : {"charset", "transfer_encoding", "disposition"}) {
    AppendKey(out, key);
    out += "null";
  }
  AppendStringOrNull(out, "filename", part.Name);
  AppendKey(out, "is_attachment");
  out += part.Container ? "false" : "true";
  AppendKey(out, "size");
  out += std::to_string(part.Bytes.size());
  // An embedded message's bytes are the parts below it, as a container's.
  AppendKey(out, "sha256");
  if (!sha256 || part.Container) {
    out += "null";
  } else {
    out.push_back('"');
    out += Sha256Hex(part.Bytes);
    out.push_back('"');
  }
  AppendKey(out, "content_id");
  out += "null";
  AppendStringField(out, "derived_from", DerivedKindName(part.Kind));
}

}  // namespace

void AppendFlatDerivedPart(std::string& out, const TDerivedPart& part, const TPartPath& leaf,
                           const std::vector<uint64_t>& line, std::vector<uint64_t>& derived,
                           uint64_t& count, bool sha256) {
  out += "}, ";
  const uint64_t index = count++;
  // Depth 1 hangs from the leaf; a deeper one from the last part a level up.
  derived.resize(part.Depth - 1);
  const uint64_t parent = derived.empty() ? line.back() : derived.back();
  derived.push_back(index);
  out.push_back('{');
  AppendKey(out, "index", true);
  out += std::to_string(index);
  AppendStringField(out, "section", ShortSectionText(leaf, "...") + part.Section);
  AppendKey(out, "parent");
  out += std::to_string(parent);
  AppendKey(out, "depth");
  out += std::to_string(leaf.size() + part.Depth);
  AppendDerivedTail(out, part, sha256);
}

void AppendTreeDerivedMembers(std::string& out, const TDerivedPart& part, const TPartPath& leaf,
                              bool sha256) {
  AppendKey(out, "section", true);
  AppendJsonString(out, ShortSectionText(leaf, "...") + part.Section);
  AppendKey(out, "depth");
  out += std::to_string(leaf.size() + part.Depth);
  AppendDerivedTail(out, part, sha256);
}

void AppendTreeDerivedPart(std::string& out, const TDerivedPart& part, const TPartPath& leaf,
                           std::vector<bool>& filled, bool& open, bool sha256) {
  if (open) AppendChildrenOpening(out);
  // A part of depth d goes into the d-th open array.
  if (filled.empty()) filled.push_back(false);
  while (filled.size() > part.Depth) {
    filled.pop_back();
    out += "]}";
  }
  if (filled.back()) out += ", ";
  filled.back() = true;
  out.push_back('{');
  AppendTreeDerivedMembers(out, part, leaf, sha256);
  filled.push_back(false);
  open = true;
}

void CloseTreeDerivedParts(std::string& out, std::vector<bool>& filled, bool& open) {
  if (open) AppendChildrenOpening(out);
  open = false;
  for (std::size_t arrays = filled.size(); arrays > 1; --arrays) out += "]}";
  filled.clear();
}

void FinishFlatParts(std::string& out, std::vector<uint64_t>& line, uint64_t& count) {
  if (count > 0) out.push_back('}');
  count = 0;
  line.clear();
}

}  // namespace mimesplit::batch_internal
