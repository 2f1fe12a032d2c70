// TDelimiterIndex: the lines of a message that begin with "--", indexed once
// so that every multipart part of its tree finds its next delimiter line
// without reading the lines in between.
//
// A body part ends at the first line that begins with "--" and the boundary
// of its multipart. Scanning each part's lines for that reads a line once
// per enclosing multipart, which is quadratic in the nesting depth. The index
// instead sorts the lines beginning with "--" by their text, once, so that
// the lines beginning with one delimiter form one stretch of that order. A
// lookup finds the stretch by binary search; the stretch's storage indices,
// sorted, then give the lines at or after any position of any part's window
// by another.
//
// Internal to the mime module: not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include <mimesplit/text/string_list.h>

namespace mimesplit {

class TDelimiterIndex {
 public:
  // What Lookup found for one boundary: a handle on the lines that begin
  // with "--" + boundary, which a part keeps between its searches.
  using TLookup = uint32_t;
  // The handle a part holds before its first Lookup.
  static constexpr TLookup kNotLookedUp = std::numeric_limits<uint32_t>::max();

  // Positions in one list, ascending: what Candidates gives.
  class TPositions {
   public:
    class TIterator {
     public:
      std::size_t operator*() const { return *at_ - base_; }
      TIterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const TIterator& other) const { return at_ == other.at_; }

     private:
      friend TPositions;
      TIterator(const uint32_t* at, std::size_t base) : at_(at), base_(base) {}
      const uint32_t* at_;
      std::size_t base_;
    };

    TIterator begin() const { return {storage_indices_.data(), base_}; }
    TIterator end() const { return {storage_indices_.data() + storage_indices_.size(), base_}; }
    bool empty() const { return storage_indices_.empty(); }

   private:
    friend TDelimiterIndex;
    TPositions(std::span<const uint32_t> storage_indices, std::size_t base)
        : storage_indices_(storage_indices), base_(base) {}
    std::span<const uint32_t> storage_indices_;
    std::size_t base_;  // the storage index of the list's entry 0
  };

  // Indexes the entries of root, which must outlive the index and stay
  // unchanged while it is used. Nothing is read before the first Lookup, so
  // a message without multiparts never pays for the index.
  explicit TDelimiterIndex(const TStringList& root);

  // True when every entry of lines is an entry of root (root itself, or a
  // window of it, or a window of such a window): the lists Candidates
  // answers for. False for every list when root is empty.
  bool Covers(const TStringList& lines) const;

  // The lines of root whose text as stored (untrimmed) begins with "--" +
  // boundary. The first call sorts the lines beginning with "--": linear
  // time for the runs that nested multiparts give, n log n at worst. Each
  // call then costs a search, and the first call that finds a given set of
  // lines also sorts that set.
  TLookup Lookup(std::string_view boundary);

  // The positions in lines, ascending, from `from` on, of the lines of
  // lookup. They are tested as stored: a window that reads its lines
  // right-trimmed may read some of them without the delimiter. lines must be
  // covered. Valid until the next Lookup; nothing for kNotLookedUp.
  TPositions Candidates(TLookup lookup, const TStringList& lines, std::size_t from) const;

 private:
  // Lookup's answer when no line begins with the delimiter.
  static constexpr TLookup kNoLines = kNotLookedUp - 1;

  // A line that begins with "--". Its key, high and low, is the first 15
  // bytes after the dashes, zero-padded, as two big-endian words, with the
  // length of the text after "--" (16 for any longer) in the lowest byte:
  // comparing keys compares those bytes, so sorting and searching read the
  // line itself only when two keys agree and a text is longer than its key.
  struct TEntry {
    uint64_t high;
    uint64_t low;
    uint32_t index;  // the line's storage index
    // The first set made that starts at this entry, or kNotLookedUp; kept
    // here, where the entry's padding would be.
    TLookup first_set;
  };
  static_assert(sizeof(TEntry) == 24);

  // The lines that begin with one delimiter, as a lookup found them:
  // entries_[first..end-1] for the entry first that the lookup's search
  // gave, and their storage indices, ascending, in
  // by_index_[offset..offset+count-1].
  struct TLineSet {
    std::size_t offset;
    uint32_t count;
    uint32_t end;
  };

  void Build();
  // The further set made for entries_[first..end-1], or kNotLookedUp.
  TLookup FindFurtherSet(std::size_t first, std::size_t end) const;
  void AddFurtherSet(std::size_t first, std::size_t end, TLookup set);
  std::string_view TextAfterDashes(const TEntry& entry) const;

  const TStringList& root_;
  // root's entries are the storage entries storage_begin_..storage_end_-1.
  std::size_t storage_begin_ = 0;
  std::size_t storage_end_ = 0;
  // root has entries, and their storage indices fit in a TLookup's range
  // below the two markers.
  bool indexable_ = false;
  bool built_ = false;
  // Where the previous lookup's stretch began in entries_. Parts look up in
  // source order and nested boundaries often sort in that order too, so the
  // next search starts from there.
  std::size_t search_hint_ = 0;
  // Every line of root beginning with "--", sorted by its text after the
  // dashes; equal texts in storage order.
  std::vector<TEntry> entries_;
  std::vector<TLineSet> sets_;
  // The further sets, when one entry begins several (as it does when
  // several looked-up boundaries are prefixes of one line): open addressing
  // on the key first << 32 | end (0 marks a free slot, as end > first), at
  // most half full, so each lookup stays constant time however many sets
  // share an entry.
  std::vector<uint64_t> further_keys_;
  std::vector<TLookup> further_sets_;
  std::size_t further_count_ = 0;
  // The storage indices of every set, set after set.
  std::vector<uint32_t> by_index_;
};

}  // namespace mimesplit
