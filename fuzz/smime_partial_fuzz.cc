// The S/MIME reader and the message/partial collector on arbitrary bytes; the
// first byte chooses. Properties: nothing is thrown; the signed content is
// never larger than its blob, the levels opened stay within the bound and a
// blob read as signed classifies as signed; the collector never holds more
// than its limits, gives back at most what it was fed (plus a line end per
// header field) and holds nothing after Finish.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include <mimesplit/derived/partial.h>
#include <mimesplit/derived/smime.h>

namespace {

using namespace mimesplit;

void Smime(std::string_view bytes) {
  const TSignedContent c = ReadSignedData(bytes);
  FUZZ_CHECK(c.Content.size() <= bytes.size(), "the content stands inside the blob");
  FUZZ_CHECK(c.Depth <= kCmsMaxDepth, "levels within the bound");
  FUZZ_CHECK((c.Status == TSignatureStatus::kSignedNotVerified) == (c.Depth > 0),
             "signed exactly when a level was opened");
  if (c.Depth > 0)
    FUZZ_CHECK(ClassifyCms(bytes) == TCmsKind::kSignedData, "read as signed, classed so");
  for (const TCmsFinding& f : c.Findings) {
    FUZZ_CHECK(f.Depth <= c.Depth, "findings at a level reached");
    FUZZ_CHECK(!CmsFindingText(f).empty(), "a finding has words");
  }
  (void)ProtectionName(bytes.substr(0, 64));
}

void Partial(fuzz::TInput& in) {
  TPartialLimits limits;
  limits.MaxBytes = std::size_t{in.Byte()} * 8;
  limits.MaxOpenSets = in.Byte() % 5;
  TPartialCollector collector(limits);
  std::size_t fed = 0;
  static constexpr std::string_view kIds[] = {"a", "b", "<c@x>", ""};
  while (!in.Rest().empty()) {
    TPartialPiece piece;
    piece.Id = kIds[in.Byte() % 4];
    piece.Number = in.Byte() % 8;
    const uint8_t total = in.Byte() % 8;
    if (total != 0) piece.Total = total;
    piece.OuterHeader = in.ShortText(64);
    piece.Body = in.ShortText(128);
    fed += piece.OuterHeader.size() + piece.Body.size();
    const auto message = collector.Add(piece);
    FUZZ_CHECK(collector.HeldBytes() <= limits.MaxBytes, "held bytes within the limit");
    FUZZ_CHECK(collector.OpenSets() <= limits.MaxOpenSets, "open sets within the limit");
    // Each field of the two headers gains at most a two-byte line end.
    if (message) FUZZ_CHECK(message->size() <= 3 * fed, "the message is made of what came in");
  }
  collector.Finish();
  FUZZ_CHECK(collector.HeldBytes() == 0 && collector.OpenSets() == 0, "nothing held after Finish");
  for (const TPartialFinding& f : collector.TakeFindings())
    FUZZ_CHECK(!PartialFindingText(f).empty(), "a finding has words");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput in(data, size);
  if (in.Byte() % 2 == 0) {
    Smime(in.Rest());
  } else {
    Partial(in);
  }
  return 0;
}
