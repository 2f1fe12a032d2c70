#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/batch/internal/json_record.h>
#include <mimesplit/batch/json_text.h>
#include <mimesplit/mime/addresses.h>

namespace mimesplit::batch_internal {
namespace {

struct TAddressKey {
  std::string_view Key;
  TStructuredField Field;
};

constexpr std::array<TAddressKey, 6> kAddressKeys = {{
    {"from", TStructuredField::kFrom},
    {"to", TStructuredField::kTo},
    {"cc", TStructuredField::kCc},
    {"bcc", TStructuredField::kBcc},
    {"reply_to", TStructuredField::kReplyTo},
    {"sender", TStructuredField::kSender},
}};

void AppendIds(std::string& out, const std::optional<std::string>& value) {
  out.push_back('[');
  if (value) {
    const std::vector<std::string> ids = ParseMessageIds(*value);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) out += ", ";
      AppendJsonString(out, ids[i]);
    }
  }
  out.push_back(']');
}

void AppendMailboxes(std::string& out, const TMessageHeader& header,
                     const std::optional<std::string>& value) {
  out.push_back('[');
  if (value) {
    const TAddressList list = ParseAddressList(*value, header.OutputCharset, header.Conversion);
    for (std::size_t i = 0; i < list.Mailboxes.size(); ++i) {
      const TMailbox& mailbox = list.Mailboxes[i];
      if (i > 0) out += ", ";
      out += "{\"name\": ";
      AppendJsonString(out, mailbox.Name);
      out += ", \"address\": ";
      // A piece that is no address keeps its text as the name, so a reader
      // tells it by a null rather than by an empty string.
      if (mailbox.Address.empty())
        out += "null";
      else
        AppendJsonString(out, mailbox.Address);
      if (mailbox.Group != TMailbox::kNoGroup) {
        out += ", \"group\": ";
        AppendJsonString(out, list.Groups[mailbox.Group]);
      }
      out.push_back('}');
    }
  }
  out.push_back(']');
}

}  // namespace

void AppendHeaderDataMembers(std::string& out, const TMessageHeader& header) {
  out += ", \"message_id\": ";
  const std::optional<std::string>& message_id = header.Value(TStructuredField::kMessageId);
  const std::string id = message_id ? ParseMessageId(*message_id) : std::string();
  if (id.empty())
    out += "null";
  else
    AppendJsonString(out, id);
  out += ", \"in_reply_to\": ";
  AppendIds(out, header.Value(TStructuredField::kInReplyTo));
  out += ", \"references\": ";
  AppendIds(out, header.Value(TStructuredField::kReferences));
  out += ", \"addresses\": {";
  for (std::size_t i = 0; i < kAddressKeys.size(); ++i) {
    if (i > 0) out += ", ";
    out.push_back('"');
    out += kAddressKeys[i].Key;
    out += "\": ";
    AppendMailboxes(out, header, header.Value(kAddressKeys[i].Field));
  }
  out.push_back('}');
}

}  // namespace mimesplit::batch_internal
