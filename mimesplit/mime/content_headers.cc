// Content headers: the Content-* lines of a part read into its typed fields.
//
// Header names are matched without regard to letter case. Type, subtype,
// transfer encoding and disposition are read upper case; parameters,
// description and content id keep the letter case of the line as stored
// (boundaries are compared case-sensitively).
//
// Upper-casing maps bytes one for one and never touches ":", ";" or the bytes
// that trimming removes, so upper-casing a piece cut from the stored line
// gives the same text as cutting it from an upper-cased copy of the whole
// line. No such copy is made: a header line may be many megabytes long.
#include <cstdint>
#include <string>
#include <string_view>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/content_headers.h>
#include <mimesplit/mime/encoded_words.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/text/text_helpers.h>

namespace mimesplit {

namespace {

// The text before the first c, trimmed; the whole text trimmed without one.
std::string_view TrimmedBefore(std::string_view text, char c) {
  return TrimmedView(text.substr(0, text.find(c)));
}

// An upper-cased copy of a short value: in place for the words a header
// names (types, encodings), on the heap only for a longer one.
class TUpperCased {
 public:
  explicit TUpperCased(std::string_view text) {
    if (text.size() <= sizeof inline_) {
      ascii::CopyUpperCased(text, inline_);
      view_ = std::string_view(inline_, text.size());
    } else {
      heap_ = ascii::UpperCased(text);
      view_ = heap_;
    }
  }
  TUpperCased(const TUpperCased&) = delete;
  TUpperCased& operator=(const TUpperCased&) = delete;
  std::string_view view() const { return view_; }

