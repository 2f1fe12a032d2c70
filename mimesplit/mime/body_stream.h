// A part's decoded body handed on in blocks, for a caller that writes it out
// as it comes: a body of hundreds of megabytes then never stands in memory
// whole, decoded or converted.
#pragma once

#include <cstddef>

#include <mimesplit/mime/message_part.h>

namespace mimesplit {

// 64 KiB: as fast as 256 KiB or 1 MiB on the big messages, and the blocks in
// flight stay a fraction of a megabyte beside the loaded file.
inline constexpr std::size_t kBodyBlockSize = std::size_t{1} << 16;

// Gives sink, block by block, exactly the bytes DecodeBody would leave in
// part.DecodedContent.Bytes(), and sets part.ConvertedBy as DecodeBody does;
// DecodedContent is left empty. Blocks are never empty and hold about
// block_size bytes (one of a few more when a cut must wait for a safe place:
// a quoted-printable escape, a Base64 group or a UTF-8 sequence is never cut).
// Transfer decodings and the builtin conversions whose state ends at such a
// place (a single-byte or UTF-8 source into a single-byte target) are done
// a block at a time; anything else (the wide mode, a UTF-7, UCS-2, UCS-4 or
// a multi-byte target) goes through DecodeBody and is handed on whole.
// block_size is there for tests that cut at awkward places; 0 counts as 1.
void StreamDecodedBody(TMessagePart& part, const TBlockSink& sink,
                       std::size_t block_size = kBodyBlockSize);

}  // namespace mimesplit
