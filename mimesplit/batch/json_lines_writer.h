// The records of mimeinfo --jsonl: one JSON object a line, the view of
// json_view.h with a "source" member before "header" and, after the tree,
// "thread_id" and "thread_parent" (when the batch threads), "warnings"
// (when there are any), "cut" and "error". See
// docs/mimeinfo-jsonl.md.
#pragma once

#include <mimesplit/batch/record_writer.h>

namespace mimesplit {

struct TJsonLinesOptions {
  bool Text = false;  // every text part's decoded text, as "text"
};

class TJsonLinesWriter final : public TRecordWriter {
 public:
  explicit TJsonLinesWriter(TJsonLinesOptions options = TJsonLinesOptions()) : options_(options) {}

  void BeginMessage(const TSourceInfo& source, std::string& out) override;
  void Header(const TMessageHeader& header, std::string& out) override;
  void BeginPart(const TMessagePart& part, const TPartPath& path, std::string& out) override;
  void Saved(const TMessagePart& part, std::string_view where, std::string& out) override;
  void EndPart(const TMessagePart& part, std::string& out) override;
  void Thread(std::string_view thread_id, std::string_view thread_parent,
              std::string& out) override;
  void EndMessage(const TMessageEnd& end, std::string& out) override;
  void Error(const TSourceInfo& source, std::string_view error, std::string& out) override;
  void Skipped(const TSourceInfo& source, std::string_view reason, std::string& out) override;

 private:
  // Opens the children's array of the part begun last, unless done.
  void OpenChildren(std::string& out);

  TJsonLinesOptions options_;
  // The part begun last has members still to come ("saved_as").
  bool members_open_ = false;
};

}  // namespace mimesplit
