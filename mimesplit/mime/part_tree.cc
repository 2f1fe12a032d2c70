#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/encoded_words.h>
#include <mimesplit/mime/part_tree.h>
#include <mimesplit/mime/rfc2231.h>
#include <mimesplit/text/text_helpers.h>

namespace mimesplit {

namespace {

template <typename Part>
Part* FindSectionIn(Part& root, std::string_view section) {
  if (section == "0") return &root;
  if (section.empty()) return nullptr;
  Part* part = &root;
  std::size_t i = 0;
  while (true) {
    // One number: decimal digits without a leading zero, within 32 bits.
    std::size_t start = i;
    int64_t number = 0;
    while (i < section.size() && section[i] >= '0' && section[i] <= '9') {
      number = number * 10 + (section[i] - '0');
      if (number > INT32_MAX) return nullptr;
      ++i;
    }
    if (i == start || section[start] == '0') return nullptr;
    part = part->ChildAt(static_cast<int32_t>(number - 1));
    if (part == nullptr) return nullptr;
    if (i == section.size()) return part;
    if (section[i] != '.') return nullptr;
    ++i;
  }
}

// The name one parameter of a line gives: the RFC 2231 form, else the plain
// one with its encoded words decoded.
std::string NameFromLine(std::string_view line, std::string_view attribute, TCharsetId target) {
  std::string name = ExtendedParameterValue(line, attribute, target);
  if (!name.empty()) return name;
  return DecodeEncodedWords(PlainParameterValue(line, attribute), target);
}

}  // namespace

TMessagePart* FindPart(TMessagePart& root, std::string_view section) {
  return FindSectionIn(root, section);
}

const TMessagePart* FindPart(const TMessagePart& root, std::string_view section) {
  return FindSectionIn(root, section);
}

std::string SectionText(const TPartPath& path) {
  if (path.empty()) return "0";
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text.push_back('.');
    text += std::to_string(path[i]);
  }
  return text;
}

std::string ShortSectionText(const TPartPath& path, std::string_view ellipsis) {
  if (path.size() <= kFullSectionDepth) return SectionText(path);
  // Appended piece by piece: g++ 12 warns falsely on "." + std::to_string().
  std::string text = std::to_string(path[0]);
  text.push_back('.');
  text += std::to_string(path[1]);
  text.push_back('.');
  text += ellipsis;
  text.push_back('.');
  text += std::to_string(path.back());
  return text;
}

std::string AttachmentFileName(const TMessagePart& part) {
  std::string from_disposition, from_type;
  const TStringList& lines = part.HeaderLines;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    const std::string_view line = lines[i];
    if (ascii::StartsWithUpper(line, "CONTENT-DISPOSITION:")) {
      std::string name = NameFromLine(line, "filename", part.OutputCharset);
      if (!name.empty()) from_disposition = std::move(name);
    } else if (ascii::StartsWithUpper(line, "CONTENT-TYPE:")) {
      std::string name = NameFromLine(line, "name", part.OutputCharset);
      if (!name.empty()) from_type = std::move(name);
    }
  }
  return from_disposition.empty() ? from_type : from_disposition;
}

bool IsAttachment(const TMessagePart& part) {
  if (part.MediaKind == TMediaKind::kMultipart) return false;
  if (part.DispositionType == "ATTACHMENT") return true;
  if (part.MediaKind == TMediaKind::kBinary) return true;
  return !AttachmentFileName(part).empty();
}

}  // namespace mimesplit
