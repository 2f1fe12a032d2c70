// Content headers: the Content-* lines of a part read into its typed fields.
//
// Header names are matched on an upper-cased copy of the line; the values of
// type, subtype, transfer encoding and disposition come from that copy, while
// parameters, description and content id keep the letter case of the line as
// stored (boundaries are compared case-sensitively).
#include <string>
#include <string_view>

#include "mime/encoded_words.h"
#include "mime/message_part.h"
#include "text/text_helpers.h"

namespace mimesplit {

namespace {

// What stands after the colon of a header line whose name has been
// recognised, untrimmed; the helpers that take it trim it themselves.
std::string_view AfterColon(std::string_view line) {
  std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
}

}  // namespace

void TMessagePart::SetMediaType(std::string_view text) {
  MediaType = std::string(text);
  MediaKind = mkBinary;
  if (StartsWithUpper(text, "TEXT")) MediaKind = mkText;
  if (StartsWithUpper(text, "MULTIPART")) MediaKind = mkMultipart;
  if (StartsWithUpper(text, "MESSAGE")) MediaKind = mkMessage;
}

void TMessagePart::SetTransferEncoding(std::string_view text) {
  TransferEncoding = std::string(text);
  TransferKind = te7Bit;
  if (StartsWithUpper(text, "8BIT")) TransferKind = te8Bit;
  if (StartsWithUpper(text, "QUOTED-PRINTABLE")) TransferKind = teQuotedPrintable;
  if (StartsWithUpper(text, "BASE64")) TransferKind = teBase64;
  if (StartsWithUpper(text, "X-UU")) TransferKind = teUU;
  if (StartsWithUpper(text, "X-XX")) TransferKind = teXX;
}

void TMessagePart::SetCharsetName(std::string_view text) {
  CharsetName = std::string(text);
  SourceCharset = CharsetFromName(text);
}

void TMessagePart::ParseContentHeaders() {
  SetMediaType("text");
  MediaSubtype = "plain";
  DescriptionText.clear();
  SetCharsetName(FallbackCharset);
  AttachmentName.clear();
  SetTransferEncoding("7BIT");
  DispositionType.clear();
  ContentId.clear();
  std::string disposition_file_name;

  for (std::size_t i = 0; i < HeaderLines.Count(); ++i) {
    const std::string_view line = HeaderLines[i];
    if (line.empty()) continue;
    // Every name tested below begins with "CONTENT-"; other lines (a long
    // Subject, say) are passed over without an upper-cased copy.
    if (!StartsWithUpper(line, "CONTENT-")) continue;
    const std::string upper = UpperCased(line);
    const std::string_view u = upper;

    if (u.starts_with("CONTENT-TYPE:")) {
      const std::string type = TextBefore(AfterColon(u), ";");
      SetMediaType(TextBefore(type, "/"));
      MediaSubtype = TextAfter(type, "/");
      // A type without a subtype: TextAfter gave back the whole type.
      if (MediaSubtype == MediaType && type.find('/') == std::string::npos) MediaSubtype.clear();
      switch (MediaKind) {
        case mkText:
          SetCharsetName(UpperCased(ParameterValue(line, "charset=")));
          AttachmentName = ParameterValue(line, "name=");
          break;
        case mkMultipart:
          Boundary = ParameterValue(line, "Boundary=");
          break;
        case mkBinary:
          AttachmentName = ParameterValue(line, "name=");
          break;
        case mkMessage:
          break;
      }
    }
    if (u.starts_with("CONTENT-TRANSFER-ENCODING:")) {
      SetTransferEncoding(TextAfter(u, ":"));
    }
    if (u.starts_with("CONTENT-DESCRIPTION:")) {
      DescriptionText = TextAfter(line, ":");
    }
    if (u.starts_with("CONTENT-DISPOSITION:")) {
      DispositionType = TextBefore(AfterColon(u), ";");
      disposition_file_name = ParameterValue(line, "FileName=");
    }
    if (u.starts_with("CONTENT-ID:")) {
      ContentId = TextAfter(line, ":");
    }
  }

  if (AttachmentName.empty()) AttachmentName = std::move(disposition_file_name);
  AttachmentName = DecodeEncodedWords(AttachmentName, OutputCharset);
  // Only the file name is kept; "/" is an ordinary character here.
  const std::size_t cut = AttachmentName.find_last_of("\\:");
  if (cut != std::string::npos) AttachmentName.erase(0, cut + 1);
}

}  // namespace mimesplit
