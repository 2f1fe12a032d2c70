// The readable view of a whole message. Properties: no line holds a character
// unsafe to show (app/views/display_text.h; a UCS view read byte by byte, as a
// terminal reads it), the view has one line per header field shown, an empty
// line, "Parts:" and then exactly one line per part, and its length stays
// within a fixed multiple of the input and the number of parts. The fuzzer's
// -timeout catches a view whose time grows faster than its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include <app/views/display_text.h>
#include <app/views/output_buffer.h>
#include <app/views/tree_view.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>

namespace {

using namespace mimesplit;

std::size_t CountParts(TMessagePart& root) {
  std::size_t parts = 0;
  ForEachPart(root, [&parts](TMessagePart&, const std::vector<int32_t>&) { ++parts; });
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetCodePageForTesting(1252);
  platform::SetUtcOffsetForTesting(60);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  TMailMessage message;
  // The input's length picks the output set (or none), as in the message
  // target.
  if (size % (kCharsetCount + 1) != kCharsetCount)
    message.ForceOutputCharset(static_cast<TCharsetId>(size % (kCharsetCount + 1)));
  message.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
  try {
    message.Decode();
  } catch (const TMimeError&) {
    return 0;
  }
  const TCharsetId set = message.HeaderFields().OutputCharset;
  const TCharsetId read_as = UnitWidth(set) > 1 ? csIso1 : set;
  TOutputBuffer out;
  WriteTreeView(message, set == csUtf8 ? "\xE2\x80\xA6" : "...", out);
  const std::string_view view = out.Bytes();

  FUZZ_CHECK(!view.empty() && view.back() == '\n', "the view ends with a line break");
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < view.size();) {
    const std::size_t end = view.find('\n', start);
    lines.push_back(view.substr(start, end - start));
    start = end + 1;
  }
  std::size_t parts_line = 0;
  while (parts_line < lines.size() && lines[parts_line] != "Parts:") ++parts_line;
  FUZZ_CHECK(parts_line < lines.size() && parts_line > 0 && lines[parts_line - 1].empty(),
             "the header fields, an empty line, then Parts:");
  for (std::size_t k = 0; k + 1 < parts_line; ++k)
    FUZZ_CHECK(!lines[k].empty() && lines[k].find(": ") != std::string_view::npos,
               "each header line is a field and its value");
  const std::size_t parts = CountParts(message.RootPart());
  FUZZ_CHECK(lines.size() - parts_line - 1 == parts, "one line per part");
  for (std::string_view line : lines)
    FUZZ_CHECK(IsSafeForDisplay(line, read_as), "no character unsafe to show");
  // A converted byte takes at most 4 bytes (UCS-4) or 6 (UTF-7); a part line
  // adds its indentation, section and labels.
  FUZZ_CHECK(view.size() <= 8 * size + 256 * (parts + 1), "the view grows with its input");
  return 0;
}
