#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <mimesplit/charset/code_tables.h>
#include <mimesplit/charset/fast_paths.h>
#include <mimesplit/charset/table_cache.h>
#include <mimesplit/charset/unit_streams.h>

namespace mimesplit {
namespace {

using unit_streams::BytesOf;
using unit_streams::kHighBits;

// From this length on a text is mapped two bytes at a time, through a pair
// map of 128 KiB built on first use: half the lookups, worth building only for
// long texts.
constexpr std::size_t kPairMapMinLength = 1 << 15;

}  // namespace

std::string SingleToSingle(std::string_view text, TCharsetId source, TCharsetId target) {
  std::string result;
  platform::ReserveLarge(result, text.size());
  result.resize(text.size());
  const uint8_t* in = BytesOf(text);
  uint8_t* out = reinterpret_cast<uint8_t*>(result.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (std::endian::native == std::endian::little && n >= kPairMapMinLength) {
    const uint16_t* pairs = PairMapOf(source, target);
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, in + i, 8);
      const uint64_t mapped =
          uint64_t{pairs[word & 0xFFFF]} | uint64_t{pairs[word >> 16 & 0xFFFF]} << 16 |
          uint64_t{pairs[word >> 32 & 0xFFFF]} << 32 | uint64_t{pairs[word >> 48]} << 48;
      std::memcpy(out + i, &mapped, 8);
    }
  }
  // A copy on the stack: the compiler then knows no store into the output
  // changes the map, and keeps four lookups in flight.
  const TByteMap map = ByteMapOf(source, target);
  for (; i + 4 <= n; i += 4) {
    const uint8_t a = map[in[i]], b = map[in[i + 1]], c = map[in[i + 2]], d = map[in[i + 3]];
    out[i] = a;
    out[i + 1] = b;
    out[i + 2] = c;
    out[i + 3] = d;
  }
  for (; i < n; ++i) out[i] = map[in[i]];
  return result;
}

void SingleToSingleInPlace(std::string* text, TCharsetId source, TCharsetId target) {
  const TByteMap map = ByteMapOf(source, target);
  for (char& c : *text) c = static_cast<char>(map[static_cast<uint8_t>(c)]);
}

std::size_t Utf8LengthOfSingle(std::string_view text, TCharsetId source) {
  const TUpperHalf& table = *UpperHalfOf(source);
  std::array<uint8_t, 128> extra;
  for (int k = 0; k < 128; ++k) extra[k] = table[k] < 0x800 ? 1 : 2;
  const uint8_t* p = BytesOf(text);
  const uint8_t* end = p + text.size();
  std::size_t total = text.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & kHighBits) == 0) continue;
    for (int k = 0; k < 8; ++k)
      if (p[k] >= 0x80) total += extra[p[k] - 0x80];
  }
  for (; p < end; ++p)
    if (*p >= 0x80) total += extra[*p - 0x80];
  return total;
}

}  // namespace mimesplit
