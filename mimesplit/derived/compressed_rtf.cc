#include "mimesplit/derived/compressed_rtf.h"

#include <algorithm>
#include <array>

namespace mimesplit {

namespace {

// What the dictionary holds before the first run: the text every writer
// primes it with, so the first control words of a document are references.
constexpr std::string_view kPrefix =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss "
    "\\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier"
    "{\\colortbl\\red0\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kPrefix.size() == 207);

constexpr std::size_t kDictionarySize = 4096;
constexpr std::size_t kHeaderSize = 16;
constexpr uint32_t kMagicCompressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t kMagicUncompressed = 0x414C454D;  // "MELA"
// A control byte and 8 references of 2 bytes give at most 8 * 17 bytes.
constexpr std::size_t kMaxExpansion = 8;

uint32_t ReadLe32(std::string_view bytes, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t CompressedRtfCrc(std::string_view bytes) {
  uint32_t crc = 0;
  for (char c : bytes) crc = kCrcTable[(crc ^ static_cast<uint8_t>(c)) & 0xFF] ^ (crc >> 8);
  return crc;
}

TDecompressedRtf DecompressRtf(std::string_view bytes) {
  TDecompressedRtf result;
  auto note = [&result](TRtfProblem problem) {
    if (result.Problem == TRtfProblem::kNone) result.Problem = problem;
  };
  if (bytes.size() < kHeaderSize) {
    note(TRtfProblem::kNotCompressedRtf);
    return result;
  }
  const uint32_t comp_size = ReadLe32(bytes, 0);
  result.DeclaredRawSize = ReadLe32(bytes, 4);
  const uint32_t magic = ReadLe32(bytes, 8);
  const uint32_t crc = ReadLe32(bytes, 12);
  if (magic != kMagicCompressed && magic != kMagicUncompressed) {
    note(TRtfProblem::kNotCompressedRtf);
    return result;
  }
  // The compressed size counts the 12 header bytes after itself.
  std::string_view contents = bytes.substr(kHeaderSize);
  const std::size_t declared_contents = comp_size < 12 ? 0 : comp_size - 12;
  if (declared_contents > contents.size())
    note(TRtfProblem::kTruncated);
  else
    contents = contents.substr(0, declared_contents);

  if (magic == kMagicUncompressed) {
    result.Text.assign(contents.substr(0, result.DeclaredRawSize));
    if (result.Text.size() != result.DeclaredRawSize) note(TRtfProblem::kSizeMismatch);
    return result;
  }
  if (CompressedRtfCrc(contents) != crc) note(TRtfProblem::kBadCrc);

  // The raw size is a claim of the input: it sizes the output only as far
  // as the compressed bytes could fill it.
  const std::size_t limit =
      std::min<std::size_t>(result.DeclaredRawSize, contents.size() * kMaxExpansion);
  result.Text.reserve(limit);
  std::array<char, kDictionarySize> dictionary{};
  std::copy(kPrefix.begin(), kPrefix.end(), dictionary.begin());
  std::size_t write = kPrefix.size();
  std::size_t pos = 0;
  bool ended = false;
  while (!ended && pos < contents.size() && result.Text.size() < limit) {
    const uint8_t control = static_cast<uint8_t>(contents[pos++]);
    for (int bit = 0; bit < 8 && !ended; ++bit) {
      if (pos >= contents.size() || result.Text.size() >= limit) {
        ended = true;
        break;
      }
      if ((control >> bit & 1) == 0) {
        const char c = contents[pos++];
        result.Text.push_back(c);
        dictionary[write] = c;
        write = (write + 1) % kDictionarySize;
        continue;
      }
      if (pos + 2 > contents.size()) {
        ended = true;
        break;
      }
      const uint32_t token = static_cast<uint32_t>(static_cast<uint8_t>(contents[pos])) << 8 |
                             static_cast<uint8_t>(contents[pos + 1]);
      pos += 2;
      std::size_t offset = token >> 4;
      const std::size_t length = (token & 0xF) + 2;
      // A reference to where the next byte goes is the end of the text.
      if (offset == write) {
        ended = true;
        break;
      }
      for (std::size_t i = 0; i < length && result.Text.size() < limit; ++i) {
        const char c = dictionary[offset];
        offset = (offset + 1) % kDictionarySize;
        result.Text.push_back(c);
        dictionary[write] = c;
        write = (write + 1) % kDictionarySize;
      }
    }
  }
  if (result.Text.size() != result.DeclaredRawSize) note(TRtfProblem::kSizeMismatch);
  return result;
}

}  // namespace mimesplit
