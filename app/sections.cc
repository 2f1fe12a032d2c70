#include <mimesplit/app/sections.h>

namespace mimesplit {

TMessagePart* FindSection(TMessagePart& root, std::string_view section) {
  if (section == "0") return &root;
  if (section.empty()) return nullptr;
  TMessagePart* part = &root;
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

std::string SectionText(const std::vector<int32_t>& path) {
  if (path.empty()) return "0";
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text.push_back('.');
    text += std::to_string(path[i]);
  }
  return text;
}

std::string ShortSectionText(const std::vector<int32_t>& path, std::string_view ellipsis) {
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

}  // namespace mimesplit
