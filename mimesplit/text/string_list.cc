#include <bit>

#include <mimesplit/text/string_list.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <mimesplit/text/error.h>
#include <mimesplit/text/string_list_storage.h>

namespace mimesplit {

namespace {

// Set by tests to see the refusal of too many lines; 0 is the real limit.
std::atomic<std::size_t> entry_limit_override{0};

constexpr std::size_t kMaxEntries = UINT32_MAX;

std::size_t EntryLimitNow() {
  const std::size_t lowered = entry_limit_override.load(std::memory_order_relaxed);
  return lowered != 0 && lowered < kMaxEntries ? lowered : kMaxEntries;
}

[[noreturn]] void RefuseLines(std::size_t count) {
  RaiseMimeError("the text has " + std::to_string(count) +
                 " lines, more than one line list holds (" + std::to_string(EntryLimitNow()) + ")");
}

}  // namespace

// Views into bytes that live as long as the store: the loaded buffer, the
// owned blocks (one per line built anew), or stores kept alive. Nothing is
// allocated for a member until it is used, since every part of a tree holds
// several lists.
struct TStringList::Store : Entries {
  // The lists that hold this store, and the stores whose keep holds it.
  std::atomic<std::size_t> refs{0};
  // The lines, in one of three forms, from the most compact on; a store
  // leaves a form for the next when a line arrives that the form cannot
  // hold, and never goes back.
  enum class TForm : std::uint8_t {
    // FromBytes of a text under 4 GiB: where each line starts, from
    // buffer_begin, and where the text ends (line_starts holds one more
    // than the lines). Only whole lines of the text, in order, fit.
    kStarts,
    // Any piece of the loaded text under 4 GiB: offset << 32 | length.
    kPacked,
    // Anything else.
    kViews,
  };
  TForm form = TForm::kViews;
  std::vector<std::uint32_t> line_starts;
  std::vector<std::uint64_t> packed_lines;
  std::vector<std::string_view> lines;
  std::vector<std::unique_ptr<char[]>> owned;
  // Filled by FromBytes: the lines that begin with "--".
  std::vector<std::uint32_t> dashed;
  bool dashed_known = false;
  std::shared_ptr<const void> buffer;
  // The loaded bytes the views of FromBytes point into (empty otherwise).
  const char* buffer_begin = nullptr;
  const char* buffer_end = nullptr;
  // Each holds a reference, dropped when this store goes.
  std::vector<Store*> keep;

