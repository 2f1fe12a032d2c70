// Internal to the threading module: each distinct byte string stored once and
// numbered densely from 0 in the order first seen. The threader keeps its
// Message-IDs and base subjects here, so a string that a thousand References
// repeat costs its bytes once.
//
// Memory per distinct string: its bytes and a 4-byte length in blocks of
// 64 KiB (a longer string gets a block of its own), an 8-byte pointer to
// them, and an 8-byte slot of an open-addressed table kept between a third
// and two thirds full, so 16 to 24 bytes of slots; about 36 to 44 bytes
// beside the string's own. Lookups probe linearly from a keyed hash
// (SipHash-1-3 with a key drawn per table), so strings chosen to collide in
// one build collide in no other, and their numbering never depends on the
// key. Strings of any bytes, NUL included, shorter than 4 GiB; at most 2^30
// of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace mimesplit::threading_internal {

class TInternTable {
 public:
  static constexpr uint32_t kMissing = 0xFFFFFFFF;

  TInternTable();

  // The number of text, which is stored first when it is new (*added true).
  // Throws std::length_error when a 2^30th string would be added, or one of
  // 4 GiB.
  uint32_t Intern(std::string_view text, bool* added = nullptr);
  // The number of text, or kMissing; never adds. After ReleaseIndex, always
  // kMissing.
  uint32_t Find(std::string_view text) const;

  // The string numbered id; valid as long as the table.
  std::string_view Text(uint32_t id) const;
  std::size_t Size() const { return texts_.size(); }

  // Gives back the lookup slots: the strings and their numbers stay, and
  // only Text still works. For when every string is in.
  void ReleaseIndex();

 private:
  uint64_t Hash(std::string_view text) const;
  const char* Store(std::string_view text);
  void Grow();

  uint64_t key0_, key1_;
  std::vector<const char*> texts_;  // each: a 4-byte length, then the bytes
  // 0 for an empty slot, else the upper 32 bits of the hash and the number + 1.
  std::vector<uint64_t> slots_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0, block_size_ = 0;
};

}  // namespace mimesplit::threading_internal
