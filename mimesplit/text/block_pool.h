// TBlockPool: blocks of one size for objects a message tree makes by the
// hundred thousand (its parts, the strings of their texts), without the
// allocator's header on each block or its bin searches and merging as a
// whole tree is freed and made again.
//
// Each thread takes blocks from a cache of its own; caches trade blocks
// with one shared store in batches, under a lock taken once a batch. A
// block may be freed on another thread than the one that made it: it then
// joins the freeing thread's cache. Memory is carved from slabs that the
// store keeps for the process's lifetime, so the pool holds as many blocks
// as were ever in use at once, and at most two batches more per thread.
//
// Internal to the library: not installed. Under AddressSanitizer every
// block comes from operator new, so that freed blocks stay poisoned.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define MIMESPLIT_POOL_BYPASS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIMESPLIT_POOL_BYPASS 1
#endif
#endif

namespace mimesplit {

namespace pool_detail {

struct TFreeBlock {
  TFreeBlock* next;
  // In the first block of a batch held by the store: the next batch and
  // the batch's length.
  TFreeBlock* next_batch;
  std::size_t batch_count;
};

// One thread's cache for one block size.
struct TCache {
  TFreeBlock* head = nullptr;
  std::size_t count = 0;
};

// The shared store of one block size.
class TStore {
 public:
  explicit TStore(std::size_t block_size);
  // Fills an empty cache with a batch.
  void Refill(TCache* cache);
  // Takes a batch (or, with all set, every block) off a cache.
  void Drain(TCache* cache, bool all) noexcept;

 private:
  const std::size_t block_size_;
  std::mutex mutex_;
  TFreeBlock* batches_ = nullptr;
  // Every slab carved, so that the memory stays reachable.
  std::vector<void*> slabs_;
};

void* Refilled(TStore& store, TCache& cache);

}  // namespace pool_detail

// How many blocks move between a cache and the store at once; a cache
// holds at most twice that.
inline constexpr std::size_t kPoolBatch = 256;

// The pool of blocks of Size bytes (room for a free block's three words, a
// multiple of a pointer's alignment).
template <std::size_t Size>
class TBlockPool {
  static_assert(Size >= sizeof(pool_detail::TFreeBlock));
  static_assert(Size % alignof(void*) == 0);

 public:
  static void* Allocate() {
#ifdef MIMESPLIT_POOL_BYPASS
    return ::operator new(Size);
#else
    pool_detail::TCache& cache = Cache();
    pool_detail::TFreeBlock* block = cache.head;
    if (block == nullptr) return pool_detail::Refilled(Store(), cache);
    cache.head = block->next;
    --cache.count;
    return block;
#endif
  }

  static void Free(void* p) noexcept {
#ifdef MIMESPLIT_POOL_BYPASS
    ::operator delete(p);
#else
    pool_detail::TCache& cache = Cache();
    auto* block = static_cast<pool_detail::TFreeBlock*>(p);
    block->next = cache.head;
    cache.head = block;
    if (++cache.count >= 2 * kPoolBatch) Store().Drain(&cache, false);
#endif
  }

 private:
  static pool_detail::TStore& Store() {
    // Never destroyed: blocks may be freed while statics are torn down.
    static pool_detail::TStore* store = new pool_detail::TStore(Size);
    return *store;
  }
  // A thread's cache hands its blocks back to the store when the thread
  // ends; the cache itself stays usable after that (a block freed later
  // joins it and is kept with the thread's storage, as a thread that ends
  // frees nothing more).
  struct TFlusher {
    ~TFlusher() { Store().Drain(&Cache(), true); }
  };
  static pool_detail::TCache& Cache() {
    thread_local pool_detail::TCache cache;
    thread_local TFlusher flusher;
    (void)&flusher;
    return cache;
  }
};

}  // namespace mimesplit
