// TStringListStorage: where a TStringList's entries stand in the storage it
// shares with its copies and windows. A decomposition indexes the lines of a
// whole message once and answers for every part's window through this; no
// other code needs it.
//
// Internal to the library: not installed, and not part of TStringList's
// contract. Everything here reads; nothing changes a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <mimesplit/text/string_list.h>

namespace mimesplit {

class TStringListStorage {
 public:
  // The storage entries of one list, read in place: a storage keeps the
  // lines of the loaded text as offsets into it, so there is no array of
  // views to hand out.
  class TEntries {
   public:
    TEntries() = default;
    std::size_t size() const { return list_ == nullptr ? 0 : EntryCount(*list_); }
    std::string_view operator[](std::size_t index) const { return Entry(*list_, index); }

   private:
    friend TStringListStorage;
    explicit TEntries(const TStringList* list) : list_(list) {}
    const TStringList* list_ = nullptr;
  };

  // Entry i of list is storage entry StorageIndex(list) + i.
  static std::size_t StorageIndex(const TStringList& list) { return list.begin_; }
  // True when a and b share one storage, so their storage indices compare.
  static bool SameStorage(const TStringList& a, const TStringList& b) {
    return a.head() == b.head();
  }
  // Every storage entry, untrimmed, for scans over all of them; valid while
  // list lives and is not changed.
  static TEntries StorageEntries(const TStringList& list) { return TEntries(&list); }
  // The storage indices, ascending, of the entries that begin with "--" (the
  // lines that can be MIME boundary delimiters), noted while FromText or
  // FromBytes split the text; std::nullopt for storage built otherwise.
  static std::optional<std::span<const std::uint32_t>> DashedStorageIndices(
      const TStringList& list);
  // The loaded text the storage entries point into (FromText, FromBytes: up
  // to the NUL that ended it), line breaks included; std::nullopt for storage
  // built otherwise.
  static std::optional<std::string_view> LoadedText(const TStringList& list);

  // The entries the storage has room for without growing: FromText and
  // FromBytes size it to their lines exactly.
  static std::size_t ReservedEntries(const TStringList& list);
  // The most entries one storage holds (2^32 - 1 unless lowered); a text of
  // more lines, or an Append beyond, raises a TMimeError. SetEntryLimit
  // lowers it for the whole process so that the refusal can be seen without
  // four billion lines; 0 restores it.
  static std::size_t EntryLimit();
  static void SetEntryLimit(std::size_t limit);

 private:
  static std::size_t EntryCount(const TStringList& list);
  static std::string_view Entry(const TStringList& list, std::size_t index);
};

}  // namespace mimesplit
