#include "intern_table.h"

#include <cstring>
#include <random>
#include <stdexcept>

namespace mimesplit::threading_internal {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kMaxStrings = std::size_t{1} << 30;

constexpr uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct TSipState {
  uint64_t v0, v1, v2, v3;
  // clang-format off
  void Round() {
    v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
    v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
  }
  // clang-format on
  void Absorb(uint64_t m) {
    v3 ^= m;
    Round();
    v0 ^= m;
  }
};

uint64_t LoadLittle64(const char* p, std::size_t n) {
  uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return m;
}

uint32_t LengthAt(const char* stored) {
  uint32_t length;
  std::memcpy(&length, stored, sizeof length);
  return length;
}

}  // namespace

TInternTable::TInternTable() {
  std::random_device device;
  key0_ = (uint64_t{device()} << 32) ^ device();
  key1_ = (uint64_t{device()} << 32) ^ device();
  slots_.assign(64, 0);
}

// SipHash-1-3: one compression round per word, three at the end.
uint64_t TInternTable::Hash(std::string_view text) const {
  TSipState s{key0_ ^ 0x736f6d6570736575ULL, key1_ ^ 0x646f72616e646f6dULL,
              key0_ ^ 0x6c7967656e657261ULL, key1_ ^ 0x7465646279746573ULL};
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) s.Absorb(LoadLittle64(p, 8));
  s.Absorb(LoadLittle64(p, n) | (uint64_t{text.size() & 0xff} << 56));
  s.v2 ^= 0xff;
  s.Round();
  s.Round();
  s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const char* TInternTable::Store(std::string_view text) {
  const std::size_t need = sizeof(uint32_t) + text.size();
  char* at;
  if (need > kBlockSize / 4) {
    blocks_.push_back(std::make_unique<char[]>(need));
    at = blocks_.back().get();
    // The open block stays the last one to fill.
    if (blocks_.size() > 1) std::swap(blocks_.back(), blocks_[blocks_.size() - 2]);
  } else {
    if (blocks_.empty() || block_size_ - block_used_ < need) {
      blocks_.push_back(std::make_unique<char[]>(kBlockSize));
      block_used_ = 0;
      block_size_ = kBlockSize;
    }
    at = blocks_.back().get() + block_used_;
    block_used_ += need;
  }
  const auto length = static_cast<uint32_t>(text.size());
  std::memcpy(at, &length, sizeof length);
  if (!text.empty()) std::memcpy(at + sizeof length, text.data(), text.size());
  return at;
}

std::string_view TInternTable::Text(uint32_t id) const {
  const char* stored = texts_[id];
  return {stored + sizeof(uint32_t), LengthAt(stored)};
}

uint32_t TInternTable::Find(std::string_view text) const {
  if (slots_.empty()) return kMissing;
  const uint64_t hash = Hash(text);
  const uint64_t tag = hash >> 32;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return kMissing;
    const auto id = static_cast<uint32_t>(slot) - 1;
    if ((slot >> 32) == tag && Text(id) == text) return id;
  }
}

uint32_t TInternTable::Intern(std::string_view text, bool* added) {
  if (slots_.empty()) throw std::logic_error("TInternTable::Intern after ReleaseIndex");
  const uint64_t hash = Hash(text);
  const uint64_t tag = hash >> 32;
  std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (;; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) break;
    const auto id = static_cast<uint32_t>(slot) - 1;
    if ((slot >> 32) == tag && Text(id) == text) {
      if (added) *added = false;
      return id;
    }
  }
  if (texts_.size() + 1 >= kMaxStrings)
    throw std::length_error("mimesplit threading: more than 2^30 distinct ids or subjects");
  if (text.size() > UINT32_MAX - sizeof(uint32_t))
    throw std::length_error("mimesplit threading: an id or subject of 4 GiB or more");
  const auto id = static_cast<uint32_t>(texts_.size());
  texts_.push_back(Store(text));
  slots_[i] = (tag << 32) | (id + 1);
  if (added) *added = true;
  if (texts_.size() * 3 > slots_.size() * 2) Grow();
  return id;
}

void TInternTable::Grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (const uint64_t slot : old) {
    if (slot == 0) continue;
    // The slot keeps only the upper half of the hash; the lower half, which
    // places it, is computed again.
    const uint64_t hash = Hash(Text(static_cast<uint32_t>(slot) - 1));
    std::size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void TInternTable::ReleaseIndex() {
  std::vector<uint64_t>().swap(slots_);
  texts_.shrink_to_fit();
}

}  // namespace mimesplit::threading_internal
