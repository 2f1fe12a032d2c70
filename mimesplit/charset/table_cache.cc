#include <cstring>
#include <memory>
#include <mutex>

#include <mimesplit/charset/code_tables.h>
#include <mimesplit/charset/internal/table_cache.h>
#include <mimesplit/charset/internal/units.h>

namespace mimesplit {
namespace {

int Index(TCharsetId id) { return static_cast<int>(id); }

}  // namespace

const uint8_t* ReverseMapOf(TCharsetId target) {
  static std::once_flag built[kCharsetCount];
  static std::unique_ptr<uint8_t[]> maps[kCharsetCount];
  std::call_once(built[Index(target)], [target] {
    auto map = std::make_unique<uint8_t[]>(65536);
    std::memset(map.get(), kReplacement, 65536);
    const TUpperHalf& table = *UpperHalfOf(target);
    // Downward, so the lowest index holding a code is the one left.
    for (int k = 127; k >= 0; --k) map[table[k]] = static_cast<uint8_t>(0x80 + k);
    for (int c = 0; c < 0x80; ++c) map[c] = static_cast<uint8_t>(c);
    maps[Index(target)] = std::move(map);
  });
  return maps[Index(target)].get();
}

const TByteMap& ByteMapOf(TCharsetId source, TCharsetId target) {
  constexpr int kSets = kCharsetCount;
  static std::once_flag built[kSets * kSets];
  static TByteMap maps[kSets * kSets];
  const int pair = Index(source) * kSets + Index(target);
  std::call_once(built[pair], [source, target, pair] {
    const uint8_t* reverse = ReverseMapOf(target);
    const TUpperHalf& table = *UpperHalfOf(source);
    TByteMap& map = maps[pair];
    for (int b = 0; b < 0x80; ++b) map[b] = static_cast<uint8_t>(b);
    for (int b = 0x80; b < 0x100; ++b) map[b] = reverse[table[b - 0x80]];
  });
  return maps[pair];
}

const uint16_t* PairMapOf(TCharsetId source, TCharsetId target) {
  constexpr int kSets = kCharsetCount;
  static std::once_flag built[kSets * kSets];
  static std::unique_ptr<uint16_t[]> maps[kSets * kSets];
  const int pair = Index(source) * kSets + Index(target);
  std::call_once(built[pair], [source, target, pair] {
    const TByteMap& bytes = ByteMapOf(source, target);
    auto map = std::make_unique<uint16_t[]>(65536);
    for (int first = 0; first < 256; ++first)
      for (int second = 0; second < 256; ++second)
        map[second << 8 | first] = static_cast<uint16_t>(bytes[first] | bytes[second] << 8);
    maps[pair] = std::move(map);
  });
  return maps[pair].get();
}

}  // namespace mimesplit
