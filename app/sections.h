// Section numbers name parts on the command line: "0" is the root; child i
// (from 1) of a part with section s is "i" when s is "0", else s + "." + i.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/mime/message_part.h>

namespace mimesplit {

// The part that section names, or null when the text is no section or no
// such part exists.
TMessagePart* FindSection(TMessagePart& root, std::string_view section);

// The section of a path (1-based child numbers from the root), whole.
std::string SectionText(const std::vector<int32_t>& path);

// Beyond this depth a section is shown shortened, so that the output of a
// deeply nested message stays linear in the number of its parts.
inline constexpr std::size_t kFullSectionDepth = 20;

// The section of path when it is at most kFullSectionDepth deep; else its
// first two numbers, ellipsis, and its last (e.g. "1.1.….2"), in constant
// size whatever the depth.
std::string ShortSectionText(const std::vector<int32_t>& path, std::string_view ellipsis);

}  // namespace mimesplit
