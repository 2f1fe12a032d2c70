// The JSON view of a whole message. Properties: it is one line holding one
// value of the dialect (fuzz/strict_json.h), keys in the documented order,
// and every string, number and identifier reads back as the field it was
// built from, for the header and for every part of the tree in order, and
// the flat list holds every part again in the order of a walk, each pointing
// at its parent's index, with the file name, attachment flag, size and digest
// the library gives it. With derived parts the line is still one value,
// the MIME parts in the same order with derived_from null, and each derived
// part stands after its carrier and points at a part before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/strict_json.h"
#include <app/views/json_view.h>
#include <app/views/output_buffer.h>
#include <mimesplit/codec/sha256.h>
#include <mimesplit/mime/addresses.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/iso_date.h>

namespace {

using namespace mimesplit;
using fuzz::TJsonDocument;
using fuzz::TJsonNode;

const std::vector<std::string> kHeaderKeys = {
    "sender",     "recipients",  "copy_recipients", "subject",  "organization", "other_headers",
    "sent_at",    "mailer",      "output_charset",  "date",     "date_iso",     "date_utc",
    "message_id", "in_reply_to", "references",      "addresses"};
const std::vector<std::string> kAddressKeys = {"from", "to", "cc", "bcc", "reply_to", "sender"};
constexpr TStructuredField kAddressFields[] = {
    TStructuredField::kFrom, TStructuredField::kTo,      TStructuredField::kCc,
    TStructuredField::kBcc,  TStructuredField::kReplyTo, TStructuredField::kSender};
const std::vector<std::string> kPartKeys = {
    "media_type",   "media_kind",     "media_subtype",   "transfer_encoding", "transfer_kind",
    "charset_name", "source_charset", "output_charset",  "fallback_charset",  "description",
    "disposition",  "content_id",     "boundary",        "attachment_name",   "header_lines",
    "preamble",     "epilogue",       "body_line_count", "decoded_size",      "children",
    "converted_by"};
const std::vector<std::string> kFlatKeys = {
    "index",   "section",           "parent",      "depth",    "type",          "subtype",
    "charset", "transfer_encoding", "disposition", "filename", "is_attachment", "size",
    "sha256",  "content_id"};

// The names the format gives the kinds, by enumerator.
constexpr std::string_view kMediaKinds[] = {"text", "multipart", "message", "binary"};
constexpr std::string_view kTransferKinds[] = {"7bit",   "8bit", "quoted-printable",
                                               "base64", "uu",   "xx"};

class TChecker {
 public:
  explicit TChecker(const TJsonDocument& doc) : doc_(doc) {}

  const TJsonNode& Member(const TJsonNode& object, std::string_view key) const {
    const TJsonNode* value = doc_.Member(object, key);
    FUZZ_CHECK(value != nullptr, "every documented key is there");
    return *value;
  }
  void String(const TJsonNode& object, std::string_view key, std::string_view field) const {
    const TJsonNode& value = Member(object, key);
    FUZZ_CHECK(value.Kind == TJsonNode::kString, "a STR field is a string");
    FUZZ_CHECK(value.Text == field, "a STR field reads back as its bytes");
  }
  void List(const TJsonNode& object, std::string_view key, const TStringList& field) const {
    const TJsonNode& value = Member(object, key);
    FUZZ_CHECK(value.Kind == TJsonNode::kArray, "a [STR] field is an array");
    FUZZ_CHECK(value.Items.size() == field.Count(), "a [STR] field has an item per entry");
    for (std::size_t k = 0; k < field.Count(); ++k) {
      const TJsonNode& item = doc_.Item(value, k);
      FUZZ_CHECK(item.Kind == TJsonNode::kString && item.Text == field[k],
                 "each [STR] item reads back as its entry");
    }
  }
  void Id(const TJsonNode& object, std::string_view key, TCharsetId id) const {
    String(object, key, CharsetName(id));
    FUZZ_CHECK(CharsetFromName(Member(object, key).Text) == id, "an ID maps back to its id");
  }
  void Integer(const TJsonNode& object, std::string_view key, uint64_t field) const {
    const TJsonNode& value = Member(object, key);
    FUZZ_CHECK(value.Kind == TJsonNode::kNumber && value.Text == std::to_string(field),
               "an INT field is the decimal integer");
  }
  // A STR field, or null when the field is empty.
  void StringOrNull(const TJsonNode& object, std::string_view key, std::string_view field) const {
    if (field.empty())
      FUZZ_CHECK(Member(object, key).Kind == TJsonNode::kNull, "an empty field is null");
    else
      String(object, key, field);
  }
  const TJsonNode& Item(const TJsonNode& array, std::size_t k) const { return doc_.Item(array, k); }
  void Keys(const TJsonNode& object, const std::vector<std::string>& keys) const {
    FUZZ_CHECK(object.Kind == TJsonNode::kObject && object.Keys == keys,
               "an object has exactly the documented keys, in order");
  }

