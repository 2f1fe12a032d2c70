// TStringListStorage: where a TStringList's entries stand in the storage it
// shares with its copies and windows. A decomposition indexes the lines of a
// whole message once and answers for every part's window through this; no
// other code needs it.
//
// Internal to the library: not installed, and not part of TStringList's
// contract. Everything here reads; nothing changes a list.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <mimesplit/text/string_list.h>

namespace mimesplit {

class TStringListStorage {
 public:
  // Entry i of list is storage entry StorageIndex(list) + i.
  static std::size_t StorageIndex(const TStringList& list) { return list.begin_; }
  // True when a and b share one storage, so their storage indices compare.
  static bool SameStorage(const TStringList& a, const TStringList& b) {
    return a.store() == b.store();
  }
  // Every storage entry, untrimmed, for scans over all of them; valid while
  // list lives and is not changed.
  static std::span<const std::string_view> StorageEntries(const TStringList& list);
  // The storage indices, ascending, of the entries that begin with "--" (the
  // lines that can be MIME boundary delimiters), noted while FromText or
  // FromBytes split the text; std::nullopt for storage built otherwise.
  static std::optional<std::span<const std::size_t>> DashedStorageIndices(const TStringList& list);
  // The loaded text the storage entries point into (FromText, FromBytes: up
  // to the NUL that ended it), line breaks included; std::nullopt for storage
  // built otherwise.
  static std::optional<std::string_view> LoadedText(const TStringList& list);
};

}  // namespace mimesplit
