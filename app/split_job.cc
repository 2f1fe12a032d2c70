#include <string_view>

#include <mimesplit/app/split_job.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {
namespace {

bool IsHtml(std::string_view subtype) { return ascii::EqualsIgnoreCase(subtype, "HTML"); }

}  // namespace

TSplitResult SplitMessage(const std::string& path, const std::string& base) {
  TSplitResult result;
  try {
    TMailMessage message;
    message.LoadFromFile(path);
    message.Decode();
    TMessagePart& root = message.RootPart();
    // Decode() has built this very tree already; building it once more from
    // the root's unchanged lines gives the same tree (Decompose starts from
    // Reset) and is kept so that the tool does the work it always has: the
    // same peak memory, and the same point of failure when memory runs out.
    root.Decompose();
    const int32_t count = root.ChildCount();
    for (int32_t i = 0; i < count; ++i) {
      TMessagePart* child = root.ChildAt(i);
      if (child->MediaKind != mkText) continue;
      child->DecodeBody();
      ++result.TextParts;
      std::string name = base + "." + std::to_string(result.TextParts) +
                         (IsHtml(child->MediaSubtype) ? ".htm" : ".txt");
      platform::WriteWholeFile(name, child->DecodedContent.Bytes);
      ++result.FilesWritten;
      // The bytes are on disk; a long walk should not hold every body.
      child->DecodedContent.Clear();
    }
  } catch (...) {
    result.Failed = true;
    result.Failure = std::current_exception();
  }
  return result;
}

}  // namespace mimesplit
