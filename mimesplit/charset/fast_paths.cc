#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <mimesplit/charset/code_tables.h>
#include <mimesplit/charset/internal/fast_paths.h>
#include <mimesplit/charset/internal/table_cache.h>
#include <mimesplit/charset/internal/unit_streams.h>

namespace mimesplit {
namespace {

using unit_streams::BytesOf;
using unit_streams::kHighBits;

// From this length on a text is mapped two bytes at a time, through a pair
// map of 128 KiB built on first use: half the lookups, worth building only for
// long texts.
constexpr std::size_t kPairMapMinLength = 1 << 15;

}  // namespace

// Every byte map keeps the bytes below 0x80 as they are (table_cache.h), so
// a word with no high bit set is copied, not looked up: text in a Latin
// script is mostly such words, and a 100 MB line of it converts at the speed
// of a copy. Each word is tested on its own, so a text of scattered accents
// pays one test per word and no more.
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
    const auto map_word = [pairs](uint64_t word) {
      return uint64_t{pairs[word & 0xFFFF]} | uint64_t{pairs[word >> 16 & 0xFFFF]} << 16 |
             uint64_t{pairs[word >> 32 & 0xFFFF]} << 32 | uint64_t{pairs[word >> 48]} << 48;
    };
    for (; i + 16 <= n; i += 16) {
      uint64_t first, second;
      std::memcpy(&first, in + i, 8);
      std::memcpy(&second, in + i + 8, 8);
      if (((first | second) & kHighBits) != 0) {
        first = map_word(first);
        second = map_word(second);
      }
      std::memcpy(out + i, &first, 8);
      std::memcpy(out + i + 8, &second, 8);
    }
  }
  // A copy on the stack: the compiler then knows no store into the output
  // changes the map, and keeps four lookups in flight.
  const TByteMap map = ByteMapOf(source, target);
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    if ((word & kHighBits) == 0) {
      std::memcpy(out + i, &word, 8);
      continue;
    }
    for (std::size_t k = i; k < i + 8; k += 4) {
      const uint8_t a = map[in[k]], b = map[in[k + 1]], c = map[in[k + 2]], d = map[in[k + 3]];
      out[k] = a;
      out[k + 1] = b;
      out[k + 2] = c;
      out[k + 3] = d;
    }
  }
  for (; i < n; ++i) out[i] = map[in[i]];
  return result;
}

void SingleToSingleInPlace(std::string* text, TCharsetId source, TCharsetId target) {
  const TByteMap map = ByteMapOf(source, target);
  uint8_t* p = reinterpret_cast<uint8_t*>(text->data());
  const std::size_t n = text->size();
  std::size_t i = 0;
  // A word of ASCII is already what the target writes: nothing to store.
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & kHighBits) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) p[k] = map[p[k]];
  }
  for (; i < n; ++i) p[i] = map[p[i]];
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
