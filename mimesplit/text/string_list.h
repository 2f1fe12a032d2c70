// TStringList: an ordered list of lines, each without its line break.
//
// Entries are views into bytes the list keeps alive: the loaded message
// buffer, or strings owned by the list for lines built anew. Copying a list,
// or taking a window of consecutive entries of another list, shares those
// bytes and costs O(1), whatever the number of lines, so a tree of parts can
// hand each child a window of its parent's lines without copying them. A
// window may read its entries right-trimmed (code 0 to 32 removed at the end).
// A list changes only through its own operations; a list that shares its
// entries detaches (copies its views, never the bytes) on its first append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <mimesplit/ascii/ascii.h>

namespace mimesplit {

// The view without its trailing characters of code 0 to 32.
inline std::string_view RightTrimmed(std::string_view s) { return ascii::TrimRight(s); }

class TStringList {
 public:
  TStringList() = default;
  TStringList(const TStringList& other);
  TStringList(TStringList&& other) noexcept;
  TStringList& operator=(const TStringList& other);
  TStringList& operator=(TStringList&& other) noexcept;
  ~TStringList();

  // Splits text into lines: a line ends at CR, at LF, or at CR LF (one break);
  // LF CR is two breaks. A break at the very end adds no empty line and an
  // empty text gives no lines. A NUL byte ends the text: what stands before it
  // on its line is the last line. The bytes are kept, not copied again. A
  // text of more lines than 32 bits count (four billion) is refused with a
  // TMimeError, as is an Append beyond that many entries.
  static TStringList FromText(std::string text);
  // The same over bytes that owner keeps alive; the list shares owner.
  static TStringList FromBytes(std::shared_ptr<const void> owner, const char* data,
                               std::size_t size);

  // A list of the entries first..last-1 of source (0-based, last excluded,
  // clipped to its count) sharing its bytes; right-trimmed when trim is set
  // (a window of a trimmed list stays trimmed).
  static TStringList Window(const TStringList& source, std::size_t first, std::size_t last,
                            bool trim);

  std::size_t Count() const { return std::size_t{end_} - begin_; }
  bool Empty() const { return end_ == begin_; }

  // The entry at index (0-based); valid while this list or a list sharing its
  // entries lives and is not changed. index must be below Count().
  std::string_view operator[](std::size_t index) const {
    const std::string_view line = head()->Line(begin_ + index);
    return Trimmed() ? RightTrimmed(line) : line;
  }
  std::string_view Last() const { return (*this)[Count() - 1]; }

  void Append(std::string line);
  void Append(std::string_view line) { Append(std::string(line)); }
  void Append(const char* line) { Append(std::string(line)); }
  // Appends entry index of source, sharing its bytes instead of copying them.
  void AppendFrom(const TStringList& source, std::size_t index);
  // Appends bytes that lie inside an entry of source (a piece of one of its
  // lines), sharing them.
  void AppendShared(const TStringList& source, std::string_view line);

  // Empties the list.
  void Clear();
  // Deletes the last entry; nothing when the list is empty.
  void DeleteLast();

  // The entries joined, each followed by CR LF, the last one included.
  std::string Join() const;
  // The length of Join() without building it.
  std::size_t JoinedSize() const;
  // Appends Join() to out.
  void JoinTo(std::string& out) const;
  // Join() as a view into the loaded bytes, when they already hold it: every
  // entry is followed there by CR LF and the next entry (a CR LF file whose
  // lines lost nothing to trimming). Otherwise std::nullopt; then Join().
  std::optional<std::string_view> JoinedView() const;

  // True when this list reads its shared entries right-trimmed.
  bool Trimmed() const { return (bits_ & kTrimmed) != 0; }

 private:
  // Reads where entries stand in the shared storage, for the library's own
  // index over a whole message (mimesplit/text/string_list_storage.h, not installed).
  friend class TStringListStorage;
  // What operator[] reads of a store, kept up to date by the store as its
  // entries grow, so that reading an entry is inline and needs no call: the
  // start of every loaded line and one past the last (4 bytes a line), or
  // packed words (offset from base << 32 | length), or views; exactly one
  // of the three is set once the store has entries.
  struct Entries {
    const std::uint32_t* starts = nullptr;
    const std::uint64_t* words = nullptr;
    const std::string_view* views = nullptr;
    const char* base = nullptr;

    // Storage entry i, untrimmed.
    std::string_view Line(std::size_t i) const {
      if (starts != nullptr) {
        // A loaded line runs to where the next one starts, its break
        // included; no line holds a CR or an LF of its own, so the break is
        // what ends the range in those two.
        const std::uint32_t first = starts[i];
        std::uint32_t last = starts[i + 1];
        if (last > first && base[last - 1] == '\n') --last;
        if (last > first && base[last - 1] == '\r') --last;
        return std::string_view(base + first, last - first);
      }
      if (words != nullptr)
        return std::string_view(base + (words[i] >> 32), static_cast<std::uint32_t>(words[i]));
      return views[i];
    }
  };
  struct Store;
  void Detach();
  const Entries* head() const { return reinterpret_cast<const Entries*>(bits_ & ~kTrimmed); }
  Store* store() const;
  // Takes a counted reference on store (or null) with the trimmed flag,
  // dropping the one held before.
  void Hold(Store* store, bool trimmed);
  static void AddRef(Store* store);
  // Drops a reference; frees the store, and the stores it alone kept, when
  // it was the last.
  static void Unref(Store* store);

  // Every part of a message tree holds up to five lists, so a list is kept to a
  // counted pointer to its store, with the trimmed flag in its low bit, and
  // the window's bounds. A store never holds more entries than 32 bits count
  // (FromBytes and Append refuse more), so the bounds fit them.
  static constexpr std::uintptr_t kTrimmed = 1;
  std::uintptr_t bits_ = 0;
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
};

}  // namespace mimesplit
