// The transfer decoding of a source body in blocks against the decoding of
// the body whole. The input is a kind (one byte), a block size (two bytes,
// 1 to 65536) and the body.
//
// Properties: the pieces join to exactly the whole decoding, no piece is
// empty, and the decoding of each block stays near its size: a Base64 piece
// at most three bytes per four characters of a block and the characters up
// to the end of its last group, a quoted-printable piece no longer than the
// block and the line that runs past it, a 7bit or 8bit piece the block.
// Quoted-printable also against the decoding of a text part's joined lines:
// on the body made CR LF throughout, its lines without trailing blanks (the
// one thing the sender's-bytes decoding drops), both read the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include <mimesplit/codec/codec.h>
#include <mimesplit/mime/part_source.h>

namespace {

using namespace mimesplit;

constexpr TTransferKind kKinds[] = {teBase64, teQuotedPrintable, te7Bit, te8Bit};

// The longest line of body, break included: no quoted-printable piece needs
// more than a block and one such line.
std::size_t LongestLine(std::string_view body) {
  std::size_t longest = 0, start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == '\n' || body[i] == '\r') {
      longest = std::max(longest, i + 2 - start);
      start = i + 1;
    }
  }
  return longest;
}

// The longest run of characters without a Base64 value, which a cut may
// have to pass over to close a group.
std::size_t LongestRunWithoutValue(std::string_view body) {
  std::size_t longest = 0, run = 0;
  for (char c : body) {
    const bool value = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    run = value ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// body with every line ended by CR LF and its trailing blanks dropped: the
// form in which a part's lines, joined, are the same as its source body.
std::string CrLfWithoutTrailingBlanks(std::string_view body) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size() && body[i] != '\n' && body[i] != '\r') continue;
    std::string_view line = body.substr(start, i - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    out.append(line);
    out += "\r\n";
    start = i + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const TTransferKind kind = kKinds[input.Byte() % 4];
  std::size_t block = input.Byte();
  block = (block << 8 | input.Byte()) + 1;
  const std::string_view body = input.Rest();

  const std::string whole = DecodeSourceBody(body, kind);
  std::size_t bound = block;
  if (kind == teBase64) bound = (block + 3 * (LongestRunWithoutValue(body) + 1)) / 4 * 3 + 3;
  if (kind == teQuotedPrintable) bound = block + LongestLine(body);
  std::string joined;
  DecodeSourceBodyInBlocks(
      body, kind,
      [&](std::string_view piece) {
        FUZZ_CHECK(!piece.empty(), "no piece is empty");
        FUZZ_CHECK(piece.size() <= bound, "a piece stays near its block");
        FUZZ_CHECK(joined.size() + piece.size() <= whole.size(), "no more than the whole");
        joined += piece;
      },
      block);
  FUZZ_CHECK(joined == whole, "the pieces join to the whole decoding");
  if (kind == teQuotedPrintable) {
    const std::string crlf = CrLfWithoutTrailingBlanks(body);
    FUZZ_CHECK(DecodeSourceBody(crlf, kind) == QPDecode(crlf),
               "on CR LF lines the sender's bytes are the joined lines' decoding");
  }
  return 0;
}
