// Body decoding: BodyLines through the transfer decoder and, for text, the
// character-set conversion into DecodedContent.
//
// A body may be hundreds of megabytes, so each stage builds its result in one
// buffer sized before it starts, and the buffer of the stage before is
// released as soon as the next one has its result.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <mimesplit/charset/convert.h>
#include <mimesplit/charset/wide_convert.h>
#include <mimesplit/codec/codec.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {

namespace {

// The joined body: a view of the loaded bytes when they hold it already (a
// CR LF message), else built in *storage.
std::string_view JoinedBody(const TStringList& lines, std::string* storage) {
  if (std::optional<std::string_view> view = lines.JoinedView()) return *view;
  platform::ReserveLarge(*storage, lines.JoinedSize());
  lines.JoinTo(*storage);
  return *storage;
}

// The line decoder's results of every line, joined without separators. A
// line never yields more bytes than it has characters.
template <typename LineDecoder>
std::string DecodeLines(const TStringList& lines, LineDecoder decode_line) {
  std::string out;
  out.reserve(lines.JoinedSize() - 2 * lines.Count());
  for (std::size_t i = 0; i < lines.Count(); ++i) out += decode_line(lines[i]);
  return out;
}

}  // namespace

void TMessagePart::DecodeBody() {
  // Emptied first, so a failure below leaves no stale or partial content.
  DecodedContent.Clear();
  ConvertedBy = TConvertedBy::kNothing;

  const bool text = MediaKind == TMediaKind::kText;
  const bool wide = text && conversion_ == TConversion::kWide;
  std::string joined;
  std::string bytes;
  switch (TransferKind) {
    case TTransferKind::kQuotedPrintable: {
      const std::string_view body = JoinedBody(BodyLines, &joined);
      platform::ReserveLarge(bytes, body.size());
      QPDecodeInto(body, bytes);
      break;
    }
    case TTransferKind::kBase64: {
      const std::string_view body = JoinedBody(BodyLines, &joined);
      platform::ReserveLarge(bytes, body.size() / 4 * 3 + 2);
      Base64DecodeInto(body, bytes);
      break;
    }
    case TTransferKind::kUU:
      bytes = DecodeLines(BodyLines, [](std::string_view line) { return UUDecodeLine(line); });
      break;
    case TTransferKind::kXX:
      bytes = DecodeLines(BodyLines, [](std::string_view line) { return XXDecodeLine(line); });
      break;
    case TTransferKind::k7Bit:
    case TTransferKind::k8Bit: {
      // Nothing to undo. When the loaded bytes hold the body, a text body
      // converts straight from them; otherwise the lines are joined into the
      // buffer that is then converted where it stands, so the body costs one
      // buffer and not a joined copy beside the converted one.
      if (std::optional<std::string_view> view = BodyLines.JoinedView()) {
        if (wide) {
          bytes = ConvertWide(*view, CharsetName, SourceCharset, OutputCharset, &ConvertedBy);
        } else {
          bytes = text ? ConvertCharset(*view, SourceCharset, OutputCharset) : std::string(*view);
          if (text) ConvertedBy = TConvertedBy::kBuiltin;
        }
        DecodedContent.SetBytes(std::move(bytes));
        return;
      }
      platform::ReserveLarge(bytes, BodyLines.JoinedSize());
      BodyLines.JoinTo(bytes);
      break;
    }
  }
  std::string().swap(joined);

  // The decoded bytes are converted where they stand when the result cannot
  // be longer: one buffer for the body instead of two.
  if (wide) {
    ConvertedBy = ConvertWideInPlace(&bytes, CharsetName, SourceCharset, OutputCharset);
  } else if (text) {
    ConvertCharsetInPlace(&bytes, SourceCharset, OutputCharset);
    ConvertedBy = TConvertedBy::kBuiltin;
  }
  DecodedContent.SetBytes(std::move(bytes));
  DecodedContent.SetPosition(0);
}

}  // namespace mimesplit
