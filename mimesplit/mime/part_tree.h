// Helpers over a decomposed tree of parts: walking it, naming a part by its
// section, and telling attachments and their file names. None of them
// recurses, so a message nested as deeply as it likes never reaches the call
// stack; each runs in time linear in what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <mimesplit/mime/message_part.h>

namespace mimesplit {

// Where a part stands: the 1-based child numbers from the root down to it,
// empty for the root. Its size is the part's depth.
using TPartPath = std::vector<int32_t>;

namespace part_tree_detail {

struct TNoLeave {
  template <typename Part>
  void operator()(Part&) const {}
};

// Runs enter and tells whether the walk goes on: a visitor returning bool
// stops it with false, one returning anything else never does.
template <typename Visit, typename Part>
bool Enter(Visit& enter, Part& part, const TPartPath& path) {
  if constexpr (std::is_same_v<std::invoke_result_t<Visit&, Part&, const TPartPath&>, bool>) {
    return enter(part, path);
  } else {
    enter(part, path);
    return true;
  }
}

}  // namespace part_tree_detail

// Visits root and every part beneath it in pre-order (a part before its
// children, children in order): enter(part, path) when a part is reached,
// leave(part) once its last child has been left. Part is TMessagePart or
// const TMessagePart. path is valid during the call only. When enter returns
// bool, false ends the walk at once: no further enter or leave runs. The
// walk keeps one stack entry per level on the heap. A visitor may decode and
// clear bodies, but must not change the children of a part it has entered
// and not yet left (Decompose, Reset, FreeChildren, NewChild).
template <typename Part, typename Enter, typename Leave>
requires std::is_same_v<std::remove_const_t<Part>, TMessagePart>
void ForEachPart(Part& root, Enter&& enter, Leave&& leave) {
  // One pointer a level: where a part goes on among its children is the
  // child number the path held for the child just left.
  std::vector<Part*> stack;
  TPartPath path;
  if (!part_tree_detail::Enter(enter, root, path)) return;
  stack.push_back(&root);
  int32_t next = 0;  // the index of the next child of the top part
  while (!stack.empty()) {
    Part* top = stack.back();
    Part* child = next < top->ChildCount() ? top->ChildAt(next) : nullptr;
    if (child == nullptr) {
      leave(*top);
      stack.pop_back();
      if (!path.empty()) {
        next = path.back();
        path.pop_back();
      }
      continue;
    }
    ++next;
    path.push_back(next);
    if (!part_tree_detail::Enter(enter, *child, path)) return;
    stack.push_back(child);
    next = 0;
  }
}

template <typename Part, typename Enter>
requires std::is_same_v<std::remove_const_t<Part>, TMessagePart>
void ForEachPart(Part& root, Enter&& enter) {
  ForEachPart(root, enter, part_tree_detail::TNoLeave());
}

// Sections name parts: "0" is the root; child i (from 1) of the part with
// section s is "i" when s is "0", else s + "." + i ("2.1" is the first child
// of the root's second child). Each number is decimal without a leading zero
// and fits 32 bits.

// The part that section names, or null when the text is no section or no
// such part exists.
TMessagePart* FindPart(TMessagePart& root, std::string_view section);
const TMessagePart* FindPart(const TMessagePart& root, std::string_view section);

// The section of a path, whole ("0" for the root).
std::string SectionText(const TPartPath& path);

// Beyond this depth a section is shown shortened, so that what is told of
// every part of a deeply nested message stays linear in its parts.
inline constexpr std::size_t kFullSectionDepth = 20;

// The section of path when it is at most kFullSectionDepth deep; else its
// first two numbers, ellipsis, and its last (e.g. "1.1.….2"), in constant
// size whatever the depth.
std::string ShortSectionText(const TPartPath& path, std::string_view ellipsis);

// The file name a part gives its body: the filename parameter of its
// Content-Disposition (RFC 2183), else the name parameter of its
// Content-Type; of each, the RFC 2231 form (filename*=, name*=, with
// continuations; mimesplit/mime/rfc2231.h) before the plain one, whose RFC 2047
// encoded words are decoded; of several lines of one field, the last that
// gives a name. Converted into the part's OutputCharset. Empty when the part
// names no file. Parameters are matched by their whole name, so this may
// differ from the AttachmentName field, which keeps its own older reading.
//
// The name is the sender's, raw: it may hold "/", "..", control characters
// or a full path. Never use it as a path as it stands; mimeinfo makes it safe
// with SafeFileName (app/save_parts.h) before it saves a part.
std::string AttachmentFileName(const TMessagePart& part);

// Whether a part is an attachment: its disposition is "attachment" (any
// letter case), or it names a file (AttachmentFileName), or its media type is
// neither text nor a container (multipart/*, message/*). A multipart is never
// one: its body is its children. So an inline image counts, and so does a
// text or an enclosed message sent as attachment or with a file name.
bool IsAttachment(const TMessagePart& part);

}  // namespace mimesplit
