// A part's body streamed in blocks against DecodeBody on the same part. The
// first bytes choose the transfer encoding, text or not, the source and
// output sets and the block size (1 to 256 bytes, so the cuts fall inside
// escapes, Base64 groups and UTF-8 sequences); the rest is the body, split
// into lines as a loaded message is. Property: the blocks, none empty,
// joined are DecodeBody's bytes, with the same ConvertedBy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include <mimesplit/mime/body_stream.h>
#include <mimesplit/mime/message_part.h>

namespace {

using namespace mimesplit;

void Prepare(TMessagePart& part, uint8_t kind, uint8_t transfer, TCharsetId source,
             TCharsetId output, std::string_view body) {
  part.MediaKind = kind % 4 == 0 ? mkBinary : mkText;
  part.TransferKind = static_cast<TTransferKind>(transfer % 6);
  part.SourceCharset = source;
  part.OutputCharset = output;
  if (kind % 8 == 1) part.SetConversion(TConversion::kWide);
  part.BodyLines = TStringList::FromText(std::string(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const uint8_t kind = input.Byte();
  const uint8_t transfer = input.Byte();
  const TCharsetId source = input.Charset();
  const TCharsetId output = input.Charset();
  const std::size_t block = std::size_t{input.Byte()} + 1;
  const std::string_view body = input.Rest();

  TMessagePart whole;
  Prepare(whole, kind, transfer, source, output, body);
  whole.DecodeBody();

  TMessagePart part;
  Prepare(part, kind, transfer, source, output, body);
  std::string streamed;
  bool empty_block = false;
  StreamDecodedBody(
      part,
      [&](std::string_view piece) {
        empty_block = empty_block || piece.empty();
        streamed += piece;
      },
      block);
  FUZZ_CHECK(!empty_block, "no block is empty");
  FUZZ_CHECK(streamed == whole.DecodedContent.Bytes(), "the blocks joined are DecodeBody's bytes");
  FUZZ_CHECK(part.ConvertedBy == whole.ConvertedBy, "ConvertedBy as DecodeBody sets it");
  FUZZ_CHECK(part.DecodedContent.Bytes().empty(), "DecodedContent left empty");
  return 0;
}
