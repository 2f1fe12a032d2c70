// Decomposition: a part's RawLines split into header lines, content fields and
// either body lines, or preamble, body parts and epilogue, or one enclosed
// message, for the whole subtree in one call.
//
// Three things keep this linear in the input however deep the nesting goes:
// - an explicit stack of frames instead of one call per level;
// - every list a part gets from its parent (a child's RawLines, BodyLines,
//   Preamble, Epilogue) is a window of the parent's lines, right-trimmed where
//   the rule asks, never a copy; so is the header block while none of its
//   lines is folded, and after that, unfolded lines are shared views where
//   they stand on one raw line;
// - delimiter lines are found through one index of the lines beginning with
//   "--", built once per call, instead of rescanning a body part's lines at
//   every enclosing level.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mime/message_part.h"

namespace mimesplit {
namespace {

// D = "--" + boundary and C = D + "--" are compared without being built.
bool BeginsWithDelimiter(std::string_view line, std::string_view boundary) {
  return line.size() >= boundary.size() + 2 && line[0] == '-' && line[1] == '-' &&
         line.substr(2, boundary.size()) == boundary;
}

bool IsDelimiter(std::string_view line, std::string_view boundary) {
  return line.size() == boundary.size() + 2 && BeginsWithDelimiter(line, boundary);
}

bool IsClosingDelimiter(std::string_view line, std::string_view boundary) {
  return line.size() == boundary.size() + 4 && BeginsWithDelimiter(line, boundary) &&
         line.substr(boundary.size() + 2) == "--";
}

std::string_view Trimmed(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 32) ++i;
  return RightTrimmed(s.substr(i));
}

// The next logical header line, right-trimmed. A line that continues nothing
// comes back as a view into its entry; joined lines are built in *scratch and
// the view points there.
std::string_view UnfoldView(const TStringList& lines, std::size_t* index, std::string* scratch) {
  std::string_view first = lines[*index];
  ++*index;
  if (first.empty()) return first;
  const std::size_t count = lines.Count();
  // A tab counts as the blank it is turned into.
  auto continues = [&](std::size_t i) {
    std::string_view next = lines[i];
    return !next.empty() && (next[0] == ' ' || next[0] == '\t');
  };
  std::size_t last = *index;
  std::size_t size = first.size();
  for (; last < count && continues(last); ++last) size += 1 + Trimmed(lines[last]).size();
  if (last == *index) return RightTrimmed(first);
  // Sized once: a header folded over a million lines is one append each.
  scratch->clear();
  scratch->reserve(size);
  scratch->append(first);
  for (; *index < last; ++*index) {
    scratch->push_back(' ');
    const std::size_t at = scratch->size();
    scratch->append(Trimmed(lines[*index]));
    std::replace(scratch->begin() + static_cast<std::ptrdiff_t>(at), scratch->end(), '\t', ' ');
  }
  return RightTrimmed(*scratch);
}

// The index of the first line at or after index that is not empty once
// right-trimmed, or the count.
std::size_t SkipBlankLines(const TStringList& lines, std::size_t index) {
  while (index < lines.Count() && RightTrimmed(lines[index]).empty()) ++index;
  return index;
}

// The end of lines first..last-1 once the trailing lines that are empty, as a
// list right-trimmed (trim) or as stored would read them, are dropped.
std::size_t WithoutTrailingEmpty(const TStringList& lines, std::size_t first, std::size_t last,
                                 bool trim) {
  while (last > first) {
    std::string_view line = lines[last - 1];
    if (!(trim ? RightTrimmed(line) : line).empty()) break;
    --last;
  }
  return last;
}

// The lines beginning with "--" in the storage of one list (the root's
// RawLines, which every part of the tree windows), sorted by (text, storage
// index), so that the lines beginning with a given delimiter form one range.
// Each entry carries the first 16 bytes after "--" as two big-endian words and
// the length, so sorting and searching reach the line itself only for texts
// longer than that. Per distinct range, a
// copy of its storage indices sorted by index alone answers "first such line
// at or after i" by binary search; it is built on first use and kept in one
// pool. Delimiters that begin one line have distinct lengths, so the pool
// holds at most one entry per byte of those lines.
class TDelimiterIndex {
 public:
  // A range looked up: Candidates() of it gives the lines.
  using TSlot = uint32_t;
  static constexpr TSlot kUnknown = std::numeric_limits<uint32_t>::max();

  explicit TDelimiterIndex(const TStringList& root) : root_(root) {
    first_ = root.StorageIndex();
    last_ = first_ + root.Count();
    usable_ = !root.Empty() && last_ < kEmpty;
  }

