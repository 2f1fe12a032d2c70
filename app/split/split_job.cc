#include <string>
#include <string_view>

#include <app/split/split_job.h>
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/body_stream.h>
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
      const std::string name = base + "." + std::to_string(result.TextParts + 1) +
                               (IsHtml(child->MediaSubtype) ? ".htm" : ".txt");
      // The body goes to its file as it is decoded, a block at a time, so a
      // part of hundreds of megabytes is never held whole. The file is opened
      // with the first block: a body that cannot be decoded at all leaves the
      // name untouched, as it did when the body was decoded before writing.
      // A failure counts as one while decoding (the part not reached) unless
      // it came from the file (the part reached, its file not written).
      platform::TFileWriter file;
      bool in_file = false;
      try {
        StreamDecodedBody(*child, [&](std::string_view block) {
          in_file = true;
          if (!file.IsOpen()) file.Open(name);
          file.Write(block);
          in_file = false;
        });
      } catch (...) {
        if (in_file) ++result.TextParts;
        throw;
      }
      ++result.TextParts;
      if (!file.IsOpen()) file.Open(name);
      file.Finish();
      ++result.FilesWritten;
    }
  } catch (...) {
    result.Failed = true;
    result.Failure = std::current_exception();
  }
  return result;
}

}  // namespace mimesplit
