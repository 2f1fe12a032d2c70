// ReadTnef, and the compressed-RTF reader under it, on arbitrary bytes.
// Properties: nothing is thrown; the result keeps at most a fixed multiple of
// the input (so a declared size or count never sizes anything); the signature
// alone decides whether there are messages; every finding stands inside the
// input; the embedded messages form a tree of bounded depth whose links agree
// both ways; and compressed RTF gives at most 8 bytes for each input byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include <mimesplit/derived/compressed_rtf.h>
#include <mimesplit/derived/tnef.h>

namespace {

using namespace mimesplit;

std::size_t PropertyBytes(const std::vector<TMapiProperty>& list) {
  std::size_t n = 0;
  for (const TMapiProperty& p : list) {
    n += sizeof p + p.Guid.size() + p.Name.size();
    for (const std::string& v : p.Values) n += sizeof v + v.size();
  }
  return n;
}

std::size_t Footprint(const TTnefContent& c) {
  std::size_t total = 0;
  for (const TTnefMessage& m : c.Messages) {
    total += sizeof m + m.Subject.size() + m.MessageClass.size() + m.MessageId.size() +
             m.Body.size() + m.Html.size() + m.Rtf.size() + PropertyBytes(m.Properties);
    for (const TTnefAttachment& a : m.Attachments)
      total += sizeof a + a.Title.size() + a.LongFileName.size() + a.FileName.size() +
               a.DisplayName.size() + a.MimeTag.size() + a.ContentId.size() + a.Data.size() +
               PropertyBytes(a.Properties);
  }
  for (const TTnefFinding& f : c.Findings) total += sizeof f + f.Detail.size();
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const TDecompressedRtf rtf = DecompressRtf(bytes);
  FUZZ_CHECK(rtf.Text.size() <= 8 * size, "compressed RTF grows at most 8 times");

  const TTnefContent c = ReadTnef(bytes);
  const bool signed_stream = size >= 6 && (data[0] | data[1] << 8 | data[2] << 16 |
                                           static_cast<uint32_t>(data[3]) << 24) == kTnefSignature;
  FUZZ_CHECK(c.Messages.empty() != signed_stream, "messages exactly when signed");
  FUZZ_CHECK(c.Key.has_value() == signed_stream, "a key exactly when signed");
  // UTF-16 to UTF-8 takes at most 3 bytes for 2, a lifted RTF body 8 for 1,
  // and each attribute or property costs at most a few hundred bytes of
  // structure for its 8 or more bytes of input.
  FUZZ_CHECK(Footprint(c) <= 64 * size + 4096, "the result is bounded by the input");
  for (const TTnefFinding& f : c.Findings) FUZZ_CHECK(f.Offset <= size, "findings stand inside");
  for (std::size_t i = 0; i < c.Messages.size(); ++i) {
    const TTnefMessage& m = c.Messages[i];
    FUZZ_CHECK(m.Depth <= kTnefMaxDepth, "depth within the bound");
    FUZZ_CHECK(m.Parent.has_value() == (i != 0), "only the top has no parent");
    if (m.Parent) {
      FUZZ_CHECK(*m.Parent < i, "a parent comes first");
      FUZZ_CHECK(c.Messages[*m.Parent].Depth + 1 == m.Depth, "one level below its parent");
    }
    for (const TTnefAttachment& a : m.Attachments) {
      if (!a.Embedded) continue;
      FUZZ_CHECK(*a.Embedded < c.Messages.size(), "an embedded index names a message");
      FUZZ_CHECK(c.Messages[*a.Embedded].Parent == i, "the embedded message names its holder");
    }
  }
  for (const TTnefFinding& f : c.Findings) (void)TnefFindingText(f);
  return 0;
}
