// AppleSingle and AppleDouble, the Macintosh's file with its metadata in one
// stream of bytes. Mail carries AppleDouble as multipart/appledouble: an
// application/applefile part (the AppleDouble header: real name, dates,
// Finder info, resource fork) and the data fork as the part after it.
// AppleSingle carries the data fork inside.
//
// The bytes start with a magic number (0x00051600 AppleSingle, 0x00051607
// AppleDouble) and a version (0x00010000 or 0x00020000; another is read
// alike with a kBadField problem), 16 filler bytes and a table of entries,
// each an id, an offset and a length, big-endian. The entries read here: 1
// the data fork, 2 the resource fork, 3 the real name, 8 the dates, 9 the
// Finder info; others are passed over. An entry whose offset and length
// reach past the end of the bytes is skipped with a kEntryPastEnd problem; a
// second entry of an id read here is skipped with kDuplicateEntry; a table
// cut short gives the entries that fit and kTruncated.
//
// Linear in the number of entries plus the bytes copied; the table is never
// bigger than the bytes. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/derived/problems.h>

namespace mimesplit {

enum class TAppleFileKind : uint8_t {
  // No magic number: nothing else is set, Problems holds one kNotFound.
  kNone,
  kAppleSingle,
  kAppleDouble,
};

struct TAppleFile {
  TAppleFileKind Kind = TAppleFileKind::kNone;
  // The file's name on the Macintosh (hostile: any bytes); empty without
  // that entry.
  std::string RealName;
  // The data fork: the file itself. AppleSingle carries it; an AppleDouble
  // header leaves it to the next part, and then it is unset.
  std::optional<std::string> DataFork;
  // Macintosh metadata, usually empty; see binhex.h.
  std::string ResourceFork;
  // The 4-byte type and creator of the Finder info, empty without it.
  std::string Type;
  std::string Creator;
  uint16_t FinderFlags = 0;
  // The dates in seconds since 1970-01-01 00:00 UTC (the format counts from
  // 2000-01-01); unset without the entry or when it says "unknown".
  std::optional<int64_t> Created;
  std::optional<int64_t> Modified;
  std::optional<int64_t> Backup;
  std::optional<int64_t> Accessed;
  // Offsets in the problems are offsets in the bytes.
  std::vector<TDecodeProblem> Problems;
};

TAppleFile ReadAppleFile(std::string_view bytes);

}  // namespace mimesplit