  std::size_t Size() const {
    switch (form) {
      case TForm::kStarts:
        return line_starts.empty() ? 0 : line_starts.size() - 1;
      case TForm::kPacked:
        return packed_lines.size();
      case TForm::kViews:
        break;
    }
    return lines.size();
  }
  std::size_t Capacity() const {
    switch (form) {
      case TForm::kStarts:
        return line_starts.capacity() == 0 ? 0 : line_starts.capacity() - 1;
      case TForm::kPacked:
        return packed_lines.capacity();
      case TForm::kViews:
        break;
    }
    return lines.capacity();
  }
  // After any change to the lines or the form.
  void Sync() {
    starts = form == TForm::kStarts && !line_starts.empty() ? line_starts.data() : nullptr;
    words = form == TForm::kPacked ? packed_lines.data() : nullptr;
    views = form == TForm::kViews ? lines.data() : nullptr;
    base = buffer_begin;
  }
  // Reads through what Sync keeps, as the lists do.
  std::string_view At(std::size_t i) const { return Line(i); }
  bool InBuffer(std::string_view line) const {
    // An empty owned line has no address; it stays without one.
    return line.data() != nullptr && line.data() >= buffer_begin &&
           line.data() + line.size() <= buffer_end;
  }
  void Push(std::string_view line) {
    if (Size() >= EntryLimitNow()) RefuseLines(Size() + 1);
    if (form == TForm::kStarts) ToPacked();
    if (form == TForm::kPacked) {
      if (InBuffer(line)) {
        packed_lines.push_back(static_cast<std::uint64_t>(line.data() - buffer_begin) << 32 |
                               line.size());
        Sync();
        return;
      }
      ToViews();
    }
    lines.push_back(line);
    Sync();
  }
  void ToPacked() {
    std::vector<std::uint64_t> packed;
    packed.reserve(Size() + 1);
    for (std::size_t i = 0; i < Size(); ++i) {
      const std::string_view line = At(i);
      packed.push_back(static_cast<std::uint64_t>(line.data() - buffer_begin) << 32 | line.size());
    }
    packed_lines = std::move(packed);
    std::vector<std::uint32_t>().swap(line_starts);
    form = TForm::kPacked;
    Sync();
  }
  void ToViews() {
    std::vector<std::string_view> wide;
    wide.reserve(Size() + 1);
    for (std::size_t i = 0; i < Size(); ++i) wide.push_back(At(i));
    lines = std::move(wide);
    std::vector<std::uint64_t>().swap(packed_lines);
    std::vector<std::uint32_t>().swap(line_starts);
    form = TForm::kViews;
    Sync();
  }
};

TStringList::Store* TStringList::store() const {
  return static_cast<Store*>(const_cast<Entries*>(head()));
}

void TStringList::AddRef(Store* store) {
  if (store != nullptr) store->refs.fetch_add(1, std::memory_order_relaxed);
}

void TStringList::Unref(Store* store) {
  // Nearly every call drops one of many references to a message's lines
  // (a part's window): that costs the one atomic step and nothing more.
  if (store == nullptr || store->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // A loop, not a destructor chain: stores that keep stores that keep
  // stores are freed one after the other.
  std::vector<Store*> dying(store->keep.begin(), store->keep.end());
  delete store;
  while (!dying.empty()) {
    Store* kept = dying.back();
    dying.pop_back();
    if (kept->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      dying.insert(dying.end(), kept->keep.begin(), kept->keep.end());
      delete kept;
    }
  }
}

void TStringList::Hold(Store* store, bool trimmed) {
  AddRef(store);
  Unref(this->store());
  bits_ = reinterpret_cast<std::uintptr_t>(static_cast<Entries*>(store)) | (trimmed ? kTrimmed : 0);
}

TStringList::TStringList(const TStringList& other)
    : bits_(other.bits_), begin_(other.begin_), end_(other.end_) {
  AddRef(store());
}

TStringList::TStringList(TStringList&& other) noexcept
    : bits_(other.bits_), begin_(other.begin_), end_(other.end_) {
  other.bits_ = 0;
  other.begin_ = other.end_ = 0;
}

TStringList& TStringList::operator=(const TStringList& other) {
  if (this != &other) {
    Hold(other.store(), other.Trimmed());
    begin_ = other.begin_;
    end_ = other.end_;
  }
  return *this;
}

TStringList& TStringList::operator=(TStringList&& other) noexcept {
  if (this != &other) {
    Unref(store());
    bits_ = other.bits_;
    begin_ = other.begin_;
    end_ = other.end_;
    other.bits_ = 0;
    other.begin_ = other.end_ = 0;
  }
  return *this;
}

TStringList::~TStringList() { Unref(store()); }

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

namespace {

// What one scan of a text up to its first NUL finds: its length, its lines
// by the loading rule, and how many of them begin with "--", so the store is
// sized once. Bytes after the NUL (the hole of a huge sparse file) are never
// read.
struct TTextCount {
  std::size_t size = 0;
  std::size_t lines = 0;
  std::size_t dashed = 0;
};

// 1 when a text of size bytes ends in a line without a break, else 0.
std::size_t LastLineUnended(const char* data, std::size_t size) {
  return size != 0 && data[size - 1] != '\r' && data[size - 1] != '\n';
}

// The set bits of a mask. std::popcount becomes a library call on the
// baseline x86-64 target (no POPCNT instruction assumed), a call per block
// that cost more than the scan itself; these dozen instructions do not.
inline unsigned BitCount(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

TTextCount CountText(const char* data, std::size_t size) {
  // Carried from byte to byte: the byte before was CR; it was a break (or
  // the text begins); it was a "-" that begins a line.
  unsigned prev_cr = 0;
  unsigned prev_break = 1;
  unsigned prev_line_dash = 0;
  std::size_t breaks = 0;
  std::size_t dashed = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  // 64 bytes a step, as four 16-bit masks joined; a block that holds no
  // break and no dash (most of any text) costs a test. A block with a NUL,
  // and the tail, go byte by byte below.
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i dash = _mm_set1_epi8('-');
  const __m128i nul = _mm_setzero_si128();
  while (size - at >= 64) {
    __m128i bytes[4];
    for (int k = 0; k < 4; ++k)
      bytes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16 * k));
    auto mask = [&](__m128i v) {
      std::uint64_t m = 0;
      for (int k = 0; k < 4; ++k)
        m |= static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[k], v))))
             << (16 * k);
      return m;
    };
    if (mask(nul) != 0) break;
    const std::uint64_t crs = mask(cr);
    const std::uint64_t lfs = mask(lf);
    const std::uint64_t dashes = mask(dash);
    const std::uint64_t brks = crs | lfs;
    if ((brks | dashes) != 0) {
      // One break for CR LF: an LF right after a CR adds none.
      const std::uint64_t crlf = lfs & ((crs << 1) | prev_cr);
      breaks += static_cast<std::size_t>(BitCount(brks) - BitCount(crlf));
      const std::uint64_t line_dash = dashes & ((brks << 1) | prev_break);
      dashed += static_cast<std::size_t>(BitCount(dashes & ((line_dash << 1) | prev_line_dash)));
      prev_cr = static_cast<unsigned>(crs >> 63);
      prev_break = static_cast<unsigned>(brks >> 63);
      prev_line_dash = static_cast<unsigned>(line_dash >> 63);
    } else {
      prev_cr = prev_break = prev_line_dash = 0;
    }
    at += 64;
  }
