// The steps of one message's record, shared by the pipeline and
// AppendMessageRecord so that the two cannot drift apart: the decoding, the
// calls of the record writer, the parts found inside leaves, the warnings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <mimesplit/batch/batch.h>
#include <mimesplit/batch/record_writer.h>
#include <mimesplit/mailbox/source.h>
#include <mimesplit/mime/mail_message.h>

namespace mimesplit::batch_internal {

struct TRecordSteps {
  bool Derived = false;
  const TTypeGuess* DerivedTypes = nullptr;  // null: no guess
  // The per-message work of a driver (saving parts), or null.
  TMessageWork* Work = nullptr;
  // Called after the parts, before the record ends: may write keys of its
  // own and add warnings after the reading's. May be empty.
  std::function<void(TMailMessage& message, std::vector<std::string>& warnings)> BeforeEnd;
};

// Decodes message (loaded, its options set) and appends its record to out
// through writer, as from source; returns the record's error (empty: none),
// which a header that cannot be read or the part limit gives. What else
// goes wrong (memory that runs out) is thrown, and the caller writes the
// error record in place of what was appended.
std::string WriteMessageRecord(TMailMessage& message, const TSourceInfo& source,
                               TRecordWriter& writer, const TRecordSteps& steps, std::string& out);

}  // namespace mimesplit::batch_internal
