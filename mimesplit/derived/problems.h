// What the readers of carried files (inline_blocks.h, binhex.h, applefile.h)
// noticed in bytes they still read as far as they could: a kind, where it
// stands and a short detail, collected in the order met. A problem never
// loses bytes: whatever was decoded is kept beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mimesplit {

enum class TDecodeProblemKind : uint8_t {
  // The bytes end inside the structure (a fork shorter than its length, a
  // table of entries cut off). Detail: what was cut short.
  kTruncated,
  // An inline block has no closing line ("end", "=yend"); the block ends
  // where its data does.
  kMissingEnd,
  // A declared size differs from the bytes decoded. Detail: what was
  // declared and what was found.
  kSizeMismatch,
  // A checksum differs from the bytes decoded; the bytes are kept. Detail:
  // which checksum, declared and computed.
  kChecksumMismatch,
  // A byte the encoding does not use, skipped. Offset: the first such byte.
  kBadCharacter,
  // A header field holds a value the format does not allow (a yEnc part
  // range, a BinHex name length, an unknown AppleSingle version). Detail:
  // the field.
  kBadField,
  // An entry's offset and length reach past the end of the bytes; the entry
  // is skipped. Detail: the entry id.
  kEntryPastEnd,
  // An entry of an id seen before; the first one counts. Detail: the id.
  kDuplicateEntry,
  // Nothing of the format was found (no magic number, no BinHex start).
  kNotFound,
};

struct TDecodeProblem {
  TDecodeProblemKind Kind = TDecodeProblemKind::kTruncated;
  // Where it stands, in bytes from 0 of the input the reader was given.
  std::size_t Offset = 0;
  // Plain ASCII made by the reader, never bytes of the input.
  std::string Detail;

  bool operator==(const TDecodeProblem&) const = default;
};

// A few words for the kind ("checksum mismatch"), for a program to show
// beside the detail.
std::string_view DecodeProblemName(TDecodeProblemKind kind);

}  // namespace mimesplit
