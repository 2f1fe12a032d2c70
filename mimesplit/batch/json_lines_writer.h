// The records of mimeinfo --jsonl: one JSON object a line, "source", then
// "header" as in the view of json_view.h, then the parts, then "thread_id"
// and "thread_parent" (when the batch threads), "warnings" (when there are
// any), "cut" and "error". The parts are a flat list, "parts": [...], one
// object a part in document order, so that a record nests no deeper for a
// deeper message; or, with Tree, the view's nested "root" as it was before
// the list; with BodyText, "body_text" between the header and the parts.
// See docs/mimeinfo-jsonl.md.
#pragma once

#include <cstdint>
#include <vector>

#include <mimesplit/batch/record_writer.h>
#include <mimesplit/textview/body_text.h>

namespace mimesplit {

struct TJsonLinesOptions {
  bool Text = false;  // every text part's decoded text, as "text"
  bool Tree = false;  // the nested "root" in place of the flat "parts"
  // A leaf's "sha256" in the flat list; false writes null for every part and
  // reads no part's bytes for it.
  bool Sha256 = true;
  // The text a person reads of the message, as "body_text": BestBodyText
  // with BodyTextOptions.
  bool BodyText = false;
  TBodyTextOptions BodyTextOptions = {};
  // The parts derived from the leaves (TBatchOptions::Derived) as parts of
  // their own, with "derived_from" (null for a MIME part): in the flat list
  // each right after the part it was found in, in the tree among the
  // children of that part. A derived part has no "text".
  bool Derived = false;
};

class TJsonLinesWriter final : public TRecordWriter {
 public:
  explicit TJsonLinesWriter(TJsonLinesOptions options = TJsonLinesOptions()) : options_(options) {}

  void BeginMessage(const TSourceInfo& source, std::string& out) override;
  void Header(const TMessageHeader& header, std::string& out) override;
  void Body(TMailMessage& message, std::string& out) override;
  void BeginPart(const TMessagePart& part, const TPartPath& path, std::string& out) override;
  void Saved(const TMessagePart& part, std::string_view where, std::string& out) override;
  void EndPart(const TMessagePart& part, std::string& out) override;
  void DerivedPart(const TPartPath& leaf, const TDerivedPart& part, std::string& out) override;
  void DerivedSaved(std::string_view where, std::string& out) override;
  void Thread(std::string_view thread_id, std::string_view thread_parent,
              std::string& out) override;
  void EndMessage(const TMessageEnd& end, std::string& out) override;
  void Error(const TSourceInfo& source, std::string_view error, std::string& out) override;
  void Skipped(const TSourceInfo& source, std::string_view reason, std::string& out) override;

 private:
  // Ends the flat list of parts, when one is open.
  void CloseFlatParts(std::string& out);
  // Opens the children's array of the part begun last, unless done.
  void OpenChildren(std::string& out);

  TJsonLinesOptions options_;
  // Where the flat list of the message being written stands: the indices of
  // the part begun last and of its ancestors, and the parts begun so far.
  std::vector<uint64_t> flat_line_;
  uint64_t flat_count_ = 0;
  // The indices of the last derived part of each depth below the leaf.
  std::vector<uint64_t> flat_derived_;
  // In the tree, the derived parts of the leaf begun last
  // (AppendTreeDerivedPart).
  std::vector<bool> tree_derived_;
  bool tree_derived_open_ = false;
  // The part begun last has members still to come ("saved_as").
  bool members_open_ = false;
};

}  // namespace mimesplit