  // True when lines is a window of the indexed storage.
  bool Covers(const TStringList& lines) const {
    return usable_ && lines.SameStorage(root_) && lines.StorageIndex() >= first_ &&
           lines.StorageIndex() + lines.Count() <= last_;
  }

  // The range of the lines whose stored text begins with "--" + boundary.
  TSlot Lookup(std::string_view boundary) {
    if (!built_) Build();
    const TKey key = KeyOf(boundary);
    const uint32_t length = Short(boundary.size());
    // Parts ask in source order, and nested boundaries often sort in that
    // order too: the search starts where the last one ended.
    const std::size_t first = Gallop(last_first_, [&](std::size_t i) {
      const TEntry& e = entries_[i];
      if (e.high != key.high) return e.high < key.high;
      if (e.low != key.low) return e.low < key.low;
      if (e.length <= 16 && length <= 16) return e.length < length;
      return Text(e) < boundary;
    });
    last_first_ = first;
    // Beginning with boundary means agreeing on its first bytes, so the
    // words are compared under a mask before the text is looked at.
    const std::size_t n = std::min<std::size_t>(boundary.size(), 16);
    const uint64_t mask_high = Mask(n >= 8 ? 8 : n);
    const uint64_t mask_low = Mask(n >= 8 ? n - 8 : 0);
    auto begins = [&](std::size_t i) {
      const TEntry& e = entries_[i];
      if ((e.high & mask_high) != (key.high & mask_high) ||
          (e.low & mask_low) != (key.low & mask_low))
        return false;
      return length <= 16 ? e.length >= length : Text(e).starts_with(boundary);
    };
    // Only entries from first on are looked at: the gallop goes upward from
    // a hint where the test holds.
    const std::size_t last =
        first < entries_.size() && begins(first) ? Gallop(first, begins) : first;
    auto lo = entries_.begin() + static_cast<std::ptrdiff_t>(first);
    auto hi = entries_.begin() + static_cast<std::ptrdiff_t>(last);
    if (lo == hi) return kEmpty;
    for (TSlot s = slot_of_first_[first]; s != kUnknown; s = slots_[s].next)
      if (slots_[s].last == last) return s;
    const std::size_t offset = pool_.size();
    for (auto it = lo; it != hi; ++it) pool_.push_back(it->index);
    std::sort(pool_.begin() + static_cast<std::ptrdiff_t>(offset), pool_.end());
    slots_.push_back({offset, last - first, static_cast<uint32_t>(last), slot_of_first_[first]});
    slot_of_first_[first] = static_cast<TSlot>(slots_.size() - 1);
    return slot_of_first_[first];
  }

  // The storage indices of the range, ascending. Valid until the next Lookup.
  std::span<const uint32_t> Candidates(TSlot slot) const {
    if (slot == kEmpty || slot == kUnknown) return {};
    return {pool_.data() + slots_[slot].offset, slots_[slot].count};
  }

 private:
  static constexpr TSlot kEmpty = kUnknown - 1;
  struct TKey {
    uint64_t high;
    uint64_t low;
  };
  struct TEntry {
    uint64_t high;
    uint64_t low;
    uint32_t index;
    uint32_t length;  // of the text after "--", or 17 for any longer one
  };
  struct TRange {
    std::size_t offset;
    std::size_t count;
    uint32_t last;
    TSlot next;
  };

  // The first 16 bytes of text, zero-padded, as two big-endian words: their
  // order is the order of the texts wherever they differ.
  static TKey KeyOf(std::string_view text) {
    TKey key{0, 0};
    for (std::size_t i = 0; i < 16; ++i) {
      const uint64_t byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
      (i < 8 ? key.high : key.low) |= byte << (8 * (7 - i % 8));
    }
    return key;
  }
  // Built on the first lookup, so a message without multiparts never pays
  // for it.
  void Build() {
    built_ = true;
    auto dashed = [](std::string_view line) {
      return line.size() >= 2 && line[0] == '-' && line[1] == '-';
    };
    const std::span<const std::string_view> lines = root_.StorageEntries();
    auto add = [&](std::size_t i) {
      const std::string_view line = lines[i];
      const TKey key = KeyOf(line.substr(2));
      entries_.push_back({key.high, key.low, static_cast<uint32_t>(i), Short(line.size() - 2)});
    };
    if (std::optional<std::span<const std::size_t>> known = root_.DashedStorageIndices()) {
      // Noted while the text was split: no second pass over every line.
      const auto lo = std::lower_bound(known->begin(), known->end(), first_);
      const auto hi = std::lower_bound(lo, known->end(), last_);
      entries_.reserve(static_cast<std::size_t>(hi - lo));
      pool_.reserve(static_cast<std::size_t>(hi - lo));
      for (auto it = lo; it != hi; ++it) add(*it);
    } else {
      std::size_t count = 0;
      for (std::size_t i = first_; i < last_; ++i) count += dashed(lines[i]);
      entries_.reserve(count);
      pool_.reserve(count);
      for (std::size_t i = first_; i < last_; ++i)
        if (dashed(lines[i])) add(i);
    }
    // Equal texts stay in storage order. Lines come in storage order, where
    // nested delimiters ascend and their closing lines descend: a merge of
    // the monotone runs sorts those in linear time (and anything else in
    // n log n, where a quicksort would degrade on such runs).
    SortByRuns([&](const TEntry& a, const TEntry& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      // Equal words: of two texts that fit in them, the shorter is a prefix
      // of the other (the rest of its words are zero bytes).
      if (a.length <= 16 && b.length <= 16) return a.length < b.length;
      return Text(a) < Text(b);
    });
    slot_of_first_.assign(entries_.size(), kUnknown);
  }

