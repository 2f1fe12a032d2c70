// The body in blocks. Three stages, each holding at most a block and what it
// must keep back until a safe cut: the joined lines in pieces, the transfer
// decoding, the character-set conversion. A cut is safe where decoding the
// two sides apart gives the bytes decoding them together would:
// - quoted-printable: an escape reads the two characters after it, so a cut
//   with no "=" in the two bytes before it;
// - Base64: the decoder sees only the stream of values, so a cut where a
//   multiple of four values lies before it (the codec says where);
// - UTF-8 read into a single-byte set: a sequence ends at the first byte
//   that is no continuation byte, so a cut right after an ASCII byte.
// Each search looks only at bytes it has not looked at before, so a run
// without a safe place (a line of "=") costs linear time, not quadratic.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <mimesplit/charset/convert.h>
#include <mimesplit/codec/codec.h>
#include <mimesplit/mime/body_stream.h>

namespace mimesplit {

namespace {

// Decoded bytes in, converted blocks out to the sink.
class TConvertStage {
 public:
  TConvertStage(const TMessagePart& part, const TBlockSink& sink, std::size_t block)
      : sink_(sink),
        block_(block),
        convert_(part.MediaKind == TMediaKind::kText),
        utf8_(part.SourceCharset == TCharsetId::kUtf8),
        source_(part.SourceCharset),
        target_(part.OutputCharset) {}

  void Put(std::string_view bytes) {
    if (bytes.empty()) return;
    if (pending_.empty() && bytes.size() >= block_) {
      // A whole block at once: handed on from where it stands, only what
      // must wait for a safe cut is kept.
      const std::size_t cut = Cut(bytes);
      Emit(bytes.substr(0, cut));
      searched_ = 0;
      pending_.assign(bytes.substr(cut));
      return;
    }
    pending_.append(bytes);
    if (pending_.size() >= block_) Flush(false);
  }

  void Finish() { Flush(true); }

 private:
  // The last safe cut in bytes, 0 when none; bytes[0, searched_) is known
  // to hold none.
  std::size_t Cut(std::string_view bytes) {
    if (!convert_ || !utf8_) return bytes.size();
    // After the last ASCII byte.
    std::size_t p = bytes.size();
    while (p > searched_ && static_cast<unsigned char>(bytes[p - 1]) >= 0x80) --p;
    searched_ = bytes.size();
    return p > 0 && static_cast<unsigned char>(bytes[p - 1]) < 0x80 ? p : 0;
  }

  void Emit(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!convert_) {
      sink_(bytes);
      return;
    }
    // Every conversion done here (a single-byte or UTF-8 source into a
    // single-byte target) writes ASCII as it stands, so a block of ASCII is
    // handed on from where it is, not copied through the conversion.
    if (ConvertsUnchanged(bytes, source_, target_)) {
      sink_(bytes);
      return;
    }
    const std::string converted = ConvertCharset(bytes, source_, target_);
    if (!converted.empty()) sink_(converted);
  }

  void Flush(bool all) {
    const std::size_t cut = all ? pending_.size() : Cut(pending_);
    if (cut == 0) return;
    Emit(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
    searched_ = 0;
  }

  const TBlockSink& sink_;
  const std::size_t block_;
  const bool convert_;
  const bool utf8_;
  const TCharsetId source_;
  const TCharsetId target_;
  std::string pending_;
  // pending_[0, searched_) holds no safe cut.
  std::size_t searched_ = 0;
};

// Quoted-printable text in, decoded bytes out to the conversion.
class TQPStage {
 public:
  TQPStage(TConvertStage& next, std::size_t block) : next_(next), block_(block) {}

  void Put(std::string_view text) {
    if (pending_.empty() && text.size() >= block_) {
      // A whole block at once: decoded from where it stands, only what must
      // wait for a safe cut is kept.
      const std::size_t cut = Cut(text);
      Decode(text.substr(0, cut));
      pending_.assign(text.substr(cut));
      return;
    }
    pending_.append(text);
    if (pending_.size() < block_) return;
    const std::size_t cut = Cut(pending_);
    if (cut == 0) return;
    Decode(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
  }

  void Finish() {
    Decode(pending_);
    pending_.clear();
  }

 private:
  void Decode(std::string_view text) {
    searched_ = 0;
    if (text.empty()) return;
    QPDecodeInto(text, decoded_);
    next_.Put(decoded_);
  }

  // The last safe cut in text, 0 when none; text[0, searched_) is known to
  // hold none.
  std::size_t Cut(std::string_view text) {
    std::size_t p = text.size();
    const std::size_t floor = std::max<std::size_t>(searched_, 1);
    searched_ = text.size();
    for (; p >= floor; --p) {
      if (text[p - 1] != '=' && (p < 2 || text[p - 2] != '=')) return p;
    }
    return 0;
  }

  TConvertStage& next_;
  const std::size_t block_;
  std::string pending_;
  std::string decoded_;
  std::size_t searched_ = 0;
};

// Base64 text in, decoded bytes out to the conversion. What waits for the
// next piece is the values of an incomplete group, at most three: the
// characters without a value between them are skipped by the decoder
// wherever they stand, so they are dropped here.
class TBase64Stage {
 public:
  TBase64Stage(TConvertStage& next, std::size_t block) : next_(next), block_(block) {}

