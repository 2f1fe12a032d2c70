#include <algorithm>

#include <mimesplit/text/block_pool.h>

namespace mimesplit::pool_detail {

TStore::TStore(std::size_t block_size) : block_size_(block_size) {}

void TStore::Refill(TCache* cache) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (batches_ != nullptr) {
    TFreeBlock* batch = batches_;
    batches_ = batch->next_batch;
    cache->head = batch;
    cache->count = batch->batch_count;
    return;
  }
  // One slab is one batch: carved here and handed over whole.
  // Room for the slab's address first, so that nothing can fail once the
  // slab is carved; doubled, so that the list is copied rarely.
  if (slabs_.size() == slabs_.capacity())
    slabs_.reserve(std::max<std::size_t>(16, 2 * slabs_.size()));
  char* slab = static_cast<char*>(::operator new(kPoolBatch* block_size_));
  slabs_.push_back(slab);
  TFreeBlock* head = nullptr;
  for (std::size_t i = kPoolBatch; i-- > 0;) {
    auto* block = reinterpret_cast<TFreeBlock*>(slab + i * block_size_);
    block->next = head;
    head = block;
  }
  cache->head = head;
  cache->count = kPoolBatch;
}

void TStore::Drain(TCache* cache, bool all) noexcept {
  if (cache->head == nullptr) return;
  TFreeBlock* batch = cache->head;
  std::size_t count = cache->count;
  if (all || count <= kPoolBatch) {
    cache->head = nullptr;
    cache->count = 0;
  } else {
    // The first kPoolBatch blocks go; the cache keeps the rest.
    TFreeBlock* last = batch;
    for (std::size_t i = 1; i < kPoolBatch; ++i) last = last->next;
    cache->head = last->next;
    cache->count = count - kPoolBatch;
    last->next = nullptr;
    count = kPoolBatch;
  }
  batch->batch_count = count;
  std::lock_guard<std::mutex> lock(mutex_);
  batch->next_batch = batches_;
  batches_ = batch;
}

void* Refilled(TStore& store, TCache& cache) {
  store.Refill(&cache);
  TFreeBlock* block = cache.head;
  cache.head = block->next;
  --cache.count;
  return block;
}

}  // namespace mimesplit::pool_detail
