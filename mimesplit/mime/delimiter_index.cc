#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>

#include <mimesplit/mime/internal/delimiter_index.h>
#include <mimesplit/text/string_list_storage.h>

namespace mimesplit {
namespace {

// How many bytes after "--" an entry's key holds: the two words less the
// low byte of the second, which holds the length.
constexpr std::size_t kKeyBytes = 11;

// The length an entry records: exact up to 15, 16 for anything longer.
uint32_t KeyLength(std::size_t length) {
  return static_cast<uint32_t>(std::min(length, kKeyBytes + 1));
}

// The first 15 bytes of text, zero-padded, as two big-endian words, and its
// length in the lowest byte: their order is the order of the texts wherever
// those bytes differ. Where the bytes agree and the lengths do not, the
// shorter text is the longer's beginning (the padding is zero bytes too), so
// the lengths order them as the texts would.
void KeyOf(std::string_view text, uint64_t* high, uint32_t* low) {
  *high = 0;
  *low = KeyLength(text.size());
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    const uint64_t byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    if (i < 8)
      *high |= byte << (8 * (7 - i));
    else
      *low |= static_cast<uint32_t>(byte << (8 * (11 - i)));
  }
}

template <class Entry>
uint32_t LengthOf(const Entry& e) {
  return e.low & 0xFF;
}

// The top n bytes of a word (0 <= n <= 8) set, the rest clear.
uint64_t TopBytes(std::size_t n) { return n == 0 ? 0 : ~uint64_t{0} << (8 * (8 - n)); }

// The order of the index: by the key words; two texts that agree there and
// fit in them whole are equal; otherwise by the texts, which text_a and
// text_b give only when asked.
template <class Entry, class TextA, class TextB>
bool Before(const Entry& a, TextA text_a, const Entry& b, TextB text_b) {
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  if (LengthOf(a) <= kKeyBytes) return false;
  return text_a() < text_b();
}

// A stable sort of items: cut into maximal runs that do not descend or that
// strictly descend (turned round, which keeps it stable), then merged
// pairwise. Lines come in storage order, where nested delimiters ascend and
// their closing lines descend: those few long runs merge in linear time,
// where a quicksort would degrade on them.
template <class Item, class Less>
void SortByRuns(std::vector<Item>& items, Less less) {
  const std::size_t n = items.size();
  auto at = [&](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(i); };
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < n;) {
    starts.push_back(i);
    std::size_t j = i + 1;
    if (j < n && less(items[j], items[i])) {
      while (j < n && less(items[j], items[j - 1])) ++j;
      std::reverse(at(i), at(j));
    } else {
      while (j < n && !less(items[j], items[j - 1])) ++j;
    }
    i = j;
  }
  // Many short runs: the library's merge sort does as well, without a
  // buffer per merge.
  if (starts.size() > 64) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  while (starts.size() > 1) {
    std::vector<std::size_t> merged;
    for (std::size_t r = 0; r < starts.size(); r += 2) {
      merged.push_back(starts[r]);
      if (r + 1 == starts.size()) break;
      const std::size_t end = r + 2 < starts.size() ? starts[r + 2] : n;
      std::inplace_merge(at(starts[r]), at(starts[r + 1]), at(end), less);
    }
    starts = std::move(merged);
  }
}

