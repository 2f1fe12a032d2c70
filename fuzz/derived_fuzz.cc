// The readers of carried files, chosen by the first byte (0 inline blocks,
// 1 BinHex, 2 AppleSingle/AppleDouble), on the rest. Properties: blocks stand
// in order without overlapping, each begins with its begin line and reads
// alone as it read in the text; BinHex forks never exceed their declared
// lengths and equal them when nothing was wrong; AppleSingle entries are
// slices of the bytes; every problem offset lies within the input.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include <mimesplit/derived/applefile.h>
#include <mimesplit/derived/binhex.h>
#include <mimesplit/derived/inline_blocks.h>

namespace {

using namespace mimesplit;

void CheckOffsets(const std::vector<TDecodeProblem>& problems, std::size_t size) {
  for (const TDecodeProblem& p : problems)
    FUZZ_CHECK(p.Offset <= size, "a problem within the input");
}

void InlineBlocks(std::string_view text) {
  const std::vector<TInlineBlock> blocks = FindInlineBlocks(text);
  std::size_t after = 0;
  for (const TInlineBlock& b : blocks) {
    FUZZ_CHECK(after <= b.Begin && b.Begin < b.End && b.End <= text.size(),
               "blocks in order, none overlapping");
    after = b.End;
    const std::string_view own = text.substr(b.Begin, b.End - b.Begin);
    FUZZ_CHECK(
        b.Kind == TInlineBlockKind::kYenc ? own.starts_with("=ybegin ") : (own[0] | 0x20) == 'b',
        "a block starts with its begin line");
    FUZZ_CHECK(b.Bytes.size() <= own.size(), "a block decodes to no more than its text");
    CheckOffsets(b.Problems, text.size());
    const std::vector<TInlineBlock> alone = FindInlineBlocks(own);
    FUZZ_CHECK(alone.size() == 1 && alone[0].Bytes == b.Bytes && alone[0].Name == b.Name &&
                   alone[0].End == own.size() && alone[0].Problems.size() == b.Problems.size(),
               "a block reads alone as it read in the text");
  }
}

void BinHex(std::string_view text) {
  const TBinHexFile f = DecodeBinHex(text);
  CheckOffsets(f.Problems, text.size());
  FUZZ_CHECK(f.Found == (f.Problems.empty() || f.Problems[0].Kind != TDecodeProblemKind::kNotFound),
             "not found is the only problem of a text without a start");
  FUZZ_CHECK(f.DataFork.size() <= f.DataLength && f.ResourceFork.size() <= f.ResourceLength,
             "forks within their declared lengths");
  FUZZ_CHECK(f.DataFork.size() + f.ResourceFork.size() <= 96 * text.size(),
             "at most 96 bytes per character");
  if (f.Found && f.Problems.empty())
    FUZZ_CHECK(f.DataFork.size() == f.DataLength && f.ResourceFork.size() == f.ResourceLength,
               "a file read without problems is whole");
}

bool IsSlice(std::string_view part, std::string_view of) {
  return part.empty() || of.find(part) != std::string_view::npos;
}

void AppleFile(std::string_view bytes) {
  const TAppleFile f = ReadAppleFile(bytes);
  CheckOffsets(f.Problems, bytes.size());
  FUZZ_CHECK((f.Kind == TAppleFileKind::kNone) ==
                 (!f.Problems.empty() && f.Problems[0].Kind == TDecodeProblemKind::kNotFound),
             "not found exactly when there is no magic number");
  FUZZ_CHECK(IsSlice(f.RealName, bytes) && IsSlice(f.ResourceFork, bytes) &&
                 IsSlice(f.DataFork.value_or(""), bytes),
             "entries are slices of the bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const uint8_t which = input.Byte() % 3;
  const std::string_view rest = input.Rest();
  if (which == 0) InlineBlocks(rest);
  if (which == 1) BinHex(rest);
  if (which == 2) AppleFile(rest);
  return 0;
}