#endif
  for (; at < size; ++at) {
    const char c = data[at];
    if (c == '\0') break;
    const unsigned is_cr = c == '\r';
    const unsigned is_break = is_cr | (c == '\n');
    const unsigned is_dash = c == '-';
    breaks += is_break & !(c == '\n' && prev_cr);
    dashed += is_dash & prev_line_dash;
    prev_line_dash = is_dash & prev_break;
    prev_cr = is_cr;
    prev_break = is_break;
  }
  return {at, breaks + LastLineUnended(data, at), dashed};
}

}  // namespace

TStringList TStringList::FromBytes(std::shared_ptr<const void> owner, const char* data,
                                   std::size_t size) {
  TStringList list;
  const TTextCount count = CountText(data, size);
  if (count.lines > EntryLimitNow()) RefuseLines(count.lines);
  auto store = std::make_unique<Store>();
  const char* end = data + count.size;
  store->buffer_begin = data;
  store->buffer_end = end;
  const bool starts = count.size <= UINT32_MAX;
  store->form = starts ? Store::TForm::kStarts : Store::TForm::kViews;
  if (starts && count.lines != 0)
    store->line_starts.reserve(count.lines + 1);
  else if (!starts)
    store->lines.reserve(count.lines);
  store->dashed.reserve(count.dashed);
  // The text ends at its first NUL, which the count found: the bytes before
  // it on its line are the last line.
  const char* start = data;
  std::size_t n = 0;
  while (start < end) {
    const char* brk = FindLineEnd(start, end);
    if (brk - start >= 2 && start[0] == '-' && start[1] == '-')
      store->dashed.push_back(static_cast<std::uint32_t>(n));
    if (starts)
      store->line_starts.push_back(static_cast<std::uint32_t>(start - data));
    else
      store->lines.emplace_back(start, static_cast<std::size_t>(brk - start));
    ++n;
    if (brk == end) break;
    start = brk + 1;
    if (*brk == '\r' && start < end && *start == '\n') ++start;
  }
  // The last line's range ends where the text does: past its break, or at
  // the NUL or the end.
  if (starts && n != 0) store->line_starts.push_back(static_cast<std::uint32_t>(end - data));
  store->dashed_known = true;
  store->buffer = std::move(owner);
  store->Sync();
  list.end_ = static_cast<std::uint32_t>(n);
  list.Hold(store.release(), false);
  return list;
}