 private:
  const TJsonDocument& doc_;
};

void CheckIds(const TChecker& check, const TJsonNode& json, std::string_view key,
              const std::optional<std::string>& value) {
  const std::vector<std::string> ids = value ? ParseMessageIds(*value) : std::vector<std::string>();
  TStringList list;
  for (const std::string& id : ids) list.Append(id);
  check.List(json, key, list);
}

// The structured members read back as the library's readers read the
// values: an id, lists of ids, mailboxes with their groups.
void CheckHeaderData(const TChecker& check, const TJsonNode& json, const TMessageHeader& header) {
  const std::optional<std::string>& message_id = header.Value(TStructuredField::kMessageId);
  const std::string id = message_id ? ParseMessageId(*message_id) : std::string();
  if (id.empty())
    FUZZ_CHECK(check.Member(json, "message_id").Kind == TJsonNode::kNull,
               "message_id is null without an id");
  else
    check.String(json, "message_id", id);
  CheckIds(check, json, "in_reply_to", header.Value(TStructuredField::kInReplyTo));
  CheckIds(check, json, "references", header.Value(TStructuredField::kReferences));
  const TJsonNode& addresses = check.Member(json, "addresses");
  check.Keys(addresses, kAddressKeys);
  for (std::size_t i = 0; i < kAddressKeys.size(); ++i) {
    const TJsonNode& list = check.Member(addresses, kAddressKeys[i]);
    FUZZ_CHECK(list.Kind == TJsonNode::kArray, "an address list is an array");
    const std::optional<std::string>& value = header.Value(kAddressFields[i]);
    const TAddressList parsed =
        value ? ParseAddressList(*value, header.OutputCharset, header.Conversion) : TAddressList();
    FUZZ_CHECK(list.Items.size() == parsed.Mailboxes.size(), "a mailbox an item");
    for (std::size_t k = 0; k < parsed.Mailboxes.size(); ++k) {
      const TMailbox& mailbox = parsed.Mailboxes[k];
      const TJsonNode& item = check.Item(list, k);
      check.String(item, "name", mailbox.Name);
      if (mailbox.Address.empty())
        FUZZ_CHECK(check.Member(item, "address").Kind == TJsonNode::kNull,
                   "a piece that is no address has a null address");
      else
        check.String(item, "address", mailbox.Address);
      if (mailbox.Group == TMailbox::kNoGroup) {
        check.Keys(item, {"name", "address"});
      } else {
        check.Keys(item, {"name", "address", "group"});
        check.String(item, "group", parsed.Groups[mailbox.Group]);
      }
    }
  }
}

void CheckHeader(const TChecker& check, const TJsonNode& json, const TMessageHeader& header) {
  check.Keys(json, kHeaderKeys);
  check.String(json, "sender", header.Sender);
  check.List(json, "recipients", header.Recipients);
  check.List(json, "copy_recipients", header.CopyRecipients);
  check.String(json, "subject", header.SubjectText);
  check.String(json, "organization", header.OrganizationText);
  check.List(json, "other_headers", header.OtherHeaders);
  const TJsonNode& sent_at = check.Member(json, "sent_at");
  FUZZ_CHECK(sent_at.Kind == TJsonNode::kNumber, "sent_at is a number");
  // 17 significant digits bring a double back exactly.
  FUZZ_CHECK(std::strtod(sent_at.Text.c_str(), nullptr) == header.SentAt,
             "sent_at reads back as the date-time value");
  check.String(json, "mailer", header.MailerName);
  check.Id(json, "output_charset", header.OutputCharset);
  check.String(json, "date", header.DateFields.Text);
  check.String(json, "date_iso", IsoMailDate(header.DateFields));
  check.StringOrNull(json, "date_utc", UtcMailDate(header.DateFields));
  CheckHeaderData(check, json, header);
}

// The flat list against a walk of the tree: index in walk order, the parent
// by index, the library's name, flag, size and digest.
void CheckFlatParts(const TChecker& check, const TJsonDocument& doc, const TJsonNode& parts,
                    TMessagePart& root) {
  FUZZ_CHECK(parts.Kind == TJsonNode::kArray, "parts is an array");
  std::size_t index = 0;
  std::vector<std::size_t> line;
  ForEachPart(root, [&](TMessagePart& part, const TPartPath& path) {
    FUZZ_CHECK(index < parts.Items.size(), "parts has an item per part");
    const TJsonNode& json = doc.Item(parts, index);
    check.Keys(json, kFlatKeys);
    check.Integer(json, "index", index);
    check.String(json, "section", ShortSectionText(path, "..."));
    line.resize(path.size());
    if (line.empty())
      FUZZ_CHECK(check.Member(json, "parent").Kind == TJsonNode::kNull, "the root has no parent");
    else
      check.Integer(json, "parent", line.back());
    line.push_back(index);
    check.Integer(json, "depth", path.size());
    check.StringOrNull(json, "filename", AttachmentFileName(part));
    FUZZ_CHECK(check.Member(json, "is_attachment").Kind ==
                   (IsAttachment(part) ? TJsonNode::kTrue : TJsonNode::kFalse),
               "is_attachment is the library's");
    part.DecodeBody();
    check.Integer(json, "size", part.DecodedContent.Size());
    if (part.MediaKind == mkMultipart || part.MediaKind == mkMessage)
      FUZZ_CHECK(check.Member(json, "sha256").Kind == TJsonNode::kNull,
                 "a container has no digest");
    else
      check.String(json, "sha256", Sha256Hex(part.DecodedContent.Bytes()));
    part.DecodedContent.Clear();
    check.StringOrNull(json, "content_id", part.ContentId);
    ++index;
  });
  FUZZ_CHECK(index == parts.Items.size(), "parts has no more items than parts");
}

void CheckPart(const TChecker& check, const TJsonNode& json, TMessagePart& part) {
  check.Keys(json, kPartKeys);
  check.String(json, "media_type", part.MediaType);
  check.String(json, "media_kind", kMediaKinds[static_cast<int>(part.MediaKind)]);
  check.String(json, "media_subtype", part.MediaSubtype);
  check.String(json, "transfer_encoding", part.TransferEncoding);
  check.String(json, "transfer_kind", kTransferKinds[static_cast<int>(part.TransferKind)]);
  check.String(json, "charset_name", part.CharsetName);
  check.Id(json, "source_charset", part.SourceCharset);
  check.Id(json, "output_charset", part.OutputCharset);
  check.String(json, "fallback_charset", part.FallbackCharset);
  check.String(json, "description", part.DescriptionText);
  check.String(json, "disposition", part.DispositionType);
  check.String(json, "content_id", part.ContentId);
  check.String(json, "boundary", part.Boundary);
  check.String(json, "attachment_name", part.AttachmentName);
  check.List(json, "header_lines", part.HeaderLines);
  check.List(json, "preamble", part.Preamble);
  check.List(json, "epilogue", part.Epilogue);
  check.Integer(json, "body_line_count", part.BodyLines.Count());
  part.DecodeBody();
  check.Integer(json, "decoded_size", part.DecodedContent.Size());
  part.DecodedContent.Clear();
  if (part.ConvertedBy == TConvertedBy::kNothing)
    FUZZ_CHECK(check.Member(json, "converted_by").Kind == TJsonNode::kNull,
               "converted_by is null for a part that is not text");
  else
    check.String(json, "converted_by", ConvertedByName(part.ConvertedBy));
  const TJsonNode& children = check.Member(json, "children");
  FUZZ_CHECK(children.Kind == TJsonNode::kArray, "children is an array");
  FUZZ_CHECK(children.Items.size() == static_cast<std::size_t>(part.ChildCount()),
             "children has an item per child");
}

uint64_t Number(const TJsonNode& node) {
  FUZZ_CHECK(node.Kind == TJsonNode::kNumber, "a number");
  return std::strtoull(node.Text.c_str(), nullptr, 10);
}

void CheckDerivedView(TMailMessage& message) {
  TJsonViewOptions options;
  options.Derived = true;
  TOutputBuffer out;
  WriteJsonView(message, out, {}, options);
  const std::string_view line = out.Bytes();
  FUZZ_CHECK(!line.empty() && line.find('\n') == line.size() - 1, "one line and its newline");
  TJsonDocument doc;
  FUZZ_CHECK(doc.Read(line.substr(0, line.size() - 1)), "the derived view is one value");
  const TChecker check(doc);
  const TJsonNode& parts = check.Member(doc.Root(), "parts");
  std::vector<std::string> keys = kFlatKeys;
  keys.push_back("derived_from");
  std::vector<std::string> mime;
  ForEachPart(message.RootPart(), [&](TMessagePart&, const TPartPath& path) {
    mime.push_back(ShortSectionText(path, "..."));
  });
  std::size_t next_mime = 0;
  for (std::size_t k = 0; k < parts.Items.size(); ++k) {
    const TJsonNode& json = check.Item(parts, k);
    check.Keys(json, keys);
    check.Integer(json, "index", k);
    const TJsonNode& parent = check.Member(json, "parent");
    FUZZ_CHECK(k == 0 ? parent.Kind == TJsonNode::kNull : Number(parent) < k,
               "a parent comes before its part");
    const std::string& section = check.Member(json, "section").Text;
    if (check.Member(json, "derived_from").Kind == TJsonNode::kNull) {
      FUZZ_CHECK(next_mime < mime.size() && section == mime[next_mime],
                 "the MIME parts in their order");
      ++next_mime;
    } else {
      FUZZ_CHECK(k > 0 && section.find('~') != std::string::npos,
                 "a derived part follows its carrier under a derived section");
    }
  }
  FUZZ_CHECK(next_mime == mime.size(), "every MIME part is there");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetCodePageForTesting(1252);
  platform::SetUtcOffsetForTesting(60);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  TMailMessage message;
  // The input's length picks the output set (or none), as in the message
  // target.
  if (size % (kCharsetCount + 1) != kCharsetCount)
    message.ForceOutputCharset(static_cast<TCharsetId>(size % (kCharsetCount + 1)));
  message.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
  try {
    message.Decode();
  } catch (const TMimeError&) {
    return 0;
  }
  TOutputBuffer out;
  WriteJsonView(message, out);
  const std::string_view line = out.Bytes();
  FUZZ_CHECK(!line.empty() && line.find('\n') == line.size() - 1, "one line and its newline");

  TJsonDocument doc;
  FUZZ_CHECK(doc.Read(line.substr(0, line.size() - 1)), "the line is one value of the dialect");
  const TChecker check(doc);
  const TJsonNode& top = doc.Root();
  check.Keys(top, {"header", "root", "warnings", "parts"});
  CheckHeader(check, check.Member(top, "header"), message.HeaderFields());

  // The tree and its JSON side by side, parts in order; explicit stack.
  std::vector<std::pair<TMessagePart*, const TJsonNode*>> stack = {
      {&message.RootPart(), &check.Member(top, "root")}};
  while (!stack.empty()) {
    auto [part, json] = stack.back();
    stack.pop_back();
    CheckPart(check, *json, *part);
    const TJsonNode& children = check.Member(*json, "children");
    for (int32_t k = part->ChildCount() - 1; k >= 0; --k)
      stack.push_back({part->ChildAt(k), &doc.Item(children, static_cast<std::size_t>(k))});
  }
  CheckFlatParts(check, doc, check.Member(top, "parts"), message.RootPart());
  CheckDerivedView(message);
  return 0;
}
