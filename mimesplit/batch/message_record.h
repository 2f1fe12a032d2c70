// One message's record, as a batch writes it, for a program that holds the
// message's bytes itself (a binding for another language, a server) and
// wants what RunBatch would write for them without the pipeline: the same
// decoding, the same calls of the record writer, the same warnings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <mimesplit/batch/batch.h>
#include <mimesplit/batch/record_writer.h>
#include <mimesplit/mailbox/source.h>

namespace mimesplit {

struct TMessageRecordOptions {
  TCharsetId Charset = csUtf8;
  TConversion Conversion = TConversion::kWide;
  std::size_t PartLimit = kBatchPartLimit;
  // As TBatchOptions::Derived and DerivedTypes.
  bool Derived = false;
  TTypeGuess DerivedTypes;
};

// Appends the record of the message in bytes, told as coming from source, to
// out through writer, as a batch with the same options appends it; an error
// of the message (a header that cannot be read, the part limit) is the
// record's, as there. Never throws for what the message holds; memory that
// runs out makes the record writer's Error.
void AppendMessageRecord(std::string_view bytes, const TSourceInfo& source,
                         const TMessageRecordOptions& options, TRecordWriter& writer,
                         std::string& out);

}  // namespace mimesplit
