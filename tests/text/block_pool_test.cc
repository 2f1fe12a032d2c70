// The block pool hands out distinct, aligned blocks, and stays whole when
// blocks are made on one thread and freed on another, as a caller that moves
// a decoded tree between threads does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <mimesplit/text/block_pool.h>

namespace mimesplit {
namespace {

constexpr std::size_t kSize = 48;
using TPool = TBlockPool<kSize>;

// Fills a block with a pattern of its owner and checks it later: two owners
// of one block would overwrite each other's pattern.
void Stamp(void* block, std::uint64_t owner) {
  for (std::size_t i = 0; i < kSize / sizeof owner; ++i)
    std::memcpy(static_cast<char*>(block) + i * sizeof owner, &owner, sizeof owner);
}

bool HasStamp(const void* block, std::uint64_t owner) {
  for (std::size_t i = 0; i < kSize / sizeof owner; ++i) {
    std::uint64_t got;
    std::memcpy(&got, static_cast<const char*>(block) + i * sizeof owner, sizeof got);
    if (got != owner) return false;
  }
  return true;
}

TEST(BlockPool, LiveBlocksAreDistinctAlignedAndKeepTheirBytes) {
  // More than a cache holds, so blocks pass through the shared store both
  // ways.
  const std::size_t n = 5 * kPoolBatch + 3;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < n; ++i) {
    blocks.push_back(TPool::Allocate());
    Stamp(blocks.back(), i);
  }
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % alignof(void*), 0u);
    EXPECT_TRUE(HasStamp(blocks[i], i)) << i;
  }
  for (std::size_t i = 0; i < n; i += 2) TPool::Free(blocks[i]);
  // Freed blocks are handed out again (unless every block is the
  // allocator's own, as under AddressSanitizer), never a live one.
  std::set<void*> live;
  for (std::size_t i = 1; i < n; i += 2) live.insert(blocks[i]);
  for (std::size_t i = 0; i < n; i += 2) {
    blocks[i] = TPool::Allocate();
    EXPECT_EQ(live.count(blocks[i]), 0u);
    live.insert(blocks[i]);
  }
  EXPECT_EQ(live.size(), n);
  for (void* block : blocks) TPool::Free(block);
}

TEST(BlockPool, BlocksFreedOnOtherThreads) {
  // Each producer makes blocks that a consumer on another thread checks and
  // frees, while every thread also makes and frees blocks of its own; the
  // consumers' caches fill with blocks the producers made, and go back to
  // the store when the threads end.
  constexpr int kThreads = 4;
  constexpr std::size_t kPerThread = 20 * kPoolBatch;
  std::vector<std::vector<void*>> made(kThreads);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t, &made] {
      for (std::size_t i = 0; i < kPerThread; ++i) {
        void* own = TPool::Allocate();
        Stamp(own, ~std::uint64_t{0});
        made[t].push_back(TPool::Allocate());
        Stamp(made[t].back(), std::uint64_t(t) << 32 | i);
        TPool::Free(own);
      }
    });
  }
  for (std::thread& p : producers) p.join();
  std::atomic<int> bad{0};
  std::vector<std::thread> consumers;
  for (int t = 0; t < kThreads; ++t) {
    consumers.emplace_back([t, &made, &bad] {
      const int from = (t + 1) % kThreads;
      std::vector<void*> own;
      for (std::size_t i = 0; i < kPerThread; ++i) {
        if (!HasStamp(made[from][i], std::uint64_t(from) << 32 | i)) ++bad;
        TPool::Free(made[from][i]);
        own.push_back(TPool::Allocate());
        Stamp(own.back(), std::uint64_t(t + 100) << 32 | i);
      }
      for (std::size_t i = 0; i < own.size(); ++i) {
        if (!HasStamp(own[i], std::uint64_t(t + 100) << 32 | i)) ++bad;
        TPool::Free(own[i]);
      }
    });
  }
  for (std::thread& c : consumers) c.join();
  EXPECT_EQ(bad.load(), 0);
  // The blocks handed back by the ended threads serve this one.
  std::vector<void*> again;
  for (std::size_t i = 0; i < kPerThread; ++i) {
    again.push_back(TPool::Allocate());
    Stamp(again.back(), i);
  }
  EXPECT_EQ(std::set<void*>(again.begin(), again.end()).size(), kPerThread);
  for (std::size_t i = 0; i < kPerThread; ++i) EXPECT_TRUE(HasStamp(again[i], i));
  for (void* block : again) TPool::Free(block);
}

}  // namespace
}  // namespace mimesplit
