// Compressed RTF, the form in which Outlook stores the rich-text body of a
// message: a 16-byte header (compressed size, raw size, a magic of "LZFu" or
// "MELA", a CRC-32), then LZ77-style runs against a 4096-byte dictionary
// that starts out holding a fixed RTF prefix, or for "MELA" the text as it
// is.
//
// Never throws. Linear in the input; the output is at most 8 bytes for each
// compressed byte (no run can give more), whatever the header declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mimesplit {

enum class TRtfProblem : uint8_t {
  kNone,
  // Shorter than the 16-byte header, or a magic that is neither form:
  // nothing was decoded.
  kNotCompressedRtf,
  // The compressed size says more than there is; what there is was read.
  kTruncated,
  // The CRC-32 of the compressed bytes is not the header's.
  kBadCrc,
  // The text decoded is not as long as the raw size declares (the runs
  // ended early, or went on past it: the text is cut at the raw size).
  kSizeMismatch,
};

struct TDecompressedRtf {
  std::string Text;
  // The first problem met; the text is what could be decoded regardless.
  TRtfProblem Problem = TRtfProblem::kNone;
  uint32_t DeclaredRawSize = 0;
};

TDecompressedRtf DecompressRtf(std::string_view bytes);

// The CRC-32 the format uses: the usual reflected polynomial 0xEDB88320,
// started at 0 and not inverted at the end.
uint32_t CompressedRtfCrc(std::string_view bytes);

}  // namespace mimesplit
