// ConvertCharset for every source and target pair; the first two bytes of the
// input choose the pair. Properties: a single-byte target gives one byte per
// source unit (and every other target one unit per source unit), bytes below
// 0x80 pass between single-byte sets unchanged, and UCS-2 text survives the
// trip through UTF-8 and through UTF-7 unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "charset/convert.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace mimesplit;

// Units that the conversion reads from text in source: whole units, and the
// count with an incomplete last unit counted too (it may become "_").
struct TUnits {
  std::size_t whole;
  std::size_t rounded_up;
};

TUnits SourceUnits(std::string_view text, TCharsetId source) {
  if (source == csUtf8) {
    std::size_t n = ExpandUtf8(text).size();
    FUZZ_CHECK(n % 4 == 0, "UTF-8 expands into whole 4-byte units");
    return {n / 4, n / 4};
  }
  if (source == csUtf7) {
    std::size_t n = ExpandUtf7(text).size();
    FUZZ_CHECK(n % 2 == 0, "UTF-7 expands into whole 2-byte units");
    return {n / 2, n / 2};
  }
  std::size_t width = static_cast<std::size_t>(fuzz::UnitWidth(source));
  return {text.size() / width, (text.size() + width - 1) / width};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const TCharsetId source = input.Charset();
  const TCharsetId target = input.Charset();
  const std::string_view text = input.Rest();

  const std::string out = ConvertCharset(text, source, target);
  const TUnits units = SourceUnits(text, source);
  if (target != csUtf8 && target != csUtf7) {
    std::size_t width = static_cast<std::size_t>(fuzz::UnitWidth(target));
    FUZZ_CHECK(out.size() % width == 0, "the output is whole units");
    FUZZ_CHECK(out.size() / width >= units.whole && out.size() / width <= units.rounded_up,
               "one output unit per source unit");
  }
  if (fuzz::UnitWidth(source) == 1 && fuzz::UnitWidth(target) == 1 && source != csUtf8 &&
      source != csUtf7) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (static_cast<unsigned char>(text[i]) < 0x80)
        FUZZ_CHECK(out[i] == text[i], "bytes below 0x80 pass unchanged");
  }

  // Whole UCS-2 units round-trip through both transformation formats.
  const std::string_view ucs2 = text.substr(0, text.size() / 2 * 2);
  FUZZ_CHECK(ConvertCharset(ConvertCharset(ucs2, csUcs2, csUtf8), csUtf8, csUcs2) == ucs2,
             "UCS-2 through UTF-8 and back");
  const std::string utf7 = ConvertCharset(ucs2, csUcs2, csUtf7);
  FUZZ_CHECK(ConvertCharset(utf7, csUtf7, csUcs2) == ucs2, "UCS-2 through UTF-7 and back");

  // The unit primitives on the same bytes.
  std::size_t position = 1;
  const int width = 1 + input.Byte() % 4;
  TUnitBytes unit = ReadUnit(text, &position, width);
  FUZZ_CHECK(position == 1 || position == 1 + static_cast<std::size_t>(width),
             "ReadUnit moves by one unit or not at all");
  FUZZ_CHECK(WriteUnit(unit, width).size() == static_cast<std::size_t>(width),
             "WriteUnit writes one unit");
  CollapseToUtf8(text);
  CollapseToUtf7(text);
  return 0;
}
