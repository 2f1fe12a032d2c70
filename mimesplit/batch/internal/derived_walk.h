// The derived parts of a batch's message, found leaf by leaf as the walk
// that writes its record goes, so that only one leaf's files are held at a
// time; shared by the pipeline and AppendMessageRecord so both tell the
// writer the same.
#pragma once

#include <string>
#include <vector>

#include <mimesplit/batch/batch.h>
#include <mimesplit/batch/record_writer.h>
#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mime/findings.h>

namespace mimesplit::batch_internal {

class TDerivedWalk {
 public:
  // Finds nothing unless on.
  TDerivedWalk(bool on, const TTypeGuess& guess) : on_(on), finder_(guess) {}

  // Every part the walk enters, after the writer and the hook are done with
  // it and its decoded bytes are freed: the parts found in a leaf go to
  // writer (and to work, when not null, whose places go to writer too).
  void Enter(TMessagePart& part, const TPartPath& path, TRecordWriter& writer, TMessageWork* work,
             std::string& out);

  // The message's findings and then the problems the readers met; message
  // itself when there were none.
  const std::vector<TFinding>& Findings(const std::vector<TFinding>& message);

  // FindingText of each problem, for the record's warnings.
  void AddWarnings(std::vector<std::string>& warnings) const;

 private:
  bool on_;
  TDerivedFinder finder_;
  std::vector<TFinding> problems_;
  std::vector<TFinding> all_;
};

}  // namespace mimesplit::batch_internal