  // A stable sort of entries_: cut into maximal runs that do not descend or
  // that strictly descend (turned round, which keeps it stable), then merged
  // pairwise.
  template <class Less>
  void SortByRuns(Less less) {
    const std::size_t n = entries_.size();
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < n;) {
      starts.push_back(i);
      std::size_t j = i + 1;
      if (j < n && less(entries_[j], entries_[i])) {
        while (j < n && less(entries_[j], entries_[j - 1])) ++j;
        std::reverse(entries_.begin() + static_cast<std::ptrdiff_t>(i),
                     entries_.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        while (j < n && !less(entries_[j], entries_[j - 1])) ++j;
      }
      i = j;
    }
    // Many short runs: the library's merge sort does as well, without a
    // buffer per merge.
    if (starts.size() > 64) {
      std::stable_sort(entries_.begin(), entries_.end(), less);
      return;
    }
    while (starts.size() > 1) {
      std::vector<std::size_t> merged;
      for (std::size_t r = 0; r < starts.size(); r += 2) {
        merged.push_back(starts[r]);
        if (r + 1 == starts.size()) break;
        const std::size_t end = r + 2 < starts.size() ? starts[r + 2] : n;
        std::inplace_merge(entries_.begin() + static_cast<std::ptrdiff_t>(starts[r]),
                           entries_.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]),
                           entries_.begin() + static_cast<std::ptrdiff_t>(end), less);
      }
      starts = std::move(merged);
    }
  }

  // The first index of entries_ at which holds fails, where holds is true on
  // a prefix of entries_ and false on the rest; searched outward from hint in
  // steps that double, then by halving.
  template <class Holds>
  std::size_t Gallop(std::size_t hint, Holds holds) const {
    const std::size_t n = entries_.size();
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

  static uint32_t Short(std::size_t length) {
    return static_cast<uint32_t>(std::min<std::size_t>(length, 17));
  }

  // The top n bytes of a word (0 <= n <= 8).
  static uint64_t Mask(std::size_t n) { return n == 0 ? 0 : ~uint64_t{0} << (8 * (8 - n)); }

  std::string_view Text(const TEntry& e) const { return root_.StorageEntries()[e.index].substr(2); }

  const TStringList& root_;
  std::size_t first_ = 0;
  std::size_t last_ = 0;
  bool usable_ = false;
  bool built_ = false;
  std::size_t last_first_ = 0;
  std::vector<TEntry> entries_;
  std::vector<TSlot> slot_of_first_;
  std::vector<TRange> slots_;
  std::vector<uint32_t> pool_;
};

enum class TDelimiterTest : uint8_t {
  kFirst,  // equals D once right-trimmed
  kLater,  // begins with D
};

// The index of the first line of lines at or after from that passes the test
// for boundary, as the list reads its lines; the count when none does. *slot
// keeps the part's range of candidates between calls.
std::size_t FindDelimiter(TDelimiterIndex& index, const TStringList& lines, std::size_t from,
                          std::string_view boundary, TDelimiterTest test,
                          TDelimiterIndex::TSlot* slot) {
  auto passes = [&](std::string_view line) {
    return test == TDelimiterTest::kFirst ? IsDelimiter(RightTrimmed(line), boundary)
                                          : BeginsWithDelimiter(line, boundary);
  };
  const std::size_t count = lines.Count();
  if (from >= count) return count;
  if (!index.Covers(lines)) {
    for (std::size_t i = from; i < count; ++i)
      if (passes(lines[i])) return i;
    return count;
  }
  if (*slot == TDelimiterIndex::kUnknown) *slot = index.Lookup(boundary);
  // A line that passes as the list reads it (perhaps right-trimmed) begins
  // with D as stored, so the candidates are a superset: each is checked.
  const std::size_t base = lines.StorageIndex();
  std::span<const uint32_t> candidates = index.Candidates(*slot);
  auto it = std::lower_bound(candidates.begin(), candidates.end(), base + from);
  for (; it != candidates.end() && *it < base + count; ++it)
    if (passes(lines[*it - base])) return *it - base;
  return count;
}

