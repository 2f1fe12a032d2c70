#include <algorithm>
#include <string>
#include <utility>

#include <mimesplit/batch/internal/json_record.h>
#include <mimesplit/batch/json_lines_writer.h>
#include <mimesplit/batch/json_text.h>

namespace mimesplit {
namespace {

void AppendUint(std::string& out, std::string_view key, uint64_t value) {
  out += ", \"";
  out += key;
  out += "\": ";
  out += std::to_string(value);
}

void AppendString(std::string& out, std::string_view key, std::string_view value) {
  out += ", \"";
  out += key;
  out += "\": ";
  AppendJsonString(out, value);
}

// "source": {...} with the comma and blank after it.
void AppendSource(std::string& out, const TSourceInfo& source) {
  out += "\"source\": {\"path\": ";
  AppendJsonString(out, source.Path);
  if (!source.PathOnly) {
    AppendUint(out, "index", source.Index);
    AppendUint(out, "offset", source.Offset);
    AppendUint(out, "size", source.Size);
    if (source.InMaildir) AppendString(out, "maildir_flags", source.MaildirFlags);
    if (source.HasEnvelope) {
      AppendString(out, "envelope_sender", source.EnvelopeSender);
      AppendString(out, "envelope_date", source.EnvelopeDate);
    }
  }
  out += "}, ";
}

// , "text": STR, for a text part (a leaf: a multipart or an enclosed message
// is no text).
void AppendText(std::string& out, const TMessagePart& part) {
  if (part.MediaKind != mkText) return;
  out += ", \"text\": ";
  // Room for the escapes of its line breaks too: a record that grew past
  // its room while a large text went in would stand in memory twice for
  // the copy. Room never written costs address space only.
  const std::size_t size = part.DecodedContent.Bytes().size();
  // Grown by doubling, so texts after texts cost linear copies.
  const std::size_t needed = out.size() + size + size / 8 + 16;
  if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
  AppendJsonString(out, part.DecodedContent.Bytes());
}

}  // namespace

void TJsonLinesWriter::OpenChildren(std::string& out) {
  if (!members_open_) return;
  batch_internal::AppendChildrenOpening(out);
  members_open_ = false;
}

void TJsonLinesWriter::BeginMessage(const TSourceInfo& source, std::string& out) {
  members_open_ = false;
  // A message taken back midway (memory ran out) left its list unfinished.
  flat_line_.clear();
  flat_count_ = 0;
  out.push_back('{');
  AppendSource(out, source);
}

void TJsonLinesWriter::Header(const TMessageHeader& header, std::string& out) {
  batch_internal::AppendHeaderMember(out, header);
}

void TJsonLinesWriter::Body(TMailMessage& message, std::string& out) {
  if (options_.BodyText)
    AppendString(out, "body_text", BestBodyText(message, options_.BodyTextOptions));
}

void TJsonLinesWriter::BeginPart(const TMessagePart& part, const TPartPath& path,
                                 std::string& out) {
  if (!options_.Tree) {
    if (path.empty()) out += ", \"parts\": [";
    batch_internal::AppendFlatPart(out, part, path, flat_line_, flat_count_, options_.Sha256);
    if (options_.Derived) batch_internal::AppendNoDerivedFrom(out);
    if (options_.Text) AppendText(out, part);
    return;
  }
  OpenChildren(out);
  batch_internal::AppendPartSeparator(out, path);
  batch_internal::AppendPartMembers(out, part);
  if (options_.Derived) batch_internal::AppendNoDerivedFrom(out);
  if (options_.Text) AppendText(out, part);
  members_open_ = true;
}

void TJsonLinesWriter::DerivedPart(const TPartPath& leaf, const TDerivedPart& part,
                                   std::string& out) {
  if (!options_.Derived) return;
  if (!options_.Tree) {
    batch_internal::AppendFlatDerivedPart(out, part, leaf, flat_line_, flat_derived_, flat_count_,
                                          options_.Sha256);
    return;
  }
  OpenChildren(out);
  batch_internal::AppendTreeDerivedPart(out, part, leaf, tree_derived_, tree_derived_open_,
                                        options_.Sha256);
}

void TJsonLinesWriter::DerivedSaved(std::string_view where, std::string& out) {
  if (options_.Derived) AppendString(out, "saved_as", where);
}

void TJsonLinesWriter::Saved(const TMessagePart&, std::string_view where, std::string& out) {
  AppendString(out, "saved_as", where);
}

void TJsonLinesWriter::EndPart(const TMessagePart& part, std::string& out) {
  if (!options_.Tree) return;
  OpenChildren(out);
  batch_internal::CloseTreeDerivedParts(out, tree_derived_, tree_derived_open_);
  batch_internal::AppendPartClosing(out, part);
}

void TJsonLinesWriter::CloseFlatParts(std::string& out) {
  if (flat_count_ == 0) return;
  batch_internal::FinishFlatParts(out, flat_line_, flat_count_);
  out.push_back(']');
  flat_count_ = 0;
}

void TJsonLinesWriter::Thread(std::string_view thread_id, std::string_view thread_parent,
                              std::string& out) {
  // The thread's members follow the parts, not the last part's own.
  CloseFlatParts(out);
  for (const auto& [key, id] :
       {std::pair{"thread_id", thread_id}, std::pair{"thread_parent", thread_parent}}) {
    out += ", \"";
    out += key;
    out += "\": ";
    if (id.empty())
      out += "null";
    else
      AppendJsonString(out, id);
  }
}

void TJsonLinesWriter::EndMessage(const TMessageEnd& end, std::string& out) {
  CloseFlatParts(out);
  if (!end.Warnings.empty()) batch_internal::AppendWarningsMember(out, end.Warnings);
  if (end.Cut) out += ", \"cut\": true";
  if (!end.Error.empty()) AppendString(out, "error", end.Error);
  out += "}\n";
}

void TJsonLinesWriter::Error(const TSourceInfo& source, std::string_view error, std::string& out) {
  out.push_back('{');
  AppendSource(out, source);
  out += "\"error\": ";
  AppendJsonString(out, error);
  out += "}\n";
}

void TJsonLinesWriter::Skipped(const TSourceInfo& source, std::string_view reason,
                               std::string& out) {
  out += "{\"source\": {\"path\": ";
  AppendJsonString(out, source.Path);
  AppendString(out, "skipped", reason);
  out += "}}\n";
}

}  // namespace mimesplit
