#include <string_view>

#include <mimesplit/app/attachment_rule.h>
#include <mimesplit/mime/encoded_words.h>
#include <mimesplit/mime/rfc2231.h>
#include <mimesplit/text/text_helpers.h>

namespace mimesplit {
namespace {

bool BeginsWithName(std::string_view line, std::string_view upper_name) {
  if (line.size() < upper_name.size()) return false;
  for (std::size_t i = 0; i < upper_name.size(); ++i) {
    char c = line[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper_name[i]) return false;
  }
  return true;
}

// The parameter attribute of the last line of the header named upper_name
// that gives one: the RFC 2231 form, else the plain one.
std::string NameFromHeader(const TMessagePart& part, std::string_view upper_name,
                           std::string_view attribute) {
  const std::string plain_name = std::string(attribute) + "=";
  std::string extended, plain;
  for (std::size_t i = 0; i < part.HeaderLines.Count(); ++i) {
    const std::string_view line = part.HeaderLines[i];
    if (!BeginsWithName(line, upper_name)) continue;
    std::string value = ExtendedParameterValue(line, attribute, part.OutputCharset);
    if (!value.empty()) extended = std::move(value);
    value = ParameterValue(line, plain_name);
    if (!value.empty()) plain = std::move(value);
  }
  if (!extended.empty()) return extended;
  return DecodeEncodedWords(plain, part.OutputCharset);
}

}  // namespace

std::string SenderFileName(const TMessagePart& part) {
  std::string name = NameFromHeader(part, "CONTENT-DISPOSITION:", "filename");
  if (name.empty()) name = NameFromHeader(part, "CONTENT-TYPE:", "name");
  return name;
}

bool IsAttachmentLeaf(const TMessagePart& part) {
  return part.DispositionType == "ATTACHMENT" || part.MediaKind != mkText ||
         !SenderFileName(part).empty();
}

std::string PartTypeText(const TMessagePart& part) {
  std::string type = part.MediaType;
  if (!part.MediaSubtype.empty()) type += "/" + part.MediaSubtype;
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return type;
}

}  // namespace mimesplit