// The first index below n at which holds fails, or n, where holds is true
// on a prefix of 0..n-1 and false on the rest. Searched outward from hint in
// steps that double, then by halving, so an answer near the hint costs
// little. When holds(hint) is true only indices above hint are tested, so
// holds need only be a prefix from hint on.
template <class Holds>
std::size_t Gallop(std::size_t n, std::size_t hint, Holds holds) {
  if (hint > n) hint = n;
  std::size_t lo = 0;  // holds below lo
  std::size_t hi = n;  // fails at hi (n counts as failing)
  std::size_t step = 1;
  if (hint < n && holds(hint)) {
    lo = hint + 1;
    while (hint + step < n && holds(hint + step)) {
      lo = hint + step + 1;
      step *= 2;
    }
    hi = std::min(n, hint + step);
  } else {
    hi = hint;
    while (step <= hint && !holds(hint - step)) {
      hi = hint - step;
      step *= 2;
    }
    lo = step <= hint ? hint - step + 1 : 0;
  }
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (holds(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

TDelimiterIndex::TDelimiterIndex(const TStringList& root) : root_(root) {
  storage_begin_ = TStringListStorage::StorageIndex(root);
  storage_end_ = storage_begin_ + root.Count();
  indexable_ = !root.Empty() && storage_end_ < kNoLines;
}

bool TDelimiterIndex::Covers(const TStringList& lines) const {
  const std::size_t first = TStringListStorage::StorageIndex(lines);
  return indexable_ && TStringListStorage::SameStorage(lines, root_) && first >= storage_begin_ &&
         first + lines.Count() <= storage_end_;
}

std::string_view TDelimiterIndex::TextAfterDashes(const TEntry& entry) const {
  return TStringListStorage::StorageEntries(root_)[entry.index].substr(2);
}

// Built on the first lookup, so a message without multiparts never pays for
// it.
void TDelimiterIndex::Build() {
  built_ = true;
  const TStringListStorage::TEntries lines = TStringListStorage::StorageEntries(root_);
  auto add = [&](std::size_t i) {
    TEntry entry{};
    KeyOf(lines[i].substr(2), &entry.high, &entry.low);
    entry.index = static_cast<uint32_t>(i);
    entries_.push_back(entry);
  };
  if (std::optional<std::span<const std::uint32_t>> known =
          TStringListStorage::DashedStorageIndices(root_)) {
    // Noted while the text was split: no second pass over every line.
    const auto lo = std::lower_bound(known->begin(), known->end(), storage_begin_);
    const auto hi = std::lower_bound(lo, known->end(), storage_end_);
    entries_.reserve(static_cast<std::size_t>(hi - lo));
    by_index_.reserve(static_cast<std::size_t>(hi - lo));
    for (auto it = lo; it != hi; ++it) add(*it);
  } else {
    auto dashed = [](std::string_view line) {
      return line.size() >= 2 && line[0] == '-' && line[1] == '-';
    };
    std::size_t count = 0;
    for (std::size_t i = storage_begin_; i < storage_end_; ++i) count += dashed(lines[i]);
    entries_.reserve(count);
    by_index_.reserve(count);
    for (std::size_t i = storage_begin_; i < storage_end_; ++i)
      if (dashed(lines[i])) add(i);
  }
  // Stable, so equal texts stay in storage order.
  SortByRuns(entries_, [&](const TEntry& a, const TEntry& b) {
    return Before(
        a, [&] { return TextAfterDashes(a); }, b, [&] { return TextAfterDashes(b); });
  });
}

namespace {

uint64_t SetKey(std::size_t first, std::size_t end) {
  return static_cast<uint64_t>(first) << 32 | static_cast<uint64_t>(end);
}

// The slot a key's probe starts at in a table of slots slots (a power of
// two): the top bits of a multiplicative hash, which spread keys that differ
// in few bits.
std::size_t HomeSlot(uint64_t key, std::size_t slots) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(slots)));
}

}  // namespace

TDelimiterIndex::TSetNumber TDelimiterIndex::FindSet(std::size_t first, std::size_t end) const {
  const std::size_t slots = set_keys_.size();
  if (slots == 0) return kNoSet;
  const uint64_t key = SetKey(first, end);
  for (std::size_t i = HomeSlot(key, slots);; i = (i + 1) & (slots - 1)) {
    if (set_keys_[i] == key) return set_numbers_[i];
    if (set_keys_[i] == 0) return kNoSet;
  }
}

void TDelimiterIndex::AddSet(std::size_t first, std::size_t end, TSetNumber set) {
  if (2 * (set_count_ + 1) > set_keys_.size()) {
    // Doubled, so the rehashing costs constant time per set made.
    std::vector<uint64_t> keys(std::max<std::size_t>(16, 2 * set_keys_.size()), 0);
    std::vector<TSetNumber> values(keys.size());
    for (std::size_t j = 0; j < set_keys_.size(); ++j) {
      if (set_keys_[j] == 0) continue;
      std::size_t i = HomeSlot(set_keys_[j], keys.size());
      while (keys[i] != 0) i = (i + 1) & (keys.size() - 1);
      keys[i] = set_keys_[j];
      values[i] = set_numbers_[j];
    }
    set_keys_ = std::move(keys);
    set_numbers_ = std::move(values);
  }
  const uint64_t key = SetKey(first, end);
  std::size_t i = HomeSlot(key, set_keys_.size());
  while (set_keys_[i] != 0) i = (i + 1) & (set_keys_.size() - 1);
  set_keys_[i] = key;
  set_numbers_[i] = set;
  ++set_count_;
}