  void Put(std::string_view text) {
    if (carry_.empty() && text.size() >= block_) {
      Decode(text);
      return;
    }
    carry_.append(text);
    if (carry_.size() < block_) return;
    const std::string joined = std::move(carry_);
    carry_.clear();
    Decode(joined);
  }

  void Finish() {
    if (carry_.empty()) return;
    Base64DecodeInto(carry_, decoded_);
    carry_.clear();
    next_.Put(decoded_);
  }

 private:
  void Decode(std::string_view text) {
    const std::size_t end = Base64DecodeGroupsInto(text, decoded_);
    next_.Put(decoded_);
    const TBase64Table& table = StandardBase64Table();
    for (const char ch : text.substr(end)) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 33 && c <= 127 && table[c - 33] < 64) carry_.push_back(ch);
    }
  }

  TConvertStage& next_;
  const std::size_t block_;
  std::string carry_;
  std::string decoded_;
};

// The joined body (each line and its CR LF) in pieces of at most block bytes
// (a CR LF may add two), without joining it whole.
template <typename Consumer>
void ForEachJoinedPiece(const TStringList& lines, std::size_t block, Consumer&& consume) {
  if (std::optional<std::string_view> view = lines.JoinedView()) {
    for (std::size_t at = 0; at < view->size(); at += block) consume(view->substr(at, block));
    return;
  }
  std::string piece;
  piece.reserve(block + 2);
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    std::string_view line = lines[i];
    while (!line.empty()) {
      // A whole block of a long line goes on from where it stands: the same
      // piece, without copying it into piece first.
      if (piece.empty() && line.size() >= block) {
        consume(line.substr(0, block));
        line.remove_prefix(block);
        continue;
      }
      const std::size_t room = block - std::min(block, piece.size());
      const std::size_t n = std::min(room, line.size());
      piece.append(line.substr(0, n));
      line.remove_prefix(n);
      if (piece.size() >= block) {
        consume(std::string_view(piece));
        piece.clear();
      }
    }
    piece.append("\r\n", 2);
    if (piece.size() >= block) {
      consume(std::string_view(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) consume(std::string_view(piece));
}

template <typename LineDecoder>
void DecodeLinesTo(const TStringList& lines, TConvertStage& next, LineDecoder decode_line) {
  for (std::size_t i = 0; i < lines.Count(); ++i) next.Put(decode_line(lines[i]));
}

}  // namespace

void StreamDecodedBody(TMessagePart& part, const TBlockSink& sink, std::size_t block_size) {
  const bool text = part.MediaKind == TMediaKind::kText;
  if (text &&
      (part.Conversion() == TConversion::kWide || !IsSingleByteCharset(part.OutputCharset) ||
       !(IsSingleByteCharset(part.SourceCharset) || part.SourceCharset == TCharsetId::kUtf8))) {
    part.DecodeBody();
    std::string bytes = part.DecodedContent.TakeBytes();
    part.DecodedContent.Clear();
    if (!bytes.empty()) sink(bytes);
    return;
  }
  part.DecodedContent.Clear();
  part.ConvertedBy = TConvertedBy::kNothing;
  const std::size_t block = std::max<std::size_t>(block_size, 1);
  TConvertStage convert(part, sink, block);
  switch (part.TransferKind) {
    case TTransferKind::kQuotedPrintable: {
      TQPStage decode(convert, block);
      ForEachJoinedPiece(part.BodyLines, block, [&](std::string_view piece) { decode.Put(piece); });
      decode.Finish();
      break;
    }
    case TTransferKind::kBase64: {
      TBase64Stage decode(convert, block);
      ForEachJoinedPiece(part.BodyLines, block, [&](std::string_view piece) { decode.Put(piece); });
      decode.Finish();
      break;
    }
    case TTransferKind::kUU:
      DecodeLinesTo(part.BodyLines, convert,
                    [](std::string_view line) { return UUDecodeLine(line); });
      break;
    case TTransferKind::kXX:
      DecodeLinesTo(part.BodyLines, convert,
                    [](std::string_view line) { return XXDecodeLine(line); });
      break;
    case TTransferKind::k7Bit:
    case TTransferKind::k8Bit:
      ForEachJoinedPiece(part.BodyLines, block,
                         [&](std::string_view piece) { convert.Put(piece); });
      break;
  }
  convert.Finish();
  if (text) part.ConvertedBy = TConvertedBy::kBuiltin;
}

}  // namespace mimesplit
