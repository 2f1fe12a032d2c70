#include <charconv>
#include <cmath>

#include <app/views/date_text.h>
#include <app/views/display_text.h>
#include <app/json_view.h>
#include <mimesplit/charset/utf8.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendJsonStringList(std::string& out, const TStringList& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    AppendJsonString(out, list[i]);
  }
  out.push_back(']');
}

// The key is written without escaping, so it must hold no quote, backslash or control character.
// first is for the key right after an opening brace, where a comma would break the JSON.
void AppendKey(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ", ";
  out.push_back('"');
  out += key;
  out += "\": ";
}

void AppendStringField(std::string& out, std::string_view key, std::string_view value) {
  AppendKey(out, key);
  AppendJsonString(out, value);
}

void AppendIdField(std::string& out, std::string_view key, TCharsetId id) {
  AppendKey(out, key);
  AppendJsonString(out, CharsetName(id));
}

// Everything of a part up to the opening bracket of its children.
void AppendPartOpening(std::string& out, TMessagePart& part, const TPartPath& path,
                       const TJsonRecordOptions& options) {
  out.push_back('{');
  AppendKey(out, "media_type", true);
  AppendJsonString(out, part.MediaType);
  AppendStringField(out, "media_kind", MediaKindName(part.MediaKind));
  AppendStringField(out, "media_subtype", part.MediaSubtype);
  AppendStringField(out, "transfer_encoding", part.TransferEncoding);
  AppendStringField(out, "transfer_kind", TransferKindName(part.TransferKind));
  AppendStringField(out, "charset_name", part.CharsetName);
  AppendIdField(out, "source_charset", part.SourceCharset);
  AppendIdField(out, "output_charset", part.OutputCharset);
  AppendStringField(out, "fallback_charset", part.FallbackCharset);
  AppendStringField(out, "description", part.DescriptionText);
  AppendStringField(out, "disposition", part.DispositionType);
  AppendStringField(out, "content_id", part.ContentId);
  AppendStringField(out, "boundary", part.Boundary);
  AppendStringField(out, "attachment_name", part.AttachmentName);
  AppendKey(out, "header_lines");
  AppendJsonStringList(out, part.HeaderLines);
  AppendKey(out, "preamble");
  AppendJsonStringList(out, part.Preamble);
  AppendKey(out, "epilogue");
  AppendJsonStringList(out, part.Epilogue);
  AppendKey(out, "body_line_count");
  out += std::to_string(part.BodyLines.Count());
  part.DecodeBody();
  AppendKey(out, "decoded_size");
  out += std::to_string(part.DecodedContent.Size());
  if (options.Leaf && part.MediaKind != mkMultipart && part.MediaKind != mkMessage)
    options.Leaf(part, path, out);
  part.DecodedContent.Clear();
  AppendKey(out, "children");
  out.push_back('[');
}

// A byte written as it stands: printable ASCII but the quote and backslash.
constexpr bool IsPlainJsonByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Most of a mail text is printable ASCII that goes out as it is: copied
    // a run at a time, not a byte at a time.
    std::size_t run = i;
    while (run < text.size() && IsPlainJsonByte(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const TUtf8Sequence sequence = ReadUtf8Strict(text, i);
      if (sequence.Code == kUtf8Invalid) {
        // Each byte of what is no character on its own, so that a reader
        // can put the bytes back as they were.
        for (std::size_t k = i; k < i + sequence.Length; ++k) {
          const auto b = static_cast<unsigned char>(text[k]);
          out += "\\udc";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        }
      } else if (IsUnsafeCodeForDisplay(sequence.Code)) {
        // Still the same character to a reader of the JSON, but a terminal
        // shown the line never gets it. No such character lies above U+FFFF.
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
          out.push_back(kHex[sequence.Code >> shift & 15]);
      } else {
        out.append(text.substr(i, sequence.Length));
      }
      i += sequence.Length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void AppendJsonNumber(std::string& out, double value) {
  // JSON has no NaN or infinity; the library never makes them, but a caller
  // might, and the line must stay parseable.
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  // 17 significant digits let a reader get the same double back, and to_chars ignores the locale,
  // so the decimal sign is always a point. The longest result, with sign, point and exponent, is
  // far below 64 characters, which is why the error code is not looked at.
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
  out.append(buffer, result.ptr);
}

void WriteJsonView(TMailMessage& message, TOutputBuffer& out,
                   const std::vector<std::string>& warnings) {
  WriteJsonRecordOpen(message, out, TJsonRecordOptions());
  std::string& tail = out.Pending();
  // The record so far ends after a complete field with its object still open, hence the leading
  // comma here and the closing brace below.
  tail += ", \"warnings\": [";
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i > 0) tail += ", ";
    AppendJsonString(tail, warnings[i]);
  }
  tail += "]}\n";
  out.Append(std::string_view());
}

void WriteJsonRecordOpen(TMailMessage& message, TOutputBuffer& out,
                         const TJsonRecordOptions& options) {
  std::string& s = out.Pending();
  const TMessageHeader& header = message.HeaderFields();
  s.push_back('{');
  s += options.Leading;
  s += "\"header\": {";
  AppendKey(s, "sender", true);
  AppendJsonString(s, header.Sender);
  AppendKey(s, "recipients");
  AppendJsonStringList(s, header.Recipients);
  AppendKey(s, "copy_recipients");
  AppendJsonStringList(s, header.CopyRecipients);
  AppendStringField(s, "subject", header.SubjectText);
  AppendStringField(s, "organization", header.OrganizationText);
  AppendKey(s, "other_headers");
  AppendJsonStringList(s, header.OtherHeaders);
  AppendKey(s, "sent_at");
  AppendJsonNumber(s, header.SentAt);
  AppendStringField(s, "mailer", header.MailerName);
  AppendIdField(s, "output_charset", header.OutputCharset);
  AppendStringField(s, "date", header.DateFields.Text);
  AppendStringField(s, "date_iso", IsoMailDate(header.DateFields));
  s.push_back('}');
  out.Append(std::string_view());  // passes a large header block on
  if (!options.WithTree) return;
  out.Append(", \"root\": ");

  // A part's comma goes before it when it is not the first of its siblings:
  // the parent's frame knows that, so the walker's path says it (number > 1).
  ForEachPart(
      message.RootPart(),
      [&out, &options](TMessagePart& part, const TPartPath& path) {
        std::string& pending = out.Pending();
        if (!path.empty() && path.back() > 1) pending += ", ";
        AppendPartOpening(pending, part, path, options);
        out.Append(std::string_view());
      },
      [&out](TMessagePart& part) {
        // Known only once DecodeBody has run, so it follows the children.
        std::string& pending = out.Pending();
        pending += "], \"converted_by\": ";
        if (part.ConvertedBy == TConvertedBy::kNothing)
          pending += "null";
        else
          AppendJsonString(pending, ConvertedByName(part.ConvertedBy));
        pending.push_back('}');
        out.Append(std::string_view());
      });
}

}  // namespace mimesplit