TDelimiterIndex::TLookup TDelimiterIndex::Lookup(std::string_view boundary) {
  if (!built_) Build();
  // The boundary keyed as an entry would key it, to compare entries with.
  TEntry probe{};
  KeyOf(boundary, &probe.high, &probe.low);
  // The stretch begins at the first entry not before the boundary...
  const std::size_t first = Gallop(entries_.size(), search_hint_, [&](std::size_t i) {
    const TEntry& e = entries_[i];
    return Before(
        e, [&] { return TextAfterDashes(e); }, probe, [&] { return boundary; });
  });
  search_hint_ = first;
  // ... and goes on while the entries begin with it. Beginning with the
  // boundary means agreeing on its first bytes, so the words are compared
  // under a mask before the text is looked at.
  const std::size_t n = std::min(boundary.size(), kKeyBytes);  // bytes the key holds
  const uint64_t mask_high = TopBytes(n >= 8 ? 8 : n);
  const uint32_t mask_low = static_cast<uint32_t>(TopBytes(n >= 8 ? n - 8 : 0) >> 32);
  auto begins = [&](std::size_t i) {
    const TEntry& e = entries_[i];
    if ((e.high & mask_high) != (probe.high & mask_high) ||
        (e.low & mask_low) != (probe.low & mask_low))
      return false;
    return LengthOf(probe) <= kKeyBytes ? LengthOf(e) >= LengthOf(probe)
                                        : TextAfterDashes(e).starts_with(boundary);
  };
  const std::size_t end =
      first < entries_.size() && begins(first) ? Gallop(entries_.size(), first, begins) : first;
  if (first == end) return kNoLines;
  if (end - first <= kDirectStretch) {
    bool ascending = true;
    for (std::size_t i = first + 1; i < end && ascending; ++i)
      ascending = entries_[i - 1].index < entries_[i].index;
    if (ascending) return static_cast<TLookup>(end) << 32 | first;
  }
  if (const TSetNumber known = FindSet(first, end); known != kNoSet) return known;
  const std::size_t offset = by_index_.size();
  for (std::size_t i = first; i < end; ++i) by_index_.push_back(entries_[i].index);
  std::sort(by_index_.begin() + static_cast<std::ptrdiff_t>(offset), by_index_.end());
  sets_.push_back({offset, static_cast<uint32_t>(end - first), static_cast<uint32_t>(end)});
  const TSetNumber made = static_cast<TSetNumber>(sets_.size() - 1);
  AddSet(first, end, made);
  return made;
}

TDelimiterIndex::TPositions TDelimiterIndex::Candidates(TLookup lookup, const TStringList& lines,
                                                        std::size_t from, uint32_t* cursor) const {
  const std::size_t base = TStringListStorage::StorageIndex(lines);
  if (lookup == kNoLines || lookup == kNotLookedUp || from >= lines.Count())
    return {nullptr, nullptr, 0, base, 0};
  const std::size_t low = base + from;
  const std::size_t high = base + lines.Count();
  if (lookup > kNoSet) {
    const TEntry* all_begin = entries_.data() + (lookup & 0xFFFFFFFF);
    const TEntry* all_end = entries_.data() + (lookup >> 32);
    auto by_index = [](const TEntry& e, std::size_t index) { return e.index < index; };
    const TEntry* lo = std::lower_bound(all_begin, all_end, low, by_index);
    return {reinterpret_cast<const unsigned char*>(lo) + offsetof(TEntry, index),
            reinterpret_cast<const unsigned char*>(all_end) + offsetof(TEntry, index),
            sizeof(TEntry), base, high};
  }
  const TLineSet& set = sets_[lookup];
  const uint32_t* all = by_index_.data() + set.offset;
  const std::size_t count = set.count;
  // The first index at or after low. From the cursor on, in steps that
  // double, then by halving: a cursor that lies past low (a list that is
  // not the one it was kept for) searches from the start instead.
  std::size_t start = cursor != nullptr ? std::min<std::size_t>(*cursor, count) : 0;
  if (start > 0 && all[start - 1] >= low) start = 0;
  std::size_t lo = start;  // every index before lo is below low
  std::size_t hi = start;
  for (std::size_t step = 1; hi < count && all[hi] < low; step *= 2) {
    lo = hi + 1;
    hi += step;
  }
  hi = std::min(hi, count);
  const std::size_t first =
      static_cast<std::size_t>(std::lower_bound(all + lo, all + hi, low) - all);
  if (cursor != nullptr) *cursor = static_cast<uint32_t>(first);
  return {reinterpret_cast<const unsigned char*>(all + first),
          reinterpret_cast<const unsigned char*>(all + count), sizeof(uint32_t), base, high};
}

}  // namespace mimesplit
