#include <app/views/sections.h>

namespace mimesplit {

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

}  // namespace mimesplit
