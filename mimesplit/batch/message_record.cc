#include <exception>
#include <new>
#include <string>
#include <vector>

#include <mimesplit/batch/internal/derived_walk.h>
#include <mimesplit/batch/internal/message_steps.h>
#include <mimesplit/batch/message_record.h>
#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/text/error.h>

namespace mimesplit {
namespace batch_internal {

std::string WriteMessageRecord(TMailMessage& message, const TSourceInfo& source,
                               TRecordWriter& writer, const TRecordSteps& steps, std::string& out) {
  std::string error;
  bool tree = true;
  try {
    // A Date that does not exist is a warning, as in the single view: the
    // rest of the header and the tree are read all the same.
    TDecodeOptions decode;
    decode.DateAsFinding = true;
    message.Decode(decode);
  } catch (const TMimeError& e) {
    error = e.what();
    // A tree cut at the part limit is shown and saved as far as it was
    // read: a sender who adds parts past the limit hides nothing before
    // them. A header that could not be read gives no tree.
    tree = message.TreeCut();
    if (!tree) message.RootPart().FreeChildren();
  }
  writer.BeginMessage(source, out);
  writer.Header(message.HeaderFields(), out);
  static const TTypeGuess kNoGuess;
  TDerivedWalk derived(steps.Derived, steps.DerivedTypes ? *steps.DerivedTypes : kNoGuess);
  if (tree) {
    writer.Body(message, out);
    TMessageWork* const work = steps.Work;
    ForEachPart(
        message.RootPart(),
        [&](TMessagePart& part, const TPartPath& path) {
          part.DecodeBody();
          writer.BeginPart(part, path, out);
          // The work may take the decoded bytes (saving decodes a body of
          // its own); the writer has had them by now.
          if (work != nullptr && part.MediaKind != mkMultipart && part.MediaKind != mkMessage) {
            const std::string where = work->Leaf(part, path);
            if (!where.empty()) writer.Saved(part, where, out);
          }
          part.DecodedContent.Clear();
          derived.Enter(part, path, writer, work, out);
        },
        [&](TMessagePart& part) { writer.EndPart(part, out); });
  }
  // The part limit's error, the one a cut tree has; the work's errors (such
  // as the cap on files) cut nothing of the tree.
  const bool cut = tree && !error.empty();
  if (error.empty() && steps.Work != nullptr) error = steps.Work->Finish();
  // A record warns of what it always has: the part limit is its error, an
  // mbox was split before, and unknown sets are the single view's.
  std::vector<std::string> warnings;
  for (const TFinding& finding : message.Findings())
    if (finding.Kind == TFindingKind::kNulByte || finding.Kind == TFindingKind::kNoSuchDate)
      warnings.push_back(FindingText(finding));
  derived.AddWarnings(warnings);
  if (steps.BeforeEnd) steps.BeforeEnd(message, warnings);
  writer.EndMessage(TMessageEnd{warnings, cut, error, &derived.Findings(message.Findings())}, out);
  return error;
}

}  // namespace batch_internal

void AppendMessageRecord(std::string_view bytes, const TSourceInfo& source,
                         const TMessageRecordOptions& options, TRecordWriter& writer,
                         std::string& out) {
  const std::size_t mark = out.size();
  std::string error;
  try {
    TMailMessage message;
    message.ForceOutputCharset(options.Charset);
    message.SetConversion(options.Conversion);
    message.SetPartLimit(options.PartLimit);
    message.LoadFromText(std::string(bytes));
    batch_internal::TRecordSteps steps;
    steps.Derived = options.Derived;
    steps.DerivedTypes = &options.DerivedTypes;
    batch_internal::WriteMessageRecord(message, source, writer, steps, out);
    return;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();
  }
  out.resize(mark);
  writer.Error(source, error, out);
}

}  // namespace mimesplit
