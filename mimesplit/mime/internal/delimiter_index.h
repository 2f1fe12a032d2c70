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
#include <cstring>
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
  using TLookup = uint64_t;
  // The handle a part holds before its first Lookup.
  static constexpr TLookup kNotLookedUp = std::numeric_limits<uint64_t>::max();

  // Positions in one list, ascending: what Candidates gives. The storage
  // indices run to the end of the lookup's lines and are read up to the
  // list's end, so a part that stops at its first candidate never pays for
  // finding where its window ends among them.
  class TPositions {
   public:
    class TIterator {
     public:
      std::size_t operator*() const { return Index() - base_; }
      TIterator& operator++() {
        at_ += stride_;
        return *this;
      }
      bool operator==(const TIterator& other) const {
        const bool done = Done();
        return done == other.Done() && (done || at_ == other.at_);
      }

     private:
      friend TPositions;
      TIterator(const unsigned char* at, const TPositions& range)
          : at_(at),
            end_(range.end_),
            stride_(range.stride_),
            base_(range.base_),
            limit_(range.limit_) {}
      std::size_t Index() const {
        uint32_t index;
        std::memcpy(&index, at_, sizeof index);
        return index;
      }
      bool Done() const { return at_ == end_ || Index() >= limit_; }
      const unsigned char* at_;
      const unsigned char* end_;
      std::size_t stride_;
      std::size_t base_;
      std::size_t limit_;
    };

    TIterator begin() const { return {first_, *this}; }
    TIterator end() const { return {end_, *this}; }
    bool empty() const { return begin() == end(); }

   private:
    friend TDelimiterIndex;
    // Storage indices stride bytes apart from first up to end (a set's
    // indices in by_index_, or the index fields of a run of entries), of
    // which those below limit are the list's.
    TPositions(const unsigned char* first, const unsigned char* end, std::size_t stride,
               std::size_t base, std::size_t limit)
        : first_(first), end_(end), stride_(stride), base_(base), limit_(limit) {}
    const unsigned char* first_;
    const unsigned char* end_;
    std::size_t stride_;
    std::size_t base_;   // the storage index of the list's entry 0
    std::size_t limit_;  // the storage index just past the list's last entry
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
  //
  // With a cursor (0 before the first call), successive calls for one part
  // with from never going back search on from where the last one stopped
  // instead of from the start of the lookup's lines: a multipart of n body
  // parts then finds all its delimiters in linear time rather than n log n.
  TPositions Candidates(TLookup lookup, const TStringList& lines, std::size_t from,
                        uint32_t* cursor = nullptr) const;

 private:
  // Lookup's answer when no line begins with the delimiter.
  static constexpr TLookup kNoLines = kNotLookedUp - 1;
  // A stretch of at most this many entries whose storage indices already
  // ascend (a boundary's delimiters and its closing line, in a message where
  // each boundary is used once) is answered from the entries themselves:
  // the handle is end << 32 | first, above every set's number, and no set
  // is sorted or kept for it. Bounded, so checking the order costs constant
  // time however often one boundary is looked up.
  static constexpr std::size_t kDirectStretch = 8;
  using TSetNumber = uint32_t;
  static constexpr TSetNumber kNoSet = std::numeric_limits<uint32_t>::max();

  // A line that begins with "--". Its key, high and low, is the first 11
  // bytes after the dashes, zero-padded, as two big-endian words of 64 and
  // 32 bits, with the length of the text after "--" (12 for any longer) in
  // the lowest byte: comparing keys compares those bytes, so sorting and
  // searching read the line itself only when two keys agree and a text is
  // longer than its key. Sixteen bytes a line: an index over a nesting bomb
  // holds two lines a part.
  struct TEntry {
    uint64_t high;
    uint32_t low;
    uint32_t index;  // the line's storage index
  };
  static_assert(sizeof(TEntry) == 16);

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
  // The set made for entries_[first..end-1], or kNoSet.
  TSetNumber FindSet(std::size_t first, std::size_t end) const;
  void AddSet(std::size_t first, std::size_t end, TSetNumber set);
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
  // The sets made, by their stretch (one entry may begin several, as it
  // does when several looked-up boundaries are prefixes of one line): open
  // addressing on the key first << 32 | end (0 marks a free slot, as end >
  // first), at most half full, so each lookup stays constant time however
  // many sets there are.
  std::vector<uint64_t> set_keys_;
  std::vector<TSetNumber> set_numbers_;
  std::size_t set_count_ = 0;
  // The storage indices of every set, set after set.
  std::vector<uint32_t> by_index_;
};

}  // namespace mimesplit