 private:
  char inline_[64];
  std::string heap_;
  std::string_view view_;
};

// The Content- fields a part reads.
enum class TContentField : uint8_t {
  kOther,
  kType,
  kTransferEncoding,
  kDescription,
  kDisposition,
  kId,
};

// Which field a header line is, and where its colon stands. The name is
// what lies between "Content-" and the line's first colon, matched whole
// without regard to case: one comparison picked by its length, instead of
// testing the line against every name in turn.
TContentField ContentFieldOf(std::string_view line, std::size_t* colon) {
  static constexpr std::string_view kPrefix = "CONTENT-";
  if (!ascii::StartsWithUpper(line, kPrefix)) return TContentField::kOther;
  *colon = line.find(':', kPrefix.size());
  if (*colon == std::string_view::npos) return TContentField::kOther;
  const std::string_view name = line.substr(kPrefix.size(), *colon - kPrefix.size());
  switch (name.size()) {
    case 2:
      if (ascii::EqualsIgnoreCase(name, "ID")) return TContentField::kId;
      break;
    case 4:
      if (ascii::EqualsIgnoreCase(name, "TYPE")) return TContentField::kType;
      break;
    case 11:
      if (ascii::EqualsIgnoreCase(name, "DESCRIPTION")) return TContentField::kDescription;
      if (ascii::EqualsIgnoreCase(name, "DISPOSITION")) return TContentField::kDisposition;
      break;
    case 17:
      if (ascii::EqualsIgnoreCase(name, "TRANSFER-ENCODING"))
        return TContentField::kTransferEncoding;
      break;
    default:
      break;
  }
  return TContentField::kOther;
}

}  // namespace

namespace {

// The kind a media type names, told by how it begins, in any letter case.
TMediaKind MediaKindOf(std::string_view type) {
  // The three names differ in their first two letters: at most one can
  // match, and the first letter picks the one to try.
  if (type.empty()) return TMediaKind::kBinary;
  switch (ascii::ToUpper(type[0])) {
    case 'T':
      return ascii::StartsWithUpper(type, "TEXT") ? TMediaKind::kText : TMediaKind::kBinary;
    case 'M':
      if (ascii::StartsWithUpper(type, "MULTIPART")) return TMediaKind::kMultipart;
      return ascii::StartsWithUpper(type, "MESSAGE") ? TMediaKind::kMessage : TMediaKind::kBinary;
    default:
      return TMediaKind::kBinary;
  }
}

}  // namespace

void TMessagePart::SetMediaType(std::string_view text) {
  MediaType = text;
  MediaKind = MediaKindOf(text);
}

namespace {

// The decoding a transfer encoding names, told by how it begins, in any
// letter case; the names begin differently, so one at most matches.
TTransferKind TransferKindOf(std::string_view encoding) {
  if (ascii::StartsWithUpper(encoding, "8BIT")) return TTransferKind::k8Bit;
  if (ascii::StartsWithUpper(encoding, "QUOTED-PRINTABLE")) return TTransferKind::kQuotedPrintable;
  if (ascii::StartsWithUpper(encoding, "BASE64")) return TTransferKind::kBase64;
  if (ascii::StartsWithUpper(encoding, "X-UU")) return TTransferKind::kUU;
  if (ascii::StartsWithUpper(encoding, "X-XX")) return TTransferKind::kXX;
  return TTransferKind::k7Bit;
}

}  // namespace

void TMessagePart::SetTransferEncoding(std::string_view text) {
  TransferEncoding = text;
  TransferKind = TransferKindOf(text);
}

void TMessagePart::SetCharsetName(std::string_view text) {
  CharsetName = text;
  SourceCharset = CharsetFromName(text);
}

std::string AttachmentNameAsWritten(const TStringList& header_lines) {
  std::string from_type, from_disposition;
  std::string scratch;
  for (std::size_t i = 0; i < header_lines.Count(); ++i) {
    const std::string_view line = header_lines[i];
    std::size_t colon = 0;
    const TContentField field = ContentFieldOf(line, &colon);
    if (field == TContentField::kType) {
      // Only a leaf type names its file; a later leaf line without a name
      // leaves none.
      const std::string_view type = TrimmedBefore(line.substr(colon + 1), ';');
      const TMediaKind kind = MediaKindOf(TrimmedBefore(type, '/'));
      if (kind == TMediaKind::kText || kind == TMediaKind::kBinary)
        from_type = ParameterValue(line, "name=", &scratch);
    } else if (field == TContentField::kDisposition) {
      from_disposition = ParameterValue(line, "FileName=", &scratch);
    }
  }
  return from_type.empty() ? from_disposition : from_type;
}

void TMessagePart::ParseContentHeaders() {
  // The defaults, set as SetMediaType("text") and SetTransferEncoding("7BIT")
  // would set them but from texts made once: every part of a nesting bomb
  // copies a pointer instead of testing and looking up the words again.
  static const TCompactText kText("text"), kPlain("plain"), k7Bit("7BIT");
  MediaType = kText;
  MediaKind = TMediaKind::kText;
  MediaSubtype = kPlain;
  DescriptionText.clear();
  CharsetName = FallbackCharset;
  SourceCharset = CharsetFromName(FallbackCharset);
  AttachmentName.clear();
  TransferEncoding = k7Bit;
  TransferKind = TTransferKind::k7Bit;
  DispositionType.clear();
  ContentId.clear();
  std::string scratch;

  for (std::size_t i = 0; i < HeaderLines.Count(); ++i) {
    const std::string_view line = HeaderLines[i];
    std::size_t colon = 0;
    const TContentField field = ContentFieldOf(line, &colon);
    if (field == TContentField::kOther) continue;
    const std::string_view value = line.substr(colon + 1);

    switch (field) {
      case TContentField::kType: {
        // Cut from the line as stored and upper-cased as each text is
        // taken, which gives the same texts (see above) without a copy.
        const std::string_view type = TrimmedBefore(value, ';');
        const std::size_t slash = type.find('/');
        const std::string_view media_type = TrimmedBefore(type, '/');
        MediaType.AssignUpperCased(media_type);
        MediaKind = MediaKindOf(media_type);
        // A type without a subtype leaves the subtype empty.
        if (slash == std::string_view::npos)
          MediaSubtype.clear();
        else
          MediaSubtype.AssignUpperCased(TrimmedView(type.substr(slash + 1)));
        switch (MediaKind) {
          case TMediaKind::kText:
            SetCharsetName(TUpperCased(ParameterValue(line, "charset=", &scratch)).view());
            break;
          case TMediaKind::kMultipart:
            Boundary = ParameterValue(line, "Boundary=", &scratch);
            break;
          case TMediaKind::kBinary:
          case TMediaKind::kMessage:
            break;
        }
        break;
      }
      case TContentField::kTransferEncoding: {
        const std::string_view encoding = TrimmedView(value);
        TransferEncoding.AssignUpperCased(encoding);
        TransferKind = TransferKindOf(encoding);
        break;
      }
      case TContentField::kDescription:
        DescriptionText = TrimmedView(value);
        break;
      case TContentField::kDisposition:
        DispositionType.AssignUpperCased(TrimmedBefore(value, ';'));
        break;
      case TContentField::kId:
        ContentId = TrimmedView(value);
        break;
      case TContentField::kOther:
        break;
    }
  }

  const std::string written = AttachmentNameAsWritten(HeaderLines);
  if (written.empty()) return;
  std::string name = DecodeEncodedWords(written, OutputCharset, conversion_);
  // Only the file name is kept; "/" is an ordinary character here.
  const std::size_t cut = name.find_last_of("\\:");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  AttachmentName = std::move(name);
}

}  // namespace mimesplit
