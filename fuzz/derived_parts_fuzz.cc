// The finding of derived parts on bytes read as the carrier the first byte
// chooses (0 TNEF, 1 text, 2 BinHex, 3 AppleSingle, 4 an AppleDouble pair
// split at the second byte's share of the rest). Properties: the parts
// stand in pre-order, each section its parent's and "~n" with n counting
// from 1 among siblings, depth its number of "~", never past
// kMaxDerivedDepth; the bytes of all parts keep to the budget; containers
// hold no bytes; a problem is plain ASCII.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include <mimesplit/derived/derived_parts.h>

namespace {

using namespace mimesplit;

bool IsPlainAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

void Check(const TDerivedParts& found, std::size_t input_size) {
  // The section of the open part at each depth, and its next child number.
  std::vector<std::string> open{""};
  std::vector<std::size_t> next{1};
  std::size_t total = 0;
  for (const std::string& p : found.Problems) FUZZ_CHECK(IsPlainAscii(p), "plain problems");
  for (const TDerivedPart& part : found.Parts) {
    FUZZ_CHECK(part.Depth >= 1 && part.Depth <= kMaxDerivedDepth, "depth within the bound");
    FUZZ_CHECK(part.Depth <= open.size(), "a part at most one level below the one before");
    open.resize(part.Depth);
    next.resize(part.Depth);
    const std::string expected =
        open[part.Depth - 1] + kDerivedSeparator + std::to_string(next[part.Depth - 1]++);
    FUZZ_CHECK(part.Section == expected, "sections in pre-order, numbered from 1");
    open.push_back(part.Section);
    next.push_back(1);
    FUZZ_CHECK(!part.Container || part.Bytes.empty(), "a container holds no bytes");
    FUZZ_CHECK(!part.Type.empty(), "every part has a type");
    for (const std::string& p : part.Problems) FUZZ_CHECK(IsPlainAscii(p), "plain problems");
    total += part.Bytes.size();
  }
  FUZZ_CHECK(total <= input_size * kDerivedBytesFactor + kDerivedBytesExtra,
             "the bytes within the budget");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  static constexpr std::string_view kTypes[] = {
      "application/ms-tnef", "text/plain", "application/mac-binhex40", "application/applefile"};
  const uint8_t which = input.Byte() % 5;
  if (which < 4) {
    const std::string_view rest = input.Rest();
    Check(FindDerivedParts(rest, kTypes[which], "", {}), rest.size());
  } else {
    const uint8_t share = input.Byte();
    const std::string_view rest = input.Rest();
    const std::size_t cut = rest.size() * share / 256;
    Check(FindAppleDoubleParts(rest.substr(0, cut), rest.substr(cut), "application/octet-stream",
                               "", {}),
          rest.size());
  }
  return 0;
}