TStringList TStringList::Window(const TStringList& source, std::size_t first, std::size_t last,
                                bool trim) {
  TStringList list;
  std::size_t count = source.Count();
  if (last > count) last = count;
  if (first >= last) return list;
  // The list is new: it takes its reference without dropping one.
  Store* const store = source.store();
  AddRef(store);
  list.bits_ = reinterpret_cast<std::uintptr_t>(static_cast<Entries*>(store)) |
               (source.Trimmed() || trim ? kTrimmed : 0);
  // Both within source's window, whose bounds are 32-bit.
  list.begin_ = source.begin_ + static_cast<std::uint32_t>(first);
  list.end_ = source.begin_ + static_cast<std::uint32_t>(last);
  return list;
}

std::size_t TStringListStorage::EntryCount(const TStringList& list) {
  return list.store() == nullptr ? 0 : list.store()->Size();
}

std::string_view TStringListStorage::Entry(const TStringList& list, std::size_t index) {
  return list.store()->At(index);
}

std::size_t TStringListStorage::ReservedEntries(const TStringList& list) {
  const TStringList::Store* store = list.store();
  if (store == nullptr) return 0;
  return store->Capacity();
}

std::size_t TStringListStorage::EntryLimit() { return EntryLimitNow(); }

void TStringListStorage::SetEntryLimit(std::size_t limit) {
  entry_limit_override.store(limit, std::memory_order_relaxed);
}

std::optional<std::span<const std::uint32_t>> TStringListStorage::DashedStorageIndices(
    const TStringList& list) {
  const TStringList::Store* store = list.store();
  if (store == nullptr || !store->dashed_known) return std::nullopt;
  return std::span<const std::uint32_t>(store->dashed);
}

std::optional<std::string_view> TStringListStorage::LoadedText(const TStringList& list) {
  const TStringList::Store* store = list.store();
  if (store == nullptr || store->buffer_begin == nullptr) return std::nullopt;
  return std::string_view(store->buffer_begin,
                          static_cast<std::size_t>(store->buffer_end - store->buffer_begin));
}

void TStringList::Detach() {
  Store* old = store();
  if (old != nullptr && old->refs.load(std::memory_order_acquire) == 1 && !Trimmed() &&
      begin_ == 0 && end_ == old->Size())
    return;
  auto fresh = std::make_unique<Store>();
  if (old != nullptr && !Empty()) {
    fresh->lines.reserve(Count());
    for (std::size_t i = 0; i < Count(); ++i) fresh->lines.push_back((*this)[i]);
    fresh->keep.push_back(old);
    AddRef(old);
  }
  fresh->Sync();
  end_ = static_cast<std::uint32_t>(fresh->lines.size());
  begin_ = 0;
  Hold(fresh.release(), false);
}

void TStringList::Append(std::string line) {
  Detach();
  if (line.empty()) {
    store()->Push(std::string_view());
  } else {
    auto block = std::make_unique_for_overwrite<char[]>(line.size());
    std::memcpy(block.get(), line.data(), line.size());
    store()->Push(std::string_view(block.get(), line.size()));
    store()->owned.push_back(std::move(block));
  }
  ++end_;
}

void TStringList::AppendFrom(const TStringList& source, std::size_t index) {
  AppendShared(source, source[index]);
}

void TStringList::AppendShared(const TStringList& source, std::string_view line) {
  // Held across Detach, which may drop this list's hold on source's store.
  TStringList holder(source);
  Detach();
  Store* keep = holder.store();
  Store* own = store();
  if (keep != nullptr && keep != own && (own->keep.empty() || own->keep.back() != keep)) {
    own->keep.push_back(keep);
    AddRef(keep);
  }
  own->Push(line);
  ++end_;
}

void TStringList::Clear() {
  Unref(store());
  bits_ = 0;
  begin_ = end_ = 0;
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
  const char* begin = store()->buffer_begin;
  const char* end = store()->buffer_end;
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
