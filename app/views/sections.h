// Sections as the views show them. The sections themselves, and finding a
// part by one, are the library's (mimesplit/mime/part_tree.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <mimesplit/mime/part_tree.h>

namespace mimesplit {

// Beyond this depth a section is shown shortened, so that the output of a
// deeply nested message stays linear in the number of its parts.
inline constexpr std::size_t kFullSectionDepth = 20;

// The section of path when it is at most kFullSectionDepth deep; else its
// first two numbers, ellipsis, and its last (e.g. "1.1.….2"), in constant
// size whatever the depth.
std::string ShortSectionText(const TPartPath& path, std::string_view ellipsis);

}  // namespace mimesplit