// kFresh is kStart for a part NewChild has just made, which a Reset would
// leave as it is.
enum class TPhase : uint8_t { kStart, kFresh, kBodyPart, kEpilogue };

// One part under decomposition. Its index into RawLines only ever grows.
struct TFrame {
  TMessagePart* part;
  std::size_t index;
  TDelimiterIndex::TSlot slot;
  TPhase phase;
};

}  // namespace

std::string UnfoldHeaderLine(const TStringList& lines, std::size_t* index) {
  if (*index >= lines.Count()) return std::string();
  std::string scratch;
  return std::string(UnfoldView(lines, index, &scratch));
}

void TMessagePart::Decompose() {
  TDelimiterIndex index(RawLines);
  std::string scratch;
  std::vector<TFrame> stack;
  stack.push_back({this, 0, TDelimiterIndex::kUnknown, TPhase::kStart});
  while (!stack.empty()) {
    // The frame is copied out: pushing a child may move the stack.
    TFrame frame = stack.back();
    stack.pop_back();
    TMessagePart& part = *frame.part;
    const TStringList& lines = part.RawLines;
    const std::size_t count = lines.Count();
    std::size_t at = frame.index;

    if (frame.phase == TPhase::kStart || frame.phase == TPhase::kFresh) {
      if (frame.phase == TPhase::kStart) part.Reset();
      at = 0;
      // While no header line is folded, the header lines are the raw lines
      // 0..single-1 right-trimmed: a window. The first folded line turns
      // the window into a list of its own.
      std::size_t single = 0;
      bool folded = false;
      while (at < count) {
        const std::size_t start = at;
        std::string_view line = UnfoldView(lines, &at, &scratch);
        if (line.empty()) break;
        if (at == start + 1 && !folded) {
          ++single;
          continue;
        }
        if (!folded) {
          for (std::size_t i = 0; i < single; ++i)
            part.HeaderLines.AppendShared(lines, RightTrimmed(lines[i]));
          folded = true;
        }
        if (at == start + 1)
          part.HeaderLines.AppendShared(lines, line);
        else
          part.HeaderLines.Append(line);
      }
      if (!folded) part.HeaderLines = TStringList::Window(lines, 0, single, true);
      part.ParseContentHeaders();

      if (part.MediaKind == mkMultipart) {
        at = SkipBlankLines(lines, at);
        const std::size_t found =
            FindDelimiter(index, lines, at, part.Boundary, TDelimiterTest::kFirst, &frame.slot);
        part.Preamble = TStringList::Window(lines, at, found, true);
        at = found < count ? found + 1 : count;
        frame.phase = TPhase::kBodyPart;
      } else if (part.MediaKind == mkMessage) {
        TMessagePart* child = part.NewChild();
        at = SkipBlankLines(lines, at);
        child->RawLines =
            TStringList::Window(lines, at, WithoutTrailingEmpty(lines, at, count, true), true);
        // Nothing of the enclosing part is left to do once the child is done.
        stack.push_back({child, 0, TDelimiterIndex::kUnknown, TPhase::kFresh});
        continue;
      } else {
        at = SkipBlankLines(lines, at);
        part.BodyLines =
            TStringList::Window(lines, at, WithoutTrailingEmpty(lines, at, count, true), true);
        continue;
      }
    }

    if (frame.phase == TPhase::kBodyPart) {
      TMessagePart* child = part.NewChild();
      const std::size_t found =
          FindDelimiter(index, lines, at, part.Boundary, TDelimiterTest::kLater, &frame.slot);
      child->RawLines =
          TStringList::Window(lines, at, WithoutTrailingEmpty(lines, at, found, false), false);
      at = found < count ? found + 1 : count;
      const bool closed = at >= count || IsClosingDelimiter(lines[found], part.Boundary);
      // The child's whole subtree is built before this part goes on.
      stack.push_back({&part, at, frame.slot, closed ? TPhase::kEpilogue : TPhase::kBodyPart});
      stack.push_back({child, 0, TDelimiterIndex::kUnknown, TPhase::kFresh});
      continue;
    }

    at = SkipBlankLines(lines, at);
    part.Epilogue =
        TStringList::Window(lines, at, WithoutTrailingEmpty(lines, at, count, true), true);
  }
}

}  // namespace mimesplit
