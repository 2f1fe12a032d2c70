#include <bit>

#include <mimesplit/text/string_list.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstring>
#include <vector>

#include <mimesplit/text/string_list_storage.h>

namespace mimesplit {

// Views into bytes that live as long as the store: the loaded buffer, the
// owned blocks (one per line built anew), or stores kept alive. Nothing is
// allocated for a member until it is used, since every part of a tree holds
// several lists.
struct TStringList::Store {
  std::vector<std::string_view> lines;
  std::vector<std::unique_ptr<char[]>> owned;
  // Filled by FromBytes: the lines that begin with "--".
  std::vector<std::size_t> dashed;
  bool dashed_known = false;
  std::shared_ptr<const void> buffer;
  // The loaded bytes the views of FromBytes point into (empty otherwise).
  const char* buffer_begin = nullptr;
  const char* buffer_end = nullptr;
  std::vector<std::shared_ptr<const Store>> keep;
};

namespace {

// The first CR, LF or NUL from p on, or end. Sixteen bytes a step with
// SSE2 (every x86-64 processor has it), else eight by the classic word test:
// a byte equal to v leaves a zero in x ^ v, and (y - 1) & ~y sets the high
// bit of the lowest zero byte exactly.
const char* FindLineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                     _mm_cmpeq_epi8(bytes, nul));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto zero_bytes = [](uint64_t y) { return (y - kOnes) & ~y & kHighs; };
  while (std::endian::native == std::endian::little && end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t hits =
        zero_bytes(word ^ (kOnes * '\r')) | zero_bytes(word ^ (kOnes * '\n')) | zero_bytes(word);
    if (hits != 0) return p + std::countr_zero(hits) / 8;
    p += 8;
  }
#endif
  while (p < end && *p != '\r' && *p != '\n' && *p != '\0') ++p;
  return p;
}

}  // namespace

TStringList TStringList::FromText(std::string text) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  const char* data = owner->data();
  const std::size_t size = owner->size();
  return FromBytes(std::move(owner), data, size);
}

TStringList TStringList::FromBytes(std::shared_ptr<const void> owner, const char* data,
                                   std::size_t size) {
  TStringList list;
  auto store = std::make_shared<Store>();
  // Room for lines of 32 bytes on average, so an ordinary message never
  // regrows the list; what is reserved and not used is never touched. The
  // room is judged from the text up to its first NUL, found by one scan:
  // the bytes after it (the hole of a huge sparse file) are no text and must
  // cost no room.
  const void* nul = std::memchr(data, 0, size);
  const std::size_t text_size =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : size;
  store->lines.reserve(text_size / 32 + 1);
  // A NUL ends the text: the bytes before it on its line are the last line.
  const char* end = data + size;
  const char* start = data;
  while (start < end) {
    const char* brk = FindLineEnd(start, end);
    if (brk < end && *brk == '\0') end = brk;
    if (brk == start && brk == end) break;
    if (brk - start >= 2 && start[0] == '-' && start[1] == '-')
      store->dashed.push_back(store->lines.size());
    store->lines.emplace_back(start, static_cast<std::size_t>(brk - start));
    if (brk == end) break;
    start = brk + 1;
    if (*brk == '\r' && start < end && *start == '\n') ++start;
  }
  store->dashed_known = true;
  store->buffer = std::move(owner);
  store->buffer_begin = data;
  store->buffer_end = end;
  list.end_ = store->lines.size();
  list.store_ = std::move(store);
  return list;
}

TStringList TStringList::Window(const TStringList& source, std::size_t first, std::size_t last,
                                bool trim) {
  TStringList list;
  std::size_t count = source.Count();
  if (last > count) last = count;
  if (first >= last) return list;
  list.store_ = source.store_;
  list.begin_ = source.begin_ + first;
  list.end_ = source.begin_ + last;
  list.trimmed_ = source.trimmed_ || trim;
  return list;
}

std::string_view TStringList::operator[](std::size_t index) const {
  std::string_view line = store_->lines[begin_ + index];
  return trimmed_ ? RightTrimmed(line) : line;
}

std::span<const std::string_view> TStringListStorage::StorageEntries(const TStringList& list) {
  if (!list.store_) return {};
  return list.store_->lines;
}

std::optional<std::span<const std::size_t>> TStringListStorage::DashedStorageIndices(
    const TStringList& list) {
  if (!list.store_ || !list.store_->dashed_known) return std::nullopt;
  return std::span<const std::size_t>(list.store_->dashed);
}

std::optional<std::string_view> TStringListStorage::LoadedText(const TStringList& list) {
  if (!list.store_ || list.store_->buffer_begin == nullptr) return std::nullopt;
  return std::string_view(
      list.store_->buffer_begin,
      static_cast<std::size_t>(list.store_->buffer_end - list.store_->buffer_begin));
}

void TStringList::Detach() {
  if (store_ && store_.use_count() == 1 && !trimmed_ && begin_ == 0 && end_ == store_->lines.size())
    return;
  auto fresh = std::make_shared<Store>();
  if (store_ && !Empty()) {
    fresh->lines.reserve(Count());
    for (std::size_t i = 0; i < Count(); ++i) fresh->lines.push_back((*this)[i]);
    fresh->keep.push_back(store_);
  }
  store_ = std::move(fresh);
  begin_ = 0;
  end_ = store_->lines.size();
  trimmed_ = false;
}

void TStringList::Append(std::string line) {
  Detach();
  if (line.empty()) {
    store_->lines.emplace_back();
  } else {
    auto block = std::make_unique_for_overwrite<char[]>(line.size());
    std::memcpy(block.get(), line.data(), line.size());
    store_->lines.emplace_back(block.get(), line.size());
    store_->owned.push_back(std::move(block));
  }
  ++end_;
}

void TStringList::AppendFrom(const TStringList& source, std::size_t index) {
  AppendShared(source, source[index]);
}

void TStringList::AppendShared(const TStringList& source, std::string_view line) {
  std::shared_ptr<Store> keep = source.store_;
  Detach();
  if (keep != store_ && (store_->keep.empty() || store_->keep.back() != keep))
    store_->keep.push_back(std::move(keep));
  store_->lines.push_back(line);
  ++end_;
}

void TStringList::Clear() {
  store_.reset();
  begin_ = end_ = 0;
  trimmed_ = false;
}

void TStringList::DeleteLast() {
  if (end_ > begin_) --end_;
  if (end_ == begin_) Clear();
}

std::size_t TStringList::JoinedSize() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < Count(); ++i) n += (*this)[i].size() + 2;
  return n;
}

void TStringList::JoinTo(std::string& out) const {
  out.reserve(out.size() + JoinedSize());
  for (std::size_t i = 0; i < Count(); ++i) {
    out.append((*this)[i]);
    out.append("\r\n", 2);
  }
}

std::optional<std::string_view> TStringList::JoinedView() const {
  if (Empty()) return std::string_view();
  const char* begin = store_->buffer_begin;
  const char* end = store_->buffer_end;
  const char* first = (*this)[0].data();
  if (begin == nullptr || first < begin || first > end) return std::nullopt;
  const char* at = first;
  for (std::size_t i = 0; i < Count(); ++i) {
    const std::string_view line = (*this)[i];
    if (line.data() != at && !line.empty()) return std::nullopt;
    at += line.size();
    if (end - at < 2 || at[0] != '\r' || at[1] != '\n') return std::nullopt;
    at += 2;
  }
  return std::string_view(first, static_cast<std::size_t>(at - first));
}

std::string TStringList::Join() const {
  std::string out;
  JoinTo(out);
  return out;
}

}  // namespace mimesplit
