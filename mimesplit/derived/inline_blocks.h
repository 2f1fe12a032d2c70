// Files carried inline in a text body, as Usenet gateways and old mail send
// them: uuencoded "begin MODE NAME" ... "end" blocks and yEnc "=ybegin" ...
// "=yend" blocks, whole or one part of a file split over several messages.
//
// FindInlineBlocks reads the body's decoded bytes a line at a time (LF, CR LF
// or a lone CR end a line) and gives every block in the order it stands. A
// block is taken only when it looks like one, so prose is left alone:
//  - uuencode: the line is "begin", one or more blanks, 3 or 4 octal digits,
//    one or more blanks and a name (any case for "begin"), and the next line
//    is a well-formed data line: its first character announces 1 to 45 bytes,
//    the characters after it are all from the uuencode alphabet (space to
//    backquote) and there are as many as the count needs (up to 3 fewer, for
//    blanks lost at the end of the line, and up to 2 more, for a checksum
//    character or padding). The block's data lines go on while they are
//    well-formed or empty or announce no bytes ("`" or a blank); "end" closes
//    it. Any other line ends it before that line, with a kMissingEnd problem.
//  - yEnc: the line starts "=ybegin " and has a "name=" (the rest of the
//    line: a name may hold blanks) and a "size=". A "=ypart" line right after
//    it gives the part's range. Data lines go on until "=yend"; an empty
//    line, a new "=ybegin" or the end of the text ends a block without one,
//    with a kMissingEnd problem. Other "=y" lines carry no data and are
//    passed over.
// A yEnc block's bytes are checked against the sizes and checksums its lines
// declare: a whole file against size= and crc32=, a part against its range,
// its "=yend size=" and pcrc32= (and crc32= too when the part is the whole
// file). A mismatch is a problem listed; the bytes are kept as decoded.
//
// Linear in the length of the text: each line is looked at at most twice (a
// begin line's next line once more) and a line that cannot be uuencoded data
// (a 100 MB line) is refused by its length before its characters are read. Memory is the output: a
// uuencode line gives at most 45 bytes and a yEnc line at most its own length. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/derived/problems.h>

namespace mimesplit {

enum class TInlineBlockKind : uint8_t { kUUencode, kYenc };

// A yEnc part's place in its file, from "=ybegin part= total=" and "=ypart
// begin= end=" (1-based, both ends included, as the lines write them).
struct TYencPart {
  uint64_t Number = 0;
  // 0 when the begin line gives no total.
  uint64_t Total = 0;
  uint64_t Begin = 0;
  uint64_t End = 0;

  bool operator==(const TYencPart&) const = default;
};

struct TInlineBlock {
  TInlineBlockKind Kind = TInlineBlockKind::kUUencode;
  // The name as the block writes it, blanks around it trimmed, untouched
  // otherwise: hostile (a path, control bytes, any length up to the line's);
  // the caller makes a file name of it.
  std::string Name;
  // uuencode: the octal mode of the begin line ("644" is 0644).
  std::optional<uint32_t> Mode;
  // Where the block stands in the text: from the first byte of its begin
  // line to just past the line break of its last line ("end", "=yend" or the
  // last data line when the closing line is missing).
  std::size_t Begin = 0;
  std::size_t End = 0;
  // The decoded bytes (of this part only, for a yEnc part).
  std::string Bytes;
  // yEnc: the whole file's size from the begin line, and the part's place
  // when the block is one part of several.
  std::optional<uint64_t> FileSize;
  std::optional<TYencPart> Part;
  // Offsets in the problems are offsets in the text.
  std::vector<TDecodeProblem> Problems;
};

std::vector<TInlineBlock> FindInlineBlocks(std::string_view text);

}  // namespace mimesplit
