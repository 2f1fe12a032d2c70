// The format of a batch's records, apart from the pipeline that reads and
// takes apart the messages: the pipeline calls a writer for every item, in
// the order below, and the writer appends its bytes to out. The pipeline
// never writes a byte of a record itself, so another format (CSV, rows for a
// database) is one more writer.
//
// A message is
//   BeginMessage, Header, then for its tree (unless none was built) Body
//   and BeginPart and EndPart nested as the parts are (ForEachPart's order),
//   with Saved after the BeginPart of a leaf a message hook saved, and,
//   when the batch finds derived parts, DerivedPart for each part found in
//   a leaf (with DerivedSaved after one a hook saved) after those and before
//   the leaf's EndPart; then Thread when the batch threads, and EndMessage;
// an item that is no message is one call: Error (an input that could not be
// read, a message too large, a save folder that could not be made) or
// Skipped (a link not followed). When a message fails midway (memory ran out)
// the pipeline takes back every byte appended since BeginMessage and calls
// Error for the same source, so a writer's output needs no repair.
//
// Each worker of a pool has a writer of its own (TBatchOptions::MakeWriter),
// so a writer needs no locks; what it appends for one item goes out in input
// order, whichever worker wrote it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mailbox/source.h>
#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {

// How a message ended.
struct TMessageEnd {
  // What the reading noticed that did not stop it: a Date that does not
  // exist, a NUL that ended the text.
  const std::vector<std::string>& Warnings;
  // The tree stops at the part limit (Error then says so).
  bool Cut = false;
  // Empty when nothing failed.
  std::string_view Error;
  // Everything the reading noticed, Warnings' findings among them, in the
  // order met (the problems of derived parts after the message's own);
  // null when not told.
  const std::vector<TFinding>* Findings = nullptr;
};

class TRecordWriter {
 public:
  virtual ~TRecordWriter() = default;

  virtual void BeginMessage(const TSourceInfo& source, std::string& out) = 0;
  virtual void Header(const TMessageHeader& header, std::string& out) = 0;
  // The whole decoded message, before its parts, for what a writer derives
  // from all of it (the text a person reads, BestBodyText). May decode parts
  // and must free their bytes again. Nothing by default.
  virtual void Body(TMailMessage& /*message*/, std::string& /*out*/) {}
  // part has been through DecodeBody: DecodedContent holds its bytes until
  // the call returns (and is freed before its children come).
  virtual void BeginPart(const TMessagePart& part, const TPartPath& path, std::string& out) = 0;
  // Where a message hook saved the leaf part just begun
  // (TMessageWork::Leaf); never empty.
  virtual void Saved(const TMessagePart& part, std::string_view where, std::string& out) = 0;
  virtual void EndPart(const TMessagePart& part, std::string& out) = 0;
  // With derived parts (TBatchOptions::Derived): a part found in the leaf
  // at leaf (derived_parts.h), in pre-order; part.Bytes holds the file
  // until the call returns. A writer that shows none need not override it.
  virtual void DerivedPart(const TPartPath& /*leaf*/, const TDerivedPart& /*part*/,
                           std::string& /*out*/) {}
  // Where a message hook saved the derived part just told; never empty.
  virtual void DerivedSaved(std::string_view /*where*/, std::string& /*out*/) {}
  virtual void EndMessage(const TMessageEnd& end, std::string& out) = 0;
  // With threads (TBatchOptions::Threads), just before EndMessage: the
  // Message-ID of the message's thread and of the message it answers
  // (TThreader's ThreadId and ThreadParent), empty for none. A writer that
  // shows no threads need not override it.
  virtual void Thread(std::string_view /*thread_id*/, std::string_view /*thread_parent*/,
                      std::string& /*out*/) {}

  virtual void Error(const TSourceInfo& source, std::string_view error, std::string& out) = 0;
  virtual void Skipped(const TSourceInfo& source, std::string_view reason, std::string& out) = 0;
};

}  // namespace mimesplit
