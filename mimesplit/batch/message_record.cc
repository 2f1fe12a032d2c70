#include <exception>
#include <new>
#include <string>
#include <vector>

#include <mimesplit/batch/internal/derived_walk.h>
#include <mimesplit/batch/message_record.h>
#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/text/error.h>

namespace mimesplit {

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
    bool tree = true;
    try {
      TDecodeOptions decode;
      decode.DateAsFinding = true;
      message.Decode(decode);
    } catch (const TMimeError& e) {
      error = e.what();
      // A tree cut at the part limit is written as far as it was read; a
      // header that could not be read gives none.
      tree = message.TreeCut();
      if (!tree) message.RootPart().FreeChildren();
    }
    writer.BeginMessage(source, out);
    writer.Header(message.HeaderFields(), out);
    batch_internal::TDerivedWalk derived(options.Derived, options.DerivedTypes);
    if (tree) {
      ForEachPart(
          message.RootPart(),
          [&](TMessagePart& part, const TPartPath& path) {
            part.DecodeBody();
            writer.BeginPart(part, path, out);
            part.DecodedContent.Clear();
            derived.Enter(part, path, writer, nullptr, out);
          },
          [&](TMessagePart& part) { writer.EndPart(part, out); });
    }
    const bool cut = tree && !error.empty();
    std::vector<std::string> warnings;
    for (const TFinding& finding : message.Findings())
      if (finding.Kind == TFindingKind::kNulByte || finding.Kind == TFindingKind::kNoSuchDate)
        warnings.push_back(FindingText(finding));
    derived.AddWarnings(warnings);
    writer.EndMessage(TMessageEnd{warnings, cut, error, &derived.Findings(message.Findings())},
                      out);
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
